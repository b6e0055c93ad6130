#!/usr/bin/env bash
# The main job: build Drovik.dll, install it in a throwaway Wine prefix the way it is
# installed on Windows, and ask it for the icons of harmless and dangerous shortcuts
# exactly as the shell does. Prints a table that fits 120 columns; writes out/icons.png (a
# contact sheet that reads on its own) and out/table.txt (the same rows with every detail).
#   bash scripts/demo.sh [--keep] [SHORTCUT.lnk...]
# Its test runs it on what the build made, without setting up or building: DROVIK_DEMO_BIN
# names the folder of the Windows binaries, DROVIK_DEMO_BIN32 that of the 32-bit build's,
# DROVIK_DEMO_OUT the folder to write instead of out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Debian's own: setup.sh installs Pillow for it, which another python3 on PATH would not see.
python=/usr/bin/python3

usage() {
  cat <<'USAGE'
usage: bash scripts/demo.sh [--keep] [SHORTCUT.lnk...]
  --keep     keep the Wine prefix afterwards (its path is printed)
  SHORTCUT   your own shortcut files, judged and shown beside the samples
USAGE
}
user_files=()
for arg in "$@"; do
  case "$arg" in
    --keep) export DROVIK_KEEP_PREFIX=1 ;;
    -h|--help) usage; exit 0 ;;
    -*) usage >&2; exit 2 ;;
    *) [ -f "$arg" ] || { echo "demo: no such file: $arg" >&2; exit 2; }
       user_files+=("$(cd "$(dirname "$arg")" && pwd)/$(basename "$arg")") ;;
  esac
done

out="${DROVIK_DEMO_OUT:-$root/out}"
# Only what this script writes: a user's shortcut may itself lie under out/.
rm -rf "$out/icons" "$out/samples" "$out/icons.png" "$out"/{build.log,samples.txt,shellicon.txt,shellicon32.txt,lnkscan.jsonl,paths.txt,verdicts.txt,table.txt}
mkdir -p "$out/icons"

if [ -n "${DROVIK_DEMO_BIN:-}" ]; then
  bin=$(cd "$DROVIK_DEMO_BIN" && pwd)
else
  echo "== setup: installing what is missing"
  bash scripts/setup.sh
  echo "== build (log: out/build.log)"
  # Set up just above, where its progress shows; the build need not check again.
  if ! DROVIK_SETUP_DONE=1 bash scripts/build.sh >"$out/build.log" 2>&1; then
    tail -n 30 "$out/build.log" >&2
    echo "demo: the build failed; see out/build.log" >&2
    exit 1
  fi
  bin="$root/build/win/bin"
fi
# The 32-bit build's binaries: its DLL and clients answer as 32-bit programs' file dialogs do.
bin32=${DROVIK_DEMO_BIN32:-$root/build/win32/bin}
for f in Drovik.dll demoicon.dll shellicon.exe demosamples.exe lnkscan.exe; do
  [ -f "$bin/$f" ] || { echo "demo: $bin/$f was not built" >&2; exit 1; }
done
# The 32-bit DLL and clients: what 32-bit programs' file dialogs load and do.
for f in Drovik.dll demoicon.dll shellicon.exe; do
  [ -f "$bin32/$f" ] || { echo "demo: $bin32/$f was not built" >&2; exit 1; }
done

echo "== wine"
source scripts/wine-prefix.sh
install="$WINEPREFIX/drive_c/drovik"
mkdir -p "$install/icons" "$install/x86"
cp "$bin"/{Drovik.dll,demoicon.dll,shellicon.exe,demosamples.exe,lnkscan.exe} "$install/"
cp "$bin32"/{Drovik.dll,demoicon.dll,shellicon.exe} "$install/x86/"
regsvr32_32='C:\windows\syswow64\regsvr32.exe'
cd "$install"

icon_handler() {
  wine reg query 'HKCR\lnkfile\shellex\IconHandler' /reg:64 2>/dev/null | tr -d '\r' |
    awk '/REG_/ { name = ($1 == "(Default)") ? "default" : $1; print "  " name " = " $NF }'
}

echo "== install"
echo "demo: Wine's shortcut object draws no shortcut icons, so demoicon.dll (the demonstration's"
echo "      stand-in for the Windows shortcut object) is registered as the lnkfile icon handler first"
wine regsvr32 /s 'C:\drovik\demoicon.dll' || { echo "demo: regsvr32 demoicon.dll failed" >&2; exit 1; }
wine "$regsvr32_32" /s 'C:\drovik\x86\demoicon.dll' || { echo "demo: the 32-bit regsvr32 demoicon.dll failed" >&2; exit 1; }
echo "wine regsvr32 Drovik.dll; wine C:\windows\syswow64\regsvr32.exe x86\Drovik.dll (for 32-bit programs)"
wine regsvr32 /s 'C:\drovik\Drovik.dll' || { echo "demo: regsvr32 Drovik.dll failed" >&2; exit 1; }
wine "$regsvr32_32" /s 'C:\drovik\x86\Drovik.dll' || { echo "demo: the 32-bit regsvr32 Drovik.dll failed" >&2; exit 1; }
echo "lnkfile icon handler now:"
icon_handler

echo "== samples"
wine demosamples.exe --swap 'C:\drovik\samples' | tr -d '\r' >"$out/samples.txt"
cp -r "$install/samples" "$out/samples"
# Each file twice: as the shell in Wine names it, and as it can be read here (for the table).
targets=()
paths=()
for f in "$install"/samples/*.lnk; do
  targets+=("C:\\drovik\\samples\\$(basename "$f")")
  paths+=("$out/samples/$(basename "$f")")
done
for f in "${user_files[@]+"${user_files[@]}"}"; do
  targets+=("$(winepath -w "$f" 2>/dev/null | tr -d '\r')")
  paths+=("$f")
done
printf '%s\n' "${paths[@]}" >"$out/paths.txt"
echo "demo: ${#targets[@]} files (samples in out/samples, what they hold in out/samples.txt)"

echo "== the shell asks the registered handler for each icon"
wine shellicon.exe --icons 'C:\drovik\icons' "${targets[@]}" | tr -d '\r' >"$out/shellicon.txt"
# The same files as a 32-bit program's file dialog asks for them: the 32-bit DLL answers.
wine 'C:\drovik\x86\shellicon.exe' "${targets[@]}" | tr -d '\r' >"$out/shellicon32.txt"
status=0
wine lnkscan.exe --json "${targets[@]}" | tr -d '\r' >"$out/lnkscan.jsonl" || status=$?
if [ "$status" -gt 2 ]; then
  echo "demo: lnkscan.exe failed ($status)" >&2
  exit 1
fi
cp "$install"/icons/*.rgba "$out/icons/" 2>/dev/null || true
agree=0
"$python" "$root/demo/report.py" --shellicon "$out/shellicon.txt" --shellicon32 "$out/shellicon32.txt" \
  --lnkscan "$out/lnkscan.jsonl" \
  --paths "$out/paths.txt" --verdicts-out "$out/verdicts.txt" --table-out "$out/table.txt" || agree=$?
echo "demo: every detail (paths, results, icon locations, flags) in out/table.txt"
"$python" "$root/demo/contact_sheet.py" --icons "$out/icons" --verdicts "$out/verdicts.txt" \
  --out "$out/icons.png"
"$python" "$root/demo/contact_sheet.py" --verdicts "$out/verdicts.txt" --check "$out/icons.png" ||
  { echo "demo: out/icons.png is incomplete" >&2; exit 1; }
echo "demo: contact sheet written to out/icons.png (red frame: blocked, green: harmless)"

echo "== uninstall"
wine "$regsvr32_32" /u /s 'C:\drovik\x86\Drovik.dll'
wine regsvr32 /u /s 'C:\drovik\Drovik.dll'
echo "wine regsvr32 /u of both Drovik.dll; lnkfile icon handler now:"
icon_handler
wine "$regsvr32_32" /u /s 'C:\drovik\x86\demoicon.dll'
wine regsvr32 /u /s 'C:\drovik\demoicon.dll'
cd "$root"
exit "$agree"
