#!/usr/bin/env python3
"""Gives a DLL and its PDB a signature that depends on the DLL's bytes alone.

    python3 cmake/pin-pdb-guid.py Drovik.dll Drovik.pdb

lld derives the signature (the GUID that ties the DLL's CodeView record to its PDB) from
the PDB's content, and the PDB records the build's command lines and folders: two builds of
the same sources in two folders would give DLLs that differ in these 16 bytes only. This
replaces the GUID, in the DLL's debug directory and in the PDB's information stream, with
the first 16 bytes of the SHA-256 of the DLL with that field cleared. The age stays.
"""
import hashlib
import struct
import sys


def codeview_guid_offset(dll):
    """File offset of the GUID in the DLL's RSDS record."""
    pe = struct.unpack_from("<I", dll, 0x3C)[0]
    if dll[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("pin-pdb-guid: not a PE file")
    sections = struct.unpack_from("<H", dll, pe + 6)[0]
    optional_size = struct.unpack_from("<H", dll, pe + 20)[0]
    optional = pe + 24
    # The data directories follow the optional header's fixed part: 96 bytes in a PE32 image
    # (32-bit), 112 in a PE32+ image (64-bit).
    magic = struct.unpack_from("<H", dll, optional)[0]
    directories = {0x10B: 96, 0x20B: 112}.get(magic)
    if directories is None:
        raise SystemExit("pin-pdb-guid: neither a PE32 nor a PE32+ image")
    debug_rva, debug_size = struct.unpack_from("<II", dll, optional + directories + 6 * 8)
    table = optional + optional_size

    def file_offset(rva):
        for i in range(sections):
            s = table + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", dll, s + 8)
            if va <= rva < va + max(vsize, rawsize):
                return raw + rva - va
        raise SystemExit("pin-pdb-guid: RVA outside every section")

    entries = file_offset(debug_rva)
    for i in range(debug_size // 28):
        kind, size, _rva, raw = struct.unpack_from("<IIII", dll, entries + 28 * i + 12)
        if kind == 2 and dll[raw:raw + 4] == b"RSDS":
            return raw + 4
    raise SystemExit("pin-pdb-guid: no CodeView record in the DLL")


def pdb_info_guid_offset(pdb):
    """File offset of the GUID in the PDB's information stream (stream 1)."""
    magic = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
    if pdb[:len(magic)] != magic:
        raise SystemExit("pin-pdb-guid: not an MSF 7.00 PDB")
    block, _free, _count, dir_bytes, _unknown, dir_map = struct.unpack_from("<6I", pdb, 32)
    dir_blocks = (dir_bytes + block - 1) // block
    block_ids = struct.unpack_from("<%dI" % dir_blocks, pdb, dir_map * block)
    directory = b"".join(pdb[b * block:(b + 1) * block] for b in block_ids)[:dir_bytes]
    streams = struct.unpack_from("<I", directory, 0)[0]
    sizes = struct.unpack_from("<%dI" % streams, directory, 4)
    at = 4 + 4 * streams
    for n, size in enumerate(sizes):
        count = 0 if size == 0xFFFFFFFF else (size + block - 1) // block
        blocks = struct.unpack_from("<%dI" % count, directory, at)
        at += 4 * count
        if n == 1:
            # Version, signature and age come first; the GUID lies in the stream's first block.
            return blocks[0] * block + 12
    raise SystemExit("pin-pdb-guid: the PDB has no information stream")


def main():
    dll_path, pdb_path = sys.argv[1], sys.argv[2]
    dll = bytearray(open(dll_path, "rb").read())
    pdb = bytearray(open(pdb_path, "rb").read())
    at_dll = codeview_guid_offset(dll)
    at_pdb = pdb_info_guid_offset(pdb)
    if dll[at_dll:at_dll + 16] != pdb[at_pdb:at_pdb + 16]:
        raise SystemExit("pin-pdb-guid: the PDB does not belong to the DLL")
    dll[at_dll:at_dll + 16] = bytes(16)
    guid = hashlib.sha256(dll).digest()[:16]
    dll[at_dll:at_dll + 16] = guid
    pdb[at_pdb:at_pdb + 16] = guid
    open(dll_path, "wb").write(dll)
    open(pdb_path, "wb").write(pdb)


if __name__ == "__main__":
    main()
