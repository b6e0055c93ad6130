#!/usr/bin/env python3
"""Builds the archives and disk images that lnkscan's container tests read, and says what
each must give.

usage: make_containers.py DIR

Every file is made here, at test time, with Python's zipfile/tarfile and the command-line
tools of Debian packages (p7zip-full, xorriso, genisoimage, gcab, libarchive-tools); a missing
tool fails the run. DIR/expected.tsv lists the cases, one line each of

  case    NAME  FILE  MAX_DEPTH  MAX_BYTES  MAX_ENTRIES  MAX_RATIO  ordered|any
  expect  NAME  NAMES_HEX  harmless|blocked|unreadable  REASON_PART
  plain   NAME  FILE

NAMES_HEX: the entry names from the outer file down, each in hex, joined by ','; '-' for
the outer file itself. A 'case' is followed by every report it must give, in order; 'plain'
is a file that no reader may take for a container. 'any': the archiver chose the order of the
entries (7z sorts them), so the reports are compared as a set.
"""
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

CONTROL_PANEL_ID = bytes.fromhex("2020ec21ea3a6910a2dd08002b30309d")
KB, MB, GB = 1 << 10, 1 << 20, 1 << 30
DEFAULTS = (3, 4 * GB, 1000000, 1000)


def item(kind, body):
    data = bytes([0, 0, kind]) + body
    return struct.pack("<H", len(data)) + data[2:]


SHELL_LINK_ID = bytes.fromhex("0114020000000000c000000000000046")


def shortcut(items):
    head = bytearray(78)
    head[0] = 0x4C
    head[4:20] = SHELL_LINK_ID
    head[20] = 0x01  # carries an item-identifier list
    return bytes(head) + b"".join(items) + b"\0\0"


CONTROL_PANEL = item(0x2E, b"\0" + CONTROL_PANEL_ID)
HARMLESS = shortcut([CONTROL_PANEL, item(0x71, b"\x01" * 10)])
BLOCKED = shortcut([CONTROL_PANEL, item(0, b"A" * 9 + b"E:\\x.cpl\0")])
# Harmless within its first 65,791 bytes: two fillers reach past them, and the Control Panel
# item with an untrusted path behind them is never read.
LATE = shortcut([item(0x1F, b"\0" * (65535 - 3)), item(0x1F, b"\0" * (200 - 3)), CONTROL_PANEL,
                 item(0, b"A" * 9 + b"E:\\x.cpl\0")])
assert len(LATE) > 65791


class Manifest:
    def __init__(self, folder):
        self.folder = folder
        self.lines = []

    def case(self, name, path, reports, limits=DEFAULTS, ordered=True):
        self.lines.append("\t".join(["case", name, os.path.basename(path)] + [str(v) for v in limits] +
                                     ["ordered" if ordered else "any"]))
        for names, verdict, reason in reports:
            hexed = ",".join(n.hex() if isinstance(n, bytes) else n.encode().hex() for n in names) or "-"
            self.lines.append("\t".join(["expect", name, hexed, verdict, reason]))

    def plain(self, name, path):
        self.lines.append("\t".join(["plain", name, os.path.basename(path)]))

    def write(self):
        with open(os.path.join(self.folder, "expected.tsv"), "w") as f:
            f.write("\n".join(self.lines) + "\n")


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def tree(folder, files):
    """Writes {relative name: bytes} under folder."""
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


# The usual content of each format: a harmless and a blocked shortcut (in a subfolder, its
# name in capitals), a shortcut judged only by its first 65,791 bytes, and a text file.
STANDARD = {
    "harmless.lnk": HARMLESS,
    "readme.txt": b"nothing to see\n" * 40,
    "Sub/Blocked.LNK": BLOCKED,
    "Sub/late.lnk": LATE,
}
STANDARD_REPORTS = [
    (["harmless.lnk"], "harmless", ""),
    (["Sub/Blocked.LNK"], "blocked", ""),
    (["Sub/late.lnk"], "harmless", ""),
]


def write_zip(path, files, method=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(path, "w", method) as z:
        for name, data in files.items():
            z.writestr(name, data)


def write_tar(path, files, mode="w"):
    with tarfile.open(path, mode, format=tarfile.GNU_FORMAT, encoding="utf-8", errors="surrogateescape") as t:
        for name, data in files.items():
            info = tarfile.TarInfo(name if isinstance(name, str) else name.decode("utf-8", "surrogateescape"))
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def raw_zip(path, entries):
    """A ZIP written field by field: entries of (name bytes, method, stored data, crc,
    declared uncompressed size, declared compressed size); ZIP64 fields where a size needs them."""
    out = bytearray()
    central = bytearray()
    for name, method, data, crc, usize, csize in entries:
        offset = len(out)
        big = usize >= 0xFFFFFFFF or csize >= 0xFFFFFFFF
        extra = struct.pack("<HHQQ", 1, 16, usize, csize) if big else b""
        u32, c32 = (0xFFFFFFFF, 0xFFFFFFFF) if big else (usize, csize)
        version = 45 if big else 20
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 0, method, 0, 0x21, crc, c32, u32,
                           len(name), len(extra)) + name + extra + data
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, version, version, 0, method, 0, 0x21,
                               crc, c32, u32, len(name), len(extra), 0, 0, 0, 0, offset) + name + extra
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                 len(out), 0)
    with open(path, "wb") as f:
        f.write(out)


def deflate_of_zeros(prefix, total, chunk=16 * MB):
    """A raw deflate stream of prefix followed by zeros up to total bytes, made by repeating
    one flushed chunk: small to write however large it expands."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    first = c.compress(prefix + b"\0" * (chunk - len(prefix))) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(b"\0" * chunk) + c.flush(zlib.Z_FULL_FLUSH)
    assert total % chunk == 0
    return first + again * (total // chunk - 1) + c.flush()


def tar_header(name, size):
    info = tarfile.TarInfo(name)
    info.size = size
    return info.tobuf(format=tarfile.GNU_FORMAT)


def main():
    folder = sys.argv[1]
    for tool in ("7z", "xorriso", "genisoimage", "gcab", "bsdtar"):
        if shutil.which(tool) is None:
            sys.exit(f"make_containers: {tool} missing (scripts/setup.sh installs it)")
    os.makedirs(folder, exist_ok=True)
    m = Manifest(folder)
    work = os.path.join(folder, "work")
    src = os.path.join(work, "standard")
    tree(src, STANDARD)
    p = lambda name: os.path.join(folder, name)

    # --- each format, a harmless and a blocked shortcut ---------------------------------
    for name, method in (("deflate", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED),
                         ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
        write_zip(p(f"zip_{name}.zip"), STANDARD, method)
        m.case(f"zip_{name}", p(f"zip_{name}.zip"), STANDARD_REPORTS)
    for name, mode in (("tar", "w"), ("gz", "w:gz"), ("bz2", "w:bz2"), ("xz", "w:xz")):
        file = p(f"tar_{name}.tar" + ("" if name == "tar" else "." + name))
        write_tar(file, STANDARD, mode)
        m.case(f"tar_{name}", file, STANDARD_REPORTS)
    run("7z", "a", "-bd", "-t7z", p("seven.7z"), "harmless.lnk", "readme.txt", "Sub", cwd=src)
    m.case("7z_solid", p("seven.7z"), STANDARD_REPORTS, ordered=False)
    run("7z", "a", "-bd", "-t7z", "-ms=off", "-mx=1", p("seven_unsolid.7z"), "harmless.lnk", "readme.txt", "Sub",
        cwd=src)
    m.case("7z_not_solid", p("seven_unsolid.7z"), STANDARD_REPORTS, ordered=False)
    run("xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", p("xorriso.iso"), src)
    m.case("iso_rock_ridge", p("xorriso.iso"), STANDARD_REPORTS)
    run("genisoimage", "-quiet", "-J", "-udf", "-o", p("joliet_udf.iso"), src)
    m.case("iso_joliet_udf", p("joliet_udf.iso"), STANDARD_REPORTS)
    run("gcab", "-c", "-z", p("cabinet.cab"), "harmless.lnk", "readme.txt", "Sub/Blocked.LNK", "Sub/late.lnk",
        cwd=src)
    m.case("cab", p("cabinet.cab"), [(["harmless.lnk"], "harmless", ""), (["Sub/Blocked.LNK"], "blocked", ""),
                                     (["Sub/late.lnk"], "harmless", "")])
    run("bsdtar", "--format=newc", "-cf", p("archive.cpio"), "harmless.lnk", "readme.txt", "Sub/Blocked.LNK",
        "Sub/late.lnk", cwd=src)
    m.case("cpio", p("archive.cpio"), [(["harmless.lnk"], "harmless", ""), (["Sub/Blocked.LNK"], "blocked", ""),
                                       (["Sub/late.lnk"], "harmless", "")])
    # By content, not by name: a ZIP called .bin, a tar.gz called .txt.
    shutil.copy(p("zip_deflate.zip"), p("attachment.bin"))
    m.case("zip_named_bin", p("attachment.bin"), STANDARD_REPORTS)
    shutil.copy(p("tar_gz.tar.gz"), p("notes.txt"))
    m.case("tar_gz_named_txt", p("notes.txt"), STANDARD_REPORTS)

    # --- files that are no container ------------------------------------------------------
    tree(folder, {
        "plain.txt": b"just text, no archive\n" * 100,
        "empty": b"",
        "random.bin": os.urandom(200 * KB),
        "text.gz": gzip.compress(b"compressed text only\n" * 100),
        "loose.lnk": BLOCKED,
        "late.lnk": LATE,
        "shortcut.bin": HARMLESS,
    })
    # A shortcut's own header is no container (the old .lzma form, which has no signature,
    # would take it for one), whatever the file is called.
    for name in ("plain.txt", "empty", "random.bin", "text.gz", "loose.lnk", "late.lnk", "shortcut.bin"):
        m.plain(name, p(name))

    # --- nesting to the limit and beyond --------------------------------------------------
    inner = os.path.join(work, "inner")
    tree(inner, {"x.lnk": BLOCKED, "ok.lnk": HARMLESS})
    run("xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", os.path.join(work, "inner.iso"), inner)
    with open(os.path.join(work, "inner.iso"), "rb") as f:
        write_tar(os.path.join(work, "mid.tar"), {"inner.iso": f.read(), "mid.lnk": HARMLESS})
    with open(os.path.join(work, "mid.tar"), "rb") as f:
        write_zip(p("nest3.zip"), {"top.lnk": BLOCKED, "dir/mid.tar": f.read()})
    m.case("nesting_at_limit", p("nest3.zip"), [
        (["top.lnk"], "blocked", ""),
        (["dir/mid.tar", "inner.iso", "ok.lnk"], "harmless", ""),
        (["dir/mid.tar", "inner.iso", "x.lnk"], "blocked", ""),
        (["dir/mid.tar", "mid.lnk"], "harmless", ""),
    ])
    buf = io.BytesIO()
    write_zip(buf, {"x.lnk": BLOCKED})
    level4 = buf.getvalue()
    buf = io.BytesIO()
    write_zip(buf, {"l4.zip": level4, "l4b.zip": level4, "l3.lnk": HARMLESS})
    level3 = buf.getvalue()
    buf = io.BytesIO()
    write_zip(buf, {"l3.zip": level3})
    write_zip(p("nest4.zip"), {"l2.zip": buf.getvalue()})
    deeper = "limit reached: containers nested deeper than 3 (--max-depth), this and 1 more"
    m.case("nesting_past_limit", p("nest4.zip"), [
        (["l2.zip", "l3.zip", "l3.lnk"], "harmless", ""),
        (["l2.zip", "l3.zip", "l4.zip"], "unreadable", deeper),
    ])
    m.case("nesting_limit_raised", p("nest4.zip"), [
        (["l2.zip", "l3.zip", "l4.zip", "x.lnk"], "blocked", ""),
        (["l2.zip", "l3.zip", "l4b.zip", "x.lnk"], "blocked", ""),
        (["l2.zip", "l3.zip", "l3.lnk"], "harmless", ""),
    ], (4,) + DEFAULTS[1:])
    m.case("nesting_limit_lowered", p("nest3.zip"), [
        (["top.lnk"], "blocked", ""),
        (["dir/mid.tar"], "unreadable", "nested deeper than 1 (--max-depth)"),
    ], (1,) + DEFAULTS[1:])

    # --- names that need escaping ---------------------------------------------------------
    odd = {
        "tab\there.lnk": BLOCKED,
        "new\nline.lnk": HARMLESS,
        "bang!inside.lnk": BLOCKED,
        "back\\slash.lnk": HARMLESS,
        b"\xff\xfe.lnk": BLOCKED,
        "\u00fcml\u00e4ut \u202e.lnk": BLOCKED,
    }
    write_tar(p("odd_names.tar"), odd)
    m.case("names_tar", p("odd_names.tar"), [
        ([name], "blocked" if data is BLOCKED else "harmless", "") for name, data in odd.items()])
    zip_odd = {k: v for k, v in odd.items() if isinstance(k, str)}
    write_zip(p("odd_names.zip"), zip_odd)
    # A ZIP's backslash is a folder separator, as Windows extracts it.
    m.case("names_zip", p("odd_names.zip"), [
        ([name.replace("\\", "/")], "blocked" if data is BLOCKED else "harmless", "")
        for name, data in zip_odd.items()])

    # --- encryption -----------------------------------------------------------------------
    enc_files = ["harmless.lnk", "Sub/Blocked.LNK"]
    run("7z", "a", "-bd", "-tzip", "-pSECRET", "-mem=ZipCrypto", p("zipcrypto.zip"), *enc_files, cwd=src)
    run("7z", "a", "-bd", "-tzip", "-pSECRET", "-mem=AES256", p("zip_aes.zip"), *enc_files, cwd=src)
    for name in ("zipcrypto", "zip_aes"):
        m.case(name, p(f"{name}.zip"), [
            (["harmless.lnk"], "unreadable", "encrypted entry"),
            (["Sub/Blocked.LNK"], "unreadable", "encrypted entry"),
        ], ordered=False)
    run("7z", "a", "-bd", "-tzip", p("zip_mixed.zip"), "harmless.lnk", cwd=src)
    run("7z", "a", "-bd", "-tzip", "-pSECRET", p("zip_mixed.zip"), "Sub/Blocked.LNK", cwd=src)
    m.case("zip_some_encrypted", p("zip_mixed.zip"), [
        (["harmless.lnk"], "harmless", ""),
        (["Sub/Blocked.LNK"], "unreadable", "encrypted entry"),
    ], ordered=False)
    # An encrypted shortcut beside an encrypted file of another kind (--alert-encrypted).
    run("7z", "a", "-bd", "-tzip", "-pSECRET", p("zip_encrypted_text.zip"), "harmless.lnk", "readme.txt", cwd=src)
    m.case("zip_encrypted_text", p("zip_encrypted_text.zip"), [
        (["harmless.lnk"], "unreadable", "encrypted entry"),
        (["readme.txt"], "unreadable", "encrypted entry"),
    ], ordered=False)
    run("7z", "a", "-bd", "-t7z", "-pSECRET", p("encrypted.7z"), *enc_files, cwd=src)
    m.case("7z_encrypted", p("encrypted.7z"), [
        (["harmless.lnk"], "unreadable", "encrypted entry"),
        (["Sub/Blocked.LNK"], "unreadable", "encrypted entry"),
    ], ordered=False)
    run("7z", "a", "-bd", "-t7z", "-pSECRET", "-mhe=on", p("encrypted_headers.7z"), *enc_files, cwd=src)
    m.case("7z_encrypted_headers", p("encrypted_headers.7z"), [([], "unreadable", "")])

    # --- truncated and corrupt ------------------------------------------------------------
    filler = os.urandom(300 * KB)
    with_filler = {"harmless.lnk": HARMLESS, "Sub/Blocked.LNK": BLOCKED, "filler.bin": filler, "last.lnk": BLOCKED}
    write_zip(p("whole.zip"), with_filler)
    write_tar(p("whole.tar.gz"), with_filler, "w:gz")
    # Cut in the middle of filler.bin: what came before stands, the cut is reported; in the
    # ZIP when the next entry is looked for, in the tar.gz while filler.bin is decompressed.
    cut_at = {
        "zip": [([], "unreadable", "Truncated input file")],
        "tar.gz": [(["filler.bin"], "unreadable", "truncated gzip input"),
                   ([], "unreadable", "entries after it not read")],
    }
    for kind, tail in cut_at.items():
        with open(p("whole." + kind), "rb") as f:
            data = f.read()
        cut = p("truncated." + kind)
        with open(cut, "wb") as f:
            f.write(data[:len(data) // 2])
        m.case("truncated_" + kind.replace(".", "_"), cut,
               [(["harmless.lnk"], "harmless", ""), (["Sub/Blocked.LNK"], "blocked", "")] + tail)
    with open(p("seven.7z"), "rb") as f:
        data = f.read()
    with open(p("truncated.7z"), "wb") as f:
        f.write(data[:len(data) - 40])
    m.case("truncated_7z", p("truncated.7z"), [([], "unreadable", "")])
    # Damaged compressed data in one entry: the entry is reported with libarchive's reason; the
    # reader gives nothing after such an error, and that is reported too.
    buf = io.BytesIO()
    write_zip(buf, {"harmless.lnk": HARMLESS, "bad.lnk": BLOCKED * 8, "after.lnk": BLOCKED})
    data = bytearray(buf.getvalue())
    start = data.index(b"bad.lnk") + len("bad.lnk")
    for i in range(start + 10, start + 60):
        data[i] ^= 0x5A
    with open(p("corrupt_entry.zip"), "wb") as f:
        f.write(data)
    m.case("corrupt_entry", p("corrupt_entry.zip"), [
        (["harmless.lnk"], "harmless", ""),
        (["bad.lnk"], "unreadable", "ZIP decompression failed"),
        ([], "unreadable", "entries after it not read"),
    ])
    with open(p("garbage.zip"), "wb") as f:
        f.write(b"PK\x03\x04" + os.urandom(4 * KB))
    m.case("garbage_after_zip_magic", p("garbage.zip"), [([], "unreadable", "")])

    # --- hostile sizes ----------------------------------------------------------------------
    # A zip bomb: a tar of 4 GiB of zeros, about 4 MB on disk, with a blocked shortcut after it.
    bomb = deflate_of_zeros(tar_header("zeros.bin", 4 * GB - 1024), 4 * GB)
    raw_zip(p("bomb.zip"), [
        (b"inner.tar", 8, bomb, 0, 4 * GB, len(bomb)),
        (b"after.lnk", 0, BLOCKED, zlib.crc32(BLOCKED), len(BLOCKED), len(BLOCKED)),
    ])
    m.case("zip_bomb_ratio", p("bomb.zip"), [
        (["inner.tar"], "unreadable", "limit reached: compression ratio of 1,000:1 or more (--max-ratio)"),
        (["after.lnk"], "blocked", ""),
    ])
    m.case("zip_bomb_bytes", p("bomb.zip"), [
        ([], "unreadable", "limit reached: more than 67,108,864 bytes decompressed (--max-archive-bytes)"),
    ], (3, 64 * MB, 1000000, 100000))
    # The same in a compressed tar: passing over the zeros means decompressing them.
    gz = zlib.compressobj(9, zlib.DEFLATED, 31)
    head = gz.compress(tar_header("zeros.bin", GB)) + gz.flush(zlib.Z_FULL_FLUSH)
    body = gz.compress(b"\0" * 16 * MB) + gz.flush(zlib.Z_FULL_FLUSH)
    with open(p("bomb.tar.gz"), "wb") as f:
        f.write(head + body * (GB // (16 * MB)) + gz.compress(tar_header("after.lnk", len(BLOCKED)) + BLOCKED +
                                                              b"\0" * ((-len(BLOCKED)) % 512 + 1024)) + gz.flush())
    m.case("tar_gz_bomb", p("bomb.tar.gz"), [
        (["zeros.bin"], "unreadable", "compression ratio of 1,000:1 or more"),
        ([], "unreadable", "entries after it not read"),
    ])
    # A shortcut entry that claims 4 GiB: read to 65,791 bytes, never further.
    claim = zlib.compressobj(9, zlib.DEFLATED, -15)
    claimed = claim.compress(BLOCKED + b"\0" * MB) + claim.flush()
    raw_zip(p("claim4g.zip"), [
        (b"x.lnk", 8, claimed, 0, 4 * GB, len(claimed)),
        (b"next.lnk", 0, HARMLESS, zlib.crc32(HARMLESS), len(HARMLESS), len(HARMLESS)),
    ])
    m.case("zip_claims_4gib_link", p("claim4g.zip"), [
        (["x.lnk"], "blocked", ""),
        (["next.lnk"], "harmless", ""),
    ])
    with open(p("claim4g.tar"), "wb") as f:
        f.write(tar_header("x.lnk", 4 * GB) + BLOCKED + b"\0" * (70 * KB))
    m.case("tar_claims_4gib_link", p("claim4g.tar"), [
        (["x.lnk"], "blocked", ""),
        ([], "unreadable", "runcated"),
    ])

    # --- hard links ---------------------------------------------------------------------------
    # A shortcut's name as a hard link: to a judged shortcut it adds nothing; to content stored
    # under another name it is said, since extracted it would be that content as a shortcut.
    with tarfile.open(p("hardlinks.tar"), "w", format=tarfile.GNU_FORMAT) as t:
        for name, data in (("payload.bin", BLOCKED), ("first.lnk", HARMLESS)):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
        for name, target in (("evil.lnk", "payload.bin"), ("second.lnk", "first.lnk")):
            info = tarfile.TarInfo(name)
            info.type = tarfile.LNKTYPE
            info.linkname = target
            t.addfile(info)
    m.case("hard_links", p("hardlinks.tar"), [
        (["first.lnk"], "harmless", ""),
        (["evil.lnk"], "unreadable", "hard link to payload.bin, not judged"),
    ])

    # --- counts -------------------------------------------------------------------------------
    many = {f"f{i:02}.lnk": HARMLESS for i in range(30)}
    write_tar(p("many.tar"), many)
    m.case("entries_limit", p("many.tar"),
           [([f"f{i:02}.lnk"], "harmless", "") for i in range(10)] +
           [([], "unreadable", "limit reached: more than 10 entries (--max-entries)")],
           (3, 4 * GB, 10, 1000))
    write_tar(p("big.tar.gz"), {"noise.bin": os.urandom(3 * MB), "after.lnk": BLOCKED}, "w:gz")
    m.case("bytes_limit", p("big.tar.gz"),
           [([], "unreadable", "limit reached: more than 1,048,576 bytes decompressed (--max-archive-bytes)")],
           (3, MB, 1000000, 1000))
    m.case("bytes_within_default", p("big.tar.gz"), [(["after.lnk"], "blocked", "")])
    # More entries than lnkscan keeps before saying them, and cut in the last one: the cut is
    # said after all of them, whatever the number of jobs.
    long_tar = {f"n{i:03}.lnk": BLOCKED if i % 97 == 0 else HARMLESS for i in range(700)}
    long_tar["tail.bin"] = os.urandom(20 * KB)
    write_tar(p("whole_long.tar"), long_tar)
    with open(p("whole_long.tar"), "rb") as f:
        data = f.read()
    os.remove(p("whole_long.tar"))
    with open(p("long_cut.tar"), "wb") as f:
        f.write(data[:len(data) - 1024 - 10 * KB])
    m.case("many_entries_then_cut", p("long_cut.tar"),
           [([f"n{i:03}.lnk"], "blocked" if i % 97 == 0 else "harmless", "") for i in range(700)] +
           [(["tail.bin"], "unreadable", "Truncated tar archive"), ([], "unreadable", "entries after it not read")])

    shutil.rmtree(work)
    m.write()


if __name__ == "__main__":
    main()
