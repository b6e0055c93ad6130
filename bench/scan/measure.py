#!/usr/bin/env python3
"""Wall-clock timing for the scan benchmark.

measure.py time LABEL FILES RUNS [--any-exit | --exit-1] -- CMD...
    Runs CMD once to warm up, then RUNS times, standard output thrown away, and prints one
    tab-separated line: LABEL, files, median s, min s, max s, files per second (median).
    A non-zero exit fails, except any exit with --any-exit (lnkinfo fails on malformed files)
    and exit 1 with --exit-1 (lnkscan's "something blocked").
measure.py report TSV
    Prints the table with the ratios the goals are stated in.
"""
import statistics
import subprocess
import sys
import time


def run_once(cmd, allowed):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0 and allowed != "any" and done.returncode != allowed:
        sys.exit("measure: %s exited %d" % (cmd[0], done.returncode))
    return elapsed


def cmd_time(args):
    allowed = "any" if "--any-exit" in args else 1 if "--exit-1" in args else 0
    args = [a for a in args if a not in ("--any-exit", "--exit-1")]
    sep = args.index("--")
    label, files, runs = args[0], int(args[1]), int(args[2])
    cmd = args[sep + 1:]
    run_once(cmd, allowed)
    times = [run_once(cmd, allowed) for _ in range(runs)]
    median = statistics.median(times)
    print("%s\t%d\t%.4f\t%.4f\t%.4f\t%.0f" % (label, files, median, min(times), max(times), files / median))


def cmd_report(path):
    rows = {}
    order = []
    with open(path) as f:
        for line in f:
            label, files, median, low, high, rate = line.rstrip("\n").split("\t")
            rows[label] = (int(files), float(median), float(low), float(high), float(rate))
            order.append(label)
    plain = rows.get("plain read")
    lib = rows.get("liblnk in-process")
    print("%-28s %8s %10s %10s %10s %12s %14s %14s" % ("", "files", "median s", "min s", "max s", "files/s",
                                                          "time/plain", "rate/liblnk"))
    for label in order:
        files, median, low, high, rate = rows[label]
        vs_plain = "%.2fx" % (plain[4] / rate) if plain else "-"
        vs_lib = "%.2fx" % (rate / lib[4]) if lib else "-"
        print("%-28s %8d %10.4f %10.4f %10.4f %12.0f %14s %14s" % (label, files, median, low, high, rate, vs_plain, vs_lib))
    print("time/plain: how many times longer than the plain read per file (goal for lnkscan --jobs 1: at most 1.30x)")
    print("rate/liblnk: files per second over libLNK's in one process (goal for lnkscan --jobs 1: at least 3.00x)")


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "report":
        cmd_report(sys.argv[2])
    elif len(sys.argv) >= 6 and sys.argv[1] == "time":
        cmd_time(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
