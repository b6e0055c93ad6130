#!/usr/bin/env bash
# Cost per icon: builds Drovik.dll, the stand-in, demosamples and icon_bench if needed, makes
# a throwaway Wine prefix, writes the sample shortcuts into it and prints icon_bench's table.
#
# usage: bench/icon/run.sh [REPETITIONS [WARMUP]]     default 1000 and 50
# environment: BUILD (Windows build dir, default build/win)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
reps=${1:-1000}
warmup=${2:-50}
build=${BUILD:-$root/build/win}

echo "== build ($build)"
(cd "$root" && cmake --preset win -B "$build" >/dev/null)
cmake --build "$build" -j "${JOBS:-6}" --target icon_bench Drovik standin demosamples >/dev/null

source "$root/scripts/wine-prefix.sh"
samples=$WINEPREFIX/drive_c/bench-icon
wine "$build/bin/demosamples.exe" 'C:\bench-icon' >/dev/null
ls "$samples" >/dev/null

echo "== machine: $(nproc) cores; $(lscpu | sed -n 's/^Model name: *//p'); $(wine --version)"
wine "$build/bin/icon_bench.exe" 'C:\bench-icon' "$reps" "$warmup"
