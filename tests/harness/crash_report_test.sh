#!/usr/bin/env bash
# A Windows program that crashes under Wine fails its run, whatever exit status Wine gives:
# a GoogleTest program run by ctest through the emulator, and a script on a prefix of
# wine-prefix.sh that throws the program's status and output away. The crash is planted
# (crash_probe.exe with DROVIK_PLANT_CRASH=1); the same program without it passes, so each
# failure below is the crash's and nothing else's.
#   crash_report_test.sh WINE_RUN PROBE_EXE WINE_PREFIX_SH
# Runs in the caller's prefix (WINEPREFIX set, as for every Windows test); its own crashes
# are listed in a file of its own, not in the caller's list.
set -uo pipefail
wine_run=$1
probe=$2
prefix_script=$3
for f in "$wine_run" "$probe" "$prefix_script"; do
  [ -f "$f" ] || { echo "crash_report_test: $f is missing"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
failed() { echo "FAIL: $*"; fails=$((fails + 1)); }
show() { sed 's/^/    | /' "$1" | tail -n "${2:-15}"; }

echo "== the probe without the planted crash passes"
status=0
DROVIK_WINE_CRASH_LOG="$work/calm.crashes" "$wine_run" "$probe" >"$work/calm.out" 2>"$work/calm.err" || status=$?
if [ "$status" != 0 ] || ! grep -q '^\[  PASSED  \] 1 test' "$work/calm.out"; then
  failed "$wine_run $probe: exit status $status, wanted 0 and one test passed; it printed:"
  show "$work/calm.out"
  show "$work/calm.err"
fi
[ ! -s "$work/calm.crashes" ] || { failed "a run without a crash was listed as one:"; show "$work/calm.crashes"; }

echo "== the emulator: a crash is a failed run, said and listed"
status=0
DROVIK_PLANT_CRASH=1 DROVIK_WINE_CRASH_LOG="$work/emulator.crashes" \
  "$wine_run" "$probe" >"$work/emulator.out" 2>"$work/emulator.err" || status=$?
[ "$status" = 70 ] || failed "$wine_run $probe with the planted crash: exit status $status, wanted 70"
grep -q "^wine-run: $probe crashed (exit status [0-9]*): wine: Unhandled page fault" "$work/emulator.err" ||
  { failed "the emulator does not say what crashed; its standard error ends:"; show "$work/emulator.err"; }
[ "$(wc -l <"$work/emulator.crashes" 2>/dev/null)" = 1 ] && grep -qF "$probe: wine: Unhandled" "$work/emulator.crashes" ||
  { failed "the crash is not listed once in DROVIK_WINE_CRASH_LOG:"; show "$work/emulator.crashes"; }

echo "== ctest: the crashing program's test is reported failed"
mkdir "$work/ctest"
# What CMake writes for a Windows test program: the emulator, then the program.
cat >"$work/ctest/CTestTestfile.cmake" <<EOF
add_test(planted_crash "$wine_run" "$probe" --gtest_brief=1)
set_tests_properties(planted_crash PROPERTIES ENVIRONMENT "DROVIK_PLANT_CRASH=1;DROVIK_WINE_CRASH_LOG=$work/ctest.crashes")
add_test(no_crash "$wine_run" "$probe" --gtest_brief=1)
set_tests_properties(no_crash PROPERTIES ENVIRONMENT "DROVIK_WINE_CRASH_LOG=$work/ctest.crashes")
EOF
status=0
ctest --test-dir "$work/ctest" --output-on-failure >"$work/ctest.out" 2>&1 || status=$?
if [ "$status" = 0 ] || ! grep -qE 'planted_crash \.+\**Failed' "$work/ctest.out" ||
   ! grep -qE 'no_crash \.+ +Passed' "$work/ctest.out"; then
  failed "ctest (exit status $status) does not report the planted crash failed and the calm run passed:"
  show "$work/ctest.out" 30
fi

echo "== a script on a prefix of wine-prefix.sh: a crash fails it at its end"
# The crash's status and output thrown away, and the script itself ending well: only the
# prefix's list of crashes can fail it.
cat >"$work/script.sh" <<EOF
set -euo pipefail
source "$prefix_script"
DROVIK_PLANT_CRASH=1 wine "$probe" >/dev/null 2>&1 || true
echo "script: reached its end"
EOF
status=0
(unset WINEPREFIX DROVIK_WINE_CRASH_LOG; exec bash "$work/script.sh") >"$work/script.out" 2>"$work/script.err" || status=$?
[ "$status" = 70 ] || failed "bash script.sh: exit status $status, wanted 70"
grep -q '^script: reached its end' "$work/script.out" ||
  { failed "the script did not run to its end:"; show "$work/script.out"; show "$work/script.err"; }
grep -q '^wine: Windows programs crashed in this run' "$work/script.err" &&
  grep -qF "$probe: wine: Unhandled page fault" "$work/script.err" ||
  { failed "the script's end does not say what crashed; its standard error ends:"; show "$work/script.err"; }

if [ "$fails" -ne 0 ]; then
  echo "crash_report_test: $fails check(s) failed"
  exit 1
fi
echo "crash_report_test: a crash fails the run, through ctest and through a script"
