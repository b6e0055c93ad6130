#!/usr/bin/env python3
"""Wall-clock timing for the scan benchmark: every command in every round, interleaved.

measure.py rounds ROUNDS PLAN
    PLAN is a file of tab-separated lines: LABEL, FILES, ALLOWED EXIT ("0", "0,1" or "any"),
    then the command and its arguments, one a field. Runs every command once to warm up,
    then ROUNDS rounds, each running every command once in a new random order (so drift of
    the machine and of the cache falls on all alike), output thrown away. Prints one line
    per command: LABEL, files, median s, min s, max s, files per second (median), and the
    per-round times, for `report`.
measure.py report TSV [PAIR...]
    Prints the table. Each PAIR "A/B" adds the median over rounds of A's time / B's time in
    the same round.
"""
import random
import statistics
import subprocess
import sys
import time


def run_once(cmd, allowed):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if allowed != "any" and str(done.returncode) not in allowed.split(","):
        sys.exit("measure: %s exited %d" % (" ".join(cmd), done.returncode))
    return elapsed


def cmd_rounds(rounds, plan):
    commands = []
    with open(plan) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            commands.append((fields[0], int(fields[1]), fields[2], fields[3:]))
    for _, _, allowed, cmd in commands:
        run_once(cmd, allowed)
    times = {label: [] for label, _, _, _ in commands}
    rng = random.Random(1)
    for _ in range(rounds):
        order = list(commands)
        rng.shuffle(order)
        for label, _, allowed, cmd in order:
            times[label].append(run_once(cmd, allowed))
    for label, files, _, _ in commands:
        t = times[label]
        median = statistics.median(t)
        print("%s\t%d\t%.4f\t%.4f\t%.4f\t%.0f\t%s" % (label, files, median, min(t), max(t), files / median,
                                                   ",".join("%.5f" % x for x in t)))


def cmd_report(path, pairs):
    rows = {}
    order = []
    with open(path) as f:
        for line in f:
            label, files, median, low, high, rate, per_round = line.rstrip("\n").split("\t")
            rows[label] = (int(files), float(median), float(low), float(high), float(rate),
                           [float(x) for x in per_round.split(",")])
            order.append(label)
    print("%-34s %8s %10s %10s %10s %12s" % ("", "files", "median s", "min s", "max s", "files/s"))
    for label in order:
        files, median, low, high, rate, _ = rows[label]
        print("%-34s %8d %10.4f %10.4f %10.4f %12.0f" % (label, files, median, low, high, rate))
    for pair in pairs:
        a, b = pair.split("/")
        if a not in rows or b not in rows:
            continue
        ta, tb = rows[a], rows[b]
        # Per file, so a sample (lnkinfo) compares with a whole corpus.
        ratios = [(x / ta[0]) / (y / tb[0]) for x, y in zip(ta[5], tb[5])]
        print("%s ÷ %s, time per file: median %.3fx (rounds %.3f..%.3f)" %
              (a, b, statistics.median(ratios), min(ratios), max(ratios)))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "report":
        cmd_report(sys.argv[2], sys.argv[3:])
    elif len(sys.argv) == 4 and sys.argv[1] == "rounds":
        cmd_rounds(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
