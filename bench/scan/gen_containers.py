#!/usr/bin/env python3
"""Inputs of the container cost figures (bench/README.md, "lnkscan containers"), in OUT:

  zips/            3,000 ZIP files (stored, Python's zipfile) of one blocked shortcut each, 229 bytes a file
  links/           3,000 plain shortcut files of the same shortcut, padded with zeros to the same 229 bytes
  empty_zips.tgz   100,000 empty ZIP files (an end record alone, 22 bytes) in a gzip tar, 1,000 a folder
  texts.tgz        100,000 text files of 22 bytes in a gzip tar, laid out alike

usage: gen_containers.py OUT
"""
import io
import os
import sys
import tarfile
import zipfile

# A shortcut whose list leads through the Control Panel to E:\x.cpl: blocked.
SHORTCUT = bytes.fromhex(
    "4c0000000114020000000000c000000000000046010000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000014002e002020ec21ea3a"
    "6910a2dd08002b30309d150000414141414141414141453a5c782e63706c000000")
COUNT = 3000
NESTED = 100000


def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()


def tgz(path, suffix, data):
    with tarfile.open(path, "w:gz") as t:
        for i in range(NESTED):
            info = tarfile.TarInfo("d%d/f%d%s" % (i // 1000, i, suffix))
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "zips"), exist_ok=True)
    os.makedirs(os.path.join(out, "links"), exist_ok=True)
    one = zipped([("a.lnk", SHORTCUT)])
    for i in range(COUNT):
        with open(os.path.join(out, "zips", "%04d.zip" % i), "wb") as f:
            f.write(one)
        with open(os.path.join(out, "links", "%04d.lnk" % i), "wb") as f:
            f.write(SHORTCUT + bytes(len(one) - len(SHORTCUT)))
    empty = zipped([])
    tgz(os.path.join(out, "empty_zips.tgz"), ".zip", empty)
    tgz(os.path.join(out, "texts.tgz"), ".txt", b"x" * len(empty))


if __name__ == "__main__":
    main()
