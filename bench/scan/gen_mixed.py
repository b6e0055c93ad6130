#!/usr/bin/env python3
"""Adds ordinary files to a shortcut corpus (gen_corpus.py): the usual folder, where most
files are no shortcut.

usage: gen_mixed.py DIR COUNT [SEED]

COUNT files beside the shortcuts, spread over DIR's subfolders: pictures (JPEG, PNG), texts,
PDF documents and office files' look (their own first bytes, then random or text bytes), of
sizes drawn log-normally around a median of 36 KB (1 KB to 4 MB). None is a container, so
lnkscan reads each to its first block and no further. Deterministic for COUNT and SEED.
"""
import math
import os
import random
import sys

KINDS = [
    ("jpg", b"\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", "random"),
    ("png", b"\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR", "random"),
    ("txt", b"", "text"),
    ("pdf", b"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", "text"),
    ("csv", b"id,name,value\n", "text"),
]


def main():
    out, count = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 2)
    folders = sorted(d for d in os.listdir(out) if os.path.isdir(os.path.join(out, d)))
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(2000)]
    sizes = []
    for i in range(count):
        ext, head, body = KINDS[i % len(KINDS)]
        size = int(min(4 << 20, max(1024, math.exp(rng.gauss(math.log(36 * 1024), 1.0)))))
        sizes.append(size)
        if body == "random":
            data = head + rng.randbytes(size - len(head))
        else:
            text = bytearray(head)
            while len(text) < size:
                text += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
            data = bytes(text[:size])
        folder = folders[i % len(folders)] if folders else "."
        with open(os.path.join(out, folder, "file%05d.%s" % (i, ext)), "wb") as f:
            f.write(data)
    sizes.sort()
    print("ordinary files: %d, %d bytes, median %d, largest %d" % (count, sum(sizes), sizes[len(sizes) // 2],
                                                                   sizes[-1]))


if __name__ == "__main__":
    main()
