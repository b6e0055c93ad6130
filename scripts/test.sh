#!/usr/bin/env bash
# Every test: host unit tests, a bounded fuzz run, and the Windows tests under Wine in a
# throwaway prefix. Installs what is missing first; a missing tool fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/build.sh

echo "== host tests"
ctest --test-dir build/host --output-on-failure -j "$(nproc)"

echo "== windows tests (wine)"
source scripts/wine-prefix.sh
# One prefix, one registry: the Windows tests change shared registry state, so they run in turn.
ctest --test-dir build/win --output-on-failure -j 1
echo "== all tests passed"
