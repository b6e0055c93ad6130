#!/usr/bin/env bash
# Runs a Windows program under Wine, but only inside an explicitly chosen prefix (never the
# user's default ~/.wine), and fails when Wine reports a crash.
#   wine-run.sh PROGRAM [ARGS...]
# The emulator of the Windows build (ctest runs every Windows test program through it), and
# the "wine" of every script that sources scripts/wine-prefix.sh.
#
# A Windows program that dies of an unhandled exception under Wine often exits 0 (0, 5 and 84
# have been seen once a thread had run); the one reliable sign is Wine's report on standard
# error, "wine: Unhandled page fault ...". Such a run exits 70 here, says what crashed, and
# is added to $DROVIK_WINE_CRASH_LOG when that is set (wine-prefix.sh sets it, and fails the
# script at its end if anything is listed there, even a run whose output was thrown away).
set -u
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: WINEPREFIX is not set; refusing to touch the default prefix" >&2
  exit 97
fi
export WINEDEBUG=${WINEDEBUG:--all}
# Unix file names in UTF-8 whatever the caller's locale (see scripts/wine-prefix.sh).
export LC_ALL=C.UTF-8

# Standard error goes to a file, not a pipe: services that a program starts keep its
# standard error open after it exits, and a reader of a pipe would wait for them.
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$err"' EXIT
status=0
wine "$@" 2>"$err" || status=$?
cat "$err" >&2
report=$(grep -a -m 1 -o 'wine: Unhandled.*' "$err" | tr -d '\r')
if [ -n "$report" ]; then
  echo "wine-run: $* crashed (exit status $status): $report" >&2
  if [ -n "${DROVIK_WINE_CRASH_LOG:-}" ]; then
    printf '%s: %s\n' "$*" "$report" >>"$DROVIK_WINE_CRASH_LOG"
  fi
  exit 70
fi
exit "$status"
