# What the release tests share; sourced, after root (the checkout) is set.

# copy_sources DIR: the files git knows or would add, as they are in the working tree, without
# their history.
copy_sources() {
  mkdir -p "$1"
  (cd "$root" && git ls-files -z --cached --others --exclude-standard) |
    while IFS= read -r -d '' f; do
      [ -e "$root/$f" ] || continue
      mkdir -p "$1/$(dirname "$f")"
      cp -p "$root/$f" "$1/$f"
    done
}

# A failed check is said and counted; the test ends with the count.
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check_eq() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' >&2 || true
  fi
}
