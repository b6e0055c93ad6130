#!/usr/bin/env bash
# The release's two test shortcuts as the release ships them: written twice into folders of
# different names they are the same bytes; lnkscan blocks the one and passes the other, with
# the reason an administrator will see; an independent reader (liblnk's lnkinfo) reads both as
# shortcuts, the harmless one as a link to notepad given through %windir%.
#   bash tests/release/test_shortcuts.sh TESTSHORTCUTS LNKSCAN
set -euo pipefail
writer=$1 lnkscan=$2
source "$(dirname "$0")/common.sh"
command -v lnkinfo >/dev/null || { echo "test_shortcuts: lnkinfo is missing (bash scripts/setup.sh installs liblnk-utils)" >&2; exit 1; }
command -v jq >/dev/null || { echo "test_shortcuts: jq is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

blocked="Drovik test - blocked.lnk"
harmless="Drovik test - harmless.lnk"
mkdir -p "$work/first" "$work/a second/folder"
"$writer" "$work/first"
"$writer" "$work/a second/folder"
check_eq "the writer writes the two shortcuts and nothing else" "$blocked
$harmless" "$(ls "$work/first")"
for f in "$blocked" "$harmless"; do
  cmp -s "$work/first/$f" "$work/a second/folder/$f" || fail "$f differs between two runs"
done

# What lnkscan says, field by field; --json for the exact held path.
status=0
scan=$("$lnkscan" --json "$work/first/$blocked" "$work/first/$harmless" 2>/dev/null) || status=$?
check_eq "lnkscan exit status, one blocked" 1 "$status"
check_eq "lnkscan: the blocked test shortcut" \
  'blocked|3|0|narrow|C:\Drovik test\no such applet?.cpl|classic item|main' \
  "$(jq -r 'select(.path | endswith("blocked.lnk")) | [.verdict, .item, .type, .form, .held_path, .way, .list] | map(tostring) | join("|")' <<<"$scan")"
check_eq "lnkscan: the harmless test shortcut" 'harmless|' \
  "$(jq -r 'select(.path | endswith("harmless.lnk")) | [.verdict, .note // ""] | join("|")' <<<"$scan")"
# Exit status: 1 when something was blocked, as an administrator's script will test it.
status=0
"$lnkscan" "$work/first/$harmless" >/dev/null 2>&1 || status=$?
check_eq "lnkscan exit status, harmless alone" 0 "$status"

# The applet the blocked one names can never be a file: a Windows file name holds none of
# < > : " | ? * (the colon after the drive letter aside). An unguarded shell that tries to
# load it for the icon, or a user who opens the shortcut, loads nothing.
held=$(jq -r 'select(.path | endswith("blocked.lnk")) | .held_path' <<<"$scan")
grep -q '[<>"|?*]' <<<"${held:2}" || fail "the blocked test shortcut names a path that could exist: $held"

# An independent reader: both are shortcuts with their item lists, the harmless one's target
# given through the environment block, as Windows writes a link made with %windir%.
for f in "$blocked" "$harmless"; do
  lnkinfo "$work/first/$f" >"$work/$f.info" 2>&1 || fail "lnkinfo cannot read $f: $(tail -n 3 "$work/$f.info")"
done
check_eq "lnkinfo: the harmless one's targets" \
  'Local path : C:\Windows\System32\notepad.exe
Environment variables location : %windir%\system32\notepad.exe' \
  "$(grep -E '^\s*(Local path|Environment variables location)' "$work/$harmless.info" | sed 's/^\s*//; s/\s*:\s*/ : /')"
check_eq "lnkinfo: the harmless one's items" 'Number of items : 5' \
  "$(grep -E 'Number of items' "$work/$harmless.info" | sed 's/^\s*//; s/\s*:\s*/ : /')"
check_eq "lnkinfo: the blocked one's items" 'Number of items : 3' \
  "$(grep -E 'Number of items' "$work/$blocked.info" | sed 's/^\s*//; s/\s*:\s*/ : /')"

if [ "$failures" -ne 0 ]; then
  echo "test_shortcuts: $failures check(s) failed" >&2
  exit 1
fi
echo "test_shortcuts: all checks passed"
