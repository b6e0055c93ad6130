#!/usr/bin/env bash
# Two release builds of Drovik.dll (64-bit and 32-bit) and lnkscan.exe from two copies of the sources in folders
# of different names and depths: the bytes must be the same (no time stamp, no build path),
# no build folder may be named inside, and each DLL stays within its size budget.
#   bash tests/release/reproducible.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/release/common.sh"
budget=131072   # bytes: the DLL is loaded into every process that shows a shortcut's icon

# The copies hold the files without their history, where a build stops rather than guess its
# version: they are given the checkout's number of commits, which a build of it would take.
[ "$(git -C "$root" rev-parse --is-shallow-repository 2>/dev/null)" = false ] ||
  { echo "reproducible: $root is no git checkout with its whole history (a version needs it)" >&2; exit 1; }
DROVIK_COMMIT_COUNT=$(git -C "$root" rev-list --count HEAD)
export DROVIK_COMMIT_COUNT

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first="$work/a/drovik"
second="$work/second-tree/somewhere/deeper/src"
for tree in "$first" "$second"; do
  copy_sources "$tree"
  if ! (cd "$tree" && bash scripts/release.sh --windows-only --out "$tree/out" --build "$tree/build") >"$work/log" 2>&1; then
    tail -n 40 "$work/log" >&2
    echo "reproducible: the release build in $tree failed" >&2
    exit 1
  fi
done

status=0
for f in Drovik.dll x86/Drovik.dll lnkscan.exe; do
  if cmp -s "$first/out/$f" "$second/out/$f"; then
    echo "reproducible: $f identical in both builds ($(stat -c %s "$first/out/$f") bytes)"
  else
    echo "reproducible: $f differs between the builds; first differing bytes (offset, octal):" >&2
    cmp -l "$first/out/$f" "$second/out/$f" | head -n 10 >&2 || true
    status=1
  fi
  for tree in "$first" "$second"; do
    if grep -a -q -e "$work" -e "$root" "$tree/out/$f"; then
      echo "reproducible: $f names a build folder: $(grep -a -o -e "$work[^[:cntrl:]]*" -e "$root[^[:cntrl:]]*" "$tree/out/$f" | head -n 3)" >&2
      status=1
    fi
  done
done
version="$(sed -n 's/^#define DROVIK_VERSION_\(MAJOR\|MINOR\) \([0-9]*\).*/\2/p' "$root/res/version.h" | paste -sd.).$DROVIK_COMMIT_COUNT.0"
for f in Drovik.dll x86/Drovik.dll; do
  got=$(python3 "$root/installer/dll_identity.py" "$first/out/$f" | cut -d'|' -f1)
  if [ "$got" != "$version" ]; then
    echo "reproducible: $f carries version $got, not $version" >&2
    status=1
  fi
done
for f in Drovik.dll x86/Drovik.dll; do
  size=$(stat -c %s "$first/out/$f")
  if [ "$size" -gt "$budget" ]; then
    echo "reproducible: $f is $size bytes, over its budget of $budget" >&2
    status=1
  fi
done
exit "$status"
