#!/usr/bin/env bash
# The events of Drovik.dll and the policy it reads, each case one process of event_probe.exe
# (the handler loaded by path, the stand-in as its previous handler) under Wine with
# WINEDEBUG=+eventlog, whose ReportEventW calls wine_events.py reads back from standard error.
# Wine writes no event log: its ReportEventW only prints the event number and the strings,
# which is what the message table (checked in res/tests) is filled with on Windows.
#   events_test.sh BIN    (BIN: the build's bin folder; WINEPREFIX set, as ctest runs it)
set -euo pipefail
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$here/../../cmake/wine-run.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/drovik-events.XXXXXX")
probe() { (cd "$bin" && "$wine_run" event_probe.exe "$@"); }
cleanup() {
  probe --no-policy >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

win=$("$wine_run" winepath.exe -w "$work" 2>/dev/null | tr -d '\r')
[ -n "$win" ] || { echo "winepath gave no Windows path for $work" >&2; exit 1; }
fx="$win\\fx"
probe --fixtures "$fx" >/dev/null
for name in evil2 evil3; do cp "$work/fx/evil.lnk" "$work/fx/$name.lnk"; done
for name in pay2 pay3; do cp "$work/fx/pay.lnk" "$work/fx/$name.lnk"; done

# One case: the probe's steps, then its verdict lines in $work/out and its events in $work/events.
run() {
  local name=$1
  shift
  echo "== $name"
  if ! (cd "$bin" && WINEDEBUG=+eventlog "$wine_run" event_probe.exe --no-policy "$@" >"$work/out" 2>"$work/err"); then
    fail "$name: the probe failed"
    tail -n 20 "$work/err" >&2
  fi
  tr -d '\r' <"$work/out" >"$work/out.txt" && mv "$work/out.txt" "$work/out"
  python3 "$here/wine_events.py" "$work/err" >"$work/events"
  sed 's/^/  event /' "$work/events"
}
verdict() {  # FILE-NAME EXPECTED [NTH]
  local got
  got=$(grep -F "\\$1.lnk	" "$work/out" | sed -n "${3:-1}p" | cut -f2)
  [ "$got" = "$2" ] || fail "$case: $1.lnk was ${got:-not judged}, expected $2"
}
count() {  # EVENT-NUMBER EXPECTED [FIELD-TEXT]
  local n
  # Through the environment: awk -v would read backslashes as escapes.
  n=$(ID=$1 TEXT=${3:-} awk -F'\t' '$1 == ENVIRON["ID"] && index($0, ENVIRON["TEXT"]) { n++ } END { print n + 0 }' \
    "$work/events")
  [ "$n" = "$2" ] || fail "$case: $n event(s) $1${3:+ with \"$3\"}, expected $2"
}
has_event() {  # the exact tab-separated event line, without the process fields
  local want=$1
  WANT=$want awk -F'\t' '{ line = $1; for (i = 2; i <= NF - 2; i++) line = line "\t" $i; if (line == ENVIRON["WANT"]) found = 1 }
    END { exit !found }' "$work/events" || fail "$case: no event \"$want\""
}
process_fields() {  # every event names the probe's image and a process id
  awk -F'\t' '$(NF - 1) !~ /event_probe\.exe$/ || $NF !~ /^[0-9]+$/ { bad = 1 } END { exit bad }' "$work/events" ||
    fail "$case: an event without the process's image name and id"
}

case="enforce, no policy"
run "$case" "$fx\\evil.lnk" "$fx\\kind.lnk" "$fx\\applet.lnk" "$fx\\plain.lnk" "$fx\\evil.lnk"
verdict evil blocked; verdict evil blocked 2; verdict kind blocked; verdict applet passed; verdict plain passed
has_event "1003	enforce	0"
has_event "1001	$fx\\evil.lnk	classic item	E:\\evil.cpl	path in no trusted folder	the file"
has_event "1001	$fx\\kind.lnk	classic item	item 2, type 0x01	item of an unexpected kind (type 0x01)	the file"
count 1001 2; count 1002 0; count 1004 0; count 1003 1
process_fields

case="audit"
run "$case" --mode 1 "$fx\\evil.lnk" "$fx\\applet.lnk"
verdict evil passed; verdict applet passed
has_event "1003	audit	0"
has_event "1002	$fx\\evil.lnk	classic item	E:\\evil.cpl	path in no trusted folder	the file"
count 1001 0; count 1002 1

case="blocked by the look at the loaded list"
run "$case" --held-list "$fx\\evil.lnk" "$fx\\plain.lnk" --mode 1 "$fx\\applet.lnk"
verdict plain blocked; verdict applet passed
has_event "1001	$fx\\plain.lnk	classic item	E:\\evil.cpl	path in no trusted folder	the loaded list"
has_event "1002	$fx\\applet.lnk	classic item	E:\\evil.cpl	path in no trusted folder	the loaded list"

case="a policy under HKCU only"
run "$case" --hkcu-mode 1 "$fx\\evil.lnk"
verdict evil blocked
has_event "1003	enforce	0"
count 1001 1; count 1002 0; count 1004 0

case="Mode neither 0 nor 1"
run "$case" --mode 7 "$fx\\evil.lnk"
verdict evil blocked
has_event "1004	Mode	7	neither 0 nor 1"
count 1001 1
case="Mode of the wrong type"
run "$case" --mode-sz 1 "$fx\\evil.lnk"
verdict evil blocked
has_event "1004	Mode	-	not a REG_DWORD"
count 1001 1; count 1002 0

case="TrustedFolders: exactly its folder, every invalid entry told and ignored"
run "$case" --folders 'E:\pay|\\srv\share\cpl|\\?\E:\payload|\\.\E:\payload|E:payload|payload|\payload|E:\payload\..\x|E:\pay\.' \
  "$fx\\pay.lnk" "$fx\\payload.lnk" "$fx\\evil.lnk"
verdict pay passed; verdict payload blocked; verdict evil blocked
has_event "1003	enforce	1"
has_event "1001	$fx\\payload.lnk	classic item	E:\\payload\\main.cpl	path in no trusted folder	the file"
count 1004 8 "TrustedFolders"
count 1004 1 "a network path (UNC)"
count 1004 2 "a device path"
count 1004 1 "relative to a drive's current folder"
count 1004 2 "not an absolute path"
count 1004 2 "holds a . or .. component"
long=$(printf 'E:\\%0257d' 0)
case="TrustedFolders: too long, and of the wrong type"
run "$case" --folders "$long" "$fx\\pay.lnk"
verdict pay blocked
count 1004 1 "longer than 259 characters"
has_event "1003	enforce	0"
run "$case" --folders-sz 'E:\pay' "$fx\\pay.lnk"
verdict pay blocked
has_event "1004	TrustedFolders	-	not a REG_MULTI_SZ"

case="the policy changed while the process runs"
run "$case" "$fx\\evil.lnk" "$fx\\pay.lnk" --mode 1 "$fx\\evil2.lnk" --folders 'E:\pay' "$fx\\pay2.lnk" \
  --no-policy "$fx\\evil3.lnk" "$fx\\pay3.lnk"
verdict evil blocked; verdict pay blocked; verdict evil2 passed; verdict pay2 passed; verdict evil3 blocked
verdict pay3 blocked
count 1003 1
has_event "1002	$fx\\evil2.lnk	classic item	E:\\evil.cpl	path in no trusted folder	the file"
count 1001 4

case="10,000 blocked shortcuts in one process"
probe --many "$win\\many" 10000 >/dev/null
run "$case" --loads "$win\\many" "$fx\\evil.lnk" "$fx\\evil.lnk"
grep -qF "loaded=10000	" "$work/out" || fail "$case: $(head -n 1 "$work/out")"
echo "  $(head -n 1 "$work/out" | cut -f2-)"
# At most 20 in a minute, the first of them 1003; the one that says how many were left out
# comes with the first event of a later minute. Counted by what the run wrote, whatever its
# length: at most 20 a minute begun, and one more for each minute after the first.
minutes=$(( $(head -n 1 "$work/out" | sed 's/.*ms=//') / 60000 + 1 ))
n=$(wc -l <"$work/events")
count 1003 1
[ "$n" -le $((21 * minutes)) ] || fail "$case: $n events in $minutes minute(s)"
[ "$(awk -F'\t' '$1 == 1001' "$work/events" | wc -l)" -ge 19 ] || fail "$case: fewer blocked events than the limit"
if [ "$minutes" -eq 1 ]; then
  [ "$n" -eq 20 ] || fail "$case: $n events, expected the limit of 20"
  count 1001 0 "evil.lnk"  # over the limit: left out, and not one for each of the two
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "events: every case as expected"
