#!/usr/bin/env python3
"""The release's Velociraptor artifact against the JSON that lnkscan prints: every field a
line or an entry of lnkscan --json carries (as printed for fixtures of each kind, and as the
help documents them) is one the artifact's query reads, and the query reads no field that
lnkscan does not print. Velociraptor itself is not available here, so the query is not run:
what is checked is its text and the artifact's shape.

usage: velociraptor_test.py LNKSCAN ARTIFACT_YAML"""
import io
import json
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

import yaml

LNKSCAN, ARTIFACT = sys.argv[1], sys.argv[2]


def item(kind, body):
    return struct.pack("<H", 3 + len(body)) + bytes([kind]) + body


HEADER = bytes([0x4C, 0, 0, 0, 1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46]) + b"\x01" + bytes(57)
CONTROL_PANEL = item(0x2E, b"\x00" + bytes.fromhex("2020EC21EA3A6910A2DD08002B30309D"))


def shortcut(path):
    return HEADER + CONTROL_PANEL + item(0, b"A" * 9 + path + b"\x00") + b"\x00\x00"


def keys_of(value, keys):
    if isinstance(value, dict):
        for key, inner in value.items():
            keys.add(key)
            keys_of(inner, keys)
    elif isinstance(value, list):
        for inner in value:
            keys_of(inner, keys)


def main():
    failures = []

    def check(name, condition, detail=""):
        if not condition:
            failures.append(name)
            print("  FAILED: %s %s" % (name, detail))

    with open(ARTIFACT) as f:
        artifact = yaml.safe_load(f)
    check("a client artifact", artifact.get("type") == "CLIENT" and artifact.get("name", "").startswith("Custom."),
          repr(artifact.get("type")))
    check("ships lnkscan.exe as its tool", [t.get("name") for t in artifact.get("tools", [])] == ["DrovikLnkscan"])
    query = "\n".join(source["query"] for source in artifact["sources"])
    check("runs lnkscan --json, a line a file", '"--json"' in query and 'sep="\\n"' in query and "parse_json" in query)
    check("its parameters are the query's", all(p["name"] in query for p in artifact["parameters"]))
    check("the tool is fetched by its name", 'ToolName="DrovikLnkscan"' in query)

    # Fields the query reads: R.field of a line, and the bare fields of an entry's row.
    read = set(re.findall(r"\bR\.([a-z_]+)", query)) | set(re.findall(r"(?<![.\w])([a-z_]+) AS [A-Z]", query))

    printed = set()
    with tempfile.TemporaryDirectory() as work:
        files = {
            "blocked.lnk": shortcut(b"E:\\evil.cpl"),
            "harmless.lnk": shortcut(b"C:\\Windows\\System32\\main.cpl"),
            "odd-held.lnk": shortcut(b"E:\\\xe9\t.cpl"),
            "text.lnk": b"just text\n",
            b"name-\xff.lnk": shortcut(b"E:\\evil.cpl"),
        }
        for name, data in files.items():
            with open(os.path.join(os.fsencode(work), os.fsencode(name)), "wb") as f:
                f.write(data)
        inner = os.path.join(work, "inner.zip")
        with zipfile.ZipFile(inner, "w") as z:
            z.writestr("deep/evil.lnk", files["blocked.lnk"])
        with zipfile.ZipFile(os.path.join(work, "outer.zip"), "w") as z:
            z.write(inner, "inner.zip")
            z.writestr("top.lnk", files["harmless.lnk"])
            z.writestr("locked.lnk", b"")
        # Names that are no UTF-8: of an entry, and of a container that entries are inside.
        with tarfile.open(os.path.join(work, "names.tar"), "w", encoding="utf-8", errors="surrogateescape") as t:
            for name, data in (("x\udcff.lnk", files["blocked.lnk"]), ("in\udcff.zip", open(inner, "rb").read())):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
        os.remove(inner)
        # Standard input that is a shortcut and holds an archive: judged as both.
        with open(os.path.join(work, "outer.zip"), "rb") as f:
            both = files["blocked.lnk"] + f.read()
        runs = [subprocess.run([LNKSCAN, "--json", "--no-summary", work, os.path.join(work, "missing.lnk")],
                               capture_output=True, timeout=60)]
        runs.append(subprocess.run([LNKSCAN, "--json", "--no-summary", "-"], input=both, capture_output=True,
                                   timeout=60))
        for run in runs:
            for line in run.stdout.splitlines():
                keys_of(json.loads(line), printed)
    check("the fixtures gave every kind of line", {"entries", "inside", "inside_hex", "name_hex", "held_path_hex",
                                                   "path_hex", "note", "reason", "as_shortcut"} <= printed, repr(sorted(printed)))

    helped = subprocess.run([LNKSCAN, "--help"], capture_output=True, text=True, timeout=60).stdout
    at = helped.find("--json")
    paragraph = helped[at:helped.find("\n  -", at + 1)]
    documented = set(re.findall(r'"([a-z_]+)"', paragraph)) - {"narrow", "wide", "main", "alternate", "junction"}
    check("the help documents fields", {"path", "verdict", "offset", "held_path"} <= documented, repr(documented))

    known = printed | documented
    check("every field lnkscan prints is read", not (known - read - {"entries"}), repr(sorted(known - read)))
    check("the query reads only fields lnkscan prints", not (read - known), repr(sorted(read - known)))
    check("the entries are walked", "R.entries" in query)

    if failures:
        print("FAILED: %d checks" % len(failures))
        return 1
    print("all passed (Velociraptor itself is not available here: the query is checked, not run)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
