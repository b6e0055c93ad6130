#!/usr/bin/env bash
# Install, repair, upgrade and removal times of two packages side by side, in one throwaway
# Wine prefix, interleaved round by round (A, B, A, B, ...), so that a machine whose speed
# drifts moves both alike. Each package comes with an older build of itself for the upgrade.
#   bash bench/installer/msi_times.sh ROUNDS A.msi A-older.msi B.msi B-older.msi
# Prints, per package and step, the median wall seconds of the msiexec runs, and checks after
# every step that the package left the registration the step should leave (the class
# registered in both views after install, repair and upgrade; none after removal).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=$1
packages=("$2" "$3" "$4" "$5")
for p in "${packages[@]}"; do [ -f "$p" ] || { echo "msi_times: no package $p" >&2; exit 2; }; done
source "$root/scripts/wine-prefix.sh"
win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
drovik='{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}'
times="$WINEPREFIX/times"
: >"$times"
run() {  # label, msiexec arguments...
  local label=$1 start end
  shift
  start=$(date +%s.%N)
  wine msiexec "$@" /qn >/dev/null 2>&1 || { echo "msi_times: $label: msiexec $* failed" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v l="$label" -v s="$start" -v e="$end" 'BEGIN { printf "%s %.3f\n", l, e - s }' >>"$times"
}
registered() {  # expected: yes|no, in both views
  local view got
  for view in 64 32; do
    got=no
    wine reg query "HKLM\\Software\\Classes\\CLSID\\$drovik\\InprocServer32" "/reg:$view" >/dev/null 2>&1 && got=yes
    [ "$got" = "$1" ] || { echo "msi_times: $2: the $view-bit class registered: $got, not $1" >&2; exit 1; }
  done
}
for round in $(seq "$rounds"); do
  for which in A B; do
    if [ "$which" = A ]; then msi=${packages[0]} older=${packages[1]}; else msi=${packages[2]} older=${packages[3]}; fi
    run "$which install" /i "$(win "$msi")"; registered yes "$which install"
    run "$which repair" /i "$(win "$msi")" REINSTALL=ALL REINSTALLMODE=vamus; registered yes "$which repair"
    run "$which remove" /x "$(win "$msi")"; registered no "$which remove"
    wine msiexec /i "$(win "$older")" /qn >/dev/null 2>&1
    run "$which upgrade" /i "$(win "$msi")"; registered yes "$which upgrade"
    wine msiexec /x "$(win "$msi")" /qn >/dev/null 2>&1
    registered no "$which removal after the upgrade"
  done
done
echo "median wall seconds of $rounds rounds (A: $(basename "${packages[0]}"), B: $(basename "${packages[2]}")):"
for step in install repair upgrade remove; do
  for which in A B; do
    printf '%s %-8s %s\n' "$which" "$step" "$(awk -v l="$which $step" '$1 " " $2 == l { print $3 }' "$times" | sort -n |
      awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')"
  done
done
