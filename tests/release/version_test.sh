#!/usr/bin/env bash
# Where a build's version comes from: the third field is the number of commits in the history
# of the sources built, so a tree without that history stops the configure with a message that
# says why, instead of building under a number that an earlier build may have carried.
#   bash tests/release/version_test.sh
# Each case configures the host build of a copy of the sources (the files git lists, as they
# are in the working tree): without .git; as a repository of one commit; the same marked
# shallow, as git clone --depth makes it; and without .git but handed a count.
set -euo pipefail
export LC_ALL=C.UTF-8
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/release/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# configure TREE: the host build's configure; its status, and its output in TREE.log.
configure() {
  local status=0
  env -u DROVIK_COMMIT_COUNT cmake -S "$1" -B "$1/build" -G Ninja >"$1.log" 2>&1 || status=$?
  return "$status"
}
generated() { sed -n 's/^#define DROVIK_VERSION_PATCH \([0-9]*\)$/\1/p' "$1/build/generated/drovik_build_version.h" 2>/dev/null; }
major_minor=$(sed -n 's/^#define DROVIK_VERSION_\(MAJOR\|MINOR\) \([0-9]*\).*/\2/p' "$root/res/version.h" | paste -sd.)

copy_sources "$work/sources"
cp -a "$work/sources" "$work/plain"

# A copy of the files alone: no history, no version.
if configure "$work/plain"; then
  fail "a tree without .git configured (version $(generated "$work/plain"))"
else
  grep -q "is not a git checkout" "$work/plain.log" || fail "no git checkout: the message does not say so: $(tail -n 5 "$work/plain.log")"
fi
[ ! -e "$work/plain/build/generated/drovik_build_version.h" ] || fail "no git checkout: a version header was written"

# A repository of its own with one commit: the count is that repository's, 1.
cp -a "$work/sources" "$work/one"
git -C "$work/one" init -q
git -C "$work/one" add -A
git -C "$work/one" -c user.name=t -c user.email=t@t commit -q -m one
if configure "$work/one"; then
  [ "$(generated "$work/one")" = 1 ] || fail "one commit: the third field is '$(generated "$work/one")', not 1"
  grep -q "Drovik version $major_minor.1.0" "$work/one.log" || fail "one commit: configure does not say version $major_minor.1.0"
else
  fail "a repository of one commit did not configure: $(tail -n 5 "$work/one.log")"
fi

# The same repository marked shallow, as a clone with --depth leaves it.
cp -a "$work/sources" "$work/shallow"
git -C "$work/shallow" init -q
git -C "$work/shallow" add -A
git -C "$work/shallow" -c user.name=t -c user.email=t@t commit -q -m one
git -C "$work/shallow" rev-parse HEAD >"$work/shallow/.git/shallow"
[ "$(git -C "$work/shallow" rev-parse --is-shallow-repository)" = true ] || fail "the shallow case is not shallow to git"
if configure "$work/shallow"; then
  fail "a shallow clone configured (version $(generated "$work/shallow"))"
else
  grep -q "is a shallow clone" "$work/shallow.log" || fail "shallow: the message does not say so: $(tail -n 5 "$work/shallow.log")"
fi

# A copy handed the count of the checkout it was made from (as the reproducibility test does);
# a count that is no number is refused.
cp -a "$work/sources" "$work/handed"
status=0
DROVIK_COMMIT_COUNT=4711 cmake -S "$work/handed" -B "$work/handed/build" -G Ninja >"$work/handed.log" 2>&1 || status=$?
if [ "$status" = 0 ]; then
  [ "$(generated "$work/handed")" = 4711 ] || fail "handed 4711: the third field is '$(generated "$work/handed")'"
else
  fail "a copy handed DROVIK_COMMIT_COUNT did not configure: $(tail -n 5 "$work/handed.log")"
fi
cp -a "$work/sources" "$work/junk"
if DROVIK_COMMIT_COUNT=12x cmake -S "$work/junk" -B "$work/junk/build" -G Ninja >"$work/junk.log" 2>&1; then
  fail "DROVIK_COMMIT_COUNT=12x was taken"
else
  grep -q "not a number of commits" "$work/junk.log" || fail "12x: the message does not say why: $(tail -n 5 "$work/junk.log")"
fi

if [ "$failures" -ne 0 ]; then
  echo "version_test: $failures check(s) failed" >&2
  exit 1
fi
echo "version_test: all checks passed"
