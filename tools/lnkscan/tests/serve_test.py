#!/usr/bin/env python3
"""lnkscan --serve spoken to in the clamd protocol as a client would, and pushed past every
limit on purpose: stream length, read timeout, connections, scan processes, scan time, a
scan process that dies, a reader that crashes, path commands outside the scan folders, and
64 clients at once. Each server is started here and ends with this test on every path (the
kernel ends it when this process goes: PR_SET_PDEATHSIG).

usage: serve_test.py LNKSCAN READER_CRASH_PRELOAD [TEST_FUNCTION...]"""
import ctypes
import io
import os
import signal
import socket
import struct
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import zipfile
import zlib

LNKSCAN = sys.argv[1]
READER_CRASH = sys.argv[2]


def item(kind, body):
    return struct.pack("<H", 3 + len(body)) + bytes([kind]) + body


HEADER = bytes([0x4C, 0, 0, 0, 1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46]) + b"\x01" + bytes(57)
CONTROL_PANEL = item(0x2E, b"\x00" + bytes.fromhex("2020EC21EA3A6910A2DD08002B30309D"))
HARMLESS = HEADER + CONTROL_PANEL + item(0, b"A" * 9 + b"C:\\Windows\\System32\\main.cpl\x00") + b"\x00\x00"
BLOCKED = HEADER + CONTROL_PANEL + item(0, b"A" * 9 + b"E:\\evil.cpl\x00") + b"\x00\x00"
FOUND = b"Drovik.Lnk.ClassicItem FOUND"


def zip_of(files):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in files:
            archive.writestr(name, data)
    return buffer.getvalue()


BLOCKED_ZIP = zip_of([("docs/readme.txt", b"hello"), ("docs/invoice.lnk", BLOCKED)])
HARMLESS_ZIP = zip_of([("docs/readme.txt", b"hello"), ("docs/applet.lnk", HARMLESS)])

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(name)
        print("  FAILED: %s %s" % (name, detail))


def die_with_parent():
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Server:
    """lnkscan --serve on a unix socket in the work folder (or the address given)."""

    def __init__(self, work, *args, address=None, env=None):
        self.path = os.path.join(work, "s%d.sock" % time.monotonic_ns())
        self.address = address or "unix:" + self.path
        self.args = [LNKSCAN, "--serve", self.address, *args]
        self.env = env

    def __enter__(self):
        self.process = subprocess.Popen(self.args, stderr=subprocess.PIPE, preexec_fn=die_with_parent,
                                        env=self.env)
        for _ in range(500):
            if self.address.startswith("unix:") and os.path.exists(self.path):
                break
            if not self.address.startswith("unix:") and self.try_connect():
                break
            if self.process.poll() is not None:
                raise RuntimeError("server ended: %s" % self.process.stderr.read().decode())
            time.sleep(0.01)
        return self

    def try_connect(self):
        try:
            self.connect().close()
            return True
        except OSError:
            return False

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stderr.close()

    def connect(self, timeout=20):
        if self.address.startswith("unix:"):
            s = socket.socket(socket.AF_UNIX)
            target = self.path
        else:
            host, port = self.address.rsplit(":", 1)
            s = socket.socket(socket.AF_INET)
            target = (host, int(port))
        s.settimeout(timeout)
        s.connect(target)
        return s

    def talk(self, data, fds=None, timeout=20, fds_after=False, end_writes=False):
        """Sends data (and descriptors with its first byte, or with one NUL of their own after
        the data, as clamdscan sends them), then reads until the server closes."""
        with self.connect(timeout) as s:
            if fds and not fds_after:
                socket.send_fds(s, [data[:1]], fds)
                data = data[1:]
            try:
                s.sendall(data)
                if fds and fds_after:
                    time.sleep(0.2)  # the command read alone before the descriptor comes
                    socket.send_fds(s, [b"\0"], fds)
                if end_writes:
                    s.shutdown(socket.SHUT_WR)
            except BrokenPipeError:
                pass  # the service answered early and closed: its reply is still there to read
            return read_all(s)

    def children(self):
        """The scan processes the service has running now."""
        pids = []
        for task in os.listdir("/proc/%d/task" % self.process.pid):
            try:
                with open("/proc/%d/task/%s/children" % (self.process.pid, task)) as f:
                    pids += [int(p) for p in f.read().split()]
            except OSError:
                pass
        return pids

    def rss_kb(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def read_all(s):
    out = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        out += chunk
    return out


def instream(data, chunk=8188, prefix=b"z"):
    out = prefix + b"INSTREAM" + (b"\0" if prefix == b"z" else b"\n")
    for i in range(0, len(data), chunk):
        out += struct.pack(">I", len(data[i:i + chunk])) + data[i:i + chunk]
    return out + struct.pack(">I", 0)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_protocol(work):
    print("protocol: commands, endings, sessions, descriptors")
    with Server(work) as server:
        for request, want in [
            (b"zPING\0", b"PONG\0"),
            (b"nPING\n", b"PONG\n"),
            (b"PING\n", b"PONG\n"),
            (b"zVERSION\0", b"lnkscan (Drovik) "),
            (b"nVERSIONCOMMANDS\n", b"lnkscan (Drovik) "),
            (instream(BLOCKED), b"stream: " + FOUND + b"\0"),
            (instream(HARMLESS), b"stream: OK\0"),
            (instream(BLOCKED_ZIP), b"stream: " + FOUND + b"\0"),
            (instream(HARMLESS_ZIP), b"stream: OK\0"),
            (instream(b"plain text, no shortcut"), b"stream: OK\0"),
            (instream(b""), b"stream: OK\0"),
            # rspamd's form: newline-ended, the whole stream in one chunk.
            (instream(BLOCKED_ZIP, chunk=1 << 20, prefix=b"n"), b"stream: " + FOUND + b"\n"),
            (b"zFOO\0", b"UNKNOWN COMMAND\0"),
            (b"zSHUTDOWN\0", b"UNKNOWN COMMAND\0"),
        ]:
            got = server.talk(request)
            ending = request[-1:] if request[:1] in b"zn" and request[1:9] != b"INSTREAM" else want[-1:]
            check("reply to %r" % request[:24], got.startswith(want) and got.endswith(ending), repr(got))
        check("SHUTDOWN left the service running", server.talk(b"zPING\0") == b"PONG\0")

        # Pipelined: every command sent before any reply is read, replies numbered in order.
        session = b"zIDSESSION\0" + b"zPING\0" + instream(BLOCKED) + instream(HARMLESS) + instream(BLOCKED_ZIP)
        got = server.talk(session + b"zVERSION\0zEND\0")
        replies = got.split(b"\0")
        check("session replies", replies[:4] == [b"1: PONG", b"2: stream: " + FOUND, b"3: stream: OK",
                                                 b"4: stream: " + FOUND] and replies[4].startswith(b"5: lnkscan"),
              repr(got))
        got = server.talk(b"nIDSESSION\n" + instream(HARMLESS, prefix=b"n") + b"nEND\n")
        check("newline session", got == b"1: stream: OK\n", repr(got))

        with open(os.path.join(work, "fd-blocked.bin"), "wb") as f:
            f.write(BLOCKED_ZIP)
        with open(os.path.join(work, "fd-blocked.bin"), "rb") as f:
            got = server.talk(b"zFILDES\0", fds=[f.fileno()])
        check("FILDES of a file", got.startswith(b"fd[") and got.endswith(b"]: " + FOUND + b"\0"), repr(got))
        read_end, write_end = os.pipe()
        os.write(write_end, BLOCKED)
        os.close(write_end)
        got = server.talk(b"zIDSESSION\0zFILDES\0zEND\0", fds=[read_end])
        os.close(read_end)
        check("FILDES of a pipe in a session", got.startswith(b"1: fd[") and got.endswith(FOUND + b"\0"), repr(got))
        got = b""
        for command in (b"zIDSESSION\0zFILDES\0", b"zFILDES\0"):
            with open(os.path.join(work, "fd-blocked.bin"), "rb") as f:
                got += server.talk(command, fds=[f.fileno()], fds_after=True, end_writes=True)
        check("FILDES with the descriptor after the command, as clamdscan sends it",
              got.startswith(b"1: fd[") and got.endswith(b"]: " + FOUND + b"\0") and got.count(FOUND) == 2, repr(got))
        got = server.talk(b"zFILDES\0", end_writes=True)
        check("FILDES without a descriptor", got == b"fd[-1]: Drovik.Unjudged.NoDescriptor FOUND\0", repr(got))

    # A container cut short by a limit is neither harmless nor blocked.
    with Server(work, "--unjudged", "error", "--max-entries", "1") as server:
        got = server.talk(instream(HARMLESS_ZIP))
        check("unjudged as ERROR", got == b"stream: limit reached: more than 1 entries (--max-entries) ERROR\0",
              repr(got))
    with Server(work, "--max-entries", "1") as server:
        got = server.talk(instream(HARMLESS_ZIP))
        check("unjudged as FOUND", got == b"stream: Drovik.Unjudged.Limit FOUND\0", repr(got))
    run = subprocess.run([LNKSCAN, "--serve", "unix:" + work + "/never.sock", "--no-archives"], capture_output=True,
                         timeout=20)
    check("--no-archives refused with --serve", run.returncode == 2, repr(run))


def test_path_commands(work):
    print("path commands: only below the scan folders, no link followed")
    inside = os.path.join(work, "inside")
    outside = os.path.join(work, "outside")
    for folder in (inside, outside, os.path.join(inside, "sub")):
        os.makedirs(folder, exist_ok=True)
    for folder in (inside, outside):
        with open(os.path.join(folder, "invoice.pdf"), "wb") as f:
            f.write(BLOCKED)
    with open(os.path.join(inside, "sub", "fine.lnk"), "wb") as f:
        f.write(HARMLESS)
    with open(os.path.join(inside, "sub", "mail.zip"), "wb") as f:
        f.write(BLOCKED_ZIP)
    os.symlink(os.path.join(outside, "invoice.pdf"), os.path.join(inside, "sub", "link.pdf"))
    os.symlink(outside, os.path.join(inside, "out"))

    with Server(work) as server:
        got = server.talk(b"zSCAN " + inside.encode() + b"\0")
        check("SCAN refused without scan folders", got.endswith(b"Drovik.Unjudged.Refused FOUND\0"), repr(got))
    with Server(work, "--scan-folder", inside) as server:
        got = server.talk(b"zCONTSCAN " + inside.encode() + b"\0")
        want = sorted([inside + "/invoice.pdf: " + FOUND.decode(), inside + "/sub/mail.zip: " + FOUND.decode()])
        check("CONTSCAN of the folder", sorted(got.decode().rstrip("\0").split("\0")) == want, repr(got))
        got = server.talk(b"zSCAN " + inside.encode() + b"/sub/fine.lnk\0")
        check("SCAN of a harmless file", got == (inside + "/sub/fine.lnk: OK\0").encode(), repr(got))
        got = server.talk(b"nMULTISCAN " + inside.encode() + b"/sub/mail.zip\n")
        check("MULTISCAN of a zip", got == (inside + "/sub/mail.zip: ").encode() + FOUND + b"\n", repr(got))
        for path in [outside, outside + "/invoice.pdf", inside + "/../outside/invoice.pdf", "relative/x"]:
            got = server.talk(b"zSCAN " + path.encode() + b"\0")
            check("refused: " + path, got.endswith(b"Drovik.Unjudged.Refused FOUND\0"), repr(got))
        for path in [inside + "/sub/link.pdf", inside + "/out/invoice.pdf"]:
            got = server.talk(b"zSCAN " + path.encode() + b"\0")
            check("link not followed: " + path, got.endswith(b"Drovik.Unjudged.Unreadable FOUND\0")
                  and b"ClassicItem" not in got, repr(got))


def test_limits(work):
    print("limits: stream length, read timeout, connections")
    with Server(work, "--max-stream", "1K") as server:
        with server.connect() as s:
            # The reply comes when the limit is passed, and the connection ends, however much
            # more the client would send.
            s.sendall(b"zINSTREAM\0" + struct.pack(">I", 1000) + bytes(1000) + struct.pack(">I", 100))
            s.sendall(bytes(100))
            got = read_all(s)
        check("stream too long", got == b"stream: Drovik.Unjudged.TooLong FOUND\0", repr(got))
        got = server.talk(instream(BLOCKED))
        check("a stream within the limit", got == b"stream: " + FOUND + b"\0", repr(got))
    with Server(work, "--max-stream", "1K", "--unjudged", "error") as server:
        got = server.talk(instream(bytes(2000)))
        check("stream too long as ERROR", got == b"stream: INSTREAM size limit exceeded ERROR\0", repr(got))

    with Server(work, "--read-timeout", "1") as server:
        for name, request in [("silent client", b""), ("client silent mid-stream", b"zINSTREAM\0\0\0\1\0ab")]:
            with server.connect(timeout=15) as s:
                s.sendall(request)
                started = time.monotonic()
                got = read_all(s)
            check(name + " dropped", got == b"" and time.monotonic() - started < 14, repr(got))

    with Server(work, "--max-connections", "2") as server:
        held = [server.connect(), server.connect()]
        for s in held:
            # A session answered is a connection the service holds, and it stays open.
            s.sendall(b"zIDSESSION\0zPING\0")
            check("a held session answered", s.recv(64) == b"1: PONG\0")
        waiting = server.connect()
        waiting.sendall(b"zPING\0")
        waiting.settimeout(1)
        try:
            early = waiting.recv(64)
        except socket.timeout:
            early = None
        check("a third client waits while two are held", early is None, repr(early))
        held[0].close()
        waiting.settimeout(20)
        got = read_all(waiting)
        check("the third is answered when one goes", got == b"PONG\0", repr(got))
        waiting.close()
        held[1].close()


def tar_gz_bomb(total):
    """A compressed tar of one entry of total zero bytes, then a shortcut: passing over the
    zeros means decompressing them, seconds of work. One flushed block repeated: quick to make."""
    gz = zlib.compressobj(9, zlib.DEFLATED, 31)
    info = tarfile.TarInfo("zeros.bin")
    info.size = total
    head = gz.compress(info.tobuf(format=tarfile.GNU_FORMAT)) + gz.flush(zlib.Z_FULL_FLUSH)
    block = 16 << 20
    body = gz.compress(bytes(block)) + gz.flush(zlib.Z_FULL_FLUSH)
    info = tarfile.TarInfo("after.lnk")
    info.size = len(BLOCKED)
    tail = info.tobuf() + BLOCKED + bytes((-len(BLOCKED)) % 512 + 1024)
    return head + body * (total // block) + gz.compress(tail) + gz.flush()


def test_scan_processes(work):
    print("scan processes: time limit, cap, a scan process killed, a reader that crashes")
    bomb = tar_gz_bomb(32 << 30)
    slow = ("--max-archive-bytes", "1T", "--max-ratio", "100000000", "--max-stream", "1G")
    with Server(work, *slow, "--scan-timeout", "300") as server:
        got = server.talk(instream(bomb, chunk=1 << 20))
        check("scan time limit", got == b"stream: Drovik.Unjudged.Timeout FOUND\0", repr(got))
        time.sleep(0.2)
        check("no scan process left behind", server.children() == [], repr(server.children()))
        check("answers after a time limit", server.talk(instream(BLOCKED)) == b"stream: " + FOUND + b"\0")

    with Server(work, *slow, "--scan-timeout", "4000", "--max-readers", "2") as server:
        results = []

        def scan():
            try:
                results.append(server.talk(instream(bomb, chunk=1 << 20)))
            except OSError as error:
                results.append(repr(error))

        threads = [threading.Thread(target=scan) for _ in range(6)]
        for t in threads:
            t.start()
        most = 0
        while any(t.is_alive() for t in threads):
            # One listing reads each thread's children in turn, so it can hold a process
            # reaped before another was started ("saw 3" now and then). Those present in two
            # listings, one after the other, all lived at the moment between the two.
            first = set(server.children())
            most = max(most, len(first & set(server.children())))
            time.sleep(0.01)
        for t in threads:
            t.join()
        check("at most two scan processes at once", 0 < most <= 2, "saw %d" % most)
        check("every capped scan answered as not judged",
              len(results) == 6 and all(r.startswith(b"stream: Drovik.Unjudged.") for r in results), repr(results))

    with Server(work, *slow, "--scan-timeout", "20000") as server:
        result = []

        def scan():
            try:
                result.append(server.talk(instream(bomb, chunk=1 << 20)))
            except OSError as error:
                result.append(repr(error))

        t = threading.Thread(target=scan)
        t.start()
        pids = []
        for _ in range(2000):
            pids = server.children()
            if pids:
                break
            time.sleep(0.01)
        # SIGABRT, as abort() ends a process: a SIGSEGV sent from outside is taken once by the
        # shortcut walk's fault handler, which then hands the next to the default action.
        for pid in pids:
            os.kill(pid, signal.SIGABRT)
        t.join()
        check("a scan process killed", result == [b"stream: Drovik.Unjudged.Fault FOUND\0"], repr(result))
        check("answers after a scan process died", server.talk(b"zPING\0") == b"PONG\0")

    env = dict(os.environ, LD_PRELOAD=READER_CRASH)
    with Server(work, env=env) as server:
        crashing = zip_of([("a.lnk", HARMLESS), ("crash-the-reader.lnk", HARMLESS)])
        got = server.talk(instream(crashing))
        check("a reader that crashes is not harmless", got.startswith(b"stream: Drovik.Unjudged.")
              and got.endswith(b" FOUND\0"), repr(got))
        got = server.talk(instream(BLOCKED_ZIP))
        check("answers after a reader crashed", got == b"stream: " + FOUND + b"\0", repr(got))


def test_files_and_sockets(work):
    print("files and sockets: temporary folder, socket mode and group, loopback")
    open_folder = os.path.join(work, "open-temp")
    os.mkdir(open_folder, 0o755)
    os.chmod(open_folder, 0o755)
    run = subprocess.run([LNKSCAN, "--serve", "unix:" + work + "/never.sock", "--temp-folder", open_folder],
                         capture_output=True, timeout=20)
    check("a temporary folder others may read is refused", run.returncode == 2 and b"0700" in run.stderr,
          repr(run))
    private = os.path.join(work, "private-temp")
    os.mkdir(private, 0o700)
    with Server(work, "--temp-folder", private, "--socket-group", "mail") as server:
        status = os.stat(server.path)
        check("socket mode 0660", status.st_mode & 0o777 == 0o660, oct(status.st_mode))
        import grp
        check("socket group", status.st_gid == grp.getgrnam("mail").gr_gid, str(status.st_gid))
        with server.connect() as s:
            s.sendall(b"zINSTREAM\0" + struct.pack(">I", len(BLOCKED)) + BLOCKED)
            time.sleep(0.2)
            check("a stream leaves no file in the temporary folder", os.listdir(private) == [], repr(os.listdir(private)))
            s.sendall(struct.pack(">I", 0))
            check("stream in the given temporary folder", read_all(s) == b"stream: " + FOUND + b"\0")
    check("the given temporary folder stays", os.path.isdir(private))

    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp, 0o755)
    with Server(work, env=dict(os.environ, TMPDIR=tmp)) as server:
        made = os.listdir(tmp)
        check("one temporary folder made", len(made) == 1 and os.stat(os.path.join(tmp, made[0])).st_mode & 0o777
              == 0o700, repr(made))
    check("the made temporary folder removed", os.listdir(tmp) == [], repr(os.listdir(tmp)))

    for address in ["0.0.0.0:%d" % free_port(), "[::]:%d" % free_port()]:
        run = subprocess.run([LNKSCAN, "--serve", address], capture_output=True, timeout=20)
        check("not loopback refused: " + address, run.returncode == 2 and b"--listen-remote" in run.stderr, repr(run))
    with Server(work, address="127.0.0.1:%d" % free_port()) as server:
        check("TCP on loopback", server.talk(instream(BLOCKED_ZIP)) == b"stream: " + FOUND + b"\0")

    # A socket that answers is not taken over; one left by a service that is gone is.
    with Server(work) as server:
        run = subprocess.run([LNKSCAN, "--serve", "unix:" + server.path], capture_output=True, timeout=20)
        check("a live socket is not taken over", run.returncode == 2 and b"in use" in run.stderr, repr(run))
        check("the first service still answers", server.talk(b"zPING\0") == b"PONG\0")
    stale = os.path.join(work, "stale.sock")
    s = socket.socket(socket.AF_UNIX)
    s.bind(stale)
    s.close()
    with Server(work, address="unix:" + stale) as server:
        server.path = stale
        check("a stale socket is replaced", server.talk(b"zPING\0") == b"PONG\0")
    # A client that connects the moment the socket's name appears is answered: the name
    # appears only once the service listens (strace holds listen back half a second, so that
    # a name that appeared at bind would be seen refusing).
    path = os.path.join(work, "ready.sock")
    # Its own process group: strace and the service under it both get the SIGTERM that ends them.
    process = subprocess.Popen(["strace", "-qq", "-o", "/dev/null", "-e", "inject=listen:delay_enter=500000",
                                LNKSCAN, "--serve", "unix:" + path], stderr=subprocess.DEVNULL,
                               preexec_fn=die_with_parent, start_new_session=True)
    try:
        while not os.path.exists(path) and process.poll() is None:
            time.sleep(0.001)
        with socket.socket(socket.AF_UNIX) as s:
            try:
                s.connect(path)
                answer = "connected"
            except OSError as error:
                answer = repr(error)
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        process.wait()
    check("the socket's name appears only once it listens", answer == "connected", answer)


def test_systemd(work):
    print("systemd: the release's units, and the socket they hand over")
    units = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dist")
    folder = os.path.join(work, "units")
    os.mkdir(folder)
    for name in ("lnkscan.socket", "lnkscan.service"):
        with open(os.path.join(units, name)) as f:
            text = f.read().replace("/usr/local/bin/lnkscan", os.path.abspath(LNKSCAN))
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    run = subprocess.run(["systemd-analyze", "verify", os.path.join(folder, "lnkscan.socket"),
                          os.path.join(folder, "lnkscan.service")], capture_output=True, timeout=60)
    check("the units as systemd reads them", run.returncode == 0 and run.stdout + run.stderr == b"", repr(run))

    private = os.path.join(work, "activated-temp")
    os.mkdir(private, 0o700)
    server = Server(work, "--temp-folder", private)
    server.args = ["systemd-socket-activate", "-l", server.path, LNKSCAN, "--serve", "systemd", "--temp-folder", private]
    with server:
        # systemd-socket-activate binds the name before it listens, so a connection made as soon
        # as the name is there can be refused ("activated: PING" failed so now and then): wait
        # until one is taken. The first one starts lnkscan, which reads it closed at once.
        for _ in range(500):
            if server.try_connect():
                break
            time.sleep(0.01)
        check("activated: PING", server.talk(b"zPING\0") == b"PONG\0")
        check("activated: a stream", server.talk(instream(BLOCKED_ZIP)) == b"stream: " + FOUND + b"\0")
        with open(os.path.join(work, "fd-blocked.bin"), "wb") as f:
            f.write(BLOCKED)
        with open(os.path.join(work, "fd-blocked.bin"), "rb") as f:
            got = server.talk(b"zFILDES\0", fds=[f.fileno()])
        check("activated: a descriptor", got.endswith(b": " + FOUND + b"\0"), repr(got))
    run = subprocess.run([LNKSCAN, "--serve", "systemd"], capture_output=True, timeout=20)
    check("systemd without a socket handed over", run.returncode == 2 and b"LISTEN_FDS" in run.stderr, repr(run))


def test_load(work):
    print("load: 64 clients at once, 200 streams each")
    cases = [(BLOCKED, b"stream: " + FOUND + b"\0"), (HARMLESS, b"stream: OK\0"),
             (BLOCKED_ZIP, b"stream: " + FOUND + b"\0"), (HARMLESS_ZIP, b"stream: OK\0")]
    with Server(work, "--max-connections", "128") as server:
        wrong = []
        counts = [0] * 64
        rss = []

        def client(n):
            for i in range(200):
                data, want = cases[(n + i) % len(cases)]
                try:
                    if i % 2:
                        got = server.talk(instream(data))
                    else:
                        with server.connect() as s:
                            s.sendall(b"zIDSESSION\0" + instream(data) + b"zEND\0")
                            got = read_all(s)[3:]
                except OSError as error:
                    got = repr(error).encode()
                if got != want:
                    wrong.append((n, i, got))
                counts[n] += 1
                if n == 0 and i in (20, 199):
                    rss.append(server.rss_kb())

        threads = [threading.Thread(target=client, args=(n,)) for n in range(64)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        check("every answer right", not wrong, repr(wrong[:5]))
        check("every stream answered", sum(counts) == 64 * 200, str(sum(counts)))
        check("memory flat", len(rss) == 2 and rss[1] - rss[0] < 8 * 1024, repr(rss))
        print("  resident: %s KB after 20 rounds, %s KB after 200" % tuple(rss + [None] * (2 - len(rss))))
        time.sleep(0.2)
        check("no scan process left", server.children() == [], repr(server.children()))


def main():
    with tempfile.TemporaryDirectory() as work:
        chosen = sys.argv[3:]
        for test in (test_protocol, test_path_commands, test_limits, test_scan_processes, test_files_and_sockets,
                     test_systemd, test_load):
            if not chosen or test.__name__ in chosen:
                test(work)
    if failures:
        print("FAILED: %d checks" % len(failures))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
