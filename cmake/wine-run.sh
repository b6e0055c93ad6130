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

# 32-bit Wine 8 gives a new thread's TEB its C library selector (%gs) only after the thread
# has registered with the wineserver, yet the SIGQUIT handler by which the server ends a
# process's other threads loads %gs from there first thing: a 32-bit program that ended while
# a thread it had started was registering died by SIGSEGV after it had finished (about one
# short test program in a hundred on a loaded machine; GoogleTest starts such a thread at a
# test's first SCOPED_TRACE). wine-thread-start.c, preloaded into every process of the run,
# gives the TEB %gs before the thread registers; see there. It is built here, once per
# change of its source, for both kinds of process ($LIB: ld.so takes each process's own).
drovik_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
thread_start_src=$drovik_root/cmake/wine-thread-start.c
thread_start_dir=$drovik_root/build/wine-run
thread_start_lib=drovik-wine-thread-start.so
for multiarch in i386-linux-gnu x86_64-linux-gnu; do
  lib=$thread_start_dir/lib/$multiarch/$thread_start_lib
  [ -f "$lib" ] && [ ! "$thread_start_src" -nt "$lib" ] && continue
  case $multiarch in
    i386-linux-gnu) target=(--target=i686-linux-gnu) libc=(/lib/i386-linux-gnu/libc.so.6) ;;
    *) target=() libc=() ;;
  esac
  mkdir -p "${lib%/*}" && tmp=$(mktemp "$lib.XXXXXX") || exit 1
  if ! clang "${target[@]}" -O2 -fPIC -shared -nostdlib -fno-stack-protector -Wall -Wextra -Werror \
      -fuse-ld=lld -o "$tmp" "$thread_start_src" "${libc[@]}" || ! mv -f "$tmp" "$lib"; then
    rm -f "$tmp"
    echo "wine-run: cannot build $lib from $thread_start_src; 32-bit programs would die at their end now and then" >&2
    exit 1
  fi
done
export LD_PRELOAD="$thread_start_dir/\$LIB/$thread_start_lib${LD_PRELOAD:+:$LD_PRELOAD}"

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
