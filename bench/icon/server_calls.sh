#!/usr/bin/env bash
# The Wine server requests of each step of the ordinary shortcut's sequence, through Drovik.dll
# and on the stand-in alone, and of the goal's yardstick (the bounded read, the "OldIconHandler"
# read): icon_bench's tracing run (REPETITIONS 0) under WINEDEBUG=+server, its requests counted
# between the markers it opens. A request is a round trip to another process, the costliest
# thing a step does under Wine; the rest is the step's own work.
#
# usage: bench/icon/server_calls.sh        (builds like run.sh; BUILD: the Windows build dir)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build/win}

(cd "$root" && cmake --preset win -B "$build" >/dev/null)
cmake --build "$build" -j "${JOBS:-6}" --target icon_bench Drovik standin demosamples >/dev/null

source "$root/scripts/wine-prefix.sh"
wine "$build/bin/demosamples.exe" 'C:\bench-icon' >/dev/null
# The server writes the trace: a server of its own for this run, its standard error kept.
log=$WINEPREFIX/server-trace.log
wineserver -k
wineserver -w
wineserver -f -p 2>"$log" &
server=$!
WINEDEBUG=-all,+server wine "$build/bin/icon_bench.exe" 'C:\bench-icon' 0 0 >/dev/null 2>&1
wineserver -k
wait "$server" || true
# Only the thread that opens the markers; each step's requests, the marker's own left out,
# per round (the first round also loads the DLLs).
awk '
  /open_event\( .*name=L"[a-z-]+"/ {
    match($0, /name=L"[a-z-]+"/); name = substr($0, RSTART + 7, RLENGTH - 8)
    tid = $1
    if (name == "drovik-create" && seen["drovik-create"]++) round++
    if (name == "drovik-create" || name == "standin-create" || name == "read") who = name
    step = (name == "drovik-create" || name == "standin-create") ? "create" : name
    key = sprintf("%d %s %s", round + 1, who, step)
    if (name != "end" && !(key in count)) { order[++n] = key; count[key] = 0 }
    current = (name == "end") ? "" : key
    next
  }
  current != "" && $1 == tid && /^[0-9a-f]+: [a-z_]+\( / { count[current]++ }
  END {
    printf "%-6s %-16s %-16s %s\n", "round", "sequence", "step", "requests"
    for (i = 1; i <= n; i++) { split(order[i], f, " "); printf "%-6s %-16s %-16s %d\n", f[1], f[2], f[3], count[order[i]] }
  }' "$log"
