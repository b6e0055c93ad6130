#!/usr/bin/env python3
"""The main job's printed table and out/table.txt, from shellicon.exe and lnkscan lines."""
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata
import unittest

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, DEMO)
import report  # noqa: E402

LINK_HEADER = bytes.fromhex("4c000000" "0114020000000000c000000000000046")
OK = "0x00000000"


def terminal_columns(line):
    # What a terminal gives each character: two for wide East Asian ones, none for combining.
    width = 0
    for c in line:
        if unicodedata.combining(c):
            continue
        width += 2 if unicodedata.east_asian_width(c) in ("W", "F") else 1
    return width


def harmless_row(icon="C:\\windows\\notepad.exe", index=0):
    return {"create": OK, "load": OK, "location": OK, "icon_file": icon, "index": str(index),
            "flags": "0x0", "extract": OK, "icons": "handler", "large": "32x32", "small": "16x16"}


def blocked_row():
    return {"create": OK, "load": OK, "location": OK, "icon_file": "", "index": "0",
            "flags": "0x18", "extract": OK, "icons": "handler", "large": "32x32", "small": "16x16"}


def load_failed_row():
    return {"create": OK, "load": "0x80004005"}


def blocked_verdict(held="\\\\attacker\\share\\payload.cpl"):
    return {"verdict": "blocked", "item": 2, "type": 0, "form": "narrow", "held_path": held,
            "way": "classic item", "list": "main", "why": "path in no trusted folder"}


HARMLESS = {"verdict": "harmless"}


class Run:
    """One report.py run over files made in a temporary folder: (relative path, bytes,
    shellicon fields, lnkscan verdict) each."""

    def __init__(self, test, files, width=None, rows32=None):
        self.dir = tempfile.TemporaryDirectory()
        test.addCleanup(self.dir.cleanup)
        d = self.dir.name
        shell, scan, paths = ["handler={5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}"], [], []
        for n, (rel, content, row, verdict) in enumerate(files, 1):
            path = os.path.join(d, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is not None:
                with open(path, "wb") as f:
                    f.write(content)
            win = "Z:" + path.replace("/", "\\")
            shell.append("\t".join([f"n={n}", f"file={win}"] + [f"{k}={v}" for k, v in row.items()]))
            scan.append(json.dumps(dict(path=win, **verdict)))
            paths.append(path)
        shell32 = None
        if rows32 is not None:
            shell32 = shell[:1] + ["\t".join([f"n={n}", f"file={line.split(chr(9))[1][5:]}"] +
                                             [f"{k}={v}" for k, v in row.items()])
                                   for n, (line, row) in enumerate(zip(shell[1:], rows32), 1)]
        outputs = [("shellicon.txt", shell), ("lnkscan.jsonl", scan), ("paths.txt", paths)]
        if shell32 is not None:
            outputs.append(("shellicon32.txt", shell32))
        for name, lines in outputs:
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        command = [sys.executable, "-B", os.path.join(DEMO, "report.py"),
                   "--shellicon", self.file("shellicon.txt"), "--lnkscan", self.file("lnkscan.jsonl"),
                   "--paths", self.file("paths.txt"), "--verdicts-out", self.file("verdicts.txt"),
                   "--table-out", self.file("table.txt")]
        if width:
            command += ["--width", str(width)]
        if shell32 is not None:
            command += ["--shellicon32", self.file("shellicon32.txt")]
        done = subprocess.run(command, capture_output=True, encoding="utf-8")
        self.status, self.printed, self.errors = done.returncode, done.stdout.splitlines(), done.stderr
        self.table = self.read("table.txt") if os.path.exists(self.file("table.txt")) else ""
        self.sheet = [line.split("\t") for line in self.read("verdicts.txt").splitlines()] \
            if os.path.exists(self.file("verdicts.txt")) else []

    def file(self, name):
        return os.path.join(self.dir.name, name)

    def read(self, name):
        with open(self.file(name), encoding="utf-8") as f:
            return f.read()

    def rows(self):
        """The printed table's rows, by number."""
        return {line.split()[0]: line for line in self.printed[1:] if line.split()[0].isdigit()}


SAMPLES = [
    ("samples/program-notepad.lnk", LINK_HEADER + bytes(60), harmless_row(), HARMLESS),
    ("samples/danger-network-narrow.lnk", LINK_HEADER + bytes(60), blocked_row(), blocked_verdict()),
    ("mine/program-notepad.lnk", LINK_HEADER + bytes(60), harmless_row(), HARMLESS),
    ("mine/notes.lnk", b"just some text\n", load_failed_row(), HARMLESS),
    ("mine/cut-short.lnk", LINK_HEADER[:20], load_failed_row(), HARMLESS),
]


class PrintedTable(unittest.TestCase):
    def test_rows_say_in_words_what_the_shell_shows(self):
        run = Run(self, SAMPLES)
        self.assertEqual(run.status, 0, run.errors)
        rows = run.rows()
        for n, words in (("1", "the shortcut's own icon"), ("2", "red blocked icon"),
                         ("3", "the shortcut's own icon"), ("4", "no icon: not a shortcut"),
                         ("5", "no icon: damaged shortcut")):
            self.assertIn(words, rows[n], f"row {n}")
        self.assertIn("\\\\attacker\\share\\payload.cpl", rows["2"])
        self.assertNotIn("GIL_", "\n".join(run.printed))
        self.assertNotIn("0x8000", "\n".join(run.printed))

    def test_namesakes_are_told_apart_by_their_folder_and_others_keep_their_bare_name(self):
        run = Run(self, SAMPLES)
        rows = run.rows()
        self.assertIn("samples/program-notepad.lnk", rows["1"])
        self.assertIn("mine/program-notepad.lnk", rows["3"])
        self.assertIn(" danger-network-narrow.lnk", rows["2"])
        self.assertIn(" notes.lnk", rows["4"])

    def test_namesakes_in_folders_of_one_name_and_in_another_case(self):
        run = Run(self, [("a/x/n.lnk", LINK_HEADER, harmless_row(), HARMLESS),
                   ("b/x/n.lnk", LINK_HEADER, harmless_row(), HARMLESS),
                   ("c/N.LNK", LINK_HEADER, harmless_row(), HARMLESS)])
        rows = run.rows()
        self.assertIn("a/x/n.lnk", rows["1"])
        self.assertIn("b/x/n.lnk", rows["2"])
        self.assertIn("c/N.LNK", rows["3"])

    def test_every_line_fits_120_columns_whatever_the_names_and_paths(self):
        long_name = "quarterly-report-" * 12 + ".lnk"
        wide_name = "\u5831\u544a\u66f8" * 25 + ".lnk"            # two columns a character
        marks = "e\u0301" * 80 + ".lnk"                           # combining accents: no column
        held = "\\\\" + "very-long-server-name\\" * 8 + "payload.cpl"
        files = [(long_name, LINK_HEADER, harmless_row(), HARMLESS),
                 (wide_name, LINK_HEADER, blocked_row(), blocked_verdict(held)),
                 (marks, b"", load_failed_row(), HARMLESS)]
        files += [(f"many/{i}.lnk", LINK_HEADER, harmless_row(), HARMLESS) for i in range(120)]
        run = Run(self, files)
        self.assertEqual(run.status, 0, run.errors)
        self.assertGreater(len(run.printed), 120)
        for line in run.printed:
            self.assertLessEqual(terminal_columns(line), 120, line)
        rows = run.rows()
        # Cut in the middle, so that the file's kind still shows; the words are never cut.
        self.assertTrue(re.split(r"\s{2,}", rows["1"])[1].endswith("report-.lnk"), rows["1"])
        self.assertIn("\u2026", rows["1"])
        self.assertIn("red blocked icon", rows["2"])
        self.assertIn("no icon: not a shortcut", rows["3"])
        self.assertEqual(terminal_columns(rows["2"]), 120)
        # The detail keeps everything the printed table had to cut.
        self.assertIn(held, run.table)
        self.assertIn(wide_name, run.table)

    def test_a_narrower_terminal_is_honoured(self):
        run = Run(self, SAMPLES, width=80)
        for line in run.printed:
            self.assertLessEqual(terminal_columns(line), 80, line)
        self.assertIn("red blocked icon", run.rows()["2"])

    def test_control_characters_in_a_name_are_shown_escaped(self):
        run = Run(self, [("x\x1b[31mok.lnk", LINK_HEADER, harmless_row(), HARMLESS)])
        self.assertIn("x\\x1b[31mok.lnk", run.rows()["1"])
        self.assertNotIn("\x1b", "\n".join(run.printed) + run.table + run.read("verdicts.txt"))

    def test_a_disagreement_fails_and_names_the_file(self):
        run = Run(self, [("a.lnk", LINK_HEADER, harmless_row(), blocked_verdict()),
                   ("b.lnk", LINK_HEADER, harmless_row(), HARMLESS)])
        self.assertEqual(run.status, 1)
        self.assertIn("disagree on: a.lnk", run.printed[-1])


    def test_the_32_bit_client_is_held_against_the_same_verdicts(self):
        same = Run(self, SAMPLES, rows32=[row for _, _, row, _ in SAMPLES])
        self.assertEqual(same.status, 0, same.errors)
        self.assertIn("32-bit client", same.printed[-1])
        self.assertIn("1 blocked, 4 not", same.printed[-1])
        self.assertIn("the 32-bit client shows", same.table.splitlines()[0])
        # The 32-bit handler not registered: the blocked sample reaches no handler at all.
        missing = Run(self, SAMPLES, rows32=[{"create": "0x80040154"}] * len(SAMPLES))
        self.assertEqual(missing.status, 1)
        self.assertIn("32-bit client's handler and lnkscan disagree on: danger-network-narrow.lnk",
                      missing.printed[-1])
        # One that passes the dangerous sample on to the previous handler.
        passed = Run(self, SAMPLES, rows32=[harmless_row() if i == 1 else row
                                            for i, (_, _, row, _) in enumerate(SAMPLES)])
        self.assertEqual(passed.status, 1)
        self.assertIn("danger-network-narrow.lnk", passed.printed[-1])


class DetailTable(unittest.TestCase):
    def test_holds_the_technical_detail_of_every_row(self):
        run = Run(self, SAMPLES)
        lines = run.table.splitlines()
        self.assertEqual(len(lines), 1 + len(SAMPLES) + 1)
        blocked = lines[2]
        for text in ("GIL_NOTFILENAME|GIL_DONTCACHE", "flags=0x18", "item 2 type 0x00 narrow",
                     "via main list, classic item",
                     "\\\\attacker\\share\\payload.cpl", "icon=(none),0", "large=32x32",
                     os.path.join(run.dir.name, "samples/danger-network-narrow.lnk")):
            self.assertIn(text, blocked)
        self.assertIn("icon=C:\\windows\\notepad.exe,0", lines[1])
        self.assertIn("load=0x80004005", lines[4])
        self.assertIn("no icon: not a shortcut", lines[4])


    def test_every_kind_of_finding_in_words_and_in_detail(self):
        cases = [
            (blocked_verdict(), "via Control Panel: \\\\attacker\\share\\payload.cpl",
             "item 2 type 0x00 narrow \\\\attacker\\share\\payload.cpl via main list, classic item"),
            ({"verdict": "blocked", "item": 3, "type": 0x31, "way": "root item", "list": "alternate",
              "why": "further item behind the judged one"},
             "further item behind the judged one",
             "item 3 type 0x31 via alternate list, root item"),
            ({"verdict": "blocked", "item": 2, "type": 1, "way": "classic item", "list": "main",
              "why": "item of an unexpected kind (type 0x01)"},
             "item of an unexpected kind (type 0x01)", "item 2 type 0x01 via main list"),
            ({"verdict": "blocked", "item": 2, "type": 0, "held_path": None, "way": "classic item",
              "list": "main", "why": "item too short to hold a path"},
             "item too short to hold a path", "item 2 type 0x00 no path"),
            ({"verdict": "blocked", "item": None, "offset": 300, "way": "known-folder block", "list": "main",
              "why": "re-rooting offset on no item"},
             "re-rooting offset on no item",
             "offset 300 on no item via main list, known-folder block"),
            # A trusted folder's name that runs on past its item: never shown as if trusted.
            ({"verdict": "blocked", "item": 2, "type": 0, "form": "wide", "held_path": "C:\\windows\\system32",
              "way": "classic item", "list": "main", "why": "path not ended inside its item"},
             "path not ended inside its item: C:\\windows\\system32",
             "item 2 type 0x00 wide C:\\windows\\system32 via main list"),
            ({"verdict": "blocked", "item": 3, "type": 0, "form": "narrow", "held_path": "E:\\x.cpl",
              "way": "junction", "list": "main", "why": "path in no trusted folder"},
             "via junction folder: E:\\x.cpl", "item 3 type 0x00 narrow E:\\x.cpl via main list, junction"),
        ]
        run = Run(self, [(f"{i}.lnk", LINK_HEADER, blocked_row(), v) for i, (v, _, _) in enumerate(cases)])
        self.assertEqual(run.status, 0, run.errors)
        rows, detail = run.rows(), run.table.splitlines()
        for i, (_, words, technical) in enumerate(cases):
            self.assertIn(words, rows[str(i + 1)])
            self.assertIn(technical, detail[i + 1])


class ContactSheetLines(unittest.TestCase):
    def test_carry_name_verdict_words_and_what_was_received(self):
        run = Run(self, SAMPLES)
        self.assertEqual([len(line) for line in run.sheet], [6] * len(SAMPLES))
        self.assertEqual(run.sheet[1], ["2", "blocked", "danger-network-narrow.lnk", "red blocked icon",
                                        "icons 32x32+16x16 from the handler", "path in no trusted folder"])
        self.assertEqual(run.sheet[3], ["4", "harmless", "notes.lnk", "no icon: not a shortcut",
                                        "Load failed 0x80004005", ""])
        self.assertEqual(run.sheet[0][2], "samples/program-notepad.lnk")


class WhatTheShellShows(unittest.TestCase):
    """Every answer shellicon.exe can report, in words."""

    def test_table_of_answers(self):
        with tempfile.TemporaryDirectory() as d:
            link, text = os.path.join(d, "a.lnk"), os.path.join(d, "b.lnk")
            with open(link, "wb") as f:
                f.write(LINK_HEADER)
            with open(text, "wb") as f:
                f.write(b"MZ")
            cases = [
                (blocked_row(), blocked_verdict(), None, "red blocked icon"),
                (harmless_row(), HARMLESS, None, "the shortcut's own icon"),
                (dict(harmless_row(), icons="shell"), HARMLESS, None, "the shortcut's own icon"),
                (dict(harmless_row(), icons="default"), HARMLESS, None, "the shell's default icon"),
                (dict(harmless_row(), icons="none", extract="0x80004005"), HARMLESS, None,
                 "no icon: none extracted"),
                ({"create": "0x80040154"}, HARMLESS, None, "no icon: handler not created"),
                ({"create": OK, "load": OK, "query": "0x80004002"}, HARMLESS, None,
                 "no icon: handler has no icons"),
                ({"create": OK, "load": OK, "location": "0x80004005"}, HARMLESS, None,
                 "no icon: no location"),
                (load_failed_row(), {"verdict": "unreadable"}, None, "no icon: unreadable file"),
                (load_failed_row(), HARMLESS, text, "no icon: not a shortcut"),
                (load_failed_row(), HARMLESS, link, "no icon: damaged shortcut"),
                (load_failed_row(), HARMLESS, os.path.join(d, "gone.lnk"), "no icon: load refused"),
                (load_failed_row(), HARMLESS, None, "no icon: load refused"),
            ]
            for row, verdict, path, words in cases:
                with self.subTest(words=words, row=row):
                    self.assertEqual(report.shows(row, verdict, path), words)


if __name__ == "__main__":
    unittest.main(verbosity=2)
