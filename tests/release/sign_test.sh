#!/usr/bin/env bash
# scripts/release.sh --sign with a throwaway self-signed certificate and a time-stamp server
# of our own on the loopback: Drovik.dll, lnkscan.exe and the package carry Authenticode
# signatures that osslsigncode verifies, each over its whole file (a changed byte breaks it),
# with an RFC 3161 time stamp; the password reaches osslsigncode only through a private file,
# never an argument; SHA256SUMS is of the signed files; the package holds the signed DLL;
# and the signed package installs under Wine, where its DLL registers and guards.
#   bash tests/release/sign_test.sh BIN_DIR
# BIN_DIR holds standin.dll and shellicon.exe (the debug tree's build/win/bin).
set -euo pipefail
export LC_ALL=C.UTF-8
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/release/common.sh"
bin=$(cd "$1" && pwd)
for f in standin.dll shellicon.exe; do
  [ -f "$bin/$f" ] || { echo "sign_test: $bin/$f is missing" >&2; exit 1; }
done
for tool in openssl osslsigncode msiextract msibuild python3 wine; do
  command -v "$tool" >/dev/null || { echo "sign_test: $tool is missing (bash scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
tsa_pid=""
# The time-stamp server is stopped as soon as the signing is done, and on every way out before
# that: by this script's exit trap (which the Wine prefix's cleanup below runs first), and, where
# the script is killed outright (a test runner's time-out), by the kernel, which sends the
# server SIGTERM when this shell dies (PR_SET_PDEATHSIG, set by the server itself).
stop_tsa() {
  if [ -n "$tsa_pid" ]; then
    kill "$tsa_pid" 2>/dev/null || true
    wait "$tsa_pid" 2>/dev/null || true
    tsa_pid=""
  fi
}
cleanup() {
  stop_tsa
  rm -rf "$work"
}
trap cleanup EXIT

# --- a code-signing certificate and a time-stamping authority, both self-signed ----------
# A password with spaces, quotes and shell syntax: it must arrive as it is.
password='s3cret pass "word" $(not run) `nor this`'
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Drovik test signer" \
  -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=critical,digitalSignature" \
  -keyout signer.key -out signer.pem 2>/dev/null
PFX_PASSWORD=$password openssl pkcs12 -export -inkey signer.key -in signer.pem -out signer.pfx -passout env:PFX_PASSWORD
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Drovik test time stamps" \
  -addext "extendedKeyUsage=critical,timeStamping" -addext "keyUsage=critical,digitalSignature" \
  -keyout tsa.key -out tsa.pem 2>/dev/null
echo 01 >tsa.serial
cat >tsa.cnf <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
# RFC 3161 over HTTP: a POSTed request, openssl ts -reply's answer. It prints its port, then
# counts the requests it answered in tsa.count.
cat >tsa.py <<'EOF'
import ctypes, http.server, os, signal, subprocess, sys, tempfile
# Ends with the shell that started it, however that shell ends.
ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
if os.getppid() != int(sys.argv[3]):
    sys.exit(1)  # that shell is already gone
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as d:
            open(d + "/query", "wb").write(query)
            run = subprocess.run(["openssl", "ts", "-reply", "-config", sys.argv[1], "-queryfile", d + "/query",
                                  "-out", d + "/reply"], capture_output=True)
            if run.returncode:
                sys.stderr.write(run.stderr.decode())
                self.send_error(500)
                return
            body = open(d + "/reply", "rb").read()
        with open(sys.argv[2], "a") as count:
            count.write("1\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
EOF
: >tsa.count
python3 tsa.py "$work/tsa.cnf" "$work/tsa.count" $$ >tsa.port 2>tsa.err &
tsa_pid=$!
for _ in $(seq 100); do
  [ -s tsa.port ] && break
  kill -0 "$tsa_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s tsa.port ] || { cat tsa.err >&2; echo "sign_test: the time-stamp server did not start" >&2; exit 1; }
tsa_url="http://127.0.0.1:$(cat tsa.port)/"

# Every osslsigncode run, through a wrapper first in PATH that writes down its arguments, what
# it inherited, and the password file's mode, then runs the real one.
real_osslsigncode=$(command -v osslsigncode)
mkdir shim
cat >shim/osslsigncode <<EOF
#!/usr/bin/env bash
{
  printf 'call'; printf ' [%s]' "\$@"; echo
  env | grep -q '^DROVIK_SIGN_PASSWORD=' && echo "inherited DROVIK_SIGN_PASSWORD"
  prev=""
  for a in "\$@"; do
    if [ "\$prev" = -readpass ]; then
      echo "readpass \$(stat -c '%a %U' "\$a") folder \$(stat -c '%a %U' "\$(dirname "\$a")") path \$a"
    fi
    prev=\$a
  done
} >>"$work/osslsigncode.calls"
exec "$real_osslsigncode" "\$@"
EOF
chmod +x shim/osslsigncode
cd "$root"

# --- without the password in the environment it refuses before building anything ---------
status=0
env -u DROVIK_SIGN_PASSWORD bash scripts/release.sh --sign "$work/signer.pfx" --out "$work/none" \
  --build "$work/none-build" >"$work/refused.log" 2>&1 || status=$?
check_eq "--sign without DROVIK_SIGN_PASSWORD: usage error" 2 "$status"
grep -q "signatures stop verifying when the certificate expires" "$work/refused.log" ||
  fail "--sign without --timestamp does not warn that the signatures stop verifying when the certificate expires"
[ ! -e "$work/none-build" ] || fail "--sign without DROVIK_SIGN_PASSWORD built something"

# --- the signed release ---------------------------------------------------------------------
out="$work/out"
if ! DROVIK_SIGN_PASSWORD=$password PATH="$work/shim:$PATH" bash scripts/release.sh --sign "$work/signer.pfx" \
    --timestamp "$tsa_url" --out "$out" --build "$work/build" >"$work/release.log" 2>&1; then
  tail -n 40 "$work/release.log" >&2
  echo "sign_test: the signed release failed" >&2
  exit 1
fi
msi=$(cd "$out" && ls Drovik-*-x64.msi)
# Signing is done: the server has nothing more to answer.
stop_tsa
! grep -q "certificate expires" "$work/release.log" || fail "--sign with --timestamp warns about an expiring certificate"

calls=$(grep '^call' "$work/osslsigncode.calls" || true)
check_eq "osslsigncode signed the DLL, the 32-bit DLL, lnkscan.exe, drovik-check.exe (both), both custom-action DLLs and the package, in that order" \
  "Drovik.dll
x86/Drovik.dll
lnkscan.exe
drovik-check.exe
x86/drovik-check.exe
actions/DrovikActions.dll
actions/x86/DrovikActions.dll
$msi" "$(sed -n 's/.*\[-in\] \[\([^]]*\)\].*/\1/p' <<<"$calls" | sed -e "s#^$out/##" -e "s#^$work/build/##")"
grep -q -F -- "[-ts] [$tsa_url]" <<<"$calls" || fail "osslsigncode was not given the time-stamp server"
check_eq "the time-stamp server answered once per file" 8 "$(wc -l <"$work/tsa.count")"
if grep -q -F -- "$password" "$work/osslsigncode.calls" || grep -q -F -- "s3cret" "$work/osslsigncode.calls"; then
  fail "the password appears in osslsigncode's arguments"
fi
grep -q '^inherited' "$work/osslsigncode.calls" && fail "osslsigncode inherited DROVIK_SIGN_PASSWORD"
check_eq "the password file: this user's alone, in a folder of this user's alone, each run" \
  "600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)
600 $(id -un) folder 700 $(id -un)" \
  "$(sed -n 's/^readpass \(.*\) path .*/\1/p' "$work/osslsigncode.calls")"
while read -r pwfile; do
  [ ! -e "$pwfile" ] || fail "the password file is still there after the release: $pwfile"
done < <(sed -n 's/^readpass .* path //p' "$work/osslsigncode.calls")

# --- each signature valid, time-stamped, over the whole file --------------------------------
verify() {  # FILE: osslsigncode verify's status against our own certificates
  osslsigncode verify -in "$1" -CAfile "$work/signer.pem" -TSA-CAfile "$work/tsa.pem" >"$work/verify.log" 2>&1
}
for f in Drovik.dll x86/Drovik.dll lnkscan.exe drovik-check.exe x86/drovik-check.exe "$msi"; do
  if verify "$out/$f"; then
    grep -q '^Signature verification: ok' "$work/verify.log" || fail "$f: verify passed without 'Signature verification: ok'"
    grep -q 'Subject: /CN=Drovik test signer' "$work/verify.log" || fail "$f: not signed by the test certificate"
    grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log" || fail "$f: no valid RFC 3161 time stamp"
  else
    fail "$f: osslsigncode verify fails: $(grep -i -E 'fail|error' "$work/verify.log" | head -n 3)"
  fi
done
# The custom actions as the package carries them: signed, time-stamped.
for stream in Binary.DrovikActions Binary.DrovikActions32; do
  msiinfo extract "$out/$msi" "$stream" >"$work/$stream.dll"
  if verify "$work/$stream.dll"; then
    grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log" || fail "$stream: no valid RFC 3161 time stamp"
  else
    fail "the package's $stream is not signed: $(grep -i -E 'fail|error' "$work/verify.log" | head -n 3)"
  fi
done
# A signature that did not cover the file would survive a change: change one byte in the
# middle of each signed program, and one value in the package's database.
for f in Drovik.dll lnkscan.exe; do
  cp "$out/$f" "$work/changed-$f"
  at=$(($(stat -c %s "$out/$f") / 2))
  byte=$(od -An -tu1 -j "$at" -N1 "$out/$f" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$work/changed-$f" bs=1 seek="$at" conv=notrunc status=none
  verify "$work/changed-$f" && fail "$f: the signature still verifies with byte $at changed"
done
cp "$out/$msi" "$work/changed.msi"
msibuild "$work/changed.msi" -q "UPDATE Property SET Value='changed' WHERE Property='ARPCOMMENTS'"
verify "$work/changed.msi" && fail "$msi: the signature still verifies with a property changed"

# --- SHA256SUMS, the package's DLL ----------------------------------------------------------
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the shipped files"
for f in Drovik.dll x86/Drovik.dll lnkscan.exe "$msi"; do
  grep -q -F "$(sha256sum "$out/$f" | cut -d' ' -f1)  $f" "$out/SHA256SUMS" || fail "SHA256SUMS lacks the signed $f"
done
cmp -s "$out/Drovik.dll" "$work/build/win/bin/Drovik.dll" && fail "the shipped Drovik.dll is the unsigned one"
mkdir "$work/extracted"
msiextract -C "$work/extracted" "$out/$msi" >/dev/null
# The package holds both DLLs under one name, in two folders.
for f in Drovik.dll x86/Drovik.dll; do
  held=0
  while IFS= read -r -d '' extracted; do
    ! cmp -s "$extracted" "$out/$f" || held=1
  done < <(find "$work/extracted" -iname Drovik.dll -print0)
  [ "$held" = 1 ] || fail "the package does not hold the signed $f"
done

# --- the signed package under Wine: it installs, its DLL registers and guards ---------------
source "$root/scripts/wine-prefix.sh"
trap 'cleanup_status=$?; cleanup; (exit "$cleanup_status"); drovik_prefix_cleanup' EXIT
win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
standin='{9C1E5B70-3D2A-4F6B-8A41-5E7D2C9B1A03}'
wine regsvr32 /s "$(win "$bin/standin.dll")" || { echo "sign_test: standin.dll did not register" >&2; exit 1; }
wine reg add 'HKCR\lnkfile\shellex\IconHandler' /ve /d "$standin" /f /reg:64 >/dev/null 2>&1
status=0
wine msiexec /i "$(win "$out/$msi")" /qn /l*v "$(win "$work/msiexec.log")" >/dev/null 2>&1 || status=$?
check_eq "the signed package installs" 0 "$status"
cmp -s "$out/Drovik.dll" "$WINEPREFIX/drive_c/Program Files/Drovik/Drovik.dll" || fail "installed: not the signed DLL"
wine "$bin/shellicon.exe" "$(win "$out/Drovik test - harmless.lnk")" "$(win "$out/Drovik test - blocked.lnk")" |
  tr -d '\r' >"$work/shell.txt"
field() { tr '\t' '\n' | sed -n "s/^$1=//p"; }
check_eq "signed DLL: the shell finds it" 'handler={5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}' "$(sed -n 1p "$work/shell.txt")"
check_eq "signed DLL: the harmless test shortcut gets the previous handler's icon" 'C:\standin\icons.dll|7' \
  "$(sed -n 2p "$work/shell.txt" | field icon_file)|$(sed -n 2p "$work/shell.txt" | field index)"
check_eq "signed DLL: the blocked test shortcut gets the guard's own icon" '|0x18|handler' \
  "$(sed -n 3p "$work/shell.txt" | field icon_file)|$(sed -n 3p "$work/shell.txt" | field flags)|$(sed -n 3p "$work/shell.txt" | field icons)"
status=0
wine "$out/lnkscan.exe" "$(win "$out/Drovik test - blocked.lnk")" "$(win "$out/Drovik test - harmless.lnk")" 2>/dev/null |
  tr -d '\r' | cut -f2 >"$work/lnkscan.txt" || status=$?
check_eq "signed lnkscan.exe: blocked, harmless; exit status 1" "blocked
harmless
1" "$(cat "$work/lnkscan.txt"; echo "$status")"
status=0
wine msiexec /x "$(win "$out/$msi")" /qn >/dev/null 2>&1 || status=$?
check_eq "the signed package is removed" 0 "$status"
check_eq "removed: the previous handler back" "$standin" \
  "$(wine reg query 'HKCR\lnkfile\shellex\IconHandler' /ve /reg:64 2>/dev/null | tr -d '\r' | awk '/REG_SZ/ { print $NF }')"

if [ "$failures" -ne 0 ]; then
  echo "sign_test: $failures check(s) failed" >&2
  exit 1
fi
echo "sign_test: all checks passed"
