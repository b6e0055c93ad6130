#!/usr/bin/env python3
"""Builds the archives and disk images that lnkscan's container tests read, and says what
each must give.

usage: make_containers.py DIR TESTSHORTCUTS

TESTSHORTCUTS: the build's testshortcuts program, which writes shortcuts as Windows does.

Every file is made here, at test time, with Python's zipfile/tarfile and the command-line
tools of Debian packages (p7zip-full, xorriso, genisoimage, gcab, libarchive-tools); a missing
tool fails the run.
(Debian also: dosfstools, mtools, fdisk, qemu-utils, ntfs-3g for the disk images; wimtools and arj.) DIR/expected.tsv lists the cases, one line each of

  case    NAME  FILE  MAX_DEPTH  MAX_BYTES  MAX_ENTRIES  MAX_RATIO  MAX_MEMORY  ordered|any
  expect  NAME  NAMES_HEX  harmless|blocked|unreadable  REASON_PART
  plain   NAME  FILE

NAMES_HEX: the entry names from the outer file down, each in hex, joined by ','; '-' for
the outer file itself. A 'case' is followed by every report it must give, in order; 'plain'
is a file that no reader may take for a container. 'any': the archiver chose the order of the
entries (7z sorts them), so the reports are compared as a set.
"""
import base64
import bz2
import ctypes
import gzip
import hashlib
import io
import lzma
import os
import quopri
import random
import shutil
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

root_dir = os.path.dirname(os.path.abspath(__file__))
SOURCES = ["make_containers.py", "archive_tests.cpp", "lnkscan_tests.cpp", "cli_test.sh"]
CONTROL_PANEL_ID = bytes.fromhex("2020ec21ea3a6910a2dd08002b30309d")
KB, MB, GB = 1 << 10, 1 << 20, 1 << 30
GPT_PARTITION = 4  # The Sleuth Kit's number for the first partition of a GPT disk
DEFAULTS = (3, 4 * GB, 1000000, 1000, 256 * MB)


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
        limits = tuple(limits) + DEFAULTS[len(limits):]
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


def words(size, seed=7):
    """Text of a fixed look and a usual compression ratio (about 4:1), the same every run."""
    rng = random.Random(seed)
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += (" ".join(rng.choice(vocabulary) for _ in range(12)) + "\n").encode()
    return bytes(out[:size])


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


def zip_bytes(files):
    buffer = io.BytesIO()
    write_zip(buffer, files)
    return buffer.getvalue()


def write_tar(path, files, mode="w"):
    where = {"name": path} if isinstance(path, str) else {"fileobj": path}
    with tarfile.open(mode=mode, format=tarfile.GNU_FORMAT, encoding="utf-8", errors="surrogateescape", **where) as t:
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


def rar_vint(n):
    out = bytearray()
    while True:
        out.append((n & 0x7F) | (0x80 if n >> 7 else 0))
        n >>= 7
        if not n:
            return bytes(out)


def rar5(files):
    """A RAR 5 archive of stored files, laid out as RARLAB's technical note describes it: the
    signature, a main archive header, a file header (with its data's CRC32) and the data of
    each file, an end of archive header; each header's CRC32 from its size field on."""
    def block(body):
        data = rar_vint(len(body)) + body
        return struct.pack("<I", zlib.crc32(data)) + data

    out = b"Rar!\x1A\x07\x01\x00" + block(rar_vint(1) + rar_vint(0) + rar_vint(0))
    for name, data in files.items():
        name = name.encode()
        # Type 2 with a data area; file flags: CRC32 present; attributes; stored, made on Windows.
        body = (rar_vint(2) + rar_vint(0x0002) + rar_vint(len(data)) + rar_vint(0x0004) + rar_vint(len(data)) +
                rar_vint(0x20) + struct.pack("<I", zlib.crc32(data)) + rar_vint(0) + rar_vint(0) +
                rar_vint(len(name)) + name)
        out += block(body) + data
    return out + block(rar_vint(5) + rar_vint(0) + rar_vint(0))


def rar4(files):
    """The same in RAR 4's layout: the marker block, an archive header, a file header
    (LONG_BLOCK, method 0x30: stored) before each file's data, an end of archive block; each
    header's CRC the low 16 bits of the CRC32 of the header from its type on."""
    def head(kind, flags, rest):
        body = struct.pack("<BHH", kind, flags, 7 + len(rest)) + rest
        return struct.pack("<H", zlib.crc32(body) & 0xFFFF) + body

    out = b"Rar!\x1A\x07\x00" + head(0x73, 0, bytes(6))
    for name, data in files.items():
        name = name.encode()
        out += head(0x74, 0x8000, struct.pack("<IIBIIBBHI", len(data), len(data), 2, zlib.crc32(data), 0x5A210000, 20,
                                              0x30, len(name), 0x20) + name) + data
    return out + head(0x7B, 0x4000, b"")


def crc_itu(data):
    """CRC-16 of UDF descriptor tags: x^16 + x^12 + x^5 + 1, starting at 0."""
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def rename_in_iso9660_trees(data, old, new):
    """Renames one file in the primary, Rock Ridge and Joliet trees of an image, in place,
    leaving its UDF File Identifier Descriptor as it was."""
    assert len(old) == len(new)
    for before, after in ((old.upper().encode() + b";1", new.upper().encode() + b";1"),
                          (b"NM" + bytes([5 + len(old), 1, 0]) + old.encode(),
                           b"NM" + bytes([5 + len(new), 1, 0]) + new.encode()),
                          (old.encode("utf-16-be"), new.encode("utf-16-be"))):
        assert data.count(before) == 1, before
        i = data.index(before)
        data[i:i + len(before)] = after
    assert data.count(b"\x08" + old.encode()) == 1  # the UDF name, in 8-bit OSTA CS0


def rename_in_udf_tree(data, old, new):
    """Renames one file in the UDF tree of an image, in place: its File Identifier Descriptor
    with the tag's CRC and checksum made anew, the ISO 9660 trees left as they were."""
    assert len(old) == len(new)
    before = b"\x08" + old.encode()
    assert data.count(before) == 1
    i = data.index(before)
    data[i:i + len(before)] = b"\x08" + new.encode()
    tag = (i // 4) * 4
    while struct.unpack_from("<H", data, tag)[0] != 257:  # the descriptor's tag, before its name
        tag -= 4
        assert i - tag < 64
    crc_length = struct.unpack_from("<H", data, tag + 10)[0]
    struct.pack_into("<H", data, tag + 8, crc_itu(data[tag + 16:tag + 16 + crc_length]))
    data[tag + 4] = sum(data[tag:tag + 4] + data[tag + 5:tag + 16]) & 0xFF


def compound_file(streams):
    """An OLE compound file (version 3, 512-byte sectors) of streams in its root storage, each
    at least 4,096 bytes so that it lies in ordinary sectors, not the mini stream."""
    free, end, fat_sector, no_stream = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
    fat = [fat_sector, end]  # sector 0: the FAT, sector 1: the directory
    starts = []
    for _, data in streams:
        assert len(data) >= 4096 and len(data) % 512 == 0
        starts.append(len(fat))
        count = len(data) // 512
        fat += [len(fat) + i + 1 for i in range(count - 1)] + [end]
    assert len(fat) <= 128 and len(streams) <= 3

    def entry(name, kind, left, right, child, start, size):
        encoded = (name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, 1, left, right, child) +
                bytes(16 + 4 + 16) + struct.pack("<IQ", start, size))
    directory = entry("Root Entry", 5, no_stream, no_stream, 1, end, 0)
    for i, ((name, data), start) in enumerate(zip(streams, starts)):
        right = i + 2 if i + 1 < len(streams) else no_stream
        directory += entry(name, 2, no_stream, right, no_stream, start, len(data))
    directory = directory.ljust(512, b"\0")
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16) +
              struct.pack("<HHHHH6xIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, 0, 1, 1, 0, 4096, end, 0, end, 0) +
              struct.pack("<109I", 0, *([free] * 108)))
    fat_bytes = struct.pack("<128I", *(fat + [free] * (128 - len(fat))))
    return header + fat_bytes + directory + b"".join(data for _, data in streams)


def outlook_message(name, data):
    """An Outlook message of one attachment: the storage "__attach_version1.0_#00000000" holding
    the attachment's long file name (UTF-16) and its data, laid out as compound_file lays out
    streams (each padded to 4,096 bytes, as Outlook pads nothing: the name ends at its NUL)."""
    free, end, fat_sector, no_stream = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
    streams = [("__substg1.0_3707001F", (name + "\0").encode("utf-16-le").ljust(4096, b"\0")),
               ("__substg1.0_37010102", data.ljust(4096, b"\0"))]
    fat = [fat_sector, end]
    starts = []
    for _, stream in streams:
        starts.append(len(fat))
        count = len(stream) // 512
        fat += [len(fat) + i + 1 for i in range(count - 1)] + [end]

    def entry(entry_name, kind, left, right, child, start, size):
        encoded = (entry_name + "\0").encode("utf-16-le")
        return (encoded.ljust(64, b"\0") + struct.pack("<HBBIII", len(encoded), kind, 1, left, right, child) +
                bytes(16 + 4 + 16) + struct.pack("<IQ", start, size))
    directory = (entry("Root Entry", 5, no_stream, no_stream, 1, end, 0) +
                 entry("__attach_version1.0_#00000000", 1, no_stream, no_stream, 2, 0, 0) +
                 entry(streams[0][0], 2, no_stream, 3, no_stream, starts[0], len(streams[0][1])) +
                 entry(streams[1][0], 2, no_stream, no_stream, no_stream, starts[1], len(streams[1][1])))
    header = (b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + bytes(16) +
              struct.pack("<HHHHH6xIIIIIIIII", 0x3E, 3, 0xFFFE, 9, 6, 0, 1, 1, 0, 4096, end, 0, end, 0) +
              struct.pack("<109I", 0, *([free] * 108)))
    fat_bytes = struct.pack("<128I", *(fat + [free] * (128 - len(fat))))
    return header + fat_bytes + directory + b"".join(stream for _, stream in streams)


def iso9660_listings(path):
    """What isoinfo lists of the primary (under its Rock Ridge names) and the Joliet tree."""
    return [subprocess.run(["isoinfo", *option, "-l", "-i", path], check=True, capture_output=True,
                           text=True).stdout.lower() for option in (["-R"], ["-J"])]


def mail(parts, head=b"From: a@example.org\r\nTo: b@example.org\r\nSubject: papers\r\n"):
    """A MIME message: a text body, then each part (headers, body) as given, CRLF line ends."""
    out = head + b'MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b0"\r\n\r\n'
    out += b"--b0\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n"
    for headers, body in parts:
        out += b"--b0\r\n" + headers + b"\r\n" + body + b"\r\n"
    return out + b"--b0--\r\n"


def attached(name_params, data, encoding=b"base64"):
    """A part holding data under the given name parameters of Content-Disposition."""
    body = base64.encodebytes(data).replace(b"\n", b"\r\n") if encoding == b"base64" else data
    return (b"Content-Type: application/octet-stream\r\nContent-Disposition: attachment; " + name_params +
            b"\r\nContent-Transfer-Encoding: " + encoding + b"\r\n", body)


def quoted_printable(data):
    return b"=\r\n".join(quopri.encodestring(data, quotetabs=True).split(b"=\n"))


def write_mail_cases(m, p):
    """Messages, mbox files and Outlook messages: each attachment judged under its name."""
    invoice = attached(b'filename="invoice.lnk"', BLOCKED)
    applet = attached(b'filename="applet.lnk"', HARMLESS)
    files = {
        "mail_attachments.eml": (mail([invoice, applet]),
                                 [(["invoice.lnk"], "blocked", ""), (["applet.lnk"], "harmless", "")]),
        "mail_harmless.eml": (mail([applet, attached(b'filename="notes.txt"', b"just text\r\n")]),
                              [(["applet.lnk"], "harmless", "")]),
        "mail_zip.eml": (mail([attached(b'filename="invoice.zip"', zip_bytes({"docs/invoice.lnk": BLOCKED}))]),
                         [(["invoice.zip", "docs/invoice.lnk"], "blocked", "")]),
        # The names as mail programs decode them: RFC 2231 (UTF-8, in pieces), an encoded word.
        "mail_names.eml": (mail([attached(b"filename*0*=utf-8''Rechnung%20%C3%A4; filename*1=.lnk", BLOCKED),
                                 attached(b'filename="=?utf-8?b?0KHRh9C10YIubG5r?="', BLOCKED)]),
                           [(["Rechnung \u00e4.lnk"], "blocked", ""), (["\u0421\u0447\u0435\u0442.lnk"], "blocked", "")]),
        # The name from the type's parameter when the disposition gives none; a path keeps its last name.
        "mail_type_name.eml": (mail([(b'Content-Type: application/octet-stream; name="x.lnk"\r\n'
                                      b"Content-Transfer-Encoding: base64\r\n", base64.encodebytes(BLOCKED)),
                                     attached(b'filename="docs/y.lnk"', BLOCKED)]),
                               [(["x.lnk"], "blocked", ""), (["y.lnk"], "blocked", "")]),
        "mail_quoted_printable.eml": (mail([attached(b'filename="qp.lnk"', quoted_printable(BLOCKED),
                                                     b"quoted-printable")]),
                                      [(["qp.lnk"], "blocked", "")]),
        "mail_unknown_encoding.eml": (mail([attached(b'filename="invoice.lnk"', BLOCKED, b"x-magic")]),
                                      [(["invoice.lnk"], "unreadable", "unknown transfer encoding x-magic")]),
        "mail_base64_junk.eml": (mail([(invoice[0], invoice[1][:8] + b"*" + invoice[1][8:])]),
                                 [(["invoice.lnk"], "unreadable", "characters outside its alphabet")]),
        # Base64 lines ending in a bare LF in a message of CR LF: GMime loses the last group.
        "mail_base64_bare_lf.eml": (mail([(invoice[0], base64.encodebytes(HARMLESS))]).replace(b"\n\r\n--b0--",
                                                                                             b"\n--b0--"),
                                    [(["invoice.lnk"], "unreadable", "base64 mail part cut short")]),
        "mail_encrypted.eml": (mail([(b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; '
                                      b'boundary="e1"\r\n',
                                      b"--e1\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
                                      b"--e1\r\nContent-Type: application/octet-stream\r\n\r\nxx\r\n--e1--")]),
                               [(["2"], "unreadable", "encrypted mail part")]),
    }
    # A forwarded message, named and not: its parts under its name or its number.
    inner = mail([invoice], b"From: c@example.org\r\nTo: a@example.org\r\nSubject: inner\r\n")
    files["mail_forwarded.eml"] = (
        mail([(b'Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename="fwd.eml"\r\n', inner),
              (b"Content-Type: message/rfc822\r\n", inner)]),
        [(["fwd.eml/invoice.lnk"], "blocked", ""), (["3/invoice.lnk"], "blocked", "")])
    # Messages inside messages count as containers inside containers.
    deep = inner
    for _ in range(3):
        deep = mail([(b"Content-Type: message/rfc822\r\n", deep)])
    files["mail_too_deep.eml"] = (deep, [(["2/2/2"], "unreadable", "limit reached: containers nested deeper than 3")])
    for name, (data, reports) in files.items():
        with open(p(name), "wb") as f:
            f.write(data)
        m.case(name[:-4], p(name), reports)

    with open(p("mail.mbox"), "wb") as f:
        for i, data in enumerate((mail([applet]), mail([invoice]))):
            f.write(b"From a@example.org Sat Dec 19 07:00:00 2026\r\n" + data + b"\r\n")
    m.case("mbox", p("mail.mbox"), [(["1/applet.lnk"], "harmless", ""), (["2/invoice.lnk"], "blocked", "")])

    # An Outlook message: its attachment under the name Outlook saves it as, a zip looked inside.
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        with open(p(f"outlook_{verdict}.msg"), "wb") as f:
            f.write(outlook_message("Rechnung \u00e4.lnk", data))
        m.case(f"outlook_message_{verdict}", p(f"outlook_{verdict}.msg"), [(["Rechnung \u00e4.lnk"], verdict, "")])
    with open(p("outlook_zip.msg"), "wb") as f:
        f.write(outlook_message("papers.zip", zip_bytes({"docs/invoice.lnk": BLOCKED})))
    m.case("outlook_message_zip", p("outlook_zip.msg"), [(["papers.zip", "docs/invoice.lnk"], "blocked", "")])
    # Text with one header-like line is no mail; a message of nothing but text holds nothing.
    with open(p("note.txt"), "wb") as f:
        f.write(b"Subject: remember the milk\n\nand the bread\n")
    m.plain("note.txt", p("note.txt"))
    with open(p("text_only.eml"), "wb") as f:
        f.write(b"From: a@example.org\nTo: b@example.org\nSubject: hi\n\nHello.\n")
    m.case("mail_text_only", p("text_only.eml"), [])


def ntfs_mkdir(image, name):
    """Makes a folder in the root of an NTFS image: ntfsprogs copy files only, and mounting
    needs FUSE; ntfs-3g's own library (which ntfscp uses) makes one without either."""
    lib = ctypes.CDLL("libntfs-3g.so.89")
    lib.ntfs_mount.restype = ctypes.c_void_p
    lib.ntfs_mount.argtypes = [ctypes.c_char_p, ctypes.c_ulong]
    lib.ntfs_inode_open.restype = ctypes.c_void_p
    lib.ntfs_inode_open.argtypes = [ctypes.c_void_p, ctypes.c_uint64]
    lib.ntfs_create.restype = ctypes.c_void_p
    lib.ntfs_create.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint8, ctypes.c_uint32]
    lib.ntfs_inode_close.argtypes = [ctypes.c_void_p]
    lib.ntfs_umount.argtypes = [ctypes.c_void_p, ctypes.c_int]
    root_inode, s_ifdir = 5, 0o040000
    vol = lib.ntfs_mount(image.encode(), 0)
    if not vol:
        sys.exit(f"make_containers: libntfs-3g could not open {image}")
    root = lib.ntfs_inode_open(vol, root_inode)
    made = lib.ntfs_create(root, 0, name.encode("utf-16-le"), len(name), s_ifdir) if root else None
    ok = bool(made) and lib.ntfs_inode_close(made) == 0
    ok = bool(root) and lib.ntfs_inode_close(root) == 0 and ok
    if lib.ntfs_umount(vol, 0) != 0 or not ok:
        sys.exit(f"make_containers: libntfs-3g could not make {name} in {image}")


def write_zip_search_cases(m, p, twin):
    """Where unzip and Python read only the last end record: a ZIP before another found by its
    own end record, one in the middle of a file, local headers behind a script with no
    directory, and a file of end-record look-alikes past the search's cap. 7-Zip opens each."""
    def zip_of(files):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for name, data in files.items():
                z.writestr(name, data)
        return out.getvalue()

    def local(name, data):
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                           len(name), 0) + name + data

    def central(name, data, offset):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                           len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name

    def seven_zip_lists(file, name):
        listing = subprocess.run(["7z", "l", file], capture_output=True, text=True).stdout
        return name in listing

    def python_lists(file, name):
        try:
            with zipfile.ZipFile(file) as z:
                return name in z.namelist()
        except zipfile.BadZipFile:
            return False

    junk = random.Random(30)
    for verdict, data in (("blocked", BLOCKED), ("harmless", twin)):
        # The first ZIP's entry lies inside its other entry's data, where only its own end
        # record's directory leads (readme.txt's content holds it too, behind a line of text).
        cover = b"notes\n" + local(b"evil.lnk", data)
        first = local(b"readme.txt", cover)
        cd = central(b"readme.txt", cover, 0) + central(b"evil.lnk", data, 30 + 10 + 6)
        first_zip64 = first + cd
        first += cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(cd), len(first), 0)
        # The same with ZIP64's end record and its locator before the end record, whose fields
        # then say only "see ZIP64's".
        ib_record = len(first_zip64)
        first_zip64 += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 2, 2, len(cd), ib_record - len(cd))
        first_zip64 += struct.pack("<IIQI", 0x07064B50, 0, ib_record, 1)
        first_zip64 += struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
        firsts = [(["readme.txt", "evil.lnk"], verdict, ""), (["second.lnk"], "harmless", ""), (["evil.lnk"], verdict, "")]
        shapes = {
            "first_of_two_by_its_end_record": (first + zip_of({"second.lnk": twin}), firsts),
            "zip64_first_of_two_by_its_end_record": (first_zip64 + zip_of({"second.lnk": twin}), firsts),
            "in_the_middle": (junk.randbytes(30 * KB) + zip_of({"evil.lnk": data}) + junk.randbytes(100 * KB),
                              [(["evil.lnk"], verdict, "")]),
            "local_headers_behind_a_script": (
                b"#!/bin/sh\nexit 0\n" + zip_of({"evil.lnk": data}).split(b"PK\x01\x02")[0],
                [(["evil.lnk"], verdict, "")]),
        }
        for shape, (content, reports) in shapes.items():
            file = p(f"zip_{shape}_{verdict}.bin")
            with open(file, "wb") as f:
                f.write(content)
            assert seven_zip_lists(file, "evil.lnk") and not python_lists(file, "evil.lnk"), shape
            m.case(f"zip_{shape}_{verdict}", file, reports)
    # End-record look-alikes (one disk, no directory) ahead of local headers: past 32 of them
    # the rest of the file is not searched, and said so.
    file = p("zip_records_past_the_cap.bin")
    with open(file, "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n" + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0, 0, 0, 0, 0) * 40 +
                zip_of({"evil.lnk": BLOCKED}).split(b"PK\x01\x02")[0])
    m.case("zip_records_past_the_cap", file,
           [([], "unreadable", "more than 32 further ZIP records in the file, the rest not examined")])
    # One directory that several copies of its end record lead to is read once: a file of
    # copies costs one reading of its entries, not one for each.
    # Its offsets count the script in front, as `zip -A` leaves them.
    file = p("zip_end_record_repeated.bin")
    script = b"#!/bin/sh\nexit 0\n"
    body = script + local(b"evil.lnk", BLOCKED)
    cd = central(b"evil.lnk", BLOCKED, len(script))
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(body), 0)
    with open(file, "wb") as f:
        f.write(body + cd + end * 6)
    m.case("zip_end_record_repeated", file, [(["evil.lnk"], "blocked", "")])
    # An entry that neither record names, behind a script: said, never read under a name.
    file = p("zip_entry_without_a_name.bin")
    inner = local(b"", BLOCKED)
    cd = central(b"", BLOCKED, 0)
    with open(file, "wb") as f:
        f.write(b"#!/bin/sh\nexit 0\n" + inner + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd),
                                                                   len(inner), 0))
    m.case("zip_entry_without_a_name", file, [([], "unreadable", "entry without a readable name")])
    # The search reaches as far as the byte budget: a ZIP beyond it is said to be unsearched.
    m.case("zip_in_the_middle_past_the_budget", p("zip_in_the_middle_blocked.bin"),
           [([], "unreadable", "searched for ZIP records only in the first 16,384 bytes (--max-archive-bytes)")],
           (3, 16 * KB))


def write_zip_layout_cases(m, p, twin):
    """A local header and a central directory that disagree on an entry's sizes (0 or 76 bytes
    against the whole shortcut's) or its method (stored against deflated): unzip and 7-Zip
    extract what the local header describes, Python's zipfile what the directory does."""
    def deflated(data):
        z = zlib.compressobj(9, zlib.DEFLATED, -15)
        return z.compress(data) + z.flush()

    def one_entry(stored, local, central):
        # local, central: (method, crc, compressed size, size) as each record gives them.
        name = b"evil.lnk"
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, local[0], 0, 0x21, *local[1:], len(name), 0)
        head += name + stored
        cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, central[0], 0, 0x21, *central[1:],
                         len(name), 0, 0, 0, 0, 0o100644 << 16, 0) + name
        return head + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(head), 0)

    for verdict, data in (("blocked", BLOCKED), ("harmless", twin)):
        whole = (0, zlib.crc32(data), len(data), len(data))
        packed = deflated(data)
        shapes = {
            "local_size_0": one_entry(data, (0, 0, 0, 0), whole),
            "local_size_76": one_entry(data, (0, zlib.crc32(data[:76]), 76, 76), whole),
            "local_stored_central_deflated": one_entry(
                packed, (0, zlib.crc32(packed), len(packed), len(packed)),
                (8, zlib.crc32(data), len(packed), len(data))),
        }
        for shape, content in shapes.items():
            file = p(f"zip_{shape}_{verdict}.zip")
            with open(file, "wb") as f:
                f.write(content)
            with zipfile.ZipFile(file) as z:
                assert z.read("evil.lnk") == data, shape
            for extractor in (["unzip", "-p", file], ["7z", "e", "-so", file]):
                by_header = subprocess.run(extractor, capture_output=True).stdout
                assert by_header != data, (shape, extractor)
            m.case(f"zip_{shape}_{verdict}", file, [(["evil.lnk"], "harmless", ""), (["evil.lnk"], verdict, "")])


def main():
    folder, testshortcuts = sys.argv[1], sys.argv[2]
    for tool in ("7z", "xorriso", "genisoimage", "gcab", "bsdtar", "zip", "mkfs.fat", "mcopy", "sfdisk", "qemu-img",
                 "mkntfs", "ntfscp", "isoinfo", "zstd", "lz4", "gzip", "unzip", "wimlib-imagex", "arj", "xz", "mmd"):
        if shutil.which(tool) is None:
            sys.exit(f"make_containers: {tool} missing (scripts/setup.sh installs it)")
    os.makedirs(folder, exist_ok=True)
    m = Manifest(folder)
    work = os.path.join(folder, "work")
    src = os.path.join(work, "standard")
    tree(src, STANDARD)
    p = lambda name: os.path.join(folder, name)
    # A harmless shortcut as Windows writes it (the release's test shortcut, made by the
    # shortcut builders): the twin of the newer cases' blocked ones.
    windows = os.path.join(work, "windows")
    os.makedirs(windows)
    run(testshortcuts, windows)
    with open(os.path.join(windows, "Drovik test - harmless.lnk"), "rb") as f:
        windows_harmless = f.read()

    # --- each format, a harmless and a blocked shortcut ---------------------------------
    for name, method in (("deflate", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED),
                         ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
        write_zip(p(f"zip_{name}.zip"), STANDARD, method)
        m.case(f"zip_{name}", p(f"zip_{name}.zip"), STANDARD_REPORTS)
    # Written to a pipe, as streaming writers write: each entry's sizes in a descriptor after its
    # data (general-purpose flag 3), the directory giving the same: each entry read once.
    class Pipe:
        def __init__(self):
            self.data = b""

        def write(self, data):
            self.data += data
            return len(data)

        def flush(self):
            pass

    for name, method in (("deflate", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED)):
        pipe = Pipe()
        write_zip(pipe, STANDARD, method)
        with open(p(f"zip_streamed_{name}.zip"), "wb") as f:
            f.write(pipe.data)
        with zipfile.ZipFile(p(f"zip_streamed_{name}.zip")) as z:
            assert all(info.flag_bits & 8 for info in z.infolist())
        m.case(f"zip_streamed_{name}", p(f"zip_streamed_{name}.zip"), STANDARD_REPORTS)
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
    # UDF's tree first (Windows reads it), in the order of its folders.
    m.case("iso_joliet_udf", p("joliet_udf.iso"), STANDARD_REPORTS, ordered=False)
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
                   ([], "unreadable", "entries after filler.bin not read")],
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
    # reader of local headers gives nothing after such an error, and the central directory
    # leads to the entry after it.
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
        (["after.lnk"], "blocked", ""),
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
        ([], "unreadable", "entries after zeros.bin not read"),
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
           [(["tail.bin"], "unreadable", "Truncated tar archive"),
            ([], "unreadable", "entries after tail.bin not read")])


    # --- disk images: every tree Windows or another tool reads -------------------------------
    # A shortcut hidden from the Rock Ridge tree (Windows reads Joliet) and one hidden from the
    # Joliet tree (other tools read Rock Ridge): each is judged.
    hide = os.path.join(work, "hide")
    tree(hide, {"shown.lnk": HARMLESS, "joliet_only.lnk": BLOCKED, "rr_only.lnk": BLOCKED})
    run("genisoimage", "-quiet", "-J", "-R", "-hide", "joliet_only.lnk", "-hide-joliet", "rr_only.lnk",
        "-o", p("hidden_trees.iso"), hide)
    m.case("iso_file_hidden_from_one_tree", p("hidden_trees.iso"), [
        (["rr_only.lnk"], "blocked", ""), (["shown.lnk"], "harmless", ""), (["joliet_only.lnk"], "blocked", ""),
    ], ordered=False)
    # UDF only: a bridge image whose ISO 9660 descriptors are taken out, as UDF-only writers
    # leave the volume (no tar reader may take its empty first sectors for an empty archive).
    with open(p("joliet_udf.iso"), "rb") as f:
        data = bytearray(f.read())
    for sector in range(16, 32):
        if data[sector * 2048 + 1:sector * 2048 + 6] == b"CD001":
            data[sector * 2048 + 1:sector * 2048 + 6] = b"BEA01"
    with open(p("udf_only.img"), "wb") as f:
        f.write(data)
    m.case("udf_only", p("udf_only.img"), STANDARD_REPORTS, ordered=False)
    # A bridge image whose trees name one file two ways. Windows reads the UDF tree: a
    # shortcut only that tree names is judged; and one only the ISO 9660 trees name is too.
    # genisoimage writes the same names in every tree; the image's bytes are renamed after.
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        names = os.path.join(work, "names_" + verdict)
        tree(names, {"evil.lnk": data, "ok.lnk": HARMLESS, "readme.txt": b"nothing to see\n"})
        run("genisoimage", "-quiet", "-udf", "-J", "-R", "-o", os.path.join(work, "names.iso"), names)
        for where, rename in (("udf", rename_in_iso9660_trees), ("iso9660", rename_in_udf_tree)):
            with open(os.path.join(work, "names.iso"), "rb") as f:
                image = bytearray(f.read())
            rename(image, "evil.lnk", "evil.txt")
            file = p(f"{where}_names_lnk_{verdict}.iso")
            with open(file, "wb") as f:
                f.write(image)
            for listing in iso9660_listings(file):
                assert ("evil.lnk" in listing) == (where == "iso9660") != ("evil.txt" in listing), listing
            m.case(f"{where}_tree_alone_names_lnk_{verdict}", file,
                   [(["evil.lnk"], verdict, ""), (["ok.lnk"], "harmless", "")], ordered=False)
    # Kinds of disk image this build does not read: said, never passed.
    mbr = bytearray(1 * MB)
    mbr[446:462] = bytes([0x80, 0, 2, 0, 0x0C, 0, 0, 0]) + struct.pack("<II", 2048, 2048)
    mbr[510:512] = b"\x55\xAA"
    gpt = bytearray(mbr)
    gpt[446:462] = bytes([0, 0, 2, 0, 0xEE, 0, 0, 0]) + struct.pack("<II", 1, 2047)
    gpt[512:520] = b"EFI PART"
    fat = bytearray(512 * 64)
    fat[0:3] = b"\xEB\x3C\x90"
    fat[3:11] = b"MSDOS5.0"
    fat[54:62] = b"FAT12   "
    fat[510:512] = b"\x55\xAA"
    images = {
        "disk.vhdx": b"vhdxfile" + bytes(MB - 8),
        "disk.vhd": b"conectix" + bytes(MB - 8),
        "disk_mbr.img": bytes(mbr),
        "disk_gpt.img": bytes(gpt),
        "floppy.img": bytes(fat),
    }
    tree(folder, images)
    # Images whose marks are there but nothing behind them: said, never passed.
    for name, kind in (("disk.vhdx", "VHDX"), ("disk.vhd", "VHD"), ("floppy.img", "FAT")):
        m.case("broken_image_" + name.replace(".", "_"), p(name),
               [([], "unreadable", f"disk image of a kind not read ({kind}), not examined")])
    m.case("broken_image_mbr", p("disk_mbr.img"),
           [(["partition 2"], "unreadable", "file system of a kind not read (Win95 FAT32 (0x0c)), not examined")])
    m.case("broken_image_gpt", p("disk_gpt.img"),
           [(["partition 2"], "unreadable", "file system of a kind not read (GPT Safety Partition (0xee))")])
    # Real images, as Windows mounts them: a FAT file system alone, in an MBR partition, in a
    # GPT partition, in a VHD and a VHDX of that disk; an NTFS file system.
    fatsrc = os.path.join(work, "fat")
    tree(fatsrc, {"ok.lnk": HARMLESS, "Sub/evil.lnk": BLOCKED})
    buf = io.BytesIO()
    write_zip(buf, {"x.lnk": BLOCKED})
    tree(fatsrc, {"inner.zip": buf.getvalue()})
    fat_img = os.path.join(work, "fat.img")
    run("mkfs.fat", "-C", fat_img, "4096")
    run("mmd", "-i", fat_img, "::/Sub")
    for name in ("ok.lnk", "Sub/evil.lnk", "inner.zip"):
        run("mcopy", "-i", fat_img, os.path.join(fatsrc, name), "::/" + name)
    shutil.copy(fat_img, p("fat_volume.img"))
    fat_reports = [(["ok.lnk"], "harmless", ""), (["Sub/evil.lnk"], "blocked", ""),
                   (["inner.zip", "x.lnk"], "blocked", "")]
    m.case("fat_volume", p("fat_volume.img"), fat_reports, ordered=False)
    with open(fat_img, "rb") as f:
        fat_bytes = f.read()
    for label, kind, image in (("dos", "c", "disk_mbr_fat.img"),
                               ("gpt", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "disk_gpt_fat.img")):
        raw = os.path.join(work, image)
        with open(raw, "wb") as f:
            f.truncate(16 * MB)
        subprocess.run(["sfdisk", "-q", raw], input=f"label: {label}\nstart=2048, size=8192, type={kind}\n".encode(),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(raw, "r+b") as f:
            f.seek(2048 * 512)
            f.write(fat_bytes)
        shutil.copy(raw, p(image))
    part = lambda reports, n: [([f"partition {n}/" + names[0]] + names[1:], v, r) for names, v, r in reports]
    m.case("disk_mbr_fat", p("disk_mbr_fat.img"), part(fat_reports, 2), ordered=False)
    m.case("disk_gpt_fat", p("disk_gpt_fat.img"), part(fat_reports, GPT_PARTITION), ordered=False)
    run("qemu-img", "convert", "-O", "vpc", os.path.join(work, "disk_mbr_fat.img"), p("disk_fat.vhd"))
    run("qemu-img", "convert", "-O", "vhdx", os.path.join(work, "disk_mbr_fat.img"), p("disk_fat.vhdx"))
    m.case("vhd_fat", p("disk_fat.vhd"), part(fat_reports, 2), ordered=False)
    m.case("vhdx_fat", p("disk_fat.vhdx"), part(fat_reports, 2), ordered=False)
    ntfs = os.path.join(work, "ntfs.img")
    with open(ntfs, "wb") as f:
        f.truncate(8 * MB)
    run("mkntfs", "-F", "-Q", "-q", ntfs)
    run("ntfscp", "-q", ntfs, os.path.join(fatsrc, "Sub/evil.lnk"), "evil.lnk")
    shutil.copy(ntfs, p("ntfs_volume.img"))
    m.case("ntfs_volume", p("ntfs_volume.img"), [(["evil.lnk"], "blocked", "")])
    write_zip(p("zipped_fat.zip"), {"stick.img": fat_bytes})
    m.case("fat_volume_inside_zip", p("zipped_fat.zip"),
           [(["stick.img"] + names, v, r) for names, v, r in fat_reports], ordered=False)
    write_zip(p("zipped_vhdx.zip"), {"disk.vhdx": images["disk.vhdx"], "ok.lnk": HARMLESS})
    m.case("broken_image_inside_zip", p("zipped_vhdx.zip"), [
        (["disk.vhdx"], "unreadable", "disk image of a kind not read (VHDX)"), (["ok.lnk"], "harmless", "")])

    # --- parts of split archives ---------------------------------------------------------------
    parts = os.path.join(work, "parts")
    tree(parts, {"x.lnk": BLOCKED, "noise.bin": os.urandom(100 * KB)})
    run("7z", "a", "-bd", "-t7z", "-mx=0", "-v16k", os.path.join(work, "split.7z"), "noise.bin", "x.lnk", cwd=parts)
    shutil.copy(os.path.join(work, "split.7z.001"), p("split.7z.001"))
    m.case("split_7z_first_part", p("split.7z.001"),
           [([], "unreadable", "part of a multi-volume archive (7-Zip)")])
    run("zip", "-q", "-s", "64k", os.path.join(work, "split.zip"), "noise.bin", "x.lnk", cwd=parts)
    shutil.copy(os.path.join(work, "split.zip"), p("split_last.zip"))
    shutil.copy(os.path.join(work, "split.z01"), p("split.z01"))
    m.case("split_zip_last_part", p("split_last.zip"),
           [([], "unreadable", "part of a multi-volume archive (ZIP)")])
    m.case("split_zip_first_part", p("split.z01"),
           [([], "unreadable", "part of a multi-volume archive (ZIP)")])

    # --- ZIP as Windows and unzip read it -------------------------------------------------------
    def local(name, data):
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                           len(name), 0) + name + data

    def central(name, data, offset, mode=0o100644):
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 0, 0, 0x21, zlib.crc32(data),
                           len(data), len(data), len(name), 0, 0, 0, 0, mode << 16, offset) + name

    def end(count, cd, offset):
        return struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(cd), offset, 0)

    # The central directory names evil.lnk, its local header evil.txt.
    body = local(b"evil.txt", BLOCKED)
    cd = central(b"evil.lnk", BLOCKED, 0)
    with open(p("renamed_in_directory.zip"), "wb") as f:
        f.write(body + cd + end(1, cd, len(body)))
    m.case("zip_directory_names_a_shortcut", p("renamed_in_directory.zip"), [(["evil.lnk"], "blocked", "")])
    # An entry inside another's stored data, which only the directory leads to (and which the
    # cover's own content holds behind 100 bytes, as 7-Zip opens it); and a record that leads
    # nowhere.
    hidden = local(b"hidden.lnk", BLOCKED)
    outer = local(b"cover.bin", b"\0" * 100 + hidden + b"\0" * 100)
    cd = central(b"cover.bin", b"\0" * 100 + hidden + b"\0" * 100, 0) + central(b"hidden.lnk", BLOCKED, 30 + 9 + 100)
    cd += central(b"ghost.lnk", BLOCKED, 5)
    with open(p("entry_inside_entry.zip"), "wb") as f:
        f.write(outer + cd + end(1, cd, len(outer)))
    m.case("zip_entry_inside_another", p("entry_inside_entry.zip"), [
        (["cover.bin", "hidden.lnk"], "blocked", ""), (["hidden.lnk"], "blocked", ""),
        (["ghost.lnk"], "unreadable", "leads to no local header")])
    # Unix type bits that unzip and Windows' tools ignore: a char device, a FIFO, a socket and a
    # folder without its slash, each carrying a shortcut.
    body, cd = b"", b""
    modes = {"chr.lnk": 0o020644, "fifo.lnk": 0o010644, "sock.lnk": 0o140644, "dir.lnk": 0o040755}
    for name, mode in modes.items():
        cd += central(name.encode(), BLOCKED, len(body), mode)
        body += local(name.encode(), BLOCKED)
    with open(p("odd_modes.zip"), "wb") as f:
        f.write(body + cd + end(len(modes), cd, len(body)))
    m.case("zip_type_bits_do_not_decide", p("odd_modes.zip"), [([n], "blocked", "") for n in modes])
    run_in = subprocess.run(["7z", "a", "-bd", "-si" + "piped.lnk", p("fifo_attr.7z")], input=BLOCKED,
                            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m.case("7z_fifo_attribute", p("fifo_attr.7z"), [(["piped.lnk"], "blocked", "")])
    # An empty LZMA entry as Python writes it: empty, and the scan goes on.
    write_zip(p("lzma_empty.zip"), {"empty.txt": b"", "empty.lnk": b"", "after.lnk": BLOCKED}, zipfile.ZIP_LZMA)
    m.case("zip_lzma_empty_entry", p("lzma_empty.zip"), [
        (["empty.lnk"], "harmless", ""), (["after.lnk"], "blocked", "")])

    # --- tar links -------------------------------------------------------------------------------
    def pad(d):
        return d + b"\0" * ((-len(d)) % 512)
    out = bytearray()
    info = tarfile.TarInfo("payload.bin")
    info.size = len(HARMLESS)
    out += info.tobuf(format=tarfile.PAX_FORMAT) + pad(HARMLESS)
    info = tarfile.TarInfo("carried.lnk")
    info.type = tarfile.LNKTYPE
    info.linkname = "payload.bin"
    info.pax_headers = {"size": str(len(BLOCKED))}
    out += info.tobuf(format=tarfile.PAX_FORMAT) + pad(BLOCKED)
    info = tarfile.TarInfo("pointer.lnk")
    info.type = tarfile.SYMTYPE
    info.linkname = "../../Windows/evil.lnk"
    out += info.tobuf(format=tarfile.PAX_FORMAT)
    with open(p("tar_links.tar"), "wb") as f:
        f.write(out + b"\0" * 1024)
    m.case("tar_links", p("tar_links.tar"), [
        (["carried.lnk"], "blocked", ""),
        (["pointer.lnk"], "unreadable", "symbolic link to ../../Windows/evil.lnk, not judged")])

    # --- xar: exactly the declared bytes ---------------------------------------------------------
    run("bsdtar", "--format=xar", "-cf", p("archive.xar"), "harmless.lnk", "readme.txt", "Sub/Blocked.LNK",
        "Sub/late.lnk", cwd=src)
    m.case("xar", p("archive.xar"), STANDARD_REPORTS, ordered=False)

    # --- ordinary entries never stop the scan ------------------------------------------------------
    ordinary = os.path.join(work, "ordinary")
    source_text = b"".join(open(os.path.join(root_dir, f), "rb").read() for f in SOURCES) * 20
    tree(ordinary, {"photo.jpg": os.urandom(1200 * KB), "source.txt": source_text, "zz.lnk": BLOCKED})
    run("7z", "a", "-bd", "-t7z", p("ordinary.7z"), "photo.jpg", "source.txt", "zz.lnk", cwd=ordinary)
    run("7z", "a", "-bd", "-tzip", p("ordinary.zip"), "photo.jpg", "source.txt", "zz.lnk", cwd=ordinary)
    run("bsdtar", "-cJf", p("ordinary.tar.xz"), "photo.jpg", "source.txt", "zz.lnk", cwd=ordinary)
    for name in ("ordinary.7z", "ordinary.zip", "ordinary.tar.xz"):
        m.case("ordinary_" + name.replace(".", "_"), p(name), [(["zz.lnk"], "blocked", "")])

    # --- one budget for the outer file and everything in it -------------------------------------
    with tarfile.open(fileobj=(noisy := io.BytesIO()), mode="w:gz") as t:
        info = tarfile.TarInfo("text.txt")
        info.size = 3 * MB
        t.addfile(info, io.BytesIO(words(3 * MB)))
    twenty = {f"t{i:02}.tar.gz": noisy.getvalue() for i in range(20)}
    twenty["zz.lnk"] = BLOCKED
    write_zip(p("twenty_tars.zip"), twenty, zipfile.ZIP_STORED)
    # About 1.3 MB of the outer ZIP's own for each tar (26 MB in all) and 3 MiB inside each:
    # within 32 MiB each alone, beyond it together in the eighth.
    m.case("budget_shared_by_nested", p("twenty_tars.zip"), [
        (["t07.tar.gz"], "unreadable", "limit reached: more than 33,554,432 bytes decompressed"),
        ([], "unreadable", "entries after t07.tar.gz not read: limit reached: more than 33,554,432 bytes"),
    ], (3, 32 * MB, 1000000, 1000))
    m.case("budget_whole_within_default", p("twenty_tars.zip"), [(["zz.lnk"], "blocked", "")])
    # A shortcut entry of 64 MiB in a solid 7-Zip: read to 65,791 bytes, the rest passed over
    # under the budget.
    huge = os.path.join(work, "huge")
    os.makedirs(huge)
    with open(os.path.join(huge, "huge.lnk"), "wb") as f:
        f.write(BLOCKED + b"\0" * (64 * MB - len(BLOCKED)))
    tree(huge, {"zz.lnk": BLOCKED})
    run("7z", "a", "-bd", "-t7z", p("huge_link.7z"), "huge.lnk", "zz.lnk", cwd=huge)
    m.case("7z_huge_link", p("huge_link.7z"), [(["huge.lnk"], "blocked", ""), (["zz.lnk"], "blocked", "")])
    m.case("7z_huge_link_skip_counts", p("huge_link.7z"), [
        (["huge.lnk"], "blocked", ""),
        ([], "unreadable", "limit reached: more than 16,777,216 bytes decompressed")], (3, 16 * MB, 1000000, 1000))

    # --- nested containers wherever their signature may lie ----------------------------------------
    with open(p("zip_deflate.zip"), "rb") as f:
        sfx = b"MZ" + os.urandom(80 * KB) + f.read()  # the archive beyond the first 64 KiB
    with open(p("sfx.exe"), "wb") as f:
        f.write(sfx)
    m.case("sfx_zip", p("sfx.exe"), STANDARD_REPORTS)
    write_tar(p("sfx_nested.tar"), {"setup.exe": sfx, "ok.lnk": HARMLESS})
    m.case("sfx_zip_nested", p("sfx_nested.tar"), [
        (["setup.exe", n[0]], v, r) for (n, v, r) in STANDARD_REPORTS] + [(["ok.lnk"], "harmless", "")])

    # --- memory: a compressed stream that declares a dictionary of 768 MiB ----------------------
    plain = io.BytesIO()
    write_tar(plain, {"x.lnk": BLOCKED})
    packed = bytearray(lzma.compress(plain.getvalue(), format=lzma.FORMAT_XZ))
    size = (packed[12] + 1) * 4  # the block header after the 12-byte stream header
    assert packed[12 + 2] == 0x21 and packed[12 + 3] == 1  # one LZMA2 filter, one property byte
    packed[12 + 4] = 35  # dictionary 3 * 2^28 bytes
    packed[12 + size - 4:12 + size] = struct.pack("<I", zlib.crc32(bytes(packed[12:12 + size - 4])))
    with open(p("big_dictionary.tar.xz"), "wb") as f:
        f.write(packed)
    m.case("memory_limit", p("big_dictionary.tar.xz"), [([], "unreadable", "limit reached (memory)")])
    m.case("memory_limit_raised", p("big_dictionary.tar.xz"), [(["x.lnk"], "blocked", "")],
           DEFAULTS[:4] + (2 * GB,))

    # --- what an ordinary extractor delivers: each shape with an extractor as witness --------
    # A compressed stream holding the shortcut itself: its content is named after the file
    # less its suffix (as 7-Zip lists it), or by the name a gzip header carries (gzip -N).
    packers = {"gz": gzip.compress, "bz2": bz2.compress, "xz": lzma.compress,
               "lzma": lambda d: lzma.compress(d, format=lzma.FORMAT_ALONE),
               "zst": lambda d: subprocess.run(["zstd", "-q", "-c"], input=d, check=True, capture_output=True).stdout,
               "lz4": lambda d: subprocess.run(["lz4", "-q", "-c"], input=d, check=True, capture_output=True).stdout}
    for suffix, pack in packers.items():
        for name, data, verdict in (("evil", BLOCKED, "blocked"), ("ok", windows_harmless, "harmless")):
            file = p(f"{name}.lnk.{suffix}")
            with open(file, "wb") as f:
                f.write(pack(data))
            if suffix != "lz4":  # 7-Zip here reads no lz4
                assert f"{name}.lnk" in subprocess.run(["7z", "l", file], check=True, capture_output=True,
                                                       text=True).stdout
            m.case(f"stream_{suffix}_{verdict}", file, [([f"{name}.lnk"], verdict, "")])
    with open(p("archive.gz"), "wb") as f:
        with gzip.GzipFile(filename="evil.lnk", mode="wb", fileobj=f) as z:
            z.write(BLOCKED)
    assert subprocess.run(["gzip", "-lN", p("archive.gz")], check=True, capture_output=True,
                          text=True).stdout.split()[-1].endswith("evil.lnk")
    m.case("stream_gzip_header_name", p("archive.gz"), [(["evil.lnk"], "blocked", "")])
    write_zip(p("zipped_stream.zip"), {"evil.lnk.gz": gzip.compress(BLOCKED), "ok.lnk.xz": lzma.compress(HARMLESS)},
              zipfile.ZIP_STORED)
    m.case("stream_inside_zip", p("zipped_stream.zip"), [
        (["evil.lnk.gz", "evil.lnk"], "blocked", ""), (["ok.lnk.xz", "ok.lnk"], "harmless", "")])

    # 7-Zip opens a stream by its content and names what it holds after the file less its last
    # extension, whatever that is (evil.lnk.dat holds evil.lnk).
    with open(p("gzip_evil.lnk.dat"), "wb") as f:
        f.write(gzip.compress(BLOCKED))
    assert "gzip_evil.lnk" in subprocess.run(["7z", "l", p("gzip_evil.lnk.dat")], check=True, capture_output=True,
                                             text=True).stdout
    m.case("stream_gzip_named_otherwise", p("gzip_evil.lnk.dat"), [(["gzip_evil.lnk"], "blocked", "")])
    # The name in a gzip header behind an extra field of 5,000 bytes: gzip -N and 7-Zip
    # extract evil.lnk.
    for verdict, data in (("blocked", BLOCKED), ("harmless", windows_harmless)):
        extra = b"AB" + struct.pack("<H", 4996) + bytes(4996)
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        file = p(f"gzip_extra_field_{verdict}.gz")
        with open(file, "wb") as f:
            f.write(b"\x1f\x8b\x08\x0c" + bytes(4) + b"\x00\x03" + struct.pack("<H", len(extra)) + extra +
                    b"evil.lnk\0" + deflate.compress(data) + deflate.flush() +
                    struct.pack("<II", zlib.crc32(data), len(data)))
        assert gzip.decompress(open(file, "rb").read()) == data
        for lister in (["gzip", "-lN"], ["7z", "l"]):
            assert "evil.lnk" in subprocess.run(lister + [file], check=True, capture_output=True,
                                                text=True).stdout, lister
        m.case(f"stream_gzip_name_behind_extra_field_{verdict}", file, [(["evil.lnk"], verdict, "")])
    # A shortcut whose first item, a filler, makes its first 512 bytes a tar header (and the
    # next 1,024 the end of the tar): compressed, bsdtar and Python's tarfile read a tar in it,
    # gzip, xz and 7-Zip extract it as the one file evil.lnk. Judged as that file too.
    def tar_shaped(items):
        data = bytearray(shortcut([item(0x1F, bytes(1600 - 3))] + items))
        fields = {100: b"0000644\0", 108: b"0000000\0", 116: b"0000000\0", 124: b"00000000000\0",
                  136: b"00000000000\0", 148: b" " * 8, 156: b"0", 257: b"ustar\x0000"}
        for at, value in fields.items():
            data[at:at + len(value)] = value
        data[148:156] = b"%06o\0 " % sum(data[:512])
        return bytes(data)
    for verdict, tail in (("blocked", [CONTROL_PANEL, item(0, b"A" * 9 + b"E:\\x.cpl\0")]),
                          ("harmless", [CONTROL_PANEL, item(0x71, b"\x01" * 10)])):
        data = tar_shaped(tail)
        assert tarfile.open(fileobj=io.BytesIO(data)).getnames() == ["L"]
        for suffix, compress in ((".gz", gzip.compress), (".xz", lzma.compress)):
            file = p(f"tar_shaped_{verdict}.lnk{suffix}")
            with open(file, "wb") as f:
                f.write(compress(data))
            assert f"tar_shaped_{verdict}.lnk" in subprocess.run(["7z", "l", file], check=True, capture_output=True,
                                                                 text=True).stdout
            m.case(f"stream_tar_shaped_shortcut{suffix.replace('.', '_')}_{verdict}", file,
                   [([f"tar_shaped_{verdict}.lnk"], verdict, "")])
    # The old .lzma form has no signature. Named otherwise, 7-Zip still opens it by its header; named .lzma, it is read
    # with any header liblzma decodes (Python's lzma reads a dictionary of 5,000 bytes, which
    # 7-Zip and xz refuse: the same bytes named .dat are an ordinary file). A tar inside is read
    # as a tar (Python's tarfile and bsdtar), one inside a ZIP as its entry.
    alone = packers["lzma"]
    odd = bytearray(alone(BLOCKED))
    odd[1:5] = struct.pack("<I", 5000)
    odd_harmless = bytearray(alone(windows_harmless))
    odd_harmless[1:5] = struct.pack("<I", 5000)
    for name, data in (("evil.lnk.dat", alone(BLOCKED)), ("ok.lnk.dat", alone(windows_harmless)),
                       ("odd.lnk.lzma", odd), ("odd_ok.lnk.lzma", odd_harmless), ("odd.lnk.dat", odd),
                       ("standard.tar.lzma", alone(open(p("tar_tar.tar"), "rb").read())),
                       ("zipped_alone.zip", zip_bytes({"evil.lnk.lzma": alone(BLOCKED), "ok.lnk.lzma": alone(windows_harmless)})),
                       ("broken.lzma", bytes.fromhex("5d00000100ffffffffffffffff00") + os.urandom(300)),
                       ("lookalike.bin", bytes.fromhex("5d00001000ffffffffffffffff00") + bytes(range(256)) * 4)):
        with open(p(name), "wb") as f:
            f.write(data)
    # lc 8 (7-Zip's encoder writes it, liblzma decodes no such stream): 7-Zip's raw LZMA data of a
    # 7z without compressed headers, under an .lzma header of its properties.
    wide = os.path.join(work, "wide")
    tree(wide, {"evil.lnk": BLOCKED})
    run("7z", "a", "-bd", "-t7z", "-mhc=off", "-m0=LZMA:lc=8:lp=0:pb=2:d=64k", os.path.join(work, "wide.7z"),
        "evil.lnk", cwd=wide)
    with open(os.path.join(work, "wide.7z"), "rb") as f:
        seven = f.read()
    with open(p("wide_literals.lnk.dat"), "wb") as f:
        f.write(bytes([8 + 2 * 45]) + struct.pack("<IQ", 64 * KB, len(BLOCKED)) +
                seven[32:32 + struct.unpack("<Q", seven[12:20])[0]])
    assert subprocess.run(["7z", "e", "-so", p("wide_literals.lnk.dat")], check=True,
                          capture_output=True).stdout == BLOCKED
    for name in ("evil.lnk.dat", "ok.lnk.dat", "wide_literals.lnk.dat"):
        listing = subprocess.run(["7z", "l", p(name)], check=True, capture_output=True, text=True).stdout
        assert "Type = lzma" in listing and name[:-4] in listing, listing
    assert lzma.decompress(odd, format=lzma.FORMAT_ALONE) == BLOCKED
    for lister in (["7z", "l"], ["xz", "--format=lzma", "-dc"]):
        assert subprocess.run(lister + [p("odd.lnk.dat")], capture_output=True).returncode != 0, lister
    with tarfile.open(p("standard.tar.lzma")) as t:
        assert "Sub/Blocked.LNK" in t.getnames()
    assert "Sub/Blocked.LNK" in subprocess.run(["bsdtar", "-tf", p("standard.tar.lzma")], check=True,
                                               capture_output=True, text=True).stdout
    for name in ("broken.lzma", "lookalike.bin"):
        try:
            lzma.decompress(open(p(name), "rb").read(), format=lzma.FORMAT_ALONE)
            assert False, name
        except lzma.LZMAError:
            pass
    assert subprocess.run(["7z", "t", p("lookalike.bin")], capture_output=True).returncode != 0
    m.case("stream_lzma_named_otherwise_blocked", p("evil.lnk.dat"), [(["evil.lnk"], "blocked", "")])
    m.case("stream_lzma_named_otherwise_harmless", p("ok.lnk.dat"), [(["ok.lnk"], "harmless", "")])
    m.case("stream_lzma_odd_dictionary_blocked", p("odd.lnk.lzma"), [(["odd.lnk"], "blocked", "")])
    m.case("stream_lzma_odd_dictionary_harmless", p("odd_ok.lnk.lzma"), [(["odd_ok.lnk"], "harmless", "")])
    m.case("tar_lzma", p("standard.tar.lzma"), STANDARD_REPORTS)
    m.case("stream_lzma_inside_zip", p("zipped_alone.zip"), [
        (["evil.lnk.lzma", "evil.lnk"], "blocked", ""), (["ok.lnk.lzma", "ok.lnk"], "harmless", "")])
    m.case("stream_lzma_that_does_not_decode", p("broken.lzma"),
           [([], "unreadable", "LZMA stream that does not decode")])
    # lc 8: 7-Zip opens it, liblzma decodes no such stream.
    m.case("stream_lzma_properties_not_read", p("wide_literals.lnk.dat"),
           [([], "unreadable", "LZMA stream with properties liblzma does not decode (lc + lp over 4)")])
    m.plain("odd.lnk.dat", p("odd.lnk.dat"))
    m.plain("lookalike.bin", p("lookalike.bin"))

    # Windows drops the trailing dots and spaces of the names it writes: "evil.lnk." is a
    # shortcut once extracted there.
    write_zip(p("trailing_dots.zip"), {"evil.lnk.": BLOCKED, "evil2.lnk ": BLOCKED, "ok.lnk. .": HARMLESS,
                                       "notes.lnk.txt": BLOCKED})
    m.case("windows_trailing_dots", p("trailing_dots.zip"), [
        (["evil.lnk."], "blocked", ""), (["evil2.lnk "], "blocked", ""), (["ok.lnk. ."], "harmless", "")])
    # NTFS's own metadata are the root's $MFT and its kin: a user's $evil.lnk is a file.
    ntfs = os.path.join(work, "ntfs_dollar.img")
    with open(ntfs, "wb") as f:
        f.truncate(8 * MB)
    run("mkntfs", "-F", "-Q", "-q", ntfs)
    tree(os.path.join(work, "dollar"), {"evil.lnk": BLOCKED, "ok.lnk": HARMLESS})
    run("ntfscp", "-q", ntfs, os.path.join(work, "dollar", "evil.lnk"), "$evil.lnk")
    run("ntfscp", "-q", ntfs, os.path.join(work, "dollar", "ok.lnk"), "$ok.lnk")
    ntfs_mkdir(ntfs, "$Docs")
    run("ntfscp", "-q", ntfs, os.path.join(work, "dollar", "evil.lnk"), "$Docs/evil.lnk")
    run("ntfscp", "-q", ntfs, os.path.join(work, "dollar", "ok.lnk"), "$Docs/ok.lnk")
    shutil.copy(ntfs, p("ntfs_dollar.img"))
    m.case("ntfs_dollar_names", p("ntfs_dollar.img"), [
        (["$evil.lnk"], "blocked", ""), (["$ok.lnk"], "harmless", ""),
        (["$Docs/evil.lnk"], "blocked", ""), (["$Docs/ok.lnk"], "harmless", "")], ordered=False)

    # ISO 9660 without Joliet: Windows reads the primary tree's plain names (EVIL.LNK;1), not
    # Rock Ridge's (evil.txt); isoinfo lists both.
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        plain_names = os.path.join(work, "plain_names_" + verdict)
        tree(plain_names, {"evil.txt": data, "ok.lnk": HARMLESS})
        run("xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", os.path.join(work, "plain.iso"), plain_names)
        with open(os.path.join(work, "plain.iso"), "rb") as f:
            image = bytearray(f.read())
        assert image.count(b"EVIL.TXT;1") == 1
        i = image.index(b"EVIL.TXT;1")
        image[i:i + 10] = b"EVIL.LNK;1"
        file = p(f"iso_plain_names_{verdict}.iso")
        with open(file, "wb") as f:
            f.write(image)
        listings = [subprocess.run(["isoinfo", *option, "-l", "-i", file], check=True, capture_output=True,
                                   text=True).stdout for option in ([], ["-R"])]
        assert "EVIL.LNK;1" in listings[0] and "evil.txt" in listings[1]
        m.case(f"iso_plain_names_{verdict}", file, [(["ok.lnk"], "harmless", ""), (["EVIL.LNK"], verdict, "")],
               ordered=False)
        if verdict == "blocked":
            # A reserved byte set: libarchive's ISO 9660 reader declines the image (isoinfo
            # still lists it), and no other format's reader may take its system area.
            image[32768 + 7] = 1
            with open(p("iso_reserved_byte.iso"), "wb") as f:
                f.write(image)
            assert "EVIL.LNK;1" in subprocess.run(["isoinfo", "-l", "-i", p("iso_reserved_byte.iso")], check=True,
                                                  capture_output=True, text=True).stdout
            m.case("iso_declined_by_its_reader", p("iso_reserved_byte.iso"),
                   [([], "unreadable", "no reader took this ISO 9660 image, not examined")])

    # Where the ZIP lies: behind a script, with a comment longer than libarchive's 16 KiB
    # window or with 20 KiB or CR LF after its end record; end to end behind another
    # container; behind a 70 KB picture. Python's zipfile finds each by its end record, as unzip does.
    def zip_of(files, comment=b""):
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w") as z:
            for name, data in files.items():
                z.writestr(name, data)
            z.comment = comment
        return out.getvalue()

    first_tar = io.BytesIO()
    write_tar(first_tar, {"first.lnk": HARMLESS})
    plain_iso = os.path.join(work, "first_iso")
    tree(plain_iso, {"first.lnk": HARMLESS})
    run("xorriso", "-as", "mkisofs", "-quiet", "-J", "-R", "-o", os.path.join(work, "first.iso"), plain_iso)
    with open(os.path.join(work, "first.iso"), "rb") as f:
        first_iso = f.read()
    first_zip = zip_of({"first.lnk": HARMLESS})
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        inner = zip_of({"evil.lnk": data})
        shapes = {
            "script_long_comment": (b"#!/bin/sh\nexit 0\n" + zip_of({"evil.lnk": data}, b"c" * (20 * KB)), []),
            "script_20k_after_end": (b"#!/bin/sh\nexit 0\n" + inner + os.urandom(20 * KB), []),
            "script_crlf_after_end": (b"#!/bin/sh\nexit 0\n" + inner + b"\r\n", []),
            "zip_then_zip": (first_zip + inner, ["first.lnk"]),
            "tar_then_zip": (first_tar.getvalue() + inner, ["first.lnk"]),
            "iso_then_zip": (first_iso + inner, ["first.lnk"]),
            "picture_in_front": (b"\xFF\xD8\xFF\xE0" + os.urandom(70 * KB) + inner, []),
        }
        for shape, (content, firsts) in shapes.items():
            file = p(f"{shape}_{verdict}.bin")
            with open(file, "wb") as f:
                f.write(content)
            with zipfile.ZipFile(file) as z:
                assert "evil.lnk" in z.namelist() and z.read("evil.lnk") == data, shape
            m.case(f"zip_{shape}_{verdict}", file,
                   [([name], "harmless", "") for name in firsts] + [(["evil.lnk"], verdict, "")])

    # A program in front of a 7-Zip archive, at 1 KiB or 450 KiB: outside libarchive's
    # self-extractor windows, and 7-Zip opens each.
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        seven_src = os.path.join(work, "seven_" + verdict)
        tree(seven_src, {"evil.lnk": data})
        seven = os.path.join(work, f"behind_{verdict}.7z")
        run("7z", "a", "-bd", "-t7z", seven, "evil.lnk", cwd=seven_src)
        with open(seven, "rb") as f:
            archive = f.read()
        for at in (1 * KB, 450 * KB):
            file = p(f"program_then_7z_{at // KB}k_{verdict}.exe")
            with open(file, "wb") as f:
                f.write(b"MZ" + os.urandom(at - 2) + archive)
            assert "evil.lnk" in subprocess.run(["7z", "l", file], check=True, capture_output=True, text=True).stdout
            m.case(f"program_then_7z_{at // KB}k_{verdict}", file, [(["evil.lnk"], verdict, "")])

    # RAR archives (no RAR writer here: made by hand), read by bsdtar and 7-Zip, alone and behind
    # a program at 1 KiB, which 7-Zip opens and libarchive's self-extractor windows miss.
    for verdict, data in (("blocked", BLOCKED), ("harmless", windows_harmless)):
        for kind, make in (("rar5", rar5), ("rar4", rar4)):
            archive = make({"evil.lnk": data, "readme.txt": b"nothing to see\n"})
            for shape, content in (("", archive), ("program_then_", b"MZ" + os.urandom(KB - 2) + archive)):
                file = p(f"{shape}{kind}_{verdict}.{'exe' if shape else 'rar'}")
                with open(file, "wb") as f:
                    f.write(content)
                assert subprocess.run(["7z", "e", "-so", file, "evil.lnk"], check=True,
                                      capture_output=True).stdout == data
                if not shape:  # bsdtar finds no RAR behind a program of its own size
                    assert "evil.lnk" in subprocess.run(["bsdtar", "-tf", file], check=True, capture_output=True,
                                                        text=True).stdout
                m.case(f"{shape}{kind}_{verdict}", file, [(["evil.lnk"], verdict, "")])
        # A 7-Zip archive at 1 KiB, which 7-Zip opens, and a RAR at 64 KiB, in libarchive's window
        # (bsdtar lists the RAR alone): what libarchive finds there does not end the search.
        seven_src = os.path.join(work, "seven_before_rar_" + verdict)
        tree(seven_src, {"evil.lnk": data})
        seven = os.path.join(work, f"before_rar_{verdict}.7z")
        run("7z", "a", "-bd", "-t7z", seven, "evil.lnk", cwd=seven_src)
        with open(seven, "rb") as f:
            head = b"MZ" + os.urandom(KB - 2) + f.read()
        for kind, make in (("rar5", rar5), ("rar4", rar4)):
            file = p(f"program_then_7z_then_{kind}_{verdict}.exe")
            with open(file, "wb") as f:
                f.write(head + os.urandom(64 * KB - len(head)) + make({"readme.txt": b"nothing to see\n"}))
            listing = subprocess.run(["7z", "l", file], check=True, capture_output=True, text=True).stdout
            assert "Offset = 1024" in listing and "readme.txt" not in listing, listing
            assert subprocess.run(["7z", "e", "-so", file, "evil.lnk"], check=True,
                                  capture_output=True).stdout == data
            assert subprocess.run(["bsdtar", "-tf", file], check=True, capture_output=True,
                                  text=True).stdout == "readme.txt\n"
            m.case(f"program_then_7z_then_{kind}_{verdict}", file, [(["evil.lnk"], verdict, "")])

    # An OLE compound file with a stream named like a shortcut (7-Zip lists and extracts it);
    # formats that 7-Zip opens and no library here reads are said, never passed.
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        file = p(f"compound_{verdict}.doc")
        with open(file, "wb") as f:
            f.write(compound_file([("WordDocument", bytes(4096)), ("evil.lnk", data.ljust(4096, b"\0"))]))
        listing = subprocess.run(["7z", "l", file], check=True, capture_output=True, text=True).stdout
        assert "evil.lnk" in listing and "WordDocument" in listing, listing
        m.case(f"compound_file_{verdict}", file, [(["evil.lnk"], verdict, "")])
    # Windows imaging files, captured with wimlib (as DISM captures them) in each compression,
    # solid (an ESD) too; 7-Zip lists them and wimlib extracts each file as a witness. A file
    # with several images holds each under its number, as 7-Zip lists it; a nested ZIP is looked
    # inside; a split one is one part of several; a header with nothing behind it is no image.
    for verdict, data in (("blocked", BLOCKED), ("harmless", windows_harmless)):
        source = os.path.join(work, "wim_" + verdict)
        tree(source, {"readme.txt": b"nothing to see\n", "Sub/evil.lnk": data, "inner.zip": zip_bytes({"x.lnk": data})})
        for compression in ("none", "XPRESS", "LZX", "solid"):
            file = p(f"image_{compression}_{verdict}.wim")
            # Solid in chunks of 1 MiB: the 64 MiB of an ESD take about 150 MiB to read.
            options = ["--solid", "--solid-chunk-size=1M"] if compression == "solid" else ["--compress=" + compression]
            run("wimlib-imagex", "capture", source, file, "image", *options)
            assert "Sub/evil.lnk" in subprocess.run(["7z", "l", file], check=True, capture_output=True, text=True).stdout
            assert subprocess.run(["wimlib-imagex", "extract", file, "1", "/Sub/evil.lnk", "--to-stdout"], check=True,
                                  capture_output=True).stdout == data
            m.case(f"wim_{compression}_{verdict}", file,
                   [(["inner.zip", "x.lnk"], verdict, ""), (["Sub/evil.lnk"], verdict, "")], ordered=False)
        file = p(f"two_images_{verdict}.wim")
        shutil.copy(p(f"image_LZX_{verdict}.wim"), file)
        second = os.path.join(work, "wim_second_" + verdict)
        tree(second, {"second.lnk": data, "ok.lnk": HARMLESS})
        run("wimlib-imagex", "append", second, file, "second")
        listing = subprocess.run(["7z", "l", file], check=True, capture_output=True, text=True).stdout
        assert "1/Sub/evil.lnk" in listing and "2/second.lnk" in listing, listing
        m.case(f"wim_two_images_{verdict}", file, [
            (["1/inner.zip", "x.lnk"], verdict, ""), (["1/Sub/evil.lnk"], verdict, ""), (["2/ok.lnk"], "harmless", ""),
            (["2/second.lnk"], verdict, "")], ordered=False)
    # A file whose stored bytes were changed: wimlib's digest of it fails at its end (and
    # wimlib-imagex will not extract it), so it is unreadable, not judged from the bytes.
    with open(p("image_none_blocked.wim"), "rb") as f:
        image = bytearray(f.read())
    detail = subprocess.run(["wimlib-imagex", "dir", p("image_none_blocked.wim"), "1", "--detailed"], check=True,
                            capture_output=True, text=True).stdout
    at = int(detail.split('Full Path           = "/Sub/evil.lnk"')[1].split("Offset in WIM     = ")[1].split()[0])
    assert image[at:at + len(BLOCKED)] == BLOCKED
    image[at + len(BLOCKED) - 1] ^= 1
    with open(p("changed_file.wim"), "wb") as f:
        f.write(image)
    assert subprocess.run(["wimlib-imagex", "extract", p("changed_file.wim"), "1", "/Sub/evil.lnk", "--to-stdout"],
                          capture_output=True).returncode != 0
    m.case("wim_changed_file", p("changed_file.wim"),
           [(["inner.zip", "x.lnk"], "blocked", ""), (["Sub/evil.lnk"], "unreadable", "SHA-1")], ordered=False)
    # The same in a solid resource, whose files are extracted together: the chunk stored as it
    # is (random bytes beside the shortcut do not compress), one byte of the shortcut changed.
    # wimlib fails the whole extraction, so each file is read alone: only the changed one is
    # unreadable.
    solid_source = os.path.join(work, "wim_solid_changed")
    tree(solid_source, {"readme.bin": random.Random(5).randbytes(64 * KB), "Sub/evil.lnk": BLOCKED,
                        "inner.zip": zip_bytes({"x.lnk": BLOCKED})})
    run("wimlib-imagex", "capture", solid_source, os.path.join(work, "solid.wim"), "image", "--solid",
        "--solid-chunk-size=1M")
    with open(os.path.join(work, "solid.wim"), "rb") as f:
        image = bytearray(f.read())
    at = image.find(BLOCKED)
    assert at > 0 and image.count(BLOCKED) == 1
    image[at + len(BLOCKED) - 1] ^= 1
    with open(p("solid_changed_file.wim"), "wb") as f:
        f.write(image)
    for path, status in (("/Sub/evil.lnk", 1), ("/inner.zip", 0)):
        assert (subprocess.run(["wimlib-imagex", "extract", p("solid_changed_file.wim"), "1", path, "--to-stdout"],
                               capture_output=True).returncode != 0) == bool(status), path
    m.case("wim_solid_changed_file", p("solid_changed_file.wim"),
           [(["inner.zip", "x.lnk"], "blocked", ""), (["Sub/evil.lnk"], "unreadable", "SHA-1")], ordered=False)
    # A symbolic link named .lnk is captured as a reparse point (7-Zip lists it as a file of its
    # reparse data): a link to elsewhere once applied, said and not judged. A WIM inside a ZIP is
    # looked inside as any other container.
    links = os.path.join(work, "wim_links")
    tree(links, {"evil.lnk": BLOCKED})
    os.symlink("evil.lnk", os.path.join(links, "link.lnk"))
    run("wimlib-imagex", "capture", links, p("reparse_point.wim"), "links")
    assert "link.lnk" in subprocess.run(["7z", "l", p("reparse_point.wim")], check=True, capture_output=True,
                                        text=True).stdout
    m.case("wim_reparse_point", p("reparse_point.wim"),
           [(["evil.lnk"], "blocked", ""), (["link.lnk"], "unreadable", "reparse point (a link to elsewhere), not judged")],
           ordered=False)
    # Files below a reparse point: wimlib drops them as it reads the tree (with a warning), 7-Zip
    # lists and extracts them. Made from a captured image (uncompressed metadata) whose folder J
    # is given the reparse data of the symbolic link K beside it, and the metadata's digest
    # mended. Its twin is the image as captured: a link to a folder, as Windows images hold
    # junctions, costs nothing.
    for verdict, data in (("blocked", BLOCKED), ("harmless", windows_harmless)):
        below = os.path.join(work, "wim_below_reparse_" + verdict)
        tree(below, {"J/evil.lnk": data, "readme.txt": b"nothing to see\n"})
        os.symlink("/elsewhere", os.path.join(below, "K"))
        captured = os.path.join(work, f"below_reparse_{verdict}.wim")
        run("wimlib-imagex", "capture", below, captured, "image", "--solid", "--compress=none")
        with open(captured, "rb") as f:
            image = bytearray(f.read())

        def dentry(name):
            encoded = name.encode("utf-16-le") + b"\0\0"
            at = image.find(struct.pack("<H", len(encoded) - 2) + encoded)
            assert at > 0 and image.count(struct.pack("<H", len(encoded) - 2) + encoded) == 1, name
            return at - 100  # the name's length lies 100 bytes into its directory entry
        j_entry, k_entry = dentry("J"), dentry("K")
        assert struct.unpack_from("<I", image, j_entry + 8)[0] == 0x10
        assert struct.unpack_from("<I", image, k_entry + 8)[0] & 0x400
        size_flags, table, _ = struct.unpack_from("<QQQ", image, 48)
        metadata = [at for at in range(table, table + (size_flags & (1 << 56) - 1), 50)
                    if image[at + 7] & 0x02]
        assert len(metadata) == 1
        size, offset = struct.unpack_from("<QQ", image, metadata[0])
        size &= (1 << 56) - 1
        assert image[metadata[0] + 30:metadata[0] + 50] == hashlib.sha1(image[offset:offset + size]).digest()
        if verdict == "blocked":
            struct.pack_into("<I", image, j_entry + 8, 0x410)
            image[j_entry + 64:j_entry + 96] = image[k_entry + 64:k_entry + 96]  # its data's digest, the reparse tag
            image[metadata[0] + 30:metadata[0] + 50] = hashlib.sha1(image[offset:offset + size]).digest()
        file = p(f"below_reparse_{verdict}.wim")
        with open(file, "wb") as f:
            f.write(image)
        assert subprocess.run(["7z", "e", "-so", file, "J/evil.lnk"], check=True, capture_output=True).stdout == data
        listing = subprocess.run(["wimlib-imagex", "dir", file, "1"], check=True, capture_output=True, text=True)
        assert ("/J/evil.lnk" in listing.stdout) == (verdict == "harmless"), listing
        m.case(f"wim_below_reparse_point_{verdict}", file,
               [([], "unreadable", "part of the image's directory tree wimlib leaves out, not examined: Ignoring "
                 "children of non-directory file \"/J\"")] if verdict == "blocked" else
               [(["J/evil.lnk"], "harmless", "")])
    # A file named "a\\evil.lnk" (a Linux name, captured as it is; wimlib-imagex and 7-Zip
    # extract it with its own bytes) beside a/evil.lnk of the same size: asked for by its path,
    # wimlib takes the backslash for a separator and hands out a/evil.lnk's bytes. The twin is
    # a/evil.lnk alone, as Windows writes it.
    same_size = shortcut([CONTROL_PANEL, item(0x71, b"\x01" * (10 + len(BLOCKED) - len(HARMLESS)))])
    assert len(same_size) == len(BLOCKED)
    for verdict, files in (("blocked", {"a/evil.lnk": same_size, "a\\evil.lnk": BLOCKED}),
                           ("harmless", {"a/evil.lnk": windows_harmless})):
        source = os.path.join(work, "wim_backslash_" + verdict)
        tree(source, files)
        file = p(f"backslash_{verdict}.wim")
        run("wimlib-imagex", "capture", source, file, "image")
        applied = os.path.join(work, "wim_backslash_applied_" + verdict)
        run("wimlib-imagex", "apply", file, "1", applied)
        for name, data in files.items():
            with open(os.path.join(applied, name), "rb") as f:
                assert f.read() == data, name
        m.case(f"wim_backslash_in_a_name_{verdict}", file,
               [(["a/evil.lnk"], "harmless", "")] + ([(["a\\evil.lnk"], "unreadable", "a backslash in its name")]
                                                      if verdict == "blocked" else []), ordered=False)
    with open(p("image_LZX_blocked.wim"), "rb") as f:
        write_zip(p("zipped_wim.zip"), {"install.wim": f.read()})
    m.case("wim_inside_zip", p("zipped_wim.zip"), [(["install.wim", "inner.zip", "x.lnk"], "blocked", ""),
                                                  (["install.wim", "Sub/evil.lnk"], "blocked", "")], ordered=False)
    big = os.path.join(work, "wim_big")
    tree(big, {"filler.bin": os.urandom(3 * MB), "evil.lnk": BLOCKED})
    run("wimlib-imagex", "capture", big, os.path.join(work, "big.wim"), "big", "--compress=none")
    run("wimlib-imagex", "split", os.path.join(work, "big.wim"), p("split.swm"), "1")
    assert os.path.exists(p("split2.swm"))
    m.case("wim_split_part", p("split.swm"), [([], "unreadable", "part of a multi-volume archive (WIM), not examined")])
    with open(p("image.wim"), "wb") as f:
        f.write(b"MSWIM\0\0\0" + struct.pack("<II", 208, 0x10D00) + bytes(196))
    m.case("wim_header_alone", p("image.wim"), [([], "unreadable", "WIM file wimlib could not open")])
    # ARJ, made by arj and listed by it and by 7-Zip: no library here reads it.
    arj_source = os.path.join(work, "arj")
    tree(arj_source, {"evil.lnk": BLOCKED, "ok.lnk": HARMLESS})
    run("arj", "a", p("archive.arj"), "evil.lnk", "ok.lnk", cwd=arj_source)
    for lister in (["arj", "l"], ["7z", "l"]):
        assert "evil.lnk" in subprocess.run(lister + [p("archive.arj")], check=True, capture_output=True,
                                            text=True).stdout, lister
    m.case("arj_not_read", p("archive.arj"), [([], "unreadable", "container of a kind not read (ARJ)")])

    write_mail_cases(m, p)
    write_zip_search_cases(m, p, windows_harmless)
    write_zip_layout_cases(m, p, windows_harmless)
    # Local header against central directory: a Unicode Path extra field (0x7075) naming
    # evil.lnk in the directory only, or readme.txt in the local header only; a directory name
    # evil.lnk NUL .txt against a local evil.txt. 7-Zip and unzip list each as evil.lnk.
    def one_entry_zip(local_name, local_extra, central_name, central_extra, data):
        crc = zlib.crc32(data)
        head = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 0, 0, 0x21, crc, len(data), len(data), len(local_name),
                           len(local_extra)) + local_name + local_extra + data
        cd = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, 0, 0, 0x21, crc, len(data), len(data),
                         len(central_name), len(central_extra), 0, 0, 0, 0o100644 << 16, 0) + central_name + central_extra
        return head + cd + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(cd), len(head), 0)

    def unicode_path(name, of):
        body = b"\x01" + struct.pack("<I", zlib.crc32(of)) + name
        return struct.pack("<HH", 0x7075, len(body)) + body

    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        shapes = {
            "unicode_path_in_directory": (b"readme.txt", b"", b"readme.txt", unicode_path(b"evil.lnk", b"readme.txt")),
            "unicode_path_in_local_header": (b"evil.lnk", unicode_path(b"readme.txt", b"evil.lnk"), b"evil.lnk", b""),
            "nul_in_directory_name": (b"evil.txt", b"", b"evil.lnk\0.txt", b""),
        }
        for shape, fields in shapes.items():
            file = p(f"{shape}_{verdict}.zip")
            with open(file, "wb") as f:
                f.write(one_entry_zip(*fields, data))
            for lister in (["7z", "l"], ["unzip", "-l"]):
                assert "evil.lnk" in subprocess.run(lister + [file], capture_output=True, text=True).stdout, shape
            m.case(f"zip_{shape}_{verdict}", file, [(["evil.lnk"], verdict, "")])

    # Files of a file system image are stored, not compressed: a nested ZIP of 2 MiB in a FAT
    # image is no bomb. And a container too deep to open inside an image is said.
    big = os.path.join(work, "big_in_fat")
    tree(big, {"big.zip": b""})
    write_zip(os.path.join(big, "big.zip"), {"filler.bin": os.urandom(2 * MB), "evil.lnk": BLOCKED},
              zipfile.ZIP_STORED)
    big_img = os.path.join(work, "big_fat.img")
    run("mkfs.fat", "-C", big_img, "4096")
    run("mcopy", "-i", big_img, os.path.join(big, "big.zip"), "::/big.zip")
    shutil.copy(big_img, p("fat_big_nested.img"))
    m.case("fat_big_nested_zip_no_ratio", p("fat_big_nested.img"), [(["big.zip", "evil.lnk"], "blocked", "")])
    m.case("fat_nested_too_deep", p("fat_volume.img"), [
        (["ok.lnk"], "harmless", ""), (["Sub/evil.lnk"], "blocked", ""),
        (["inner.zip"], "unreadable", "limit reached: containers nested deeper than 1 (--max-depth)")],
        (1,), ordered=False)

    # A hybrid ISO 9660 image with a GPT, as distributions ship them: its ISO tree (7-Zip and
    # isoinfo list it) and its appended EFI partition are read; the partitions that only
    # describe the ISO volume or its padding are no file systems left unexamined.
    for verdict, data in (("blocked", BLOCKED), ("harmless", HARMLESS)):
        hybrid = os.path.join(work, "hybrid_" + verdict)
        tree(hybrid, {"evil.lnk": data, "readme.txt": b"nothing to see\n"})
        efi = os.path.join(work, f"efi_{verdict}.img")
        run("mkfs.fat", "-C", efi, "1440")
        with open(os.path.join(work, "boot.lnk"), "wb") as f:
            f.write(data)
        run("mcopy", "-i", efi, os.path.join(work, "boot.lnk"), "::/boot.lnk")
        file = p(f"hybrid_gpt_{verdict}.iso")
        run("xorriso", "-as", "mkisofs", "-quiet", "-R", "-J", "-append_partition", "2", "0xef", efi,
            "-appended_part_as_gpt", "-o", file, hybrid)
        with open(file, "rb") as f:
            head = f.read(65536)
        assert head[512:520] == b"EFI PART" and head[32769:32774] == b"CD001"
        assert "evil.lnk" in subprocess.run(["7z", "l", file], check=True, capture_output=True, text=True).stdout
        m.case(f"hybrid_gpt_iso_{verdict}", file,
               [(["evil.lnk"], verdict, ""), (["partition 5/boot.lnk"], verdict, "")])

    # A pax global header naming evil.lnk ahead of readme.txt: Python's tarfile extracts the
    # member as evil.lnk (bsdtar as readme.txt); judged under both names, compressed or not.
    # A global header halfway (two tars end to end, as tar -A joins them) names only the
    # members behind it.
    def pax_tar(data, names, global_path=None):
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w", format=tarfile.PAX_FORMAT,
                          pax_headers={"path": global_path} if global_path else None) as t:
            for name in names:
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
            end = t.offset  # the end-of-archive blocks left out
        return out.getvalue()[:end]

    compressions = {"": lambda d: d, ".gz": gzip.compress, ".bz2": bz2.compress, ".xz": lzma.compress,
                    ".zst": packers["zst"]}
    for verdict, data in (("blocked", BLOCKED), ("harmless", windows_harmless)):
        shapes = {
            "": (pax_tar(data, ["readme.txt"], "evil.lnk"), ["evil.lnk"]),
            "_halfway": (pax_tar(HARMLESS, ["first.lnk"]) + pax_tar(data, ["readme.txt", "notes.txt"], "evil.lnk"),
                         ["first.lnk", "evil.lnk", "evil.lnk"]),
        }
        for shape, (tar, names) in shapes.items():
            tar += bytes(-len(tar) % 10240 or 10240)
            for suffix, pack in compressions.items():
                file = p(f"pax_global{shape}_{verdict}.tar{suffix}")
                with open(file, "wb") as f:
                    f.write(pack(tar))
                # Python here reads no zstd: its tar is the same bytes.
                with tarfile.open(file) if suffix != ".zst" else tarfile.open(fileobj=io.BytesIO(tar)) as t:
                    assert t.getnames() == names, (file, t.getnames())
                m.case(f"tar{suffix.replace('.', '_')}_pax_global{shape}_path_{verdict}", file,
                       [([name], "harmless" if name == "first.lnk" else verdict, "") for name in names])

    shutil.rmtree(work)
    m.write()


if __name__ == "__main__":
    main()
