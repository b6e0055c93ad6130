#!/usr/bin/env bash
# The main job: build Drovik.dll, install it in a throwaway Wine prefix the way it is
# installed on Windows, and ask it for the icons of harmless and dangerous shortcuts
# exactly as the shell does. Writes out/icons.png (a contact sheet) and out/table.txt.
#   bash scripts/demo.sh [--keep] [SHORTCUT.lnk...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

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

out="$root/out"
# Only what this script writes: a user's shortcut may itself lie under out/.
rm -rf "$out/icons" "$out/samples" "$out/icons.png" "$out"/{build.log,samples.txt,shellicon.txt,lnkscan.jsonl,verdicts.txt,table.txt}
mkdir -p "$out/icons"

echo "== setup: installing what is missing"
bash scripts/setup.sh
echo "== build (log: out/build.log)"
if ! bash scripts/build.sh >"$out/build.log" 2>&1; then
  tail -n 30 "$out/build.log" >&2
  echo "demo: the build failed; see out/build.log" >&2
  exit 1
fi
bin="$root/build/win/bin"
for f in Drovik.dll demoicon.dll shellicon.exe demosamples.exe lnkscan.exe; do
  [ -f "$bin/$f" ] || { echo "demo: $bin/$f was not built" >&2; exit 1; }
done

echo "== wine"
source scripts/wine-prefix.sh
install="$WINEPREFIX/drive_c/drovik"
mkdir -p "$install/icons"
cp "$bin"/{Drovik.dll,demoicon.dll,shellicon.exe,demosamples.exe,lnkscan.exe} "$install/"
cd "$install"

icon_handler() {
  wine reg query 'HKCR\lnkfile\shellex\IconHandler' 2>/dev/null | tr -d '\r' |
    awk '/REG_/ { name = ($1 == "(Default)") ? "default" : $1; print "  " name " = " $NF }'
}

echo "== install"
echo "demo: Wine's shortcut object draws no shortcut icons, so demoicon.dll (the demonstration's" \
     "stand-in for the Windows shortcut object) is registered as the lnkfile icon handler first"
wine regsvr32 /s 'C:\drovik\demoicon.dll' || { echo "demo: regsvr32 demoicon.dll failed" >&2; exit 1; }
echo "wine regsvr32 Drovik.dll"
wine regsvr32 /s 'C:\drovik\Drovik.dll' || { echo "demo: regsvr32 Drovik.dll failed" >&2; exit 1; }
echo "lnkfile icon handler now:"
icon_handler

echo "== samples"
wine demosamples.exe 'C:\drovik\samples' | tr -d '\r' >"$out/samples.txt"
cp -r "$install/samples" "$out/samples"
targets=()
for f in "$install"/samples/*.lnk; do
  targets+=("C:\\drovik\\samples\\$(basename "$f")")
done
for f in "${user_files[@]+"${user_files[@]}"}"; do
  targets+=("$(winepath -w "$f" 2>/dev/null | tr -d '\r')")
done
echo "demo: ${#targets[@]} shortcuts (samples in out/samples, what they hold in out/samples.txt)"

echo "== the shell asks the registered handler for each icon"
wine shellicon.exe --icons 'C:\drovik\icons' "${targets[@]}" | tr -d '\r' >"$out/shellicon.txt"
status=0
wine lnkscan.exe --json "${targets[@]}" | tr -d '\r' >"$out/lnkscan.jsonl" || status=$?
if [ "$status" -gt 2 ]; then
  echo "demo: lnkscan.exe failed ($status)" >&2
  exit 1
fi
cp "$install"/icons/*.rgba "$out/icons/" 2>/dev/null || true
agree=0
python3 "$root/demo/report.py" --shellicon "$out/shellicon.txt" --lnkscan "$out/lnkscan.jsonl" \
  --verdicts-out "$out/verdicts.txt" | tee "$out/table.txt" || agree=$?
python3 "$root/demo/contact_sheet.py" --icons "$out/icons" --verdicts "$out/verdicts.txt" \
  --out "$out/icons.png"
echo "demo: contact sheet written to out/icons.png (red frame: blocked, green: harmless)"

echo "== uninstall"
wine regsvr32 /u /s 'C:\drovik\Drovik.dll'
echo "wine regsvr32 /u Drovik.dll; lnkfile icon handler now:"
icon_handler
wine regsvr32 /u /s 'C:\drovik\demoicon.dll'
cd "$root"
exit "$agree"
