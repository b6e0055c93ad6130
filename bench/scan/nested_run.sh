#!/usr/bin/env bash
# Limits per outer file: each container of gen_nested.py scanned by lnkscan beside its
# one-level twin, in interleaved rounds, under GNU time for the wall time and the peak
# resident memory of lnkscan and its reader processes. With --max-archive-bytes 1G (the
# default 4G would only make every run longer) each tar reaches the budget on its own: the
# twenty tars and the eight levels share one budget, so they must end within about the time
# of one.
#
# usage: bench/scan/nested_run.sh
# environment: ROUNDS (default 5), BUILD (default build/bench-scan)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rounds=${ROUNDS:-5}
build=${BUILD:-$root/build/bench-scan}
[ -x /usr/bin/time ] || { echo "GNU time missing (Debian package time)" >&2; exit 1; }

echo "== build ($build)"
(cd "$root" && cmake --preset host -B "$build" >/dev/null)
cmake --build "$build" --target lnkscan >/dev/null
lnkscan=$build/tools/lnkscan/lnkscan

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== containers"
python3 "$here/gen_nested.py" "$work/c"

echo "== outputs"
for f in tar1.zip tars20.zip nest1.zip nest8.zip huge_link.7z huge_in_zip.zip; do
  "$lnkscan" --no-summary --max-depth 9 --max-archive-bytes 1G "$work/c/$f" | sed "s|$work/c/||" || true
done

echo "== timing: $rounds rounds, each command once per round in random order"
python3 - "$rounds" "$lnkscan" "$work" <<'PY'
import random, statistics, subprocess, sys, time
rounds, lnkscan, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pairs = [("tars20.zip", "tar1.zip"), ("nest8.zip", "nest1.zip"), ("huge_in_zip.zip", "huge_link.7z")]
files = [f for pair in pairs for f in pair]
def once(name):
    start = time.perf_counter()
    out = subprocess.run(["/usr/bin/time", "-f", "%M", lnkscan, "--no-summary", "--max-depth", "9",
                          "--max-archive-bytes", "1G", f"{work}/c/{name}"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    return seconds, int(out.stderr.strip().splitlines()[-1])
times = {f: [] for f in files}
peaks = {f: 0 for f in files}
rng = random.Random(3)
for f in files:
    once(f)
for _ in range(rounds):
    order = list(files)
    rng.shuffle(order)
    for f in order:
        t, kb = once(f)
        times[f].append(t)
        peaks[f] = max(peaks[f], kb)
print("%-14s %9s %9s %9s %10s   %-14s %s" % ("container", "median s", "min s", "max s", "peak MiB", "twin", "÷ twin"))
for big, twin in pairs:
    ratios = [a / b for a, b in zip(times[big], times[twin])]
    for f in (twin, big):
        print("%-14s %9.3f %9.3f %9.3f %10.1f   %-14s %s" % (
            f, statistics.median(times[f]), min(times[f]), max(times[f]), peaks[f] / 1024,
            twin if f == big else "", ("%.2fx" % statistics.median(ratios)) if f == big else ""))
print("÷ twin: median over the rounds of the container's time over its twin's in the same round;")
print("peak: the largest over the rounds of GNU time's maximum resident set (lnkscan or a reader)")
PY
