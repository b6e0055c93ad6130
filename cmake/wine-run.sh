#!/usr/bin/env bash
# Runs a Windows program under Wine, but only inside an explicitly chosen prefix:
# never the user's default ~/.wine.
set -eu
if [ -z "${WINEPREFIX:-}" ]; then
  echo "wine-run: WINEPREFIX is not set; refusing to touch the default prefix" >&2
  exit 97
fi
export WINEDEBUG=${WINEDEBUG:--all}
# Unix file names in UTF-8 whatever the caller's locale (see scripts/wine-prefix.sh).
export LC_ALL=C.UTF-8
exec wine "$@"
