#!/usr/bin/env python3
"""Writes a mixed corpus of shortcut files for the scan benchmark.

usage: gen_corpus.py DIR [COUNT] [SEED]

Mix (by count): typical shell-made shortcuts to files and folders (header, a few shell items,
link info, strings and extra data blocks, some padded with large extra data up to 64 KB),
harmless Control Panel shortcuts, blocked Control Panel shortcuts, and malformed files
(truncated, random, items running past the end). Files go into subfolders of 1,000.
Deterministic for a given COUNT and SEED. Prints a one-line summary of the mix.
"""
import os
import random
import struct
import sys

SHELL_LINK_ID = bytes.fromhex("0114020000000000c000000000000046")
MY_COMPUTER_ID = bytes.fromhex("e04fd020ea3a6910a2d808002b30309d")
CONTROL_PANEL_ID = bytes.fromhex("2020ec21ea3a6910a2dd08002b30309d")
MAX_FILE = 65536

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 1, 2, 4, 8, 16
HAS_ARGUMENTS, HAS_ICON_LOCATION, IS_UNICODE = 32, 64, 128


def header(flags, rng):
    h = bytearray(76)
    struct.pack_into("<I16sII", h, 0, 0x4C, SHELL_LINK_ID, flags, 0x20)
    for off in (28, 36, 44):  # creation, access, write times
        struct.pack_into("<Q", h, off, 0x01D0000000000000 + rng.getrandbits(48))
    struct.pack_into("<IiI", h, 52, rng.randrange(1 << 24), 0, 1)
    return bytes(h)


def item(kind, body):
    return struct.pack("<HB", len(body) + 3, kind) + body


def id_list(items):
    data = b"".join(items) + b"\0\0"
    return struct.pack("<H", len(data)) + data


def root_item():
    return item(0x1F, b"\x50" + MY_COMPUTER_ID)


def drive_item(letter="C"):
    return item(0x2F, (letter + ":\\").encode() + b"\0" * 19)


def file_entry(name, is_dir, rng):
    short = name.upper()[:8].encode("ascii", "replace") + b"\0"
    if len(short) % 2:
        short += b"\0"
    long_name = name.encode("utf-16-le") + b"\0\0"
    ext = struct.pack("<HHI", 0, 0, 0xBEEF0004) + struct.pack("<II", 0x4A5F0000, 0x4A5F0000)
    ext += struct.pack("<HQ", 0x2E, rng.getrandbits(48)) + b"\0" * 6 + long_name + struct.pack("<H", 0)
    ext = struct.pack("<H", len(ext) + 2) + ext[2:]
    body = b"\0" + struct.pack("<IHHH", rng.randrange(1 << 20), 0x4A5F, 0x1234, 0x10 if is_dir else 0x20)
    return item(0x31 if is_dir else 0x32, body + short + ext + struct.pack("<H", 0))


def link_info(path):
    volume = struct.pack("<IIII", 0x11, 3, 0x1234ABCD, 0x10) + b"\0"
    base = path.encode("latin-1") + b"\0"
    hdr = 0x1C
    off_volume = hdr
    off_base = off_volume + len(volume)
    off_suffix = off_base + len(base)
    size = off_suffix + 1
    return struct.pack("<IIIIIII", size, hdr, 1, off_volume, off_base, 0, off_suffix) + volume + base + b"\0"


def string_data(text):
    return struct.pack("<H", len(text)) + text.encode("utf-16-le")


def extra_blocks(rng, pad_to=0):
    blocks = bytearray()
    # Tracker data block: machine name and droid identifiers.
    tracker = struct.pack("<IIII", 0x60, 0xA0000003, 0x58, 0) + b"desktop-%04d".ljust(16, b"\0") % rng.randrange(10000)
    tracker += bytes(rng.getrandbits(8) for _ in range(64))
    blocks += tracker
    # Special folder data block.
    blocks += struct.pack("<IIII", 0x10, 0xA0000005, 0x25, 0x100)
    if pad_to:
        # A property store large enough to bring the file to the wanted size.
        room = max(0, pad_to - pad_to // 64)
        blocks += struct.pack("<II", room + 8, 0xA0000009) + bytes(rng.getrandbits(8) for _ in range(min(room, 256))) + b"\x11" * max(0, room - 256)
    return bytes(blocks) + b"\0\0\0\0"


def typical(rng):
    folders = ["Program Files", "Users", "Tools", "Games", "Windows"]
    parts = [rng.choice(folders)] + ["dir%02d" % rng.randrange(100) for _ in range(rng.randrange(0, 3))]
    target = "app%03d.exe" % rng.randrange(1000)
    items = [root_item(), drive_item()] + [file_entry(p, True, rng) for p in parts] + [file_entry(target, False, rng)]
    flags = HAS_ID_LIST | HAS_LINK_INFO | HAS_RELATIVE_PATH | HAS_WORKING_DIR | IS_UNICODE
    path = "C:\\" + "\\".join(parts + [target])
    pad = rng.randrange(2048, MAX_FILE - 2048) if rng.random() < 0.08 else 0
    data = (header(flags, rng) + id_list(items) + link_info(path) + string_data("..\\" + target)
            + string_data("C:\\" + "\\".join(parts)) + extra_blocks(rng, pad))
    return data[:MAX_FILE]


def control_panel(rng, judged, extra=None):
    cp = item(0x2E, b"\x80" + CONTROL_PANEL_ID)
    items = [root_item(), cp, judged] + ([extra] if extra else [])
    return (header(HAS_ID_LIST | IS_UNICODE, rng) + id_list(items) + extra_blocks(rng))[:MAX_FILE]


def path_item(path, wide, rng):
    if wide:
        body = b"\0" * 9 + b"\0" + bytes(rng.getrandbits(8) for _ in range(11)) + path.encode("utf-16-le") + b"\0\0"
    else:
        body = b"\0" * 9 + path.encode("latin-1") + b"\0"
    return item(0x00, body)


def applet_item(rng):
    return item(0x71, b"\0" * 9 + "Display Settings".encode("utf-16-le") + b"\0\0" + bytes(8))


def harmless_cp(rng):
    if rng.random() < 0.5:
        return control_panel(rng, applet_item(rng))
    return control_panel(rng, path_item("C:\\Windows\\System32\\desk.cpl", rng.random() < 0.5, rng))


def blocked_cp(rng):
    roll = rng.random()
    if roll < 0.6:
        return control_panel(rng, path_item("C:\\Users\\Public\\x%04d.cpl" % rng.randrange(10000), rng.random() < 0.5, rng))
    if roll < 0.8:
        return control_panel(rng, applet_item(rng), item(0x01, b"\0" * 5))
    return control_panel(rng, item(0x1F, b"\x50" + MY_COMPUTER_ID))


def malformed(rng):
    roll = rng.random()
    base = typical(rng) if rng.random() < 0.5 else blocked_cp(rng)
    if roll < 0.3:
        return base[: rng.randrange(0, 90)]
    if roll < 0.5:
        return bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 4096)))
    data = bytearray(base)
    if roll < 0.75:
        # An item whose size runs past the end of the file.
        struct.pack_into("<H", data, 78 + 2, 0xFFF0)
        return bytes(data[: rng.randrange(100, len(data) + 1)])
    # The list's terminator overwritten: the walk runs into what follows.
    for _ in range(8):
        pos = rng.randrange(78, len(data))
        data[pos] = rng.getrandbits(8)
    return bytes(data)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    kinds = [("typical", typical, 55), ("controlpanel", harmless_cp, 15), ("blocked", blocked_cp, 15), ("malformed", malformed, 15)]
    tally = {name: 0 for name, _, _ in kinds}
    total = 0
    largest = 0
    for n in range(count):
        roll = rng.randrange(100)
        for name, make, weight in kinds:
            if roll < weight:
                break
            roll -= weight
        data = make(rng)
        tally[name] += 1
        folder = os.path.join(out, "d%03d" % (n // 1000))
        if n % 1000 == 0:
            os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%s-%06d.lnk" % (name, n)), "wb") as f:
            f.write(data)
        total += len(data)
        largest = max(largest, len(data))
    mix = ", ".join("%s %d" % (k, v) for k, v in tally.items())
    print("corpus: %d files, %d bytes, largest %d; %s" % (count, total, largest, mix))


if __name__ == "__main__":
    main()
