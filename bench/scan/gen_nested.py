#!/usr/bin/env python3
"""Writes the containers of the nesting benchmark, each beside its one-level twin.

usage: gen_nested.py DIR

- tars20.zip: twenty gzip'd tars, each decompressing to 2 GiB (zeros with 4 KiB of random
  every MiB, so that no compression ratio limit is met), stored in one ZIP; tar1.zip: one.
- nest8.zip: one such tar inside six ZIPs inside the outer one (8 levels); nest1.zip: the
  tar in the outer ZIP alone.
- huge_in_zip.zip: a 7-Zip of 150 KB holding a shortcut entry of 1 GiB (solid, then another
  shortcut) inside a ZIP; huge_link.7z: that 7-Zip alone.
Every container holds a blocked shortcut after its large part.
"""
import io
import os
import random
import struct
import subprocess
import sys
import tarfile
import zipfile
import zlib

MB, GB = 1 << 20, 1 << 30
HEADER = bytes([0x4C, 0, 0, 0, 1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46]) + b"\x01" + bytes(57)


def item(kind, body):
    return struct.pack("<H", 3 + len(body)) + bytes([kind]) + body


BLOCKED = (HEADER + item(0x2E, b"\x00" + bytes.fromhex("2020EC21EA3A6910A2DD08002B30309D")) +
           item(0, b"A" * 9 + b"E:\\evil.cpl\x00") + b"\x00\x00")


def gz_tar(size):
    """A gzip'd tar of one member of `size` bytes of mostly zeros, then a blocked shortcut."""
    rng = random.Random(5)
    z = zlib.compressobj(6, zlib.DEFLATED, 31)
    info = tarfile.TarInfo("data.bin")
    info.size = size
    out = [z.compress(info.tobuf(format=tarfile.GNU_FORMAT))]
    block = bytearray(MB)
    for _ in range(size // MB):
        block[:4096] = rng.randbytes(4096)
        out.append(z.compress(bytes(block)))
    info = tarfile.TarInfo("zz.lnk")
    info.size = len(BLOCKED)
    out.append(z.compress(info.tobuf(format=tarfile.GNU_FORMAT) + BLOCKED + b"\0" * (1024 + (-len(BLOCKED)) % 512)))
    out.append(z.flush())
    return b"".join(out)


def zip_of(files, method=zipfile.ZIP_STORED):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method) as z:
        for name, data in files.items():
            z.writestr(name, data)
    return buf.getvalue()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    tar = gz_tar(2 * GB)
    files = {
        "tar1.zip": zip_of({"t00.tar.gz": tar, "zz.lnk": BLOCKED}),
        "tars20.zip": zip_of(dict({f"t{i:02}.tar.gz": tar for i in range(20)}, **{"zz.lnk": BLOCKED})),
        "nest1.zip": zip_of({"t.tar.gz": tar, "zz.lnk": BLOCKED}),
    }
    inner = zip_of({"t.tar.gz": tar, "zz.lnk": BLOCKED})
    for level in range(6):
        inner = zip_of({f"level{level}.zip": inner, "zz.lnk": BLOCKED})
    files["nest8.zip"] = zip_of({"level6.zip": inner, "zz.lnk": BLOCKED})
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    for name, size in (("huge", GB),):
        folder = os.path.join(out, name)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "a.lnk"), "wb") as f:
            f.write(BLOCKED)
            f.truncate(size)
        with open(os.path.join(folder, "zz.lnk"), "wb") as f:
            f.write(BLOCKED)
        subprocess.run(["7z", "a", "-bd", "-t7z", os.path.join(out, name + "_link.7z"), "a.lnk", "zz.lnk"],
                       cwd=folder, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "huge_link.7z"), "rb") as f:
        seven = f.read()
    with open(os.path.join(out, "huge_in_zip.zip"), "wb") as f:
        f.write(zip_of({"mail/huge_link.7z": seven, "zz.lnk": BLOCKED}))
    for name in sorted(os.listdir(out)):
        path = os.path.join(out, name)
        if os.path.isfile(path):
            print("%-16s %12d bytes" % (name, os.path.getsize(path)))


if __name__ == "__main__":
    main()
