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

# Wine without address randomization. Debian's Wine 8 has no preloader: its loader is a
# program at the fixed address 0x7d000000, and the kernel starts a fixed-address program's
# heap at a random place in the 1 GB behind it, a range that holds 0x7ffe0000, where every
# Windows process maps the shared user data page. About one Wine process in a few thousand
# found its heap there and died starting: "failed to map the shared user data: c0000018"
# (an err: line, not shown with WINEDEBUG=-all), its parent saw STATUS_INTERNAL_ERROR
# ("ShellExecuteEx failed: Internal error." from start.exe, which starts every "wine NAME"),
# and a test step failed or a registry query came back empty. Without randomization the heap
# starts right behind the loader every time, and Wine reserves its ranges before the heap
# could grow into them. The personality is inherited: every process Wine starts has it too.
if ! setarch -R true 2>/dev/null; then
  echo "wine-run: setarch -R cannot turn address randomization off here; Wine would fail to start now and then" >&2
  exit 1
fi

# Standard error goes to a file, not a pipe: services that a program starts keep its
# standard error open after it exits, and a reader of a pipe would wait for them.
err=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 1
trap 'rm -f "$err"' EXIT
status=0
setarch -R wine "$@" 2>"$err" || status=$?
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
