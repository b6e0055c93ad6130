#!/usr/bin/env bash
# Scan throughput: lnkscan over a generated corpus, side by side in one run with a plain
# reader that makes the same system calls (on one thread and on JOBS threads), the same
# reader opening each file relative to its folder (openat, fstat, one read, close: the
# steering yardstick), libLNK
# parsing the same files in one process, and lnkinfo run once per file (on a sample).
# Rounds are interleaved in random order. Builds what it needs; the corpus lives in a
# temporary folder.
#
# usage: bench/scan/run.sh [COUNT]        COUNT shortcut files, default 80000
# environment: ROUNDS (default 7), JOBS (default 16), SAMPLE (files given to lnkinfo,
#              default 1000), BUILD (build dir, default build/bench-scan)
#              BUILD_JOBS (build jobs, default 4)
#              BEFORE (another lnkscan, e.g. one built from an earlier revision: timed
#              beside this one, its output checked to be the same: same_output.sh)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
count=${1:-80000}
rounds=${ROUNDS:-7}
jobs=${JOBS:-16}
sample=${SAMPLE:-1000}
build=${BUILD:-$root/build/bench-scan}

echo "== build ($build)"
(cd "$root" && cmake --preset host -B "$build" >/dev/null)
cmake --build "$build" -j "${BUILD_JOBS:-4}" --target lnkscan bench_scan_plain_read bench_scan_liblnk >/dev/null
lnkscan=$build/tools/lnkscan/lnkscan
plain=$build/bench/scan/bench_scan_plain_read
liblnk=$build/bench/scan/bench_scan_liblnk
command -v lnkinfo >/dev/null || { echo "lnkinfo missing (Debian package liblnk-utils)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus

echo "== corpus"
python3 "$here/gen_corpus.py" "$corpus" "$count"

echo "== warm the page cache"
find "$corpus" -type f -exec cat {} + >/dev/null
"$plain" "$corpus" >/dev/null
"$liblnk" "$corpus" >/dev/null

echo "== outputs agree"
# Exit status 1 means "something blocked", which this corpus always has; 2 would be a failure.
scan() { local rc=0; "$lnkscan" "$@" || rc=$?; [ "$rc" -le 1 ] || { echo "lnkscan exited $rc" >&2; exit 1; }; }
scan --no-summary --jobs 1 "$corpus" >"$work/jobs1.txt"
scan --no-summary --jobs "$jobs" "$corpus" >"$work/jobsN.txt"
cmp "$work/jobs1.txt" "$work/jobsN.txt"
if [ -n "${BEFORE:-}" ]; then
  bash "$here/same_output.sh" "$lnkscan" "$BEFORE" "$corpus" "$jobs"
fi
lines=$(wc -l <"$work/jobs1.txt")
[ "$lines" -eq "$count" ] || { echo "lnkscan printed $lines lines for $count files" >&2; exit 1; }
verdicts() { cut -f2 "$1" | sort | uniq -c | tr -s ' \n' ' '; }
[ "$(verdicts "$work/jobs1.txt")" = "$(verdicts "$work/jobsN.txt")" ]
echo "lnkscan --jobs 1 and --jobs $jobs: identical, $lines lines; verdicts: $(verdicts "$work/jobs1.txt")"
for at in "" --at; do
  for j in 1 "$jobs"; do
    read -r files _ bytes _ _ failed _ < <("$plain" $at -j "$j" "$corpus")
    [ "$files" -eq "$count" ] && [ "$failed" -eq 0 ] || { echo "plain read $at -j $j: $files files, $failed failed" >&2; exit 1; }
  done
done
echo "plain read (by path and --at) -j 1 and -j $jobs: $count files, $bytes bytes, none failed"
echo "libLNK: $("$liblnk" "$corpus")"

find "$corpus" -name '*.lnk' | LC_ALL=C sort >"$work/all.txt"
step=$(( count / sample )); [ "$step" -ge 1 ] || step=1
awk -v s="$step" '(NR - 1) % s == 0' "$work/all.txt" | head -n "$sample" >"$work/sample.txt"
nsample=$(wc -l <"$work/sample.txt")

plan=$work/plan.tsv
T=$'\t'
{
  echo "plain read -j 1${T}$count${T}0${T}$plain${T}-j${T}1${T}$corpus"
  echo "lnkscan --jobs 1${T}$count${T}0,1${T}$lnkscan${T}--jobs${T}1${T}$corpus"
  echo "plain read -j $jobs${T}$count${T}0${T}$plain${T}-j${T}$jobs${T}$corpus"
  echo "openat read -j 1${T}$count${T}0${T}$plain${T}--at${T}-j${T}1${T}$corpus"
  echo "openat read -j $jobs${T}$count${T}0${T}$plain${T}--at${T}-j${T}$jobs${T}$corpus"
  echo "lnkscan --jobs $jobs${T}$count${T}0,1${T}$lnkscan${T}--jobs${T}$jobs${T}$corpus"
  echo "liblnk in-process${T}$count${T}0${T}$liblnk${T}$corpus"
  echo "lnkinfo per file (sample)${T}$nsample${T}any${T}xargs${T}-d${T}\n${T}-n${T}1${T}-a${T}$work/sample.txt${T}lnkinfo"
} >"$plan"
if [ -n "${BEFORE:-}" ]; then
  echo "lnkscan before --jobs 1${T}$count${T}0,1${T}$BEFORE${T}--jobs${T}1${T}$corpus" >>"$plan"
  echo "lnkscan before --jobs $jobs${T}$count${T}0,1${T}$BEFORE${T}--jobs${T}$jobs${T}$corpus" >>"$plan"
fi
before=()
[ -z "${BEFORE:-}" ] || before=("lnkscan --jobs 1/lnkscan before --jobs 1" "lnkscan --jobs $jobs/lnkscan before --jobs $jobs"
  "lnkscan before --jobs 1/openat read -j 1" "lnkscan before --jobs $jobs/openat read -j $jobs"
  "lnkscan before --jobs 1/plain read -j 1" "lnkscan before --jobs $jobs/plain read -j $jobs")

echo "== timing: $rounds rounds after one warm-up, each round every command once in random order"
python3 "$here/measure.py" rounds "$rounds" "$plan" >"$work/results.tsv"

echo "== result ($(nproc) processors; lnkinfo's rate is its sample's)"
python3 "$here/measure.py" report "$work/results.tsv" "lnkscan --jobs 1/openat read -j 1" \
  "lnkscan --jobs $jobs/openat read -j $jobs" "lnkscan --jobs 1/plain read -j 1" \
  "lnkscan --jobs $jobs/plain read -j $jobs" "lnkscan --jobs 1/lnkscan --jobs $jobs" \
  "plain read -j 1/plain read -j $jobs" "liblnk in-process/lnkscan --jobs 1" \
  "lnkinfo per file (sample)/lnkscan --jobs 1" "${before[@]}"
