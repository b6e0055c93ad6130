#!/usr/bin/env python3
"""Joins what the shell was given (shellicon.exe lines) with lnkscan's verdicts (--json lines).

Prints a table that fits a terminal of WIDTH columns and says in plain words what the shell
shows for each file; writes the technical detail (paths, results, icon locations, flags) to
--table-out, and "N<tab>verdict<tab>name<tab>shows<tab>received<tab>reason" lines for the
contact sheet (the reason empty for a file that is not blocked).
With --shellicon32, the same files as the 32-bit client got them (the 32-bit DLL, as 32-bit
programs' file dialogs load it) are held against the same verdicts.
Exit status 1 when a handler and lnkscan disagree on any file."""
import argparse
import json
import sys
import unicodedata

WIDTH = 120
GAP = "  "
ELLIPSIS = "\u2026"

# The out-flags of IExtractIcon::GetIconLocation, as shlobj.h names them.
GIL_FLAGS = [(0x0001, "GIL_SIMULATEDOC"), (0x0002, "GIL_PERINSTANCE"), (0x0004, "GIL_PERCLASS"),
             (0x0008, "GIL_NOTFILENAME"), (0x0010, "GIL_DONTCACHE"), (0x0200, "GIL_SHIELD"),
             (0x0400, "GIL_FORCENOSHIELD")]
GIL_NOTFILENAME, GIL_DONTCACHE = 0x0008, 0x0010
# Drovik's answer for a blocked shortcut: its own icon, not a file location, never cached.
BLOCKED_FLAGS = GIL_NOTFILENAME | GIL_DONTCACHE

# A shell link file starts with its header size and the class of the shell's link object.
LINK_HEADER = bytes.fromhex("4c000000" "0114020000000000c000000000000046")

# The steps of an icon request in shellicon.exe's order, and what a failure there leaves the
# shell with. A failed load depends on the file (see shows()).
STEPS = [("create", "no icon: handler not created"), ("load", None),
         ("query", "no icon: handler has no icons"), ("location", "no icon: no location")]


def parse_shellicon(path):
    rows = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("n="):
                rows.append(dict(field.split("=", 1) for field in line.split("\t") if "=" in field))
    return rows


def parse_lnkscan(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def safe(text):
    """Control and other non-printable characters as escapes, so a name cannot mislead."""
    return "".join(c if c.isprintable() else (f"\\x{ord(c):02x}" if ord(c) < 0x100 else
                                              f"\\u{ord(c):04x}") for c in text)


def columns(text):
    """Terminal columns: wide East Asian characters take two, combining marks none."""
    return sum(0 if unicodedata.combining(c) else
               2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def clip(text, width, middle=False):
    """TEXT cut to WIDTH columns with an ellipsis; MIDDLE keeps both ends (a file's extension)."""
    if columns(text) <= width:
        return text
    if width <= 1:
        return ELLIPSIS[:width]

    def head(s, room):
        out = ""
        for c in s:
            if columns(out + c) > room:
                break
            out += c
        return out
    if not middle:
        return head(text, width - 1) + ELLIPSIS
    tail_room = (width - 1) // 2
    tail = head(text[::-1], tail_room)[::-1]
    return head(text, width - 1 - columns(tail)) + ELLIPSIS + tail


def pad(text, width):
    return text + " " * (width - columns(text))


def shown_names(paths, windows):
    """Each file's name, with as many of its folders as tell it apart from a namesake.
    WINDOWS: the paths are Windows paths (either slash), not Unix ones."""
    parts = [[p for p in (path.replace("\\", "/") if windows else path).split("/") if p] or [path]
             for path in paths]
    shown = [p[-1] for p in parts]
    groups = {}
    for i, p in enumerate(parts):
        groups.setdefault(p[-1].casefold(), []).append(i)   # Windows names ignore case
    for members in groups.values():
        if len(members) < 2:
            continue
        longest = max(len(parts[i]) for i in members)
        for depth in range(2, longest + 1):
            tails = {"/".join(parts[i][-depth:]).casefold() for i in members}
            if len(tails) == len(members):
                break
        for i in members:
            shown[i] = "/".join(parts[i][-depth:])
    return [safe(s) for s in shown]


def is_link_file(path):
    """True or False by the file's first bytes; None when it cannot be read here."""
    try:
        with open(path, "rb") as f:
            return f.read(len(LINK_HEADER)) == LINK_HEADER
    except OSError:
        return None


def failed_step(row):
    for step, _ in STEPS:
        if step in row and int(row[step], 16) & 0x80000000:
            return step
    return None


def shows(row, verdict, local_path):
    """What the shell shows for the file, in plain words."""
    step = failed_step(row)
    if step == "load":
        if verdict.get("verdict") == "unreadable":
            return "no icon: unreadable file"
        link = is_link_file(local_path) if local_path else None
        if link is False:
            return "no icon: not a shortcut"
        if link:
            return "no icon: damaged shortcut"
        return "no icon: load refused"
    if step:
        return dict(STEPS)[step]
    icons = row.get("icons", "none")
    if icons == "default":
        return "the shell's default icon"
    if icons == "none":
        return "no icon: none extracted"
    if int(row.get("flags", "0"), 16) == BLOCKED_FLAGS:
        return "red blocked icon"
    return "the shortcut's own icon"


def received(row):
    """What the handler gave the shell, short: the text of a cell without icons."""
    step = failed_step(row)
    if step:
        return f"{step.capitalize()} failed {row[step]}"
    icons = row.get("icons", "none")
    if icons == "default":
        return "location S_FALSE: default icon"
    if icons == "none":
        return f"Extract {row.get('extract', '?')}, no icons"
    sizes = "+".join(s for s in (row.get("large", "-"), row.get("small", "-")) if s != "-")
    return f"icons {sizes} from the {icons}"


def blocked_by_handler(row):
    """Whether the handler answered with its own blocked icon."""
    return failed_step(row) is None and "flags" in row and int(row["flags"], 16) == BLOCKED_FLAGS


def flag_names(flags):
    names = [name for bit, name in GIL_FLAGS if flags & bit]
    rest = flags & ~sum(bit for bit, _ in GIL_FLAGS)
    return "|".join(names + ([f"0x{rest:x}"] if rest else [])) or "none"


def answered(row):
    """Every step the handler answered, for the detail table."""
    out = [f"{step}={row[step]}" for step, _ in STEPS if step in row]
    if "icon_file" in row:
        flags = int(row.get("flags", "0"), 16)
        out.append(f"icon={row['icon_file'] or '(none)'},{row.get('index', '')}")
        out.append(f"flags=0x{flags:x} ({flag_names(flags)})")
    if "extract" in row:
        out.append(f"extract={row['extract']}")
    if "icons" in row:
        out.append(f"icons={row['icons']} large={row.get('large', '-')} small={row.get('small', '-')}")
    return " ".join(out)


def reason(verdict):
    """Why lnkscan blocked a shortcut, in its words ("path not ended inside its item"), with
    the way in when that is a junction folder; empty for the others. One short line."""
    if verdict.get("verdict") != "blocked":
        return ""
    words = verdict.get("why", "")
    return f"junction folder: {words}" if verdict.get("way") == "junction" else words


def why(verdict):
    """The judgement that blocked a shortcut, in words, with the path it held; empty for the
    others. A path in no trusted folder is its own reason, shown with the way in; any other
    reason is said first, so that a trusted folder's name behind it never reads as trusted."""
    if verdict.get("verdict") != "blocked":
        return ""
    way = "via junction folder" if verdict.get("way") == "junction" else "via Control Panel"
    words, held = verdict.get("why", ""), verdict.get("held_path")
    if held and words == "path in no trusted folder":
        return f"{way}: {safe(held)}"
    if verdict.get("way") == "junction":
        words = f"junction folder, {words}"
    return f"{words}: {safe(held)}" if held else words


def finding(verdict):
    """lnkscan's finding exactly, for the detail table."""
    if verdict.get("verdict") != "blocked":
        return ""
    if verdict.get("item") is None:
        text = f"offset {verdict.get('offset')} on no item"
    else:
        text = f"item {verdict.get('item')} type 0x{verdict.get('type', 0):02x}"
    if "held_path" in verdict:
        held = verdict["held_path"]
        text += f" {verdict.get('form', '')} {safe(held)}" if held is not None else " no path"
    if "way" in verdict:
        text += f" via {verdict.get('list', 'main')} list, {verdict['way']}"
    return text


def fit(table, width):
    """Lines of TABLE within WIDTH columns: the file column is held to its share and the last
    column takes what is left; both are cut with an ellipsis."""
    natural = [max(columns(r[i]) for r in table) for i in range(len(table[0]))]
    fixed = sum(natural[i] for i in (0, 2, 3)) + len(GAP) * (len(natural) - 1)
    room = width - fixed
    file_w = min(natural[1], max(room // 2, room - natural[4], len(table[0][1])))
    last_w = max(0, room - file_w)
    lines = []
    for r in table:
        cells = [r[0], clip(r[1], file_w, middle=True), r[2], r[3]]
        widths = [natural[0], file_w, natural[2], natural[3]]
        line = GAP.join(pad(c, w) for c, w in zip(cells, widths)) + GAP + clip(r[4], last_w)
        lines.append(line.rstrip())
    return lines


def aligned(table):
    widths = [max(columns(r[i]) for r in table) for i in range(len(table[0]) - 1)]
    return [(GAP.join(pad(c, w) for c, w in zip(r, widths)) + GAP + r[-1]).rstrip() for r in table]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shellicon", required=True, help="shellicon.exe's output")
    parser.add_argument("--shellicon32", help="the 32-bit shellicon.exe's output for the same files")
    parser.add_argument("--lnkscan", required=True, help="lnkscan.exe --json output")
    parser.add_argument("--paths", help="the files as readable here, one a line, in the same order")
    parser.add_argument("--verdicts-out", required=True, help="lines for the contact sheet")
    parser.add_argument("--table-out", required=True, help="the table with every detail")
    parser.add_argument("--width", type=int, default=WIDTH, help="columns of the printed table")
    args = parser.parse_args()

    rows = parse_shellicon(args.shellicon)
    verdicts = parse_lnkscan(args.lnkscan)
    if len(rows) != len(verdicts):
        sys.exit(f"report: {len(rows)} shell answers but {len(verdicts)} lnkscan verdicts")
    rows32 = parse_shellicon(args.shellicon32) if args.shellicon32 else None
    if rows32 is not None and len(rows32) != len(rows):
        sys.exit(f"report: {len(rows)} shell answers but {len(rows32)} from the 32-bit client")
    local = [None] * len(rows)
    if args.paths:
        with open(args.paths, encoding="utf-8", errors="surrogateescape") as f:
            local = [line.rstrip("\n") for line in f if line.strip()]
        if len(local) != len(rows):
            sys.exit(f"report: {len(rows)} shell answers but {len(local)} paths")
    if args.paths:
        names = shown_names(local, windows=False)
    else:
        names = shown_names([r.get("file", "?") for r in rows], windows=True)

    glance = [("#", "file", "verdict", "the shell shows", "why")]
    detail = [("#", "file", "verdict", "the shell shows", "lnkscan's finding", "what the handler answered")]
    if rows32 is not None:
        detail[0] += ("the 32-bit client shows",)
    disagreements, disagreements32 = [], []
    with open(args.verdicts_out, "w", encoding="utf-8") as out:
        for row, verdict, path, name in zip(rows, verdicts, local, names):
            n, v = row.get("n", "?"), verdict.get("verdict", "?")
            plain = shows(row, verdict, path)
            glance.append((n, name, v, plain, why(verdict)))
            full = safe(path if path else row.get("file", "?"))
            if path and row.get("file"):
                full += f" ({safe(row['file'])})"
            line = (n, full, v, plain, finding(verdict), answered(row))
            if rows32 is not None:
                row32 = rows32[int(n) - 1] if n.isdigit() and int(n) <= len(rows32) else {}
                line += (shows(row32, verdict, path),)
                if blocked_by_handler(row32) != (v == "blocked"):
                    disagreements32.append(name)
            detail.append(line)
            out.write("\t".join((n, v, name, plain, received(row), reason(verdict))) + "\n")
            if blocked_by_handler(row) != (v == "blocked"):
                disagreements.append(name)

    if disagreements:
        summary, status = [f"report: the handler and lnkscan disagree on: {', '.join(disagreements)}"], 1
    else:
        summary, status = ["report: the handler blocked exactly the files that lnkscan judges blocked"], 0
    if rows32 is not None and disagreements32:
        summary.append(f"report: the 32-bit client's handler and lnkscan disagree on: {', '.join(disagreements32)}")
        status = 1
    elif rows32 is not None:
        blocked = sum(1 for v in verdicts if v.get("verdict") == "blocked")
        summary.append(f"report: the 32-bit client (32-bit programs' file dialogs) got the same verdicts: "
                       f"{blocked} blocked, {len(verdicts) - blocked} not")
    with open(args.table_out, "w", encoding="utf-8") as f:
        f.write("\n".join(aligned(detail) + summary) + "\n")
    for line in fit(glance, args.width) + [clip(line, args.width) for line in summary]:
        print(line)
    return status


if __name__ == "__main__":
    sys.exit(main())
