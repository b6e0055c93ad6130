#!/usr/bin/env bash
# lnkscan's memory as the tree grows: peak resident memory (GNU time) of a scan on one thread
# and on JOBS, the heap in use at its peak and the allocations made (malloc_count.c,
# preloaded), on corpora of gen_corpus.py (folders of 1,000 files). Does any of them grow with
# the number of files once the window of work in flight has filled? Nothing is timed.
#
# usage: bench/scan/memory.sh [COUNT...]     default 80000 320000 1000000
# environment: RUNS (peak RSS runs each, the median said; default 5), JOBS (default 16),
#              BUILD (default build/bench-scan), BUILD_JOBS (default 4),
#              BEFORE (another lnkscan, measured beside this one)
# Needs about 2 KB of disk per file in the temporary folder (1,000,000 files: about 2 GB).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs=${RUNS:-5}
jobs=${JOBS:-16}
build=${BUILD:-$root/build/bench-scan}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(80000 320000 1000000)
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 1; }

(cd "$root" && cmake --preset host -B "$build" >/dev/null)
cmake --build "$build" -j "${BUILD_JOBS:-4}" --target lnkscan >/dev/null
lnkscan=$build/tools/lnkscan/lnkscan
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -shared -fPIC -o "$work/malloc_count.so" "$here/malloc_count.c"

programs=("now=$lnkscan")
[ -z "${BEFORE:-}" ] || programs+=("before=$BEFORE")
printf '%-9s %-7s %-6s %22s %16s %12s\n' files lnkscan jobs "peak RSS MB (range)" "heap peak MB" allocations
for count in "${counts[@]}"; do
  corpus=$work/corpus-$count
  python3 "$here/gen_corpus.py" "$corpus" "$count" >/dev/null
  find "$corpus" -type f -exec cat {} + >/dev/null
  for program in "${programs[@]}"; do
    name=${program%%=*}
    binary=${program#*=}
    for j in 1 "$jobs"; do
      : >"$work/rss"
      for _ in $(seq "$runs"); do
        /usr/bin/time -a -o "$work/rss" -f '%M' "$binary" --no-summary --jobs "$j" "$corpus" >/dev/null 2>&1 || true
      done
      LD_PRELOAD=$work/malloc_count.so "$binary" --no-summary --jobs "$j" "$corpus" 2>"$work/count" >/dev/null || true
      python3 - "$count" "$name" "$j" "$work/rss" "$work/count" <<'PY'
import re, statistics, sys
count, name, jobs, rss_path, count_path = sys.argv[1:]
rss = [int(line) / 1024 for line in open(rss_path) if line.strip().isdigit()]
m = re.search(r"(\d+) allocations, peak (\d+) KiB", open(count_path).read())
print("%-9s %-7s %-6s %22s %16.1f %12s" % (
    "{:,}".format(int(count)), name, jobs,
    "%.1f (%.1f-%.1f)" % (statistics.median(rss), min(rss), max(rss)),
    int(m.group(2)) / 1024, "{:,}".format(int(m.group(1)))))
PY
    done
  done
  rm -rf "$corpus"
done
