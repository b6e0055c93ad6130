#!/usr/bin/env bash
# The MSI package under Wine's msiexec, in a throwaway prefix of its own: silent install,
# install twice, repair, uninstall, major upgrade from an older package, and a registration
# that fails and must roll back, for the 64-bit DLL and its 32-bit companion alike. Each state
# is compared with what regsvr32 (each DLL's own) leaves by hand.
#   bash installer/tests/msi_test.sh BIN_DIR MSI BIN32_DIR
# BIN_DIR holds Drovik.dll, DrovikActions.dll, standin.dll, shellicon.exe, demosamples.exe, testshortcuts.exe and
# lnkscan.exe of the same build; BIN32_DIR the 32-bit build's Drovik.dll and DrovikActions.dll.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(cd "$1" && pwd)
msi=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
[ -f "$msi" ] || { echo "msi_test: no package at $msi" >&2; exit 1; }
bin32=$(cd "${3:?usage: msi_test.sh BIN_DIR MSI BIN32_DIR}" && pwd)
[ -f "$bin32/Drovik.dll" ] || { echo "msi_test: $bin32/Drovik.dll is missing" >&2; exit 1; }
for f in Drovik.dll DrovikActions.dll drovik-check.exe standin.dll shellicon.exe demosamples.exe testshortcuts.exe lnkscan.exe; do
  [ -f "$bin/$f" ] || { echo "msi_test: $bin/$f is missing" >&2; exit 1; }
done

for f in DrovikActions.dll drovik-check.exe standin.dll; do
  [ -f "$bin32/$f" ] || { echo "msi_test: $bin32/$f is missing" >&2; exit 1; }
done
# A package of this build's actions and 32-bit DLL around another 64-bit DLL (--dll), as
# installer/build-msi.sh makes them.
build_msi() {
  bash "$root/installer/build-msi.sh" --dll32 "$bin32/Drovik.dll" --actions "$bin/DrovikActions.dll" \
    --actions32 "$bin32/DrovikActions.dll" --check "$bin/drovik-check.exe" --check32 "$bin32/drovik-check.exe" \
    --shortcuts "$(dirname "$msi")/shortcuts" "$@"
}

# The package of the last commit whose package had no 32-bit DLL, built from that commit's
# sources (git archive, its own build-msi.sh and toolchain files) once per build tree: an
# upgrade from it is what machines with such a package meet.
earlier_commit=415f03623018d37dedc86769e39312f7bc4707c6
earlier_dir="$(dirname "$msi")/earlier-${earlier_commit:0:7}"
if [ ! -f "$earlier_dir/Drovik.dll" ] || ! ls "$earlier_dir"/Drovik-*-x64.msi >/dev/null 2>&1; then
  git -C "$root" cat-file -e "$earlier_commit^{commit}" 2>/dev/null ||
    { echo "msi_test: commit $earlier_commit is not in $root's history (a shallow clone?)" >&2; exit 1; }
  rm -rf "$earlier_dir"
  mkdir -p "$earlier_dir/src"
  git -C "$root" archive "$earlier_commit" | tar -x -C "$earlier_dir/src"
  if ! (cd "$earlier_dir/src" && cmake --preset win >"$earlier_dir/build.log" 2>&1 &&
        cmake --build build/win -j 4 --target drovik_msi >>"$earlier_dir/build.log" 2>&1); then
    tail -n 30 "$earlier_dir/build.log" >&2
    echo "msi_test: the package of $earlier_commit did not build" >&2
    exit 1
  fi
  cp "$earlier_dir/src/build/win/bin/Drovik.dll" "$earlier_dir/"
  cp "$earlier_dir"/src/build/win/installer/Drovik-*-x64.msi "$earlier_dir/"
  rm -rf "$earlier_dir/src"
fi
earlier_msi=$(ls "$earlier_dir"/Drovik-*-x64.msi)
earlier_dll=$earlier_dir/Drovik.dll
earlier_version=$(basename "$earlier_msi" -x64.msi)

source "$root/scripts/wine-prefix.sh"
# Inside the prefix: removed with it, and kept with it (DROVIK_KEEP_PREFIX=1) to look at.
work="$WINEPREFIX/msi_test"
mkdir "$work"

drovik='{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}'
standin='{9C1E5B70-3D2A-4F6B-8A41-5E7D2C9B1A03}'
approved='HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved'
install_dir="$WINEPREFIX/drive_c/Program Files/Drovik"
install_dir32="$WINEPREFIX/drive_c/Program Files (x86)/Drovik"
regsvr32_32='C:\windows\syswow64\regsvr32.exe'
[ -f "$WINEPREFIX/drive_c/windows/syswow64/regsvr32.exe" ] || { echo "msi_test: no 32-bit regsvr32 (32-bit Wine)" >&2; exit 1; }

# A failed check is said at once and counted in a file, so that checks inside $(...) count
# too. Each says what the last msiexec ran, its exit status and its own log.
fail() {
  echo "FAIL: $*" >&2
  echo "$*" >>"$work/failures"
  msiexec_report
}
check_eq() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
  fi
}
win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# must WHAT ARGS...: a Wine run the test cannot go on without, its standard output passed on.
# A failure says what ran, its exit status, what it wrote on standard error and what still
# runs in the prefix, and ends the test.
must() {
  local what=$1 err status=0
  shift
  err=$(mktemp "$work/run.XXXXXX")
  wine "$@" 2>"$err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "msi_test: $what: wine $* exited with status $status; its standard error:" >&2
    tr -d '\r' <"$err" | tail -n 30 | sed 's/^/  | /' >&2
    echo "msi_test: processes of the prefix:" >&2
    drovik_prefix_processes >&2
    exit 1
  fi
}

# reg ARGS...: reg.exe in the 64-bit view, its standard output passed on; reg_in VIEW ARGS...
# in the view named (64 or 32). A run that fails is a failed check that says what ran, its
# status and what it printed; only a query's "not found" (status 1) is left to the caller, as
# the answer that the key is absent.
reg() { reg_in 64 "$@"; }
reg_in() {
  local view=$1 out status=0
  shift
  out=$(mktemp "$work/reg.XXXXXX")
  wine reg "$@" "/reg:$view" >"$out" 2>"$out.err" || status=$?
  tr -d '\r' <"$out"
  if [ "$status" -ne 0 ] &&
    ! { [ "$1" = query ] && [ "$status" = 1 ] && grep -q '^reg: Unable to find the specified registry key' "$out"; }; then
    fail "wine reg $* /reg:$view exited with status $status: $(cat "$out" "$out.err" | tr -d '\r')"
  fi
  rm -f "$out" "$out.err"
  return "$status"
}

# Every key that registration or unregistration touches, in the registry view it is touched
# in (the icon-handler entry is shared; the class and the approval have one per view), and
# the key where the package keeps the registration for a rollback while it runs (absent
# after every run), exported byte for byte (types and data as hex where they are not plain strings), or
# "<absent>".
snapshot() {
  local entry view key f
  for entry in '64|HKLM\Software\Classes\lnkfile\shellex\IconHandler' \
               "64|HKLM\\Software\\Classes\\CLSID\\$drovik" "64|$approved" \
               "32|HKLM\\Software\\Classes\\CLSID\\$drovik" "32|$approved" \
               '64|HKLM\Software\Drovik\Installer'; do
    view=${entry%%|*}
    key=${entry#*|}
    f="$work/export.reg"
    rm -f "$f"
    echo "[$key /reg:$view]"
    local status=0
    reg_in "$view" query "$key" >/dev/null || status=$?
    case "$status" in
      0) ;;
      1) echo "<absent>"; continue ;;
      *) echo "<reg query failed: exit status $status>"; continue ;;
    esac
    reg_in "$view" export "$key" "$(win "$f")" /y >/dev/null || { echo "<reg export failed>"; continue; }
    iconv -f UTF-16LE -t UTF-8 "$f" | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//' | grep -v '^Windows Registry Editor' | grep -v '^$'
  done
}

# The event source's values in the 64-bit view, one "name type data" a line, or "<absent>".
event_source() {
  local out status=0
  out=$(reg query 'HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Drovik') || status=$?
  if [ "$status" -ne 0 ]; then
    echo "<absent>"
    return
  fi
  grep -E '^ +[A-Za-z]' <<<"$out" | sed 's/^ *//; s/ \{4\}/ /g' | sort
}
expected_event_source="EventMessageFile REG_SZ C:\Program Files\Drovik\Drovik.dll
TypesSupported REG_DWORD 0x7"

# The Add/Remove Programs entries whose display name is Drovik: "version|publisher" each.
arp_entries() {
  local list
  list=$(reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s) || { echo "<reg query failed>"; return; }
  awk <<<"$list" '/^HKEY_/ { if (name == "Drovik") print version "|" publisher; name = version = publisher = "" }
                 $1 == "DisplayName"    { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
                 $1 == "DisplayVersion" { sub(/^ *DisplayVersion +REG_SZ +/, ""); version = $0 }
                 $1 == "Publisher"      { sub(/^ *Publisher +REG_SZ +/, ""); publisher = $0 }
                 END { if (name == "Drovik") print version "|" publisher }' | sort
}

# msiexec ARGS...: a silent msiexec with a verbose log of its own; returns its status.
msiexec_runs=0 msiexec_command="" msiexec_status="" msiexec_log=""
msiexec() {
  msiexec_runs=$((msiexec_runs + 1))
  msiexec_log="$work/msiexec-$msiexec_runs.log"
  msiexec_command="wine msiexec $* /qn /l*v $(win "$msiexec_log")"
  msiexec_status=0
  wine msiexec "$@" /qn /l*v "$(win "$msiexec_log")" >"$msiexec_log.out" 2>&1 || msiexec_status=$?
  return "$msiexec_status"
}
# The last msiexec's log as text: Wine writes it in ASCII, Windows in UTF-16LE with a byte
# order mark.
msiexec_log_text() {
  [ -s "$msiexec_log" ] || return 0
  if [ "$(head -c 2 "$msiexec_log" | od -An -tx1 | tr -d ' ')" = fffe ]; then
    iconv -f UTF-16LE -t UTF-8 "$msiexec_log" | sed '1s/^\xEF\xBB\xBF//' | tr -d '\r\0'
  else
    tr -d '\r\0' <"$msiexec_log"
  fi
}
# What the last msiexec ran, its status, what it printed, and its log: the actions that failed,
# then its end.
msiexec_report() {
  [ -n "$msiexec_log" ] || return 0
  echo "  last msiexec (run $msiexec_runs): $msiexec_command" >&2
  echo "  its exit status: $msiexec_status" >&2
  [ -s "$msiexec_log.out" ] && tr -d '\r' <"$msiexec_log.out" | tail -n 10 | sed 's/^/  | /' >&2
  [ -e "$msiexec_log.shown" ] && { echo "  (its log is shown above)" >&2; return 0; }
  : >"$msiexec_log.shown"
  if [ ! -s "$msiexec_log" ]; then
    echo "  it wrote no log" >&2
    return 0
  fi
  local text
  text=$(msiexec_log_text)
  echo "  its log, actions that failed:" >&2
  grep -E 'Return value [^01]' <<<"$text" | sed 's/^/  | /' >&2 || echo "  | (none)" >&2
  echo "  its log, last 25 lines:" >&2
  tail -n 25 <<<"$text" | sed 's/^/  | /' >&2
}


# A copy of a DLL, changed: "build+1" raises the fourth field of its file and product versions,
# "patch-1" lowers the third (an older release of the same code), "no-script" renames the type
# of its registrar script resource, so that DllRegisterServer fails at its class step, after
# the approval and the icon-handler entry, and before any class entry is written.
changed_dll() {  # SRC DST HOW
  mkdir -p "$(dirname "$2")"
  python3 - "$@" <<'PY'
import struct, sys
src, dst, how = sys.argv[1:4]
data = bytearray(open(src, "rb").read())
if how == "no-script":
    name = b"\x08\x00" + "REGISTRY".encode("utf-16-le")
    assert data.count(name) == 1, "no single resource type REGISTRY"
    at = data.find(name) + 2 + 2 * 7
    data[at] = ord("X")
else:
    name = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = data.find(name) + len(name)
    at += (-at) % 4
    assert struct.unpack_from("<I", data, at)[0] == 0xFEEF04BD
    for field in (12, 20):  # the low halves of the file and product versions: fields 3 and 4
        ls = struct.unpack_from("<I", data, at + field)[0]
        if how == "build+1":
            ls = (ls & 0xFFFF0000) | ((ls + 1) & 0xFFFF)
        elif how == "patch-1":
            ls = (((ls >> 16) - 1) << 16) | (ls & 0xFFFF)
        else:
            raise SystemExit("changed_dll: " + how)
        struct.pack_into("<I", data, at + field, ls)
open(dst, "wb").write(data)
PY
}

# --- the machine before: the stand-in as the previous icon handler -----------------------
# In both views, as the shell's shortcut object is on Windows (Wine's has no IExtractIconA).
must "standin.dll did not register" regsvr32 /s "$(win "$bin/standin.dll")"
must "the 32-bit standin.dll did not register" "$regsvr32_32" /s "$(win "$bin32/standin.dll")"
must "the stand-in could not be made the icon handler" \
  reg add 'HKCR\lnkfile\shellex\IconHandler' /ve /d "$standin" /f /reg:64 >/dev/null
before=$(snapshot)
grep -q "$standin" <<<"$before" || { echo "msi_test: the stand-in is not the icon handler" >&2; exit 1; }

# --- what regsvr32 leaves for the same files in the same places ---------------------------
# Each DLL by the regsvr32 of its own bitness, the 64-bit one first, as the package does.
mkdir -p "$install_dir" "$install_dir32"
cp "$bin/Drovik.dll" "$install_dir/"
cp "$bin32/Drovik.dll" "$install_dir32/"
must "regsvr32 of the installed file failed" regsvr32 /s 'C:\Program Files\Drovik\Drovik.dll'
must "the 32-bit regsvr32 of the installed 32-bit file failed" "$regsvr32_32" /s 'C:\Program Files (x86)\Drovik\Drovik.dll'
by_hand=$(snapshot)
check_eq "regsvr32 writes no event source" "<absent>" "$(event_source)"
must "the 32-bit regsvr32 /u of the installed 32-bit file failed" "$regsvr32_32" /u /s 'C:\Program Files (x86)\Drovik\Drovik.dll'
must "regsvr32 /u of the installed file failed" regsvr32 /u /s 'C:\Program Files\Drovik\Drovik.dll'
rm -rf "$install_dir" "$install_dir32"
check_eq "regsvr32 /u puts the registry back" "$before" "$(snapshot)"
grep -q 'OldIconHandler' <<<"$by_hand" || { echo "msi_test: regsvr32 saved no previous handler" >&2; exit 1; }

identity=$(python3 "$root/installer/dll_identity.py" "$bin/Drovik.dll")
# The reader against the sources the version block is made from: A.B from res/version.h, C the
# number of commits in the history of the sources built, and 0.
source_version="$(sed -n 's/^#define DROVIK_VERSION_\(MAJOR\|MINOR\) \([0-9]*\).*/\2/p' "$root/res/version.h" | paste -sd.).$(git -C "$root" rev-list --count HEAD).0"
source_company=$(sed -n 's/^ *VALUE "CompanyName", *"\(.*\)".*/\1/p' "$root/res/Drovik.rc")
check_eq "the DLL's version resource as its sources state it" "$source_version|$source_company" "$identity"
check_eq "the 32-bit DLL's version resource: the same" "$identity" "$(python3 "$root/installer/dll_identity.py" "$bin32/Drovik.dll")"
check_eq "the package's file name carries the version" "Drovik-$source_version-x64.msi" "$(basename "$msi")"
# Windows Installer's file versioning rules need each DLL's version in the File table (and no
# hash, which is for unversioned files alone).
check_eq "the File table: each DLL's version, no hash for either" "DrovikDll	$source_version
DrovikDll32	$source_version" \
  "$(msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' 'NR > 3 && $5 != "" { print $1 "\t" $5 }' | sort
     msiinfo export "$msi" MsiFileHash | tr -d '\r' | awk -F'\t' 'NR > 3 && $1 ~ /^DrovikDll/ { print "hash for " $1 }')"
dll_version=${identity%%|*}
maker=${identity#*|}
# The package's version: the DLL's first three fields, all that Windows Installer compares.
expected_arp="$(cut -d. -f1-3 <<<"$dll_version")|$maker"

echo "== install"
msiexec /i "$(win "$msi")" || fail "msiexec /i failed"
check_eq "installed: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
check_eq "installed: the event source names the 64-bit DLL" "$expected_event_source" "$(event_source)"
[ -f "$install_dir/Drovik.dll" ] || fail "installed: no C:\\Program Files\\Drovik\\Drovik.dll"
cmp -s "$bin/Drovik.dll" "$install_dir/Drovik.dll" || fail "installed: the DLL is not the one built"
cmp -s "$bin32/Drovik.dll" "$install_dir32/Drovik.dll" ||
  fail "installed: C:\\Program Files (x86)\\Drovik\\Drovik.dll is not the 32-bit DLL built"
check_eq "installed: Add/Remove Programs shows the version resource's version and maker" \
  "$expected_arp" "$(arp_entries)"

# The shell's path through the installed handler: a blocked sample gets the guard's own icon,
# a harmless one the previous handler's (the stand-in's) answer.
samples="$work/samples"
must "demosamples.exe failed" "$bin/demosamples.exe" "$(win "$samples")" >"$work/samples.raw"
tr -d '\r' <"$work/samples.raw" >"$work/samples.txt"
harmless=$(awk -F'\t' '$2 == "harmless" { print $1; exit }' "$work/samples.txt")
blocked=$(awk -F'\t' '$2 == "blocked" { print $1; exit }' "$work/samples.txt")
[ -n "$harmless" ] && [ -n "$blocked" ] || { echo "msi_test: no harmless or no blocked sample" >&2; exit 1; }
must "shellicon.exe failed" "$bin/shellicon.exe" "$(win "$samples/$harmless")" "$(win "$samples/$blocked")" >"$work/shell.raw"
tr -d '\r' <"$work/shell.raw" >"$work/shell.txt"
check_eq "installed: the shell finds the guard" "handler=$drovik" "$(sed -n 1p "$work/shell.txt")"
field() { tr '\t' '\n' | sed -n "s/^$1=//p"; }
row_harmless=$(sed -n 2p "$work/shell.txt")
row_blocked=$(sed -n 3p "$work/shell.txt")
check_eq "harmless sample: the previous handler's icon" \
  'C:\standin\icons.dll|7|0x00000000|handler' \
  "$(field icon_file <<<"$row_harmless")|$(field index <<<"$row_harmless")|$(field extract <<<"$row_harmless")|$(field icons <<<"$row_harmless")"
check_eq "blocked sample: the guard's own icon" \
  '|0x18|0x00000000|handler' \
  "$(field icon_file <<<"$row_blocked")|$(field flags <<<"$row_blocked")|$(field extract <<<"$row_blocked")|$(field icons <<<"$row_blocked")"

# The release's test shortcuts, as INSTALL.txt tells an administrator to look at them: the
# shell gets the guard's icon for the blocked one and the previous handler's for the other,
# and lnkscan.exe says the same.
shipped="$work/shipped"
mkdir -p "$shipped"
wine "$bin/testshortcuts.exe" "$(win "$shipped")" || fail "testshortcuts.exe failed"
wine "$bin/shellicon.exe" "$(win "$shipped/Drovik test - harmless.lnk")" "$(win "$shipped/Drovik test - blocked.lnk")" |
  tr -d '\r' >"$work/shipped.txt"
row_harmless=$(sed -n 2p "$work/shipped.txt")
row_blocked=$(sed -n 3p "$work/shipped.txt")
check_eq "harmless test shortcut: the previous handler's icon" \
  'C:\standin\icons.dll|7|0x00000000|handler' \
  "$(field icon_file <<<"$row_harmless")|$(field index <<<"$row_harmless")|$(field extract <<<"$row_harmless")|$(field icons <<<"$row_harmless")"
check_eq "blocked test shortcut: the guard's own icon" \
  '|0x18|0x00000000|handler' \
  "$(field icon_file <<<"$row_blocked")|$(field flags <<<"$row_blocked")|$(field extract <<<"$row_blocked")|$(field icons <<<"$row_blocked")"
status=0
wine "$bin/lnkscan.exe" "$(win "$shipped")" 2>/dev/null | tr -d '\r' | cut -f2 >"$work/lnkscan.txt" || status=$?
check_eq "lnkscan.exe on the test shortcuts: blocked, harmless" "blocked
harmless" "$(cat "$work/lnkscan.txt")"

echo "== drovik-check: is the machine guarded?"
# The installed drovik-check.exe (and through it its 32-bit twin) in each state below: its
# status, and which view's checks fail. Each case is undone by hand afterwards and the machine
# must check guarded again.
check_run() {  # prints "status" then the FAIL lines' "view: check"
  local out status=0
  out=$(wine 'C:\Program Files\Drovik\drovik-check.exe' 2>"$work/check.err" | tr -d '\r') || status=$?
  printf '%s\n' "$out" >"$work/check.out"
  echo "$status"
  sed -n 's/^FAIL \([0-9]*-bit view\): \([a-z-]*\): .*/\1: \2/p' <<<"$out"
}
check_case() {  # what, expected "status + FAIL lines"
  local got
  got=$(check_run)
  check_eq "drovik-check, $1" "$2" "$got"
  [ "$got" = "$2" ] || { sed 's/^/    | /' "$work/check.out" "$work/check.err" >&2; }
}
check_case "guarded" "0"
check_eq "drovik-check, guarded: six checks passed in each view" "6 6" \
  "$(grep -c '^ok   64-bit view: ' "$work/check.out") $(grep -c '^ok   32-bit view: ' "$work/check.out")"
status=0
wine 'C:\Program Files\Drovik\drovik-check.exe' --json 2>/dev/null | tr -d '\r' >"$work/check.json" || status=$?
check_eq "drovik-check --json, guarded: exit 0, twelve objects, each ok" "0 12 12" "$status $(python3 -c '
import json, sys
lines = open(sys.argv[1]).read().splitlines()
objects = [json.loads(line) for line in lines]
print(len(objects), sum(1 for o in objects if o["ok"] is True and o["view"] in (32, 64) and o["check"] and o["detail"]))
' "$work/check.json")"
must "the 32-bit class could not be removed" reg delete "HKLM\\Software\\Classes\\CLSID\\$drovik" /f /reg:32 >/dev/null
check_case "the 32-bit class removed" "1
32-bit view: server
32-bit view: blocked-shortcut
32-bit view: harmless-shortcut"
must "the 32-bit DLL did not register again" "$regsvr32_32" /s 'C:\Program Files (x86)\Drovik\Drovik.dll'
check_case "the 32-bit class registered again" "0"
must "the 64-bit DLL did not unregister" regsvr32 /u /s 'C:\Program Files\Drovik\Drovik.dll'
check_case "the 64-bit DLL unregistered" "1
64-bit view: server
64-bit view: approval
64-bit view: blocked-shortcut
64-bit view: harmless-shortcut"
must "the 64-bit DLL did not register again" regsvr32 /s 'C:\Program Files\Drovik\Drovik.dll'
check_case "the 64-bit DLL registered again" "0"
cp "$install_dir/Drovik.dll" "$work/Drovik.dll.kept"
cp "$bin/standin.dll" "$install_dir/Drovik.dll"
check_case "the 64-bit DLL replaced by another program's DLL" "1
64-bit view: server
64-bit view: blocked-shortcut
64-bit view: harmless-shortcut"
grep -q "^FAIL 64-bit view: server: .* is not Drovik's DLL" "$work/check.out" || fail "drovik-check, DLL replaced: the server line does not say it is not Drovik's DLL"
cp "$work/Drovik.dll.kept" "$install_dir/Drovik.dll"
check_case "the 64-bit DLL put back" "0"
must "the stand-in's class could not be removed" reg delete "HKLM\\Software\\Classes\\CLSID\\$standin" /f /reg:64 >/dev/null
# Without its previous handler the guard's Load fails for every shortcut, the blocked one too.
check_case "the previous handler's class missing" "1
64-bit view: previous-handler
64-bit view: blocked-shortcut
64-bit view: harmless-shortcut"
must "standin.dll did not register again" regsvr32 /s "$(win "$bin/standin.dll")"
check_case "the previous handler registered again" "0"
check_eq "drovik-check's cases leave the registration as installed" "$by_hand" "$(snapshot)"

echo "== install twice"
msiexec /i "$(win "$msi")" || fail "second msiexec /i failed"
check_eq "installed twice: the registry unchanged, the first saved handler kept" "$by_hand" "$(snapshot)"
check_eq "installed twice: one Add/Remove Programs entry" "$expected_arp" "$(arp_entries)"

echo "== repair"
reg delete "HKCR\\CLSID\\$drovik" /f >/dev/null
# Wine's msiexec /f takes no package path (it passes it on as a product code, and with the
# product code it fails); the same repair through the properties that /fa sets on Windows.
msiexec /i "$(win "$msi")" REINSTALL=ALL REINSTALLMODE=vamus || fail "repair failed"
check_eq "repaired: registered again" "$by_hand" "$(snapshot)"
# A repair whose registration fails is rolled back to the registration it found, not to none,
# whichever view's registration fails: the 64-bit one (its approval list missing: nothing is
# registered yet) or the 32-bit one, after the 64-bit DLL has registered again over the
# registration found. The log names the call that failed and its error code.
failed_repair_case() {  # view whose approval list is removed
  local view=$1 status=0 found dll_path
  reg_in "$view" delete "$approved" /f >/dev/null
  found=$(snapshot)
  msiexec /i "$(win "$msi")" REINSTALL=ALL REINSTALLMODE=vamus || status=$?
  case "$status" in
    67|91) ;;
    *) fail "failed $view-bit repair: msiexec exit status $status, not 1603 or 1627 (low byte)" ;;
  esac
  check_eq "failed $view-bit repair: both views as it found them" "$found" "$(snapshot)"
  check_eq "failed $view-bit repair: still listed" "$expected_arp" "$(arp_entries)"
  cmp -s "$bin/Drovik.dll" "$install_dir/Drovik.dll" || fail "failed $view-bit repair: the DLL is not in place"
  dll_path='C:\Program Files\Drovik\Drovik.dll'
  [ "$view" = 64 ] || dll_path='C:\Program Files (x86)\Drovik\Drovik.dll'
  grep -q -F "Drovik: DllRegisterServer of $dll_path failed: 0x80070002" <<<"$(msiexec_log_text)" ||
    fail "failed $view-bit repair: the log does not name the failed call and 0x80070002"
  reg_in "$view" add "$approved" /f >/dev/null
  msiexec /i "$(win "$msi")" REINSTALL=ALL REINSTALLMODE=vamus || fail "repair after the failed $view-bit one failed"
  check_eq "repaired after the failed $view-bit repair: registered as before" "$by_hand" "$(snapshot)"
  cmp -s "$bin/Drovik.dll" "$install_dir/Drovik.dll" || fail "repaired after the failed $view-bit repair: the DLL is not in place"
}
failed_repair_case 64
failed_repair_case 32

echo "== uninstall"
msiexec /x "$(win "$msi")" || fail "msiexec /x failed"
check_eq "uninstalled: the previous handler back, the class and approval gone" "$before" "$(snapshot)"
[ ! -e "$install_dir" ] || fail "uninstalled: C:\\Program Files\\Drovik is still there: $(ls -A "$install_dir")"
[ ! -e "$install_dir32" ] || fail "uninstalled: C:\\Program Files (x86)\\Drovik is still there: $(ls -A "$install_dir32")"
check_eq "uninstalled: no Add/Remove Programs entry" "" "$(arp_entries)"
check_eq "uninstalled: no event source" "<absent>" "$(event_source)"

echo "== major upgrade from an older package"
older_version=$(python3 -c 'import sys; v = sys.argv[1].split("."); v[2] = str(int(v[2]) - 1); print(".".join(v))' "$dll_version")
older=$(build_msi --dll "$bin/Drovik.dll" --out-dir "$work/older" --version "$older_version")
msiexec /i "$(win "$older")" || fail "msiexec /i of the older package failed"
check_eq "older package installed" "$(cut -d. -f1-3 <<<"$older_version")|$maker" "$(arp_entries)"
msiexec /i "$(win "$msi")" || fail "msiexec /i over the older package failed"
check_eq "upgraded: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
check_eq "upgraded: only the new version is listed" "$expected_arp" "$(arp_entries)"
check_eq "upgraded: the event source names the 64-bit DLL" "$expected_event_source" "$(event_source)"
[ -f "$install_dir/Drovik.dll" ] || fail "upgraded: no Drovik.dll"
msiexec /x "$(win "$msi")" || fail "msiexec /x after the upgrade failed"
check_eq "upgraded and uninstalled: registry as before" "$before" "$(snapshot)"
[ ! -e "$install_dir" ] || fail "upgraded and uninstalled: files left"
check_eq "upgraded and uninstalled: no event source" "<absent>" "$(event_source)"

echo "== builds that differ in the fourth field only are one product"
# Windows Installer compares three fields: two packages of A.B.C.0 and A.B.C.1 with product
# codes of their own would both be installed, both listed, and removing either would take
# the guard's registration while the other stayed listed with its DLL on disk. The rebuild
# here carries a DLL whose version block says A.B.C.(D+1), so its file is told from the first.
rebuild_dll="$work/rebuild/Drovik.dll"
mkdir -p "$work/rebuild"
changed_dll "$bin/Drovik.dll" "$rebuild_dll" build+1
rebuild=$(build_msi --dll "$rebuild_dll" --out-dir "$work/rebuild")
property() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' -v name="$2" '$1 == name { print $2 }'; }
check_eq "rebuild: the package names the DLL's four fields" "Drovik-$(python3 "$root/installer/dll_identity.py" "$rebuild_dll" | cut -d'|' -f1)-x64.msi" "$(basename "$rebuild")"
[ "$(basename "$rebuild")" != "$(basename "$msi")" ] || fail "rebuild: the same file name as the first build"
check_eq "rebuild: ProductVersion is the first three fields" \
  "$(cut -d. -f1-3 <<<"$dll_version") $(cut -d. -f1-3 <<<"$dll_version")" \
  "$(property "$msi" ProductVersion) $(property "$rebuild" ProductVersion)"
check_eq "rebuild: the same ProductCode" "$(property "$msi" ProductCode)" "$(property "$rebuild" ProductCode)"

# first, then second: the second never lands beside the first; with the repair's properties
# it replaces the first's files in place. Then the first's package removes it all.
# Where Wine's file handling differs from Windows': the packages carry each DLL's version, and
# Wine's msiexec never puts a file over a newer one on disk, REINSTALLMODE's "a" (every file,
# whatever its version) notwithstanding, and its RemoveFiles skips a file newer than the
# package's. Windows replaces it in the repair and removes it with its component. So the
# lower build repaired over the higher one leaves the higher one's DLL in place under Wine,
# and its removal leaves that DLL behind, which is deleted here by hand; the registry, which
# is the same for either build's DLL, is checked as everywhere.
rebuild_case() {  # what, first package, its DLL, second package, its DLL, higher|lower (the second's)
  local what=$1 first=$2 first_dll=$3 second=$4 second_dll=$5 second_is=$6 status=0 expected_dll
  msiexec /i "$(win "$first")" || fail "$what: msiexec /i of the first build failed"
  # Windows refuses a different package of an installed product with 1638 (low byte 102);
  # Wine's msiexec answers 0 and changes nothing. Either way the first stays as it was.
  msiexec /i "$(win "$second")" || status=$?
  case "$status" in
    0|102) ;;
    *) fail "$what: plain msiexec /i of the second build: exit status $status, not 0 or 1638 (low byte)" ;;
  esac
  check_eq "$what, plain /i: one Add/Remove Programs entry" "$expected_arp" "$(arp_entries)"
  cmp -s "$first_dll" "$install_dir/Drovik.dll" || fail "$what, plain /i: the first build's DLL is not in place"
  check_eq "$what, plain /i: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
  msiexec /i "$(win "$second")" REINSTALL=ALL REINSTALLMODE=vamus || fail "$what: the repair from the second build failed"
  check_eq "$what, repaired from the second: one Add/Remove Programs entry" "$expected_arp" "$(arp_entries)"
  expected_dll=$second_dll
  [ "$second_is" = higher ] || expected_dll=$first_dll  # Wine: see above; Windows puts the second's in place
  cmp -s "$expected_dll" "$install_dir/Drovik.dll" || fail "$what, repaired from the second: not the DLL expected in place"
  check_eq "$what, repaired from the second: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
  msiexec /x "$(win "$first")" || fail "$what: msiexec /x with the first build's package failed"
  check_eq "$what, removed: registry as before" "$before" "$(snapshot)"
  check_eq "$what, removed: nothing listed" "" "$(arp_entries)"
  if [ "$second_is" = lower ]; then
    check_eq "$what, removed: Wine leaves the newer DLL alone (Windows removes it)" "Drovik.dll" "$(ls -A "$install_dir" 2>&1)"
    rm -rf "$install_dir"
  fi
  [ ! -e "$install_dir" ] || fail "$what, removed: files left: $(ls -A "$install_dir")"
}
rebuild_case "higher fourth field over lower" "$msi" "$bin/Drovik.dll" "$rebuild" "$rebuild_dll" higher
rebuild_case "lower fourth field over higher" "$rebuild" "$rebuild_dll" "$msi" "$bin/Drovik.dll" lower

echo "== an upgrade that fails keeps the older version"
# The older release carries its own DLL (its third field one lower), so its file is told
# from the new one's. The upgrade's registration is made to fail in two ways: without the
# shell's Approved key (DllRegisterServer fails at once, as for a caller without the right to
# write there), and with a new DLL that lacks its registrar script (it fails at the class
# step, the Approved key in place). Either way the older version must stay as its own
# install left it: its DLL, its registry entries byte for byte (less the Approved key where
# the case removed it), its Add/Remove entry; and a good upgrade must still work afterwards.
older_dll="$work/older-release/Drovik.dll"
changed_dll "$bin/Drovik.dll" "$older_dll" patch-1
older_release=$(build_msi --dll "$older_dll" --out-dir "$work/older-release")
no_script_dll="$work/no-script/Drovik.dll"
changed_dll "$bin/Drovik.dll" "$no_script_dll" no-script
no_script=$(build_msi --dll "$no_script_dll" --out-dir "$work/no-script")
failed_upgrade_case() {  # what, approved64|approved32|no-script, package, older package, older DLL
  local what=$1 how=$2 package=$3 older_package=$4 older_file=$5 status=0 older_state older_arp older_installed
  msiexec /i "$(win "$older_package")" || fail "$what: msiexec /i of the older release failed"
  older_state=$(snapshot)
  older_installed=$older_state
  older_arp=$(arp_entries)
  check_eq "$what: the older release listed" "$(cut -d. -f1-3 <<<"$(python3 "$root/installer/dll_identity.py" "$older_file" | cut -d'|' -f1)")|$maker" "$older_arp"
  case "$how" in
    approved*)
      reg_in "${how#approved}" delete "$approved" /f >/dev/null
      older_state=$(snapshot) ;;
  esac
  msiexec /i "$(win "$package")" || status=$?
  # Windows reports 1603; Wine's msiexec the failed action's 1627 (low bytes 67, 91).
  case "$status" in
    67|91) ;;
    *) fail "$what: msiexec exit status $status, not 1603 or 1627 (low byte)" ;;
  esac
  check_eq "$what: both views as the older release left them" "$older_state" "$(snapshot)"
  check_eq "$what: the older release still listed, alone" "$older_arp" "$(arp_entries)"
  # Where Wine's rollback differs from Windows': Windows puts back the older DLL that the
  # upgrade replaced, from its rollback copy, and the older product's entry under the
  # installer's UpgradeCodes key; Wine's deletes the file and that entry (a later upgrade would
  # not find the older product). So here the failed upgrade's DLL must be gone, and a DLL in
  # its place must be the older one; then the older release is repaired from its own package,
  # which Windows does not need, and must come back exactly as installed: the registry the
  # rollback left (checked above) is the one the older DLL, which Windows keeps, belongs to.
  if [ -e "$install_dir/Drovik.dll" ]; then
    cmp -s "$older_file" "$install_dir/Drovik.dll" || fail "$what: a DLL other than the older release's is in place"
  fi
  case "$how" in
    approved*) reg_in "${how#approved}" add "$approved" /f >/dev/null ;;
  esac
  msiexec /i "$(win "$older_package")" REINSTALL=ALL REINSTALLMODE=vamus || fail "$what: repairing the older release failed"
  check_eq "$what, older release repaired: the registry as its install left it" "$older_installed" "$(snapshot)"
  cmp -s "$older_file" "$install_dir/Drovik.dll" || fail "$what, older release repaired: its DLL is not in place"
  # Still upgradable, and the upgrade still removable to the machine as it was before.
  msiexec /i "$(win "$msi")" || fail "$what: the upgrade after the failed one failed"
  check_eq "$what, then upgraded: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
  check_eq "$what, then upgraded: only the new version listed" "$expected_arp" "$(arp_entries)"
  cmp -s "$bin/Drovik.dll" "$install_dir/Drovik.dll" || fail "$what, then upgraded: not the new DLL"
  msiexec /x "$(win "$msi")" || fail "$what: msiexec /x after the upgrade failed"
  check_eq "$what, then removed: registry as before" "$before" "$(snapshot)"
  check_eq "$what, then removed: nothing listed" "" "$(arp_entries)"
  [ ! -e "$install_dir" ] || fail "$what, then removed: files left: $(ls -A "$install_dir")"
}
for view in 64 32; do
  failed_upgrade_case "upgrade without the $view-bit view's Approved key" "approved$view" "$msi" "$older_release" "$older_dll"
done
failed_upgrade_case "upgrade to a DLL without its registrar script" no-script "$no_script" "$older_release" "$older_dll"

echo "== an upgrade that fails keeps a package of the last layout without the 32-bit DLL"
# The package of $earlier_commit (built from that commit at the start): the 64-bit DLL alone,
# registered by regsvr32 /s, nothing of the 32-bit view. Its registration must survive an
# upgrade that fails at either view, and a good upgrade from it ends as a fresh install.
for view in 64 32; do
  failed_upgrade_case "upgrade from $earlier_version without the $view-bit view's Approved key" "approved$view" "$msi" \
    "$earlier_msi" "$earlier_dll"
done

echo "== the older version's removal in an upgrade leaves the registration alone"
# Windows Installer removes the older product of an upgrade with UPGRADINGPRODUCTCODE set, and
# its unregistration is then skipped: the guard stays registered throughout the upgrade.
# Wine's RemoveExistingProducts does not set it, so under Wine the older version unregisters
# during an upgrade and the registration after the removal puts the guard back (the upgrade
# cases above end registered either way). The removal as Windows runs it, by hand:
msiexec /i "$(win "$older_release")" || fail "msiexec /i of the older release failed"
older_installed=$(snapshot)
msiexec /x "$(win "$older_release")" UPGRADINGPRODUCTCODE="$(property "$msi" ProductCode)" ||
  fail "removing the older release as an upgrade does failed"
check_eq "older release removed as in an upgrade: its registration untouched" "$older_installed" "$(snapshot)"
check_eq "older release removed as in an upgrade: not listed" "" "$(arp_entries)"
# Back to the machine as it was: installed again (over its own registration) and removed.
msiexec /i "$(win "$older_release")" || fail "msiexec /i of the older release again failed"
msiexec /x "$(win "$older_release")" || fail "msiexec /x of the older release failed"
check_eq "older release removed: registry as before" "$before" "$(snapshot)"

echo "== an upgrade from a package made with the earlier order"
# Packages made before the upgrade order above remove the older version first, outside the
# transaction, and unregister it during that removal whatever the reason: the same older
# release, its sequence put back so, stands in for them. The new version registers once more
# after their removal, so the upgrade still ends as a fresh install.
earlier_order="$work/earlier-order/$(basename "$older_release")"
mkdir -p "$work/earlier-order"
cp "$older_release" "$earlier_order"
for query in \
    "DELETE FROM InstallExecuteSequence WHERE Action='InstallExecute' OR Action='ReregisterDrovik' OR Action='ReregisterDrovik32'" \
    "UPDATE InstallExecuteSequence SET Sequence=1401 WHERE Action='RemoveExistingProducts'" \
    "UPDATE InstallExecuteSequence SET Condition='REMOVE~=\"ALL\"' WHERE Action='UnregisterDrovik' OR Action='UnregisterDrovik32'" \
    "UPDATE InstallExecuteSequence SET Condition='' WHERE Action='SaveDrovikRegistration' OR Action='RollbackDrovikRegistration' OR Action='ForgetDrovikRegistration'"; do
  msibuild "$earlier_order" -q "$query"
done
msiexec /i "$(win "$earlier_order")" || fail "msiexec /i of the earlier-order package failed"
check_eq "earlier-order package installed: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
msiexec /i "$(win "$msi")" || fail "msiexec /i over the earlier-order package failed"
check_eq "upgraded from the earlier order: the registry holds what regsvr32 leaves" "$by_hand" "$(snapshot)"
check_eq "upgraded from the earlier order: only the new version listed" "$expected_arp" "$(arp_entries)"
cmp -s "$bin/Drovik.dll" "$install_dir/Drovik.dll" || fail "upgraded from the earlier order: not the new DLL"
msiexec /x "$(win "$msi")" || fail "msiexec /x after the upgrade from the earlier order failed"
check_eq "upgraded from the earlier order and removed: registry as before" "$before" "$(snapshot)"
[ ! -e "$install_dir" ] || fail "upgraded from the earlier order and removed: files left"

echo "== ARM64 machines are refused before anything changes"
# Windows Installer defines Msix64 only on an x64 processor (its documentation), so on ARM64
# Windows the package's launch condition fails. Wine runs on x64 alone and sets Msix64 itself
# whatever the command line says, so it cannot show that Windows on ARM leaves it undefined;
# what it can show is the condition and its message as the package holds them, and what the
# package does when the condition fails: a copy whose condition names a property nobody sets stands in for the
# ARM64 machine, and must stop with the message, changing nothing.
arm64_message=$(msiinfo export "$msi" LaunchCondition | tr -d '\r' | awk -F'\t' '$1 == "Installed OR Msix64" { print $2 }')
case "$arm64_message" in
  *ARM64*) ;;
  *) fail "the package has no launch condition 'Installed OR Msix64' whose message names ARM64 ('$arm64_message')" ;;
esac
arm64="$work/arm64/$(basename "$msi")"
mkdir -p "$work/arm64"
cp "$msi" "$arm64"
# The condition is the table's key: the row is written anew.
msibuild "$arm64" -q "DELETE FROM LaunchCondition WHERE Condition='Installed OR Msix64'"
msibuild "$arm64" -q "INSERT INTO LaunchCondition (Condition, Description) VALUES ('Installed OR DROVIK_UNSET_PROPERTY', '$arm64_message')"
arm64_before=$(snapshot)
status=0
msiexec /i "$(win "$arm64")" || status=$?
check_eq "no x64 processor: msiexec exit status 1603 (low byte 67)" 67 "$status"
check_eq "no x64 processor: the registry untouched" "$arm64_before" "$(snapshot)"
[ ! -e "$install_dir" ] || fail "no x64 processor: files installed: $(ls -A "$install_dir")"
check_eq "no x64 processor: nothing listed" "" "$(arp_entries)"
# Windows shows the message (and logs it with the failed LaunchConditions action); Wine's
# silent install writes neither into its log, so the message is checked in the package above.

echo "== a registration that fails rolls the install back"
# Without the shell's list of approved extensions DllRegisterServer fails (0x80070002), as it
# does for a caller that may not write there: the 64-bit view's list fails the 64-bit DLL
# (registered first, so the 32-bit one is never tried), the 32-bit view's the 32-bit DLL
# after the 64-bit one has registered. Either way neither may stay registered, and the log
# names the call that failed with its error code. (Wine runs the rollback after removing the
# files, where no DLL is left to ask: the package puts back the registry it kept instead.)
failed_install_case() {  # view whose approval list is removed
  local view=$1 status=0 without_approved
  reg_in "$view" delete "$approved" /f >/dev/null
  without_approved=$(snapshot)
  msiexec /i "$(win "$msi")" || status=$?
  # Windows reports 1603 (fatal error); Wine's msiexec the failed action's 1627. A Unix exit
  # status keeps the low byte: 67 or 91.
  case "$status" in
    67|91) ;;
    *) fail "failed $view-bit registration: msiexec exit status $status, not 1603 or 1627 (low byte)" ;;
  esac
  check_eq "failed $view-bit registration: registry as before" "$without_approved" "$(snapshot)"
  local dll_path='C:\Program Files\Drovik\Drovik.dll'
  [ "$view" = 64 ] || dll_path='C:\Program Files (x86)\Drovik\Drovik.dll'
  grep -q -F "Drovik: DllRegisterServer of $dll_path failed: 0x80070002" <<<"$(msiexec_log_text)" ||
    fail "failed $view-bit registration: the log does not name the failed call and 0x80070002"
  [ ! -e "$install_dir" ] || fail "failed $view-bit registration: files left: $(ls -A "$install_dir")"
  [ ! -e "$install_dir32" ] || fail "failed $view-bit registration: 32-bit files left: $(ls -A "$install_dir32")"
  check_eq "failed $view-bit registration: nothing listed in Add/Remove Programs" "" "$(arp_entries)"
  reg_in "$view" add "$approved" /f >/dev/null
}
failed_install_case 64
failed_install_case 32
check_eq "after the failed installs: registry as before" "$before" "$(snapshot)"

if [ -s "$work/failures" ]; then
  echo "msi_test: $(wc -l <"$work/failures") check(s) failed:" >&2
  sed 's/^/  /' "$work/failures" >&2
  exit 1
fi
echo "msi_test: all checks passed"
