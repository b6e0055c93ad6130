#!/usr/bin/env bash
# Builds Drovik-<version>-x64.msi from a built Drovik.dll and its 32-bit companion, the
# package's custom actions (DrovikActions.dll of both bitnesses), drovik-check.exe and its
# 32-bit twin, and the two test shortcuts (a folder that holds them), with wixl (msitools).
#   bash installer/build-msi.sh --dll PATH --dll32 PATH --actions PATH --actions32 PATH
#        --check PATH --check32 PATH --shortcuts DIR --out-dir DIR [--version A.B.C.D]
# The version and the maker's name come from the DLL's version resource;
# --version overrides the version only (the tests build an older package for the upgrade).
# The package carries the version's first three fields (below); the file name all four.
# Prints the path of the package written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

dll="" dll32="" actions="" actions32="" check="" check32="" shortcuts="" out_dir="" version=""
while [ $# -gt 0 ]; do
  case "$1" in
    --dll) dll=$2; shift 2 ;;
    --dll32) dll32=$2; shift 2 ;;
    --actions) actions=$2; shift 2 ;;
    --actions32) actions32=$2; shift 2 ;;
    --check) check=$2; shift 2 ;;
    --check32) check32=$2; shift 2 ;;
    --shortcuts) shortcuts=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    *) echo "build-msi: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -f "$dll" ] && [ -f "$dll32" ] && [ -f "$actions" ] && [ -f "$actions32" ] && [ -f "$check" ] && [ -f "$check32" ] &&
  [ -f "$shortcuts/Drovik test - blocked.lnk" ] && [ -f "$shortcuts/Drovik test - harmless.lnk" ] && [ -n "$out_dir" ] ||
  { echo "usage: build-msi.sh --dll PATH --dll32 PATH --actions PATH --actions32 PATH --check PATH --check32 PATH --shortcuts DIR --out-dir DIR [--version A.B.C.D]" >&2; exit 2; }
for tool in wixl msibuild python3; do
  command -v "$tool" >/dev/null || { echo "build-msi: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

# What the DLL's own version resource says: the package carries the same version and maker.
identity=$(python3 "$here/dll_identity.py" "$dll")
[ -n "$version" ] || version=${identity%%|*}
manufacturer=${identity#*|}
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "build-msi: bad version '$version'" >&2; exit 1; }
[ -n "$manufacturer" ] || { echo "build-msi: the DLL names no maker" >&2; exit 1; }

# Windows Installer compares only the first three fields of a product's version: to it
# 0.0.5.1 is 0.0.5.0, neither an upgrade nor a downgrade, and with two product codes the two
# would be installed side by side, each listed, each taking the same files and registry. So
# the package's version is those three fields, and its product code is made from them alone:
# packages that differ in the fourth field only are builds of one product, and the later one
# repairs the earlier in place. The file name keeps all four, to tell the builds apart.
# The code is the one the package of the build A.B.C.0 has always had, so a machine that holds
# such a package sees any later build of A.B.C as the same product.
product_version=$(cut -d. -f1-3 <<<"$version")
product_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID("6F3B1D52-8A4C-4E27-9D61-2C5A7E0B3F48"), "Drovik " + sys.argv[1] + ".0")).upper())' "$product_version")

mkdir -p "$out_dir"
out="$(cd "$out_dir" && pwd)/Drovik-$version-x64.msi"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/x86"
cp "$dll" "$stage/Drovik.dll"
cp "$dll32" "$stage/x86/Drovik.dll"
cp "$actions" "$stage/DrovikActions.dll"
cp "$actions32" "$stage/x86/DrovikActions.dll"
cp "$check" "$stage/drovik-check.exe"
cp "$check32" "$stage/x86/drovik-check.exe"
mkdir "$stage/shortcuts"
cp "$shortcuts/Drovik test - blocked.lnk" "$shortcuts/Drovik test - harmless.lnk" "$stage/shortcuts/"
cp "$here/Drovik.wxs" "$stage/"
# The files' dates go into the cabinet; take them from the source, not from the build. A
# cabinet holds DOS dates, which begin in 1980: without a source date, the second day of it.
touch -d "@${SOURCE_DATE_EPOCH:-315619200}" "$stage/Drovik.dll" "$stage/x86/Drovik.dll" "$stage/drovik-check.exe" \
  "$stage/x86/drovik-check.exe" "$stage/shortcuts/"*.lnk
( cd "$stage" && wixl -a x64 -D Version="$product_version" -D Manufacturer="$manufacturer" \
    -D ProductCode="$product_code" -D DllPath=Drovik.dll -D Dll32Path=x86/Drovik.dll -D ActionsPath=DrovikActions.dll \
    -D Actions32Path=x86/DrovikActions.dll -D CheckPath=drovik-check.exe -D Check32Path=x86/drovik-check.exe \
    -D ShortcutsPath=shortcuts -o package.msi Drovik.wxs )
# wixl writes rollback and commit actions without their flags, which would make them run at
# once; set the types by hand: 1 (a DLL in the Binary table) + 0x40 (result ignored) + 0x100
# (rollback) or 0x200 (commit) + 0x400 (in the script) + 0x800 (not impersonated).
msibuild "$stage/package.msi" -q "UPDATE CustomAction SET Type=3393 WHERE Action='RollbackDrovikRegistration'"
msibuild "$stage/package.msi" -q "UPDATE CustomAction SET Type=3649 WHERE Action='ForgetDrovikRegistration'"
# wixl leaves the File table's Version column empty, and Windows Installer then takes the DLLs
# for unversioned files, which it replaces only when their dates and hashes say so: a
# downgrade of one DLL or a repair from an older build could keep or put the wrong one. Each
# DLL's row carries the version of its own version block, and, as for every versioned file,
# no hash.
for file in DrovikDll:Drovik.dll DrovikDll32:x86/Drovik.dll; do
  file_version=$(python3 "$here/dll_identity.py" "$stage/${file#*:}")
  msibuild "$stage/package.msi" -q "UPDATE File SET Version='${file_version%%|*}' WHERE File='${file%%:*}'"
  msibuild "$stage/package.msi" -q "DELETE FROM MsiFileHash WHERE File_='${file%%:*}'"
done
mv "$stage/package.msi" "$out"
echo "$out"
