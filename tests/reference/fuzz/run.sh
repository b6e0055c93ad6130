#!/usr/bin/env bash
# Bounded differential fuzz run: the production walk against the reference walk under
# libFuzzer with AddressSanitizer and UBSan; any disagreement or sanitizer report fails.
# usage: tests/reference/fuzz/run.sh [RUNS] [extra libFuzzer flags...]
#   RUNS inputs (default 100000), a fixed seed, inputs of at most 4,096 bytes unless
#   -max_len=... is given. Builds build/fuzz (clang, DROVIK_FUZZ=ON).
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
runs=${1:-100000}
shift || true
build=$root/build/fuzz

# The fuzz preset, as scripts/build.sh configures it, so the two never fight over the cache.
(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build "$build" --target reference_differential_fuzz reference_seed_writer >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/seeds" "$work/corpus"
"$build/tests/reference/fuzz/reference_seed_writer" "$work/seeds"
if [ -d "$root/inspection/fuzz/seeds" ]; then cp "$root/inspection/fuzz/seeds/"* "$work/seeds/"; fi
dict=()
if [ -f "$root/inspection/fuzz/lnk.dict" ]; then dict=(-dict="$root/inspection/fuzz/lnk.dict"); fi

# -artifact_prefix keeps a disagreeing input for replay: reference_differential_fuzz FILE
"$build/tests/reference/fuzz/reference_differential_fuzz" -runs="$runs" -seed=1 -max_len=4096 \
  "${dict[@]}" -artifact_prefix="$root/build/fuzz/" "$@" "$work/corpus" "$work/seeds" >"$work/log" 2>&1 || {
  tail -n 60 "$work/log"
  echo "differential fuzz: FAILED (input kept under build/fuzz/)"
  exit 1
}
done_line=$(grep -E '^Done [0-9]+ runs' "$work/log")
echo "$done_line"
# A time limit may end the run before RUNS inputs: report what was really tried.
tried=$(echo "$done_line" | sed -E 's/^Done ([0-9]+) runs.*/\1/')
echo "differential fuzz: $tried inputs tried, no disagreement"
