# Sourced: makes a throwaway 64-bit Wine prefix set up like a Windows machine, keeps a
# persistent wineserver on it, and removes both on exit unless DROVIK_KEEP_PREFIX=1.
#   source scripts/wine-prefix.sh   -> exports WINEPREFIX, WINEDEBUG
drovik_prefix_cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    wineserver -k 2>/dev/null || true
    if [ "${DROVIK_KEEP_PREFIX:-0}" = 1 ]; then
      echo "wine prefix kept at $WINEPREFIX"
    else
      rm -rf "$WINEPREFIX"
    fi
  fi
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
  trap drovik_prefix_cleanup EXIT
  echo "wine: creating a throwaway prefix in $WINEPREFIX (takes a few seconds)"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  wineserver -p
  # As on Windows: the shell's list of approved extensions exists, and shortcuts have the
  # shell's own shortcut object as icon handler. Every reg run here and in the tests names
  # the 64-bit view: where 32-bit Wine is installed too, plain "wine reg" is the 32-bit
  # reg.exe, which reads and writes the 32-bit view (Wow6432Node) that the 64-bit DLL and
  # the 64-bit shell never see.
  wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\Shell Extensions\Approved' /f /reg:64 >/dev/null 2>&1
  wine reg add 'HKCR\lnkfile\shellex\IconHandler' /ve /d '{00021401-0000-0000-C000-000000000046}' /f /reg:64 >/dev/null 2>&1
  echo "wine: prefix ready"
}
drovik_prefix_create
