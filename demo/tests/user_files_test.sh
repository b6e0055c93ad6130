#!/usr/bin/env bash
# The main job with the user's own files, named as people name them: full-width letters,
# accented letters, CJK and an emoji, a blocked and a harmless shortcut under each kind of
# name. The shell's client must ask the handler about those very files (not about a name the
# ANSI code page made of them), and the handler and lnkscan must agree on each.
#   user_files_test.sh BIN_DIR ROOT BIN32_DIR
# BIN_DIR: the Windows build's binaries (Drovik.dll, the demo's programs, testshortcuts.exe);
# BIN32_DIR: the 32-bit build's (its Drovik.dll, demoicon.dll and shellicon.exe).
set -uo pipefail
bin=$(cd "$1" && pwd)
root=$(cd "$2" && pwd)
bin32=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
failed() { echo "FAIL: $*"; fails=$((fails + 1)); }

# The release's two test shortcuts, laid out as Windows writes them, in a prefix of their own;
# there too the demonstration's samples into a folder whose name the code page lacks.
mkdir "$work/made"
samples="$work/ｓａｍｐｌｅｓ ü"
(
  source "$root/scripts/wine-prefix.sh" >/dev/null
  wine "$bin/testshortcuts.exe" "$(winepath -w "$work/made" | tr -d '\r')" ||
    { echo "FAIL: testshortcuts.exe could not write the two shortcuts"; exit 1; }
  wine "$bin/demosamples.exe" "$(winepath -w "$samples" | tr -d '\r')" >/dev/null ||
    { echo "FAIL: demosamples.exe could not write into $samples"; exit 1; }
) || exit 1
[ -s "$samples/danger-removable-narrow.lnk" ] && [ -s "$samples/program-notepad.lnk" ] ||
  failed "demosamples.exe did not write its samples into $samples: $(ls -A "$work")"
blocked="$work/made/Drovik test - blocked.lnk"
harmless="$work/made/Drovik test - harmless.lnk"
[ -s "$blocked" ] && [ -s "$harmless" ] || { echo "FAIL: testshortcuts.exe wrote no shortcuts"; exit 1; }

# name <tab> expected verdict; the folder's name is not plain ASCII either.
mkdir "$work/ｆｏｌｄｅｒ é"
cat >"$work/names.txt" <<'EOF'
ｅvil Ünïcode.lnk	blocked
ｈａｒｍｌｅｓｓ.lnk	harmless
déjà vu façade.lnk	blocked
naïve café.lnk	harmless
控制面板の設定.lnk	blocked
日本語のショートカット.lnk	harmless
🔥 danger 🔥.lnk	blocked
📁 folder.lnk	harmless
EOF
files=()
while IFS=$'\t' read -r name verdict; do
  if [ "$verdict" = blocked ]; then cp "$blocked" "$work/ｆｏｌｄｅｒ é/$name"; else cp "$harmless" "$work/ｆｏｌｄｅｒ é/$name"; fi
  files+=("$work/ｆｏｌｄｅｒ é/$name")
done <"$work/names.txt"

status=0
DROVIK_DEMO_BIN="$bin" DROVIK_DEMO_BIN32="$bin32" DROVIK_DEMO_OUT="$work/out" bash "$root/scripts/demo.sh" "${files[@]}" \
  >"$work/demo.out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  failed "bash scripts/demo.sh on the files exited with status $status; it printed:"
  tail -n 40 "$work/demo.out" | sed 's/^/    | /'
fi

# The user's files are the last rows, in the order given.
count=$(wc -l <"$work/names.txt")
tail -n "$count" "$work/out/verdicts.txt" >"$work/user_verdicts.txt" 2>/dev/null
tail -n "$count" "$work/out/shellicon.txt" >"$work/user_shell.txt" 2>/dev/null
i=0
while IFS=$'\t' read -r name verdict; do
  i=$((i + 1))
  row=$(sed -n "${i}p" "$work/user_verdicts.txt")
  shell=$(sed -n "${i}p" "$work/user_shell.txt")
  want_file="Z:$(tr / '\\' <<<"$work/ｆｏｌｄｅｒ é/$name")"  # as Wine names a Unix path
  got_verdict=$(cut -f2 <<<"$row")
  got_name=$(cut -f3 <<<"$row")
  got_file=$(tr '\t' '\n' <<<"$shell" | sed -n 's/^file=//p')
  got_load=$(tr '\t' '\n' <<<"$shell" | sed -n 's/^load=//p')
  [ "$got_verdict" = "$verdict" ] || failed "$name: lnkscan's verdict '$got_verdict', wanted $verdict (row: $row)"
  [ "$got_name" = "$name" ] || failed "$name: the table shows it as '$got_name'"
  [ "$got_file" = "$want_file" ] || failed "$name: the shell's client asked about '$got_file', not '$want_file'"
  [ "$got_load" = 0x00000000 ] || failed "$name: the handler's Load answered '$got_load' (row: $shell)"
done <"$work/names.txt"
grep -q '^report: the handler blocked exactly the files that lnkscan judges blocked' "$work/demo.out" ||
  failed "the main job does not report that the handler and lnkscan agree"

if [ "$fails" -ne 0 ]; then
  echo "user_files_test: $fails check(s) failed"
  exit 1
fi
echo "user_files_test: $count files with names of every kind, the handler and lnkscan agree"
