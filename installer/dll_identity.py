#!/usr/bin/env python3
"""Prints "VERSION|COMPANY" as a DLL's own version resource states them: the file version
from its fixed file information (A.B.C.D) and its "CompanyName" string.

    python3 installer/dll_identity.py Drovik.dll
"""
import struct
import sys

data = open(sys.argv[1], "rb").read()
name = "VS_VERSION_INFO\0".encode("utf-16-le")
fixed = data.find(name)
if fixed < 0:
    raise SystemExit("dll_identity: no version resource in " + sys.argv[1])
fixed += len(name)
fixed += (-fixed) % 4   # the fixed file information is aligned to 32 bits
if struct.unpack_from("<I", data, fixed)[0] != 0xFEEF04BD:
    raise SystemExit("dll_identity: damaged version resource in " + sys.argv[1])
ms, ls = struct.unpack_from("<II", data, fixed + 8)
key = "CompanyName\0".encode("utf-16-le")
at = data.find(key)
if at < 0:
    raise SystemExit("dll_identity: no CompanyName in " + sys.argv[1])
at += len(key)
at += (-at) % 4   # the value is aligned to 32 bits
end = at
while data[end:end + 2] != b"\0\0":
    end += 2
print(f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}|{data[at:end].decode('utf-16-le')}")
