#!/usr/bin/env bash
# Time per file and peak memory of lnkscan as the corpus grows, beside the plain reader on
# the same files: does either grow with the number of files?
#
# usage: bench/scan/scale.sh [COUNT...]     default 5000 20000 80000 320000 1000000
# environment: ROUNDS (default 3), JOBS (default 16), BUILD (default build/bench-scan)
# Needs about 2 KB of disk per file in the temporary folder (1,000,000 files: about 2 GB).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rounds=${ROUNDS:-3}
jobs=${JOBS:-16}
build=${BUILD:-$root/build/bench-scan}
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(5000 20000 80000 320000 1000000)

(cd "$root" && cmake --preset host -B "$build" >/dev/null)
cmake --build "$build" --target lnkscan bench_scan_plain_read >/dev/null
lnkscan=$build/tools/lnkscan/lnkscan
plain=$build/bench/scan/bench_scan_plain_read

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
T=$'\t'
printf '%-9s %-22s %12s %12s %14s\n' files command "median s" "µs per file" "peak RSS KiB"
for count in "${counts[@]}"; do
  corpus=$work/corpus-$count
  python3 "$here/gen_corpus.py" "$corpus" "$count" >/dev/null
  find "$corpus" -type f -exec cat {} + >/dev/null
  {
    echo "plain read -j 1${T}$count${T}0${T}$plain${T}-j${T}1${T}$corpus"
    echo "lnkscan --jobs 1${T}$count${T}0,1${T}$lnkscan${T}--jobs${T}1${T}$corpus"
    echo "plain read -j $jobs${T}$count${T}0${T}$plain${T}-j${T}$jobs${T}$corpus"
    echo "lnkscan --jobs $jobs${T}$count${T}0,1${T}$lnkscan${T}--jobs${T}$jobs${T}$corpus"
  } >"$work/plan.tsv"
  python3 "$here/measure.py" rounds "$rounds" "$work/plan.tsv" >"$work/results.tsv"
  while IFS=$T read -r label files median _ _ _ _; do
    case $label in
      lnkscan*) /usr/bin/time -o "$work/rss" -f '%M' "$lnkscan" --jobs "${label#lnkscan --jobs }" "$corpus" \
                  >/dev/null 2>&1 || true ;;
      *) /usr/bin/time -o "$work/rss" -f '%M' "$plain" -j "${label#plain read -j }" "$corpus" >/dev/null ;;
    esac
    printf '%-9s %-22s %12s %12.2f %14s\n' "$files" "$label" "$median" "$(python3 -c "print($median / $files * 1e6)")" \
      "$(tail -n 1 "$work/rss")"
  done <"$work/results.tsv"
  rm -rf "$corpus"
done
