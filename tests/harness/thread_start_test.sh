#!/usr/bin/env bash
# A 32-bit program under Wine that ends while a thread it has started is registering with
# the wineserver ends well, and the thread had its TEB's %gs before it registered (see
# cmake/wine-thread-start.c): thread_start_probe.exe, run through the emulator many times,
# several at once, exits 0 every time. Without the preloaded mend nearly every run fails its
# check of the TEB (status 1), and the process's end, right after a thread registered, died
# by SIGSEGV (status 139) in a few runs of a hundred on a loaded machine.
#   thread_start_test.sh WINE_RUN PROBE_EXE
# Runs in the caller's prefix (WINEPREFIX set, as for every Windows test).
set -uo pipefail
wine_run=$1
probe=$2
for f in "$wine_run" "$probe"; do
  [ -f "$f" ] || { echo "thread_start_test: $f is missing"; exit 1; }
done
runs=100
at_once=4
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT

run() {  # index
  local status=0
  "$wine_run" "$probe" >"$work/$1.out" 2>"$work/$1.err" || status=$?
  echo "$status" >"$work/$1.status"
}

for ((i = 0; i < runs; i++)); do
  run "$i" &
  if (((i + 1) % at_once == 0)); then wait; fi
done
wait

failed=0
for ((i = 0; i < runs; i++)); do
  status=$(cat "$work/$i.status" 2>/dev/null || echo "none")
  [ "$status" = 0 ] && continue
  failed=$((failed + 1))
  if [ "$failed" -le 3 ]; then
    echo "run $i: exit status $status; it printed:"
    cat "$work/$i.out" "$work/$i.err" | tr -d '\r' | tail -n 8 | sed 's/^/    | /'
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "thread_start_test: $failed of $runs runs of $probe failed (139: SIGSEGV at the process's end; 1: a thread registered without %gs)"
  exit 1
fi
echo "thread_start_test: $runs of $runs runs ended well, $at_once at a time, each ending while a thread was registering"
