#!/usr/bin/env python3
"""The events a Windows program wrote, from Wine's eventlog debug channel on its standard
error (WINEDEBUG=+eventlog): one line per ReportEventW call, its event number (the message
identifier without its severity bits) and its strings, tab-separated:
    1001<TAB>C:\\x\\evil.lnk<TAB>classic item<TAB>...
Wine prints the call's arguments on the advapi channel, then each string as a C literal."""
import re
import sys

CALL = re.compile(r"ReportEventW \([0-9A-Fa-f]+,0x([0-9a-f]+),0x[0-9a-f]+,0x([0-9a-f]+),[0-9A-Fa-f]+,0x([0-9a-f]+),")
STRING = re.compile(r":eventlog:ReportEventW L\"(.*)\"\s*$")
ESCAPES = {"\\\\": "\\", '\\"': '"', "\\n": "\n", "\\r": "\r", "\\t": "\t"}


def unescape(text):
    return re.sub(r"\\(u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|.)",
                  lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] in "ux" and len(m.group(1)) > 1
                  else ESCAPES.get(m.group(0), m.group(1)), text)


def events(lines):
    pending = None
    for line in lines:
        call = CALL.search(line)
        if call:
            if pending:
                yield pending
            pending = [str(int(call.group(2), 16) & 0xFFFF)]
            remaining = int(call.group(3), 16)
            if remaining == 0:
                yield pending
                pending = None
            continue
        string = STRING.search(line)
        if string and pending:
            pending.append(unescape(string.group(1)))
            remaining -= 1
            if remaining == 0:
                yield pending
                pending = None
    if pending:
        yield pending


if __name__ == "__main__":
    for event in events(open(sys.argv[1], encoding="utf-8", errors="replace")):
        print("\t".join(s.replace("\t", " ") for s in event))
