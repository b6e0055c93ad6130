#!/usr/bin/env bash
# The release files, in out/release/:
#   Drovik-<version>-x64.msi   the package for administrators (msiexec /i ... /qn)
#   Drovik.dll, Drovik.pdb     the server without debug sections, and its debug information
#   x86/Drovik.dll, x86/Drovik.pdb
#                              the same for 32-bit programs
#   lnkscan.exe, lnkscan       the command-line judgement for Windows and for Linux
#   drovik-check.exe, x86/drovik-check.exe
#                              is this machine guarded? (the package installs both)
#   lnkscan.socket, lnkscan.service
#                              systemd units for lnkscan --serve (the clamd protocol)
#   Drovik.Lnkscan.yaml        a Velociraptor artifact that runs lnkscan.exe --json
#   Drovik test - blocked.lnk, Drovik test - harmless.lnk
#                              shortcuts to see in Explorer that the guard took effect
#   INSTALL.txt, PolicyDefinitions/Drovik.admx and en-US/Drovik.adml, SHA256SUMS
# Built from scratch in build/release/ with the release options: the same sources give the
# same Drovik.dll (both) and lnkscan.exe bytes, wherever they are built.
#   bash scripts/release.sh [--out DIR] [--build DIR] [--windows-only]
#                           [--sign CERT.pfx [--timestamp URL]]
# --windows-only builds Drovik.dll and lnkscan.exe alone (the reproducibility test).
# --sign gives Drovik.dll, lnkscan.exe, drovik-check.exe, the package and its custom actions
# Authenticode signatures (osslsigncode,
# SHA-256) with the certificate and key in CERT.pfx, whose password is read from the
# environment variable DROVIK_SIGN_PASSWORD and nowhere else; --timestamp adds an RFC 3161
# time stamp from that server, so the signatures stay valid after the certificate expires
# (without it release.sh warns that they will not).
# The DLL is signed before the package is made, so the package installs the signed file.
# SHA256SUMS is of the files as shipped, signed or not.
set -euo pipefail
export LC_ALL=C.UTF-8
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

usage="usage: bash scripts/release.sh [--out DIR] [--build DIR] [--windows-only] [--sign CERT.pfx [--timestamp URL]]"
out="$root/out/release" build="$root/build/release" windows_only=0 cert="" timestamp=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --windows-only) windows_only=1; shift ;;
    --sign) cert=$2; shift 2 ;;
    --timestamp) timestamp=$2; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if [ -n "$timestamp" ] && [ -z "$cert" ]; then
  echo "release: --timestamp needs --sign" >&2
  exit 2
fi
if [ -n "$cert" ] && [ -z "$timestamp" ]; then
  echo "release: warning: signing without --timestamp: the signatures stop verifying when the certificate expires (and Windows then treats the files as unsigned); give --timestamp URL of an RFC 3161 time-stamp server so that they stay valid" >&2
fi
if [ -n "$cert" ]; then
  [ -f "$cert" ] || { echo "release: no certificate file $cert" >&2; exit 2; }
  cert=$(cd "$(dirname "$cert")" && pwd)/$(basename "$cert")
  # The password never goes on a command line, where every user's ps shows it.
  [ -n "${DROVIK_SIGN_PASSWORD+set}" ] || { echo "release: --sign reads the certificate's password from DROVIK_SIGN_PASSWORD, which is not set" >&2; exit 2; }
fi
# Kept in a variable of this shell alone: nothing this script runs (set-up, compilers,
# packager, signer) inherits it.
sign_password=${DROVIK_SIGN_PASSWORD:-}
unset DROVIK_SIGN_PASSWORD

# osslsigncode takes the password from a file: one only this user can read, in a folder only
# this user can enter, there only while files are being signed, removed however the script ends.
secrets=""
trap '[ -z "$secrets" ] || rm -rf "$secrets"' EXIT
sign() {  # FILE: signed in place
  if [ -z "$secrets" ]; then
    secrets=$(umask 077 && mktemp -d)
    (umask 077 && printf '%s' "$sign_password" >"$secrets/password")
  fi
  local args=(sign -pkcs12 "$cert" -readpass "$secrets/password" -h sha256 -n Drovik)
  [ -z "$timestamp" ] || args+=(-ts "$timestamp")
  rm -f "$1.signed"
  if ! osslsigncode "${args[@]}" -in "$1" -out "$1.signed" >"$secrets/sign.log" 2>&1; then
    cat "$secrets/sign.log" >&2
    echo "release: signing $(basename "$1") failed" >&2
    exit 1
  fi
  mv "$1.signed" "$1"
  echo "release: signed $(basename "$1")${timestamp:+, time stamp from $timestamp}"
}
forget_password() {
  [ -z "$secrets" ] || rm -rf "$secrets"
  secrets=""
}

bash scripts/setup.sh

# The package's file dates come from the last commit, not from the clock.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || echo 0)
export SOURCE_DATE_EPOCH

# The release presets (CMakePresets.json): smallest code, since the DLL is loaded into every
# process that shows a shortcut's icon.
rm -rf "$build"
echo "== release: Windows build ($build/win)"
cmake --preset release-win -B "$build/win" >/dev/null
cmake --build "$build/win" -j "$(nproc)" --target Drovik DrovikActions drovik-check lnkscan
# The 32-bit companion DLL, which 32-bit programs load; its PDB goes beside it in x86/.
echo "== release: 32-bit Windows build ($build/win32)"
cmake --preset release-win32 -B "$build/win32" >/dev/null
cmake --build "$build/win32" -j "$(nproc)" --target Drovik DrovikActions drovik-check

rm -rf "$out"
mkdir -p "$out/x86"
cp "$build/win/bin/Drovik.dll" "$build/win/bin/lnkscan.exe" "$out/"
cp "$build/win32/bin/Drovik.dll" "$out/x86/"
if [ -n "$cert" ]; then
  sign "$out/Drovik.dll"
  sign "$out/x86/Drovik.dll"
  sign "$out/lnkscan.exe"
fi
if [ "$windows_only" = 1 ]; then
  exit 0
fi
# The password file goes while nothing is signed; sign() makes it again for the rest.
forget_password
cp "$build/win/bin/Drovik.pdb" "$out/"
cp "$build/win32/bin/Drovik.pdb" "$out/x86/"

# The Linux lnkscan and the test shortcuts, which the package installs as well.
echo "== release: Linux build ($build/host)"
cmake --preset release-host -B "$build/host" >/dev/null
cmake --build "$build/host" -j "$(nproc)" --target lnkscan testshortcuts
cp "$build/host/tools/lnkscan/lnkscan" "$out/"
# The service's systemd units and the Velociraptor artifact that runs lnkscan.exe.
cp tools/lnkscan/dist/lnkscan.socket tools/lnkscan/dist/lnkscan.service tools/lnkscan/dist/Drovik.Lnkscan.yaml "$out/"
"$build/host/tools/testshortcuts/testshortcuts" "$out"
# The shipped test shortcuts must say what INSTALL.txt says they say.
for verdict in blocked harmless; do
  got=$( ("$out/lnkscan" "$out/Drovik test - $verdict.lnk" 2>/dev/null || true) | cut -f2)
  [ "$got" = "$verdict" ] || { echo "release: lnkscan finds 'Drovik test - $verdict.lnk' '$got'" >&2; exit 1; }
done

# drovik-check.exe and its 32-bit twin, shipped and installed.
cp "$build/win/bin/drovik-check.exe" "$out/"
cp "$build/win32/bin/drovik-check.exe" "$out/x86/"
if [ -n "$cert" ]; then
  sign "$out/drovik-check.exe"
  sign "$out/x86/drovik-check.exe"
fi
# The package of the files as shipped; the signature leaves the debug directory alone, so the
# PDB matches the signed DLL as well.
# Its custom actions run as SYSTEM from the package's Binary table, not shipped on their own:
# signed as well where the rest is, so that code-integrity policies that demand signed
# modules let Windows Installer load them.
actions="$build/actions"
mkdir -p "$actions/x86"
cp "$build/win/bin/DrovikActions.dll" "$actions/"
cp "$build/win32/bin/DrovikActions.dll" "$actions/x86/"
if [ -n "$cert" ]; then
  sign "$actions/DrovikActions.dll"
  sign "$actions/x86/DrovikActions.dll"
fi
bash installer/build-msi.sh --dll "$out/Drovik.dll" --dll32 "$out/x86/Drovik.dll" --actions "$actions/DrovikActions.dll" \
  --actions32 "$actions/x86/DrovikActions.dll" --check "$out/drovik-check.exe" --check32 "$out/x86/drovik-check.exe" \
  --shortcuts "$out" --out-dir "$out" >/dev/null
[ -z "$cert" ] || sign "$(ls "$out"/Drovik-*-x64.msi)"
forget_password

msi=$(cd "$out" && ls Drovik-*-x64.msi)
version=${msi#Drovik-}
version=${version%-x64.msi}
# The Group Policy templates, as PolicyDefinitions holds them.
mkdir -p "$out/PolicyDefinitions/en-US"
cp installer/policy/Drovik.admx "$out/PolicyDefinitions/"
cp installer/policy/en-US/Drovik.adml "$out/PolicyDefinitions/en-US/"
# INSTALL.txt names what an administrator's detection rule needs, as the package holds it.
property() { msiinfo export "$out/$msi" Property | tr -d '\r' | awk -F'\t' -v name="$1" '$1 == name { print $2 }'; }
sed -e "s/@VERSION@/$version/g" -e "s/@PRODUCTVERSION@/$(property ProductVersion)/g" \
    -e "s/@PRODUCTCODE@/$(property ProductCode)/g" -e "s/@UPGRADECODE@/$(property UpgradeCode)/g" \
    installer/INSTALL.txt >"$out/INSTALL.txt"
if grep -n '@[A-Z]*@' "$out/INSTALL.txt" >&2; then
  echo "release: INSTALL.txt has a placeholder left" >&2
  exit 1
fi
( cd "$out" && find . -type f ! -name 'SHA256SUMS*' -printf '%P\n' | LC_ALL=C sort | tr '\n' '\0' |
    xargs -0 sha256sum -- >SHA256SUMS.tmp && mv SHA256SUMS.tmp SHA256SUMS )
echo "== release files in $out:"
( cd "$out" && ls -lR | sed 1d )
