#!/usr/bin/env bash
# A folder with other files in it: the shortcut corpus (gen_corpus.py) with ordinary files
# beside the shortcuts (gen_mixed.py), scanned by lnkscan with its look inside containers on
# (the default), side by side with the plain reader reading every file to its first block
# (plain_read --every-file, by path and relative to the folder), on one thread and on JOBS.
# Rounds are interleaved in random order (measure.py); ratios are per round.
#
# usage: bench/scan/mixed_run.sh [SHORTCUTS] [ORDINARY]   default 20000 and 5000
# environment: ROUNDS (default 7), JOBS (default 16), BUILD (default build/bench-scan),
#              BUILD_JOBS (build jobs, default 4)
# environment: BEFORE (another lnkscan, e.g. one built from an earlier revision: timed beside
#              this one, its output checked to be the same: same_output.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
count=${1:-20000}
others=${2:-5000}
rounds=${ROUNDS:-7}
jobs=${JOBS:-16}
build=${BUILD:-$root/build/bench-scan}

echo "== build ($build)"
(cd "$root" && cmake --preset host -B "$build" >/dev/null)
cmake --build "$build" -j "${BUILD_JOBS:-4}" --target lnkscan bench_scan_plain_read >/dev/null
lnkscan=$build/tools/lnkscan/lnkscan
plain=$build/bench/scan/bench_scan_plain_read

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus

echo "== corpus"
python3 "$here/gen_corpus.py" "$corpus" "$count"
python3 "$here/gen_mixed.py" "$corpus" "$others"
total=$((count + others))

echo "== warm the page cache"
find "$corpus" -type f -exec cat {} + >/dev/null

echo "== outputs agree"
scan() { local rc=0; "$lnkscan" "$@" || rc=$?; [ "$rc" -le 1 ] || { echo "lnkscan exited $rc" >&2; exit 1; }; }
scan --no-summary --jobs 1 "$corpus" >"$work/jobs1.txt"
scan --no-summary --jobs "$jobs" "$corpus" >"$work/jobsN.txt"
cmp "$work/jobs1.txt" "$work/jobsN.txt"
if [ -n "${BEFORE:-}" ]; then
  bash "$here/same_output.sh" "$lnkscan" "$BEFORE" "$corpus" "$jobs"
fi
lines=$(wc -l <"$work/jobs1.txt")
# Every shortcut gets its line; the ordinary files, no container among them, none.
[ "$lines" -eq "$count" ] || { echo "lnkscan printed $lines lines for $count shortcuts" >&2; exit 1; }
! grep -qv '\.lnk	' "$work/jobs1.txt" || { echo "lnkscan reported an ordinary file" >&2; exit 1; }
for at in "" --at; do
  for j in 1 "$jobs"; do
    read -r files _ bytes _ _ failed _ < <("$plain" --every-file $at -j "$j" "$corpus")
    [ "$files" -eq "$total" ] && [ "$failed" -eq 0 ] || { echo "plain read $at -j $j: $files files" >&2; exit 1; }
  done
done
echo "lnkscan: $lines lines, --jobs 1 = --jobs $jobs; plain read: $total files, $bytes bytes, none failed"

plan=$work/plan.tsv
T=$'\t'
{
  echo "plain read -j 1${T}$total${T}0${T}$plain${T}--every-file${T}-j${T}1${T}$corpus"
  echo "openat read -j 1${T}$total${T}0${T}$plain${T}--every-file${T}--at${T}-j${T}1${T}$corpus"
  echo "lnkscan --jobs 1${T}$total${T}0,1${T}$lnkscan${T}--jobs${T}1${T}$corpus"
  echo "lnkscan --no-archives --jobs 1${T}$total${T}0,1${T}$lnkscan${T}--no-archives${T}--jobs${T}1${T}$corpus"
  echo "plain read -j $jobs${T}$total${T}0${T}$plain${T}--every-file${T}-j${T}$jobs${T}$corpus"
  echo "openat read -j $jobs${T}$total${T}0${T}$plain${T}--every-file${T}--at${T}-j${T}$jobs${T}$corpus"
  echo "lnkscan --jobs $jobs${T}$total${T}0,1${T}$lnkscan${T}--jobs${T}$jobs${T}$corpus"
} >"$plan"
if [ -n "${BEFORE:-}" ]; then
  echo "lnkscan before --jobs 1${T}$total${T}0,1${T}$BEFORE${T}--jobs${T}1${T}$corpus" >>"$plan"
  echo "lnkscan before --jobs $jobs${T}$total${T}0,1${T}$BEFORE${T}--jobs${T}$jobs${T}$corpus" >>"$plan"
fi
before=()
[ -z "${BEFORE:-}" ] || before=("lnkscan --jobs 1/lnkscan before --jobs 1" "lnkscan --jobs $jobs/lnkscan before --jobs $jobs"
  "lnkscan before --jobs 1/openat read -j 1" "lnkscan before --jobs $jobs/openat read -j $jobs"
  "lnkscan before --jobs 1/plain read -j 1" "lnkscan before --jobs $jobs/plain read -j $jobs")

echo "== timing: $rounds rounds after one warm-up, each round every command once in random order"
python3 "$here/measure.py" rounds "$rounds" "$plan" >"$work/results.tsv"
echo "== result ($(nproc) processors)"
python3 "$here/measure.py" report "$work/results.tsv" "lnkscan --jobs 1/plain read -j 1" \
  "lnkscan --jobs 1/openat read -j 1" "lnkscan --jobs $jobs/plain read -j $jobs" \
  "lnkscan --jobs $jobs/openat read -j $jobs" "lnkscan --jobs 1/lnkscan --no-archives --jobs 1" "${before[@]}"
