#!/usr/bin/env bash
# lnkscan inside containers: the scan corpus packed into a ZIP (deflate, as mail attachments
# come) and an ISO 9660 image (Rock Ridge and Joliet, as xorriso writes it), each read by
# lnkscan and by libarchive's own bare read of the same entries: bench_scan_archive_read (every
# entry read to its end, 64 KiB blocks like lnkscan) and `bsdtar -xOf FILE > /dev/null`.
# Rounds interleave the commands in a new random order each time; the ratios are per round.
#
# usage: bench/scan/archive_run.sh [COUNT]    COUNT shortcut files, default 20000
# environment: RUNS (rounds, default 7), JOBS (default nproc), BUILD (default build/bench-scan)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
count=${1:-20000}
runs=${RUNS:-7}
jobs=${JOBS:-$(nproc)}
build=${BUILD:-$root/build/bench-scan}

echo "== build ($build)"
(cd "$root" && cmake --preset host -B "$build" >/dev/null)
cmake --build "$build" --target lnkscan bench_scan_archive_read >/dev/null
lnkscan=$build/tools/lnkscan/lnkscan
bare=$build/bench/scan/bench_scan_archive_read
for tool in bsdtar xorriso; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus

echo "== corpus and containers"
python3 "$here/gen_corpus.py" "$corpus" "$count"
python3 - "$corpus" "$work/corpus.zip" <<'EOF'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for folder in sorted(os.listdir(root)):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            z.write(os.path.join(root, folder, name), folder + "/" + name)
EOF
xorriso -as mkisofs -quiet -R -J -o "$work/corpus.iso" "$corpus"
ls -l "$work/corpus.zip" "$work/corpus.iso" | awk '{print $5, $NF}'

echo "== warm the page cache"
cat "$work/corpus.zip" "$work/corpus.iso" >/dev/null

echo "== outputs agree"
# lnkscan exits 1 when something is blocked, which this corpus always has.
scan() { local rc=0; "$lnkscan" --no-summary "$@" || rc=$?; [ "$rc" -le 1 ] || { echo "lnkscan exited $rc" >&2; exit 1; }; }
scan --jobs 1 "$corpus" | cut -f2 | sort | uniq -c >"$work/disk.counts"
for kind in zip iso; do
  scan --jobs 1 "$work/corpus.$kind" >"$work/$kind.txt"
  scan --jobs "$jobs" "$work/corpus.$kind" | cmp - "$work/$kind.txt"
  lines=$(wc -l <"$work/$kind.txt")
  [ "$lines" -eq "$count" ] || { echo "lnkscan printed $lines lines for the $count entries of the $kind" >&2; exit 1; }
  cut -f2 "$work/$kind.txt" | sort | uniq -c | cmp - "$work/disk.counts" \
    || { echo "verdicts inside the $kind differ from those of the same files on disk" >&2; exit 1; }
  entries=$("$bare" "$work/corpus.$kind" | cut -d' ' -f1)
  [ "$entries" -eq "$count" ] || { echo "the bare read found $entries entries in the $kind" >&2; exit 1; }
  echo "$kind: $lines entries judged, verdicts as on disk ($(tr -s ' \n' ' ' <"$work/disk.counts")), --jobs 1 = --jobs $jobs"
done

echo "== timing ($runs rounds, each command once per round in random order, output to /dev/null)"
python3 - "$runs" "$work" "$lnkscan" "$bare" <<'EOF'
import random, statistics, subprocess, sys, time
runs, work, lnkscan, bare = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
rows = []
for kind in ("zip", "iso"):
    box = f"{work}/corpus.{kind}"
    rows += [(kind, "lnkscan --jobs 1", [lnkscan, "--no-summary", "--jobs", "1", box], (0, 1)),
             (kind, "libarchive bare read", [bare, box], (0,)),
             (kind, "bsdtar -xOf", ["bsdtar", "-xOf", box], (0,))]
def once(cmd, ok):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if done.returncode not in ok:
        sys.exit(f"{cmd[0]} exited {done.returncode}")
    return took
for row in rows:
    once(row[2], row[3])   # warm-up
times = {i: [] for i in range(len(rows))}
rng = random.Random(1)
for _ in range(runs):
    order = list(range(len(rows)))
    rng.shuffle(order)
    for i in order:
        times[i].append(once(rows[i][2], rows[i][3]))
print("%-4s %-22s %9s %9s %9s %16s" % ("", "", "median s", "min s", "max s", "lnkscan / this"))
for i, (kind, label, _, _) in enumerate(rows):
    scan = next(j for j, r in enumerate(rows) if r[0] == kind and r[1].startswith("lnkscan"))
    ratios = [a / b for a, b in zip(times[scan], times[i])]
    print("%-4s %-22s %9.4f %9.4f %9.4f %15.2fx" % (kind, label, statistics.median(times[i]), min(times[i]),
                                                 max(times[i]), statistics.median(ratios)))
print("lnkscan / this: median over the rounds of lnkscan's time over this command's in the same round")
EOF
