#!/usr/bin/env bash
# Cost per icon of this tree's Drovik.dll beside the Drovik.dll of another revision: the same
# icon_bench.exe and stand-in (this tree's) in one throwaway prefix, the two DLLs' runs
# alternating, twice each (ROUNDS), so that the machine's drift falls on both alike. JOBS: the
# build's job count (default 6).
#
# usage: bench/icon/compare.sh REVISION [REPETITIONS [WARMUP]]     default 1000 and 50
#   REVISION: any git revision; its DLL is built from `git archive` in build/icon-compare/, handed
#   the revision's commit count (an archive has no history to count for the version resource).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: bench/icon/compare.sh REVISION [REPETITIONS [WARMUP]]" >&2; exit 2; }
rev=$(git -C "$root" rev-parse --verify "$1^{commit}")
reps=${2:-1000}
warmup=${3:-50}
work=$root/build/icon-compare
mkdir -p "$work"

echo "== build (this tree: build/win; $rev: $work/src)"
(cd "$root" && cmake --preset win >/dev/null)
cmake --build "$root/build/win" -j "${JOBS:-6}" --target icon_bench Drovik standin demosamples >/dev/null
rm -rf "$work/src" "$work/bin"
mkdir -p "$work/src"
git -C "$root" archive "$rev" | tar -x -C "$work/src"
count=$(git -C "$root" rev-list --count "$rev")
(cd "$work/src" && DROVIK_COMMIT_COUNT=$count cmake --preset win >/dev/null && cmake --build build/win -j "${JOBS:-6}" --target Drovik >/dev/null)
cp -r "$root/build/win/bin" "$work/bin"
cp "$work/src/build/win/bin/Drovik.dll" "$work/bin/Drovik.dll"

source "$root/scripts/wine-prefix.sh"
wine "$root/build/win/bin/demosamples.exe" 'C:\bench-icon' >/dev/null
echo "== machine: $(nproc) cores; $(lscpu | sed -n 's/^Model name: *//p'); $(wine --version)"
for round in $(seq "${ROUNDS:-2}"); do
  for which in this "$rev"; do
    if [ "$which" = this ]; then bin=$root/build/win/bin; else bin=$work/bin; fi
    echo "=== $which (round $round) $(date -u +%H:%M)"
    wine "$bin/icon_bench.exe" 'C:\bench-icon' "$reps" "$warmup"
  done
done
