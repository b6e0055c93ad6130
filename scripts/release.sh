#!/usr/bin/env bash
# The release files, in out/release/:
#   Drovik-<version>-x64.msi   the package for administrators (msiexec /i ... /qn)
#   Drovik.dll, Drovik.pdb     the server without debug sections, and its debug information
#   lnkscan.exe, lnkscan       the command-line judgement for Windows and for Linux
#   Drovik test - blocked.lnk, Drovik test - harmless.lnk
#                              shortcuts to see in Explorer that the guard took effect
#   INSTALL.txt, SHA256SUMS
# Built from scratch in build/release/ with the release options: the same sources give the
# same Drovik.dll and lnkscan.exe bytes, wherever they are built.
#   bash scripts/release.sh [--out DIR] [--build DIR] [--windows-only]
# --windows-only builds Drovik.dll and lnkscan.exe alone (the reproducibility test).
set -euo pipefail
export LC_ALL=C.UTF-8
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

out="$root/out/release" build="$root/build/release" windows_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --windows-only) windows_only=1; shift ;;
    *) echo "usage: bash scripts/release.sh [--out DIR] [--build DIR] [--windows-only]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh
# The package's file dates come from the last commit, not from the clock.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH

# The release presets (CMakePresets.json): smallest code, since the DLL is loaded into every
# process that shows a shortcut's icon.
rm -rf "$build"
echo "== release: Windows build ($build/win)"
cmake --preset release-win -B "$build/win" >/dev/null
targets=(Drovik lnkscan)
[ "$windows_only" = 1 ] || targets+=(drovik_msi)
cmake --build "$build/win" -j "$(nproc)" --target "${targets[@]}"

rm -rf "$out"
mkdir -p "$out"
cp "$build/win/bin/Drovik.dll" "$build/win/bin/lnkscan.exe" "$out/"
if [ "$windows_only" = 1 ]; then
  exit 0
fi
cp "$build/win/bin/Drovik.pdb" "$build"/win/installer/Drovik-*-x64.msi "$out/"

echo "== release: Linux build ($build/host)"
cmake --preset release-host -B "$build/host" >/dev/null
cmake --build "$build/host" -j "$(nproc)" --target lnkscan testshortcuts
cp "$build/host/tools/lnkscan/lnkscan" "$out/"
"$build/host/tools/testshortcuts/testshortcuts" "$out"
# The shipped test shortcuts must say what INSTALL.txt says they say.
for verdict in blocked harmless; do
  got=$( ("$out/lnkscan" "$out/Drovik test - $verdict.lnk" 2>/dev/null || true) | cut -f2)
  [ "$got" = "$verdict" ] || { echo "release: lnkscan finds 'Drovik test - $verdict.lnk' '$got'" >&2; exit 1; }
done

msi=$(cd "$out" && ls Drovik-*-x64.msi)
version=${msi#Drovik-}
version=${version%-x64.msi}
# INSTALL.txt names what an administrator's detection rule needs, as the package holds it.
property() { msiinfo export "$out/$msi" Property | tr -d '\r' | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }
sed -e "s/@VERSION@/$version/g" -e "s/@PRODUCTVERSION@/$(property ProductVersion)/g" \
    -e "s/@PRODUCTCODE@/$(property ProductCode)/g" -e "s/@UPGRADECODE@/$(property UpgradeCode)/g" \
    installer/INSTALL.txt >"$out/INSTALL.txt"
if grep -n '@[A-Z]*@' "$out/INSTALL.txt" >&2; then
  echo "release: INSTALL.txt has a placeholder left" >&2
  exit 1
fi
( cd "$out" && sha256sum -- * >SHA256SUMS.tmp && mv SHA256SUMS.tmp SHA256SUMS )
echo "== release files in $out:"
( cd "$out" && ls -l | sed 1d )
