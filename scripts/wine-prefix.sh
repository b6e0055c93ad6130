# Sourced: makes a throwaway 64-bit Wine prefix set up like a Windows machine, keeps a
# persistent wineserver on it, and removes both on exit unless DROVIK_KEEP_PREFIX=1.
#   source scripts/wine-prefix.sh   -> exports WINEPREFIX, WINEDEBUG, DROVIK_WINE_CRASH_LOG
# Fails (exits the sourcing script) with a message that says what is missing when the prefix
# is not complete: a test never starts on a half-made prefix.
# After it, "wine" (and "winepath") in the sourcing script run through cmake/wine-run.sh:
# Wine without address randomization (see there), and a Windows program that crashes fails
# its run, and the script at its end, even where the run's status and output were thrown away.
drovik_wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/wine-run.sh"
wine() { "$drovik_wine_run" "$@"; }
winepath() { "$drovik_wine_run" winepath.exe "$@"; }

# The Windows processes of this prefix (the wineserver included), one a line: what a failure
# report shows to tell what was still running.
drovik_prefix_processes() {
  local p
  for p in /proc/[0-9]*; do
    if { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "  ${p#/proc/} $({ tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null)"
    fi
  done
}

drovik_prefix_cleanup() {
  local status=$?
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    if [ -s "$DROVIK_WINE_CRASH_LOG" ]; then
      echo "wine: Windows programs crashed in this run (Wine's report on their standard error):" >&2
      sed 's/^/  /' "$DROVIK_WINE_CRASH_LOG" >&2
      [ "$status" -ne 0 ] || status=70
    fi
    # Debian's wineserver keeps its socket in a folder of TMPDIR that the prefix names.
    local server
    server=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
    case "$server" in
      wine-??????) rm -rf "${TMPDIR:-/tmp}/$server" ;;
    esac
    if [ "${DROVIK_KEEP_PREFIX:-0}" = 1 ]; then
      echo "wine prefix kept at $WINEPREFIX"
    else
      rm -rf "$WINEPREFIX"
    fi
  fi
  exit "$status"
}

# Says why the prefix cannot be used, with what the step printed, and ends the script.
drovik_prefix_broken() {  # what, [file with the step's output]
  echo "wine: the prefix in $WINEPREFIX is not complete: $1" >&2
  if [ -n "${2:-}" ] && [ -s "$2" ]; then
    tr -d '\r' <"$2" | tail -n 40 | sed 's/^/  | /' >&2
  fi
  echo "wine: processes of the prefix still running:" >&2
  drovik_prefix_processes >&2
  exit 1
}

drovik_prefix_create() {
  # Wine maps Unix file names through the locale's character set, and a minimal system has
  # no locale at all (ASCII): names such as "\xFF58.lnk" could not be made. C.UTF-8 ships
  # with every Debian system.
  export LC_ALL=C.UTF-8
  export WINEDEBUG=-all
  export WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono/Gecko installer prompts
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/drovik-wine.XXXXXX")
  export WINEPREFIX
  export DROVIK_WINE_CRASH_LOG="$WINEPREFIX/crashes.txt"
  trap drovik_prefix_cleanup EXIT
  echo "wine: creating a throwaway prefix in $WINEPREFIX (takes a few seconds)"
  local log="$WINEPREFIX/boot.log" status=0
  wine wineboot.exe -i >"$log" 2>&1 || status=$?
  [ "$status" = 0 ] || drovik_prefix_broken "wineboot -i exited with status $status" "$log"
  # The registry reaches system.reg only when the wineserver of the boot ends.
  wineserver -w
  [ -s "$WINEPREFIX/system.reg" ] || drovik_prefix_broken "no system.reg after wineboot -i" "$log"
  local tool
  for tool in regsvr32.exe reg.exe msiexec.exe; do
    [ -f "$WINEPREFIX/drive_c/windows/system32/$tool" ] ||
      drovik_prefix_broken "no C:\\windows\\system32\\$tool after wineboot -i" "$log"
  done
  wineserver -p
  # As on Windows: the shell's list of approved extensions exists, and shortcuts have the
  # shell's own shortcut object as icon handler. Every reg run here and in the tests names
  # the 64-bit view: where 32-bit Wine is installed too, plain "wine reg" is the 32-bit
  # reg.exe, which reads and writes the 32-bit view (Wow6432Node) that the 64-bit DLL and
  # the 64-bit shell never see.
  # The first Windows program of a wineserver starts the prefix's services, which keep its
  # standard output and error open: this one's go to a file, never to a pipe a caller reads.
  local approved='HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved'
  local handler='HKCR\lnkfile\shellex\IconHandler' shell_link='{00021401-0000-0000-C000-000000000046}'
  log="$WINEPREFIX/setup.log"
  wine reg add "$approved" /f /reg:64 >"$log" 2>&1 ||
    drovik_prefix_broken "reg add $approved /f /reg:64 exited with status $?" "$log"
  # Each registry view has its own list, which the 32-bit DLL's registration writes to.
  wine reg add "$approved" /f /reg:32 >"$log" 2>&1 ||
    drovik_prefix_broken "reg add $approved /f /reg:32 exited with status $?" "$log"
  wine reg add "$handler" /ve /d "$shell_link" /f /reg:64 >"$log" 2>&1 ||
    drovik_prefix_broken "reg add $handler /ve /d $shell_link /f /reg:64 exited with status $?" "$log"
  wine reg query "$approved" /reg:64 >"$log" 2>&1 ||
    drovik_prefix_broken "reg query $approved /reg:64 does not find what reg add wrote (status $?)" "$log"
  wine reg query "$handler" /ve /reg:64 >"$log" 2>&1 && grep -qF "$shell_link" "$log" ||
    drovik_prefix_broken "reg query $handler /ve /reg:64 does not read back $shell_link" "$log"
  echo "wine: prefix ready"
}
drovik_prefix_create
