#!/usr/bin/env bash
# The output of two lnkscans byte for byte the same on one corpus: text, --json, -i and -l -0,
# on one thread and on JOBS, standard output, standard error and exit status alike. For a change that must
# not change what is said (BEFORE= of run.sh and mixed_run.sh).
#
# usage: bench/scan/same_output.sh LNKSCAN BEFORE CORPUS [JOBS]     JOBS default 16
set -euo pipefail
lnkscan=$1
before=$2
corpus=$3
jobs=${4:-16}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local rc=0
  "$@" >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" -le 1 ] || { echo "$* exited $rc" >&2; exit 1; }
  echo "$rc" >>"$work/out"
  cat "$work/err" >>"$work/out"
}
for j in 1 "$jobs"; do
  for form in "" --json -i "-l -0"; do
    # shellcheck disable=SC2086 # the form is one or two words
    run "$lnkscan" --no-summary --jobs "$j" $form "$corpus"
    mv "$work/out" "$work/now"
    # shellcheck disable=SC2086
    run "$before" --no-summary --jobs "$j" $form "$corpus"
    cmp "$work/now" "$work/out" || { echo "output differs: --jobs $j $form" >&2; exit 1; }
    echo "--jobs $j ${form:-text}: the same, $(wc -c <"$work/out") bytes"
  done
done
