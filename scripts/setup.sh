#!/usr/bin/env bash
# Installs what the build, the tests and the demonstration need on a Debian machine.
# Idempotent: installs only what is missing. Needs root (or sudo) the first time.
set -euo pipefail

packages=(
  git cmake ninja-build clang clang-format-14 lld libclang-rt-14-dev
  g++ googletest libgtest-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 mingw-w64-i686-dev binutils-mingw-w64-i686
  wine wine64 wine32:i386 python3 liblnk-utils liblnk-dev libbfio-dev jq
  wixl msitools llvm osslsigncode openssl
  python3-pil fonts-dejavu-core
  libarchive-dev libarchive-tools p7zip-full xorriso genisoimage gcab time
  libudfread-dev pkg-config zip unzip libtsk-dev libgmime-3.0-dev libgsf-1-dev
  clamdscan rspamd exim4-daemon-heavy strace systemd python3-yaml
  qemu-utils dosfstools mtools fdisk ntfs-3g zstd lz4 gzip xz-utils libwim-dev wimtools arj
)

# 32-bit Wine (wine32:i386) runs the 32-bit build's tests: the i386 architecture must be known
# to dpkg before apt-get update reads its package lists. Without recommended packages it is
# about 140 MB; with them over a gigabyte.
add_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=1

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "$add_i386" = 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
if [ "$add_i386" = 1 ]; then
  $sudo dpkg --add-architecture i386
fi
echo "setup: installing ${#missing[@]} packages with apt-get, a minute or two on a fresh machine: ${missing[*]}"
log=$(mktemp)
# The mail gateway clients the service is tested with come with daemons (Exim, rspamd) that
# would start listening on this machine's mail ports: while apt runs, a policy-rc.d forbids
# every start, unless the machine has a policy of its own already. The tests start their own
# instances on their own sockets.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# setup.sh: no daemon started while it installs packages\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  made_policy=1
fi
trap 'rm -f "$log"; [ "$made_policy" = 0 ] || $sudo rm -f "$policy"' EXIT
if ! $sudo apt-get update -qq >"$log" 2>&1; then
  cat "$log" >&2
  echo "setup: apt-get update failed" >&2
  exit 1
fi
# apt's machine-readable status (fd 3) gives one line per tenth of the way; the chatter
# goes to the log, shown only when something fails.
if ! $sudo apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 -o APT::Status-Fd=3 "${missing[@]}" \
    3>&1 >"$log" 2>&1 | awk -F: '
      $1 == "dlstatus" || $1 == "pmstatus" {
        step = int($3 / 10)
        key = $1 == "dlstatus" ? "downloading" : "installing"
        if (key != last || step > shown) { printf "setup: %s %d%%\n", key, step * 10; fflush(); shown = step; last = key }
      }'; then
  tail -n 40 "$log" >&2
  echo "setup: apt-get install failed" >&2
  exit 1
fi
missing_after=()
for p in "${missing[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing_after+=("$p")
done
if [ ${#missing_after[@]} -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "setup: still missing after apt-get: ${missing_after[*]}" >&2
  exit 1
fi
echo "setup: installed"
