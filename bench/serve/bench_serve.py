#!/usr/bin/env python3
"""Cost per attachment at a gateway, three ways side by side on the same 1,000 attachments,
interleaved (each attachment is asked all three ways before the next, in an order that
rotates): lnkscan as a process per file (the command-line route, the yardstick), one INSTREAM
per connection to lnkscan --serve (what rspamd and Exim do), and clamdscan --stream as a
process per file talking to the same service. Median and 99th percentile per scan, in ms; the
three verdicts of every attachment must agree (blocked, or not).

usage: bench_serve.py LNKSCAN [COUNT]"""
import base64
import io
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

LNKSCAN = sys.argv[1]  # copied before use: a build that replaces it mid-run does not disturb the run
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 1000


def item(kind, body):
    return struct.pack("<H", 3 + len(body)) + bytes([kind]) + body


HEADER = bytes([0x4C, 0, 0, 0, 1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46]) + b"\x01" + bytes(57)
CONTROL_PANEL = item(0x2E, b"\x00" + bytes.fromhex("2020EC21EA3A6910A2DD08002B30309D"))


def shortcut(path):
    return HEADER + CONTROL_PANEL + item(0, b"A" * 9 + path + b"\x00") + b"\x00\x00"


def zipped(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in files:
            z.writestr(name, data)
    return out.getvalue()


def mail(name, data):
    return (b"From: a@example.org\r\nTo: b@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
            b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n'
            b'--b\r\nContent-Disposition: attachment; filename="' + name + b'"\r\nContent-Transfer-Encoding: base64'
            b"\r\n\r\n" + base64.encodebytes(data).replace(b"\n", b"\r\n") + b"--b--\r\n")


def attachments():
    """A gateway's mix: shortcuts, archives holding them, documents that are neither, mails."""
    out = []
    for i in range(COUNT):
        blocked = i % 7 == 3
        lnk = shortcut(b"E:\\evil%d.cpl" % i if blocked else b"C:\\Windows\\System32\\x%d.cpl" % i)
        kind = i % 4
        if kind == 0:
            out.append(("a%04d.lnk" % i, lnk, blocked))
        elif kind == 1:
            out.append(("a%04d.zip" % i, zipped([("readme.txt", b"text %d\n" % i * 50), ("s.lnk", lnk)]), blocked))
        elif kind == 2:
            out.append(("a%04d.pdf" % i, b"%PDF-1.4\n" + os.urandom(20000), False))
        else:
            out.append(("a%04d.eml" % i, mail(b"s.lnk", lnk), blocked))
    return out


def instream(path, data):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.sendall(b"zINSTREAM\0" + struct.pack(">I", len(data)) + data + struct.pack(">I", 0))
        out = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                return out
            out += chunk


def main():
    global LNKSCAN
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(LNKSCAN, os.path.join(work, "lnkscan"))
        LNKSCAN = os.path.join(work, "lnkscan")
        sock = os.path.join(work, "s.sock")
        server = subprocess.Popen([LNKSCAN, "--serve", "unix:" + sock])
        try:
            while not os.path.exists(sock):
                time.sleep(0.01)
            with open(os.path.join(work, "clamd.conf"), "w") as f:
                f.write("LocalSocket %s\n" % sock)
            items = attachments()
            for name, data, _ in items:
                with open(os.path.join(work, name), "wb") as f:
                    f.write(data)

            def per_file(name, data):
                run = subprocess.run([LNKSCAN, "--no-summary", os.path.join(work, name)], capture_output=True)
                return run.returncode == 1

            def service(name, data):
                return instream(sock, data).endswith(b" FOUND\0")

            def clamdscan(name, data):
                run = subprocess.run(["clamdscan", "--config-file=" + os.path.join(work, "clamd.conf"), "--stream",
                                      "--no-summary", os.path.join(work, name)], capture_output=True)
                return run.returncode == 1

            ways = [("lnkscan per file", per_file), ("lnkscan --serve, INSTREAM", service),
                    ("clamdscan --stream via --serve", clamdscan)]
            times = {label: [] for label, _ in ways}
            disagree = []
            for i, (name, data, blocked) in enumerate(items):
                verdicts = {}
                for k in range(len(ways)):
                    label, way = ways[(i + k) % len(ways)]
                    started = time.perf_counter()
                    verdicts[label] = way(name, data)
                    times[label].append(time.perf_counter() - started)
                if set(verdicts.values()) != {blocked}:
                    disagree.append((name, verdicts))
        finally:
            server.terminate()
            server.wait()
    print("%d attachments (shortcuts, zips holding one, PDFs, mails), interleaved" % len(items))
    for label, _ in ways:
        t = sorted(times[label])
        print("  %-32s median %6.2f ms   p99 %6.2f ms" % (label, statistics.median(t) * 1e3,
                                                          t[min(len(t) - 1, int(len(t) * 0.99))] * 1e3))
    if disagree:
        print("verdicts disagree:", disagree[:5])
        return 1
    print("every verdict agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())
