#!/usr/bin/env python3
"""lnkscan's memory through the whole program: the peak resident size of a scan of one
archive with many shortcut entries, on one thread and on several, in text and in JSON,
against the same scan of an archive with one entry. Entries are said in groups as they are judged, so the large scan
may not keep them: bound checks on the operating system's own accounting, and the output
checked line by line (nothing is timed).

usage: memory_test.py LNKSCAN"""
import io
import json
import os
import struct
import subprocess
import sys
import tarfile
import tempfile

TIME = "/usr/bin/time"  # GNU time (Debian package time, scripts/setup.sh installs it)
ENTRIES = 100_000
# What a scan may take beyond the one-entry scan: lnkscan's groups of lines and the
# allocator's slack. Keeping every entry until the container's end costs 0.35 KB each
# (35 MB here).
ALLOWED_KB = 8 * 1024


def item(kind, body):
    return struct.pack("<H", 3 + len(body)) + bytes([kind]) + body


HEADER = bytes([0x4C, 0, 0, 0, 1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46]) + b"\x01" + bytes(57)
CONTROL_PANEL = item(0x2E, b"\x00" + bytes.fromhex("2020EC21EA3A6910A2DD08002B30309D"))
HARMLESS = HEADER + CONTROL_PANEL + item(0, b"A" * 9 + b"C:\\Windows\\System32\\main.cpl\x00") + b"\x00\x00"
BLOCKED = HEADER + CONTROL_PANEL + item(0, b"A" * 9 + b"E:\\evil.cpl\x00") + b"\x00\x00"


def write_archive(path, count):
    with tarfile.open(path, "w:gz", compresslevel=1) as archive:
        for i in range(count):
            data = BLOCKED if i % 1000 == 999 else HARMLESS
            info = tarfile.TarInfo("d%03d/s%06d.lnk" % (i // 1000, i))
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))


def peak_kb(args, out_path):
    """Runs lnkscan under GNU time, whose own small process forks it, so that no copy of
    this larger one counts; returns lnkscan's exit status, its output and its peak KB."""
    kb_path = out_path + ".kb"
    with open(out_path, "wb") as out:
        status = subprocess.run([TIME, "-f", "%M", "-o", kb_path, *args], stdout=out,
                                stderr=subprocess.DEVNULL).returncode
    with open(out_path, "rb") as out, open(kb_path) as kb:
        return status, out.read(), int(kb.read().split()[-1])


def main():
    lnkscan = sys.argv[1]
    if not os.access(TIME, os.X_OK):
        print("missing tool: %s (scripts/setup.sh installs it)" % TIME)
        return 1
    fails = passes = 0
    with tempfile.TemporaryDirectory() as work:
        small, large = os.path.join(work, "small.tar.gz"), os.path.join(work, "large.tar.gz")
        write_archive(small, 1)
        write_archive(large, ENTRIES)
        out_path = os.path.join(work, "out")
        for jobs in ("1", "4", "16"):
            _, _, small_kb = peak_kb([lnkscan, "--no-summary", "--jobs", jobs, small], out_path)
            status, out, large_kb = peak_kb([lnkscan, "--no-summary", "--jobs", jobs, large], out_path)
            lines = out.split(b"\n")[:-1]
            blocked = [line for line in lines if b"\tblocked\t" in line]
            ok = (status == 1 and len(lines) == ENTRIES and len(blocked) == ENTRIES // 1000 and
                  lines[-2] == large.encode() + b"!d099/s099998.lnk\tharmless" and
                  lines[-1].startswith(large.encode() + b"!d099/s099999.lnk\tblocked\t") and
                  blocked[0].startswith(large.encode() + b"!d000/s000999.lnk\tblocked\t"))
            bounded = large_kb - small_kb <= ALLOWED_KB
            name = "--jobs %s: %d entries in %d KB against %d KB for one (allowed +%d KB)" % (
                jobs, ENTRIES, large_kb, small_kb, ALLOWED_KB)
            if ok and bounded:
                passes += 1
                print("ok: " + name)
            else:
                fails += 1
                print("FAILED: " + name + ("" if ok else "; output: status %d, %d lines, %d blocked" %
                                           (status, len(lines), len(blocked))))
        # JSON: the container's one line is written on while it is read, on several threads too;
        # with -i it holds the blocked entries only.
        for extra in ([], ["-i"]):
            _, _, small_kb = peak_kb([lnkscan, "--no-summary", "--json", "--jobs", "4", *extra, small], out_path)
            status, out, large_kb = peak_kb([lnkscan, "--no-summary", "--json", "--jobs", "4", *extra, large],
                                            out_path)
            try:
                lines = out.decode("ascii").splitlines()
                record = json.loads(lines[0])
                entries = record["entries"]
                want = ENTRIES // 1000 if extra else ENTRIES
                blocked = [e["name"] for e in entries if e["verdict"] == "blocked"]
                ok = (status == 1 and len(lines) == 1 and record["path"] == large and
                      record["verdict"] == "blocked" and len(entries) == want and
                      len(blocked) == ENTRIES // 1000 and blocked[0] == "d000/s000999.lnk" and
                      entries[-1]["name"] == "d099/s099999.lnk")
            except (ValueError, KeyError, IndexError) as error:
                ok = False
                print("  JSON: %s" % error)
            bounded = large_kb - small_kb <= ALLOWED_KB
            name = "--json --jobs 4 %s: %d entries in %d KB against %d KB for one (allowed +%d KB)" % (
                " ".join(extra), ENTRIES, large_kb, small_kb, ALLOWED_KB)
            if ok and bounded:
                passes += 1
                print("ok: " + name)
            else:
                fails += 1
                print("FAILED: " + name + ("" if ok else "; output not as expected"))
    print("%d passed, %d failed" % (passes, fails))
    return 1 if fails else 0


if __name__ == "__main__":
    sys.exit(main())
