#!/usr/bin/env bash
# Scan throughput: lnkscan over a generated corpus, against a plain open/read/close of the
# same files, lnkinfo run once per file (on a sample, extrapolated), and libLNK parsing the
# same files in one process. Builds what it needs; the corpus lives in a temporary folder.
#
# usage: bench/scan/run.sh [COUNT]        COUNT shortcut files, default 20000
# environment: RUNS (timed runs per command, default 5), JOBS (default nproc),
#              SAMPLE (files given to lnkinfo, default 1000), BUILD (build dir, default build/bench-scan)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
count=${1:-20000}
runs=${RUNS:-5}
jobs=${JOBS:-$(nproc)}
sample=${SAMPLE:-1000}
build=${BUILD:-$root/build/bench-scan}

echo "== build ($build)"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target lnkscan bench_scan_plain_read bench_scan_liblnk >/dev/null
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
"$plain" "$corpus"
"$liblnk" "$corpus"

echo "== output order: --jobs 1 against --jobs $jobs"
# Exit status 1 means "something blocked", which this corpus always has; 2 would be a failure.
scan() { local rc=0; "$lnkscan" "$@" || rc=$?; [ "$rc" -le 1 ] || { echo "lnkscan exited $rc" >&2; exit 1; }; }
scan --jobs 1 "$corpus" >"$work/jobs1.txt"
scan --jobs "$jobs" "$corpus" >"$work/jobsN.txt"
cmp "$work/jobs1.txt" "$work/jobsN.txt"
lines=$(wc -l <"$work/jobs1.txt")
[ "$lines" -eq "$count" ] || { echo "lnkscan printed $lines lines for $count files" >&2; exit 1; }
echo "identical, $lines lines; verdicts: $(cut -f2 "$work/jobs1.txt" | sort | uniq -c | tr -s ' \n' ' ')"

find "$corpus" -name '*.lnk' | LC_ALL=C sort >"$work/all.txt"
step=$(( count / sample )); [ "$step" -ge 1 ] || step=1
awk -v s="$step" '(NR - 1) % s == 0' "$work/all.txt" | head -n "$sample" >"$work/sample.txt"
nsample=$(wc -l <"$work/sample.txt")

echo "== timing (median of $runs runs after one warm-up; lnkinfo: $nsample files, one process each)"
results=$work/results.tsv
m() { python3 "$here/measure.py" time "$@" | tee -a "$results"; }
m "plain read" "$count" "$runs" -- "$plain" "$corpus"
m "lnkscan --jobs 1" "$count" "$runs" --exit-1 -- "$lnkscan" --jobs 1 "$corpus"
m "lnkscan --jobs $jobs" "$count" "$runs" --exit-1 -- "$lnkscan" --jobs "$jobs" "$corpus"
m "liblnk in-process" "$count" "$runs" -- "$liblnk" "$corpus"
m "lnkinfo per file (sample)" "$nsample" 3 --any-exit -- xargs -d '\n' -n 1 -a "$work/sample.txt" lnkinfo

echo "== result ($(nproc) processors; lnkinfo's rate is its sample's, extrapolated to the corpus)"
python3 "$here/measure.py" report "$results"
