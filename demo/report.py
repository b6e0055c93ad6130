#!/usr/bin/env python3
"""Joins what the shell was given (shellicon.exe lines) with lnkscan's verdicts (--json lines)
into the demonstration's table, and writes "N<tab>verdict" lines for the contact sheet.
Exit status 1 when the handler and lnkscan disagree on any shortcut."""
import argparse
import json
import ntpath
import sys

NOT_FILENAME, DONT_CACHE = 0x08, 0x10


def parse_shellicon(path):
    rows = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if not line.startswith("n="):
                continue
            fields = dict(field.split("=", 1) for field in line.split("\t") if "=" in field)
            rows.append(fields)
    return rows


def parse_lnkscan(path):
    verdicts = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip():
                verdicts.append(json.loads(line))
    return verdicts


def safe(text):
    """Control and other non-printable characters as escapes, so a name cannot mislead."""
    return "".join(c if c.isprintable() else (f"\\x{ord(c):02x}" if ord(c) < 0x100 else
                                              f"\\u{ord(c):04x}") for c in text)


def given(row):
    """What the shell ended up with, in words."""
    for step in ("create", "load", "query", "location"):
        if step in row and int(row[step], 16) & 0x80000000:
            return f"{step} failed {row[step]}: the shell shows its default icon"
    flags = int(row.get("flags", "0"), 16)
    if flags & NOT_FILENAME:
        where = f"no file name, flags 0x{flags:x} (GIL_NOTFILENAME|GIL_DONTCACHE)"
    else:
        where = f"{row.get('icon_file', '')},{row.get('index', '')}"
    icons = row.get("icons", "none")
    sizes = "+".join(s for s in (row.get("large", "-"), row.get("small", "-")) if s != "-")
    return f"{where} -> icons from {icons} {sizes}".rstrip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--shellicon", required=True)
    parser.add_argument("--lnkscan", required=True)
    parser.add_argument("--verdicts-out", required=True)
    args = parser.parse_args()

    rows = parse_shellicon(args.shellicon)
    verdicts = parse_lnkscan(args.lnkscan)
    if len(rows) != len(verdicts):
        sys.exit(f"report: {len(rows)} shell answers but {len(verdicts)} lnkscan verdicts")

    table = [("#", "file", "verdict", "why", "what the shell was given")]
    disagreements = []
    with open(args.verdicts_out, "w", encoding="utf-8") as out:
        for row, verdict in zip(rows, verdicts):
            name = safe(ntpath.basename(row.get("file", "?")))
            v = verdict.get("verdict", "?")
            why = ""
            if v == "blocked":
                why = f"item {verdict.get('item')} type 0x{verdict.get('type', 0):02x}"
                if verdict.get("held_path") is not None:
                    why += f" {verdict.get('form')} {safe(verdict['held_path'])}"
            table.append((row.get("n", "?"), name, v, why, safe(given(row))))
            out.write(f"{row.get('n')}\t{verdict.get('verdict')}\n")
            handler_blocked = int(row.get("flags", "0"), 16) == NOT_FILENAME | DONT_CACHE
            if handler_blocked != (verdict.get("verdict") == "blocked"):
                disagreements.append(name)

    widths = [max(len(r[i]) for r in table) for i in range(4)]
    for r in table:
        print("  ".join(r[i].ljust(widths[i]) for i in range(4)) + "  " + r[4])
    if disagreements:
        print(f"report: the handler and lnkscan disagree on: {', '.join(disagreements)}")
        return 1
    print("report: the handler blocked exactly the shortcuts that lnkscan judges blocked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
