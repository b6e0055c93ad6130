#!/usr/bin/env bash
# Every test: host unit tests, a bounded fuzz run, and the Windows tests under Wine in a
# throwaway prefix. Installs what is missing first; a missing tool fails the run.
set -euo pipefail
# The same locale on every machine, a fresh one without any locale included: the tests and
# Wine see UTF-8 file names.
export LC_ALL=C.UTF-8
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh

echo "== host tests"
ctest --test-dir build/host --output-on-failure -j "$(nproc)"

echo "== differential fuzz, bounded (production walk against the reference walk)"
bash tests/reference/fuzz/run.sh 60000

echo "== fuzz smoke (bounded: fixed seed and run count, at most 30 s)"
(
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir "$work/corpus"
  cp inspection/fuzz/seeds/* "$work/corpus"/
  if ! build/fuzz/inspection/fuzz/fuzz_link_data -seed=1 -runs=400000 -max_total_time=30 -max_len=70000 \
      -dict=inspection/fuzz/lnk.dict -artifact_prefix=build/fuzz/ "$work/corpus" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "fuzz smoke failed; the input is in build/fuzz/" >&2
    exit 1
  fi
  grep -E '^Done' "$work/log"
)

echo "== release build twice, from two folders: the same Drovik.dll and lnkscan.exe bytes"
bash tests/release/reproducible.sh

echo "== windows tests (wine)"
source scripts/wine-prefix.sh
# One prefix, one registry: the Windows tests change shared registry state, so they run in turn,
# the 64-bit build's and then the 32-bit build's (under 32-bit Wine, in the same prefix).
ctest --test-dir build/win --output-on-failure -j 1
echo "== 32-bit windows tests (wine)"
ctest --test-dir build/win32 --output-on-failure -j 1
echo "== all tests passed"
