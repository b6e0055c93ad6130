#!/usr/bin/env bash
# lnkscan --serve asked by the real clients of Debian, as a mail gateway asks clamd: clamdscan
# in each of its modes, rspamd's antivirus module (each part, and the whole message) and Exim's
# malware condition in an `exim -bh` session, on a unix socket and on 127.0.0.1; and Exim's
# cmdline scanner running lnkscan itself. A blocked shortcut, a zip holding one and mails
# holding either are refused; a harmless mail passes. Every server started here is ended on
# every way out.
# usage: serve_clients_test.sh LNKSCAN
set -uo pipefail
lnkscan=$1
export LC_ALL=C.UTF-8
for tool in clamdscan rspamd rspamc exim python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
cd "$work"

python3 - <<'PY'
import base64, io, struct, zipfile
def item(t, body): return struct.pack('<H', 3 + len(body)) + bytes([t]) + body
header = bytes([0x4C,0,0,0, 1,0x14,2,0, 0,0,0,0, 0xC0,0,0,0, 0,0,0,0x46]) + b'\x01' + bytes(57)
cp = item(0x2E, b'\x00' + bytes.fromhex('2020EC21EA3A6910A2DD08002B30309D'))
def path_item(p): return item(0, b'A' * 9 + p + b'\x00')
blocked = header + cp + path_item(b'E:\\evil.cpl') + b'\x00\x00'
harmless = header + cp + path_item(b'C:\\Windows\\System32\\main.cpl') + b'\x00\x00'
def zipped(name, data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
        z.writestr(name, data)
    return out.getvalue()
def mail(name, data):
    body = base64.encodebytes(data).replace(b'\n', b'\r\n')
    return (b'From: a@example.org\r\nTo: b@test.example\r\nSubject: papers\r\nDate: Sat, 19 Dec 2026 07:00:00 +0000\r\n'
            b'Message-ID: <1@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary="b0"\r\n\r\n'
            b'--b0\r\nContent-Type: text/plain\r\n\r\nPlease see the attachment.\r\n'
            b'--b0\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="' +
            name.encode() + b'"\r\nContent-Transfer-Encoding: base64\r\n\r\n' + body + b'--b0--\r\n')
files = {
    'blocked.lnk': blocked, 'harmless.lnk': harmless, 'blocked.zip': zipped('docs/invoice.lnk', blocked),
    'blocked.eml': mail('invoice.lnk', blocked), 'zip.eml': mail('invoice.zip', zipped('docs/invoice.lnk', blocked)),
    'harmless.eml': mail('applet.lnk', harmless),
}
import os
os.makedirs('files', exist_ok=True)
for name, data in files.items():
    open(os.path.join('files', name), 'wb').write(data)
PY
refused="blocked.lnk blocked.zip blocked.eml zip.eml"
passed="harmless.lnk harmless.eml"

fails=0 passes=0
pass() { passes=$((passes + 1)); }
fail() { echo "  FAILED: $*"; fails=$((fails + 1)); }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_service SOCKET_OR_PORT ARGS...: lnkscan --serve in the background, waited for.
start_service() {
  local address=$1
  shift
  "$lnkscan" --serve "$address" "$@" 2>>service.err &
  pids+=($!)
  for _ in $(seq 500); do
    case $address in
      unix:*) [ -S "${address#unix:}" ] && return 0 ;;
      *) (echo >"/dev/tcp/${address%:*}/${address##*:}") 2>/dev/null && return 0 ;;
    esac
    sleep 0.02
  done
  echo "service on $address did not start:"; cat service.err
  exit 1
}

echo "clamdscan: default, --stream, --fdpass, -m, on a unix socket and on 127.0.0.1"
mkdir -p scanned
cp files/* scanned/
start_service "unix:$work/lnkscan.sock" --scan-folder "$work/scanned"
port=$(free_port)
start_service "127.0.0.1:$port"
printf 'LocalSocket %s\n' "$work/lnkscan.sock" >unix.conf
printf 'TCPSocket %s\nTCPAddr 127.0.0.1\n' "$port" >tcp.conf
# Over TCP clamdscan sends bytes only with --stream: without it, it takes 127.0.0.1 for this
# machine and names paths, which that service (no --scan-folder) refuses.
for mode in "unix.conf:" "unix.conf:--stream" "unix.conf:--fdpass" "unix.conf:-m" "tcp.conf:--stream"; do
  conf=${mode%%:*} option=${mode#*:}
  for name in $refused $passed; do
    clamdscan --config-file="$conf" $option --no-summary "$work/scanned/$name" >out 2>&1
    status=$?
    case " $refused " in
      *" $name "*) want=1 wanted="$work/scanned/$name: Drovik.Lnk.ClassicItem FOUND" ;;
      *) want=0 wanted="$work/scanned/$name: OK" ;;
    esac
    if [ "$status" = "$want" ] && grep -qxF "$wanted" out; then pass; else
      fail "clamdscan $conf $option $name: exit $status: $(cat out)"; fi
  done
done
# A folder, as clamdscan walks it itself (--stream) and as the service walks it (default).
for option in "" "--stream" "-m"; do
  clamdscan --config-file=unix.conf $option --no-summary "$work/scanned" >out 2>&1
  status=$?
  found=$(grep -c ': Drovik.Lnk.ClassicItem FOUND$' out)
  if [ "$status" = 1 ] && [ "$found" = 4 ]; then pass; else fail "clamdscan $option of the folder: exit $status: $(cat out)"; fi
done
# Outside the scan folders the service refuses to look, whatever clamdscan asks.
clamdscan --config-file=unix.conf --no-summary "$work/files/harmless.eml" >out 2>&1
status=$?
if [ "$status" = 1 ] && grep -q 'Drovik.Unjudged.Refused FOUND' out; then pass; else fail "clamdscan outside: $(cat out)"; fi

echo "rspamd: the antivirus module, type clamav, each part and the whole message"
rs=$work/rspamd
mkdir -p "$rs/local.d" "$rs/db" "$rs/run" "$rs/log"
rport=$(free_port)
printf 'bind_socket = "127.0.0.1:%s";\ncount = 1;\n' "$rport" >"$rs/local.d/worker-normal.inc"
for worker in controller proxy fuzzy; do echo 'enabled = false;' >"$rs/local.d/worker-$worker.inc"; done
# No resolver here: lookups fail at once instead of waiting for one.
echo 'dns { nameserver = ["127.0.0.1:1"]; timeout = 0.2s; retransmits = 1; }' >"$rs/local.d/options.inc"
printf 'type = "file";\nfilename = "%s/log/rspamd.log";\nlevel = "info";\n' "$rs" >"$rs/local.d/logging.inc"
cat >"$rs/local.d/antivirus.conf" <<EOF
parts {
  type = "clamav";
  servers = "$work/lnkscan.sock";
  action = "reject";
  symbol = "LNK_PART";
  scan_mime_parts = true;
  scan_text_mime = false;
  scan_image_mime = false;
  log_clean = true;
}
whole {
  type = "clamav";
  servers = "127.0.0.1:$port";
  action = "reject";
  symbol = "LNK_MESSAGE";
  scan_mime_parts = false;
  log_clean = true;
}
EOF
rspamd -f -i -c /etc/rspamd/rspamd.conf --var="LOCAL_CONFDIR=$rs" --var="DBDIR=$rs/db" --var="RUNDIR=$rs/run" \
  --var="LOGDIR=$rs/log" >"$rs/out" 2>&1 &
pids+=($!)
up=0
# rspamd loads and compiles all its rules before it opens its port: 18 s alone at a load of 28,
# more than 60 s with four runs of the test command sharing the machine. Five minutes, then it
# counts as not started.
for _ in $(seq 3000); do
  (echo >"/dev/tcp/127.0.0.1/$rport") 2>/dev/null && { up=1; break; }
  sleep 0.1
done
if [ "$up" = 1 ]; then
  for name in blocked.eml zip.eml harmless.eml; do
    rspamc -h "127.0.0.1:$rport" symbols "$work/files/$name" >out 2>&1
    parts=$(grep -c 'Symbol: LNK_PART .*\[Drovik.Lnk.ClassicItem\]' out)
    whole=$(grep -c 'Symbol: LNK_MESSAGE .*\[Drovik.Lnk.ClassicItem\]' out)
    rejected=$(grep -c '^Action: reject' out)
    if [ "$name" = harmless.eml ]; then
      if [ "$parts$whole$rejected" = 000 ] && grep -q '^Action:' out; then pass; else fail "rspamd $name: $(cat out)"; fi
    else
      if [ "$parts$whole$rejected" = 111 ]; then pass; else fail "rspamd $name: $(cat out)"; fi
    fi
  done
else
  fail "rspamd did not start: $(tail -5 "$rs/out")"
fi

echo "Exim: av_scanner = clamd (unix socket: SCAN of the spooled message; TCP: INSTREAM) and cmdline"
mkdir -p exim/spool exim/log
chmod 777 exim/spool exim/log
# Exim runs the cmdline scanner as its own user, who cannot reach a build tree inside a home
# folder closed to others (root's, mode 0700): it runs a copy in this test's own folder.
cp "$lnkscan" exim/lnkscan && chmod 755 exim exim/lnkscan
start_service "unix:$work/exim.sock" --scan-folder "$work/exim/spool" --socket-group Debian-exim
exim_conf() {
  cat <<EOF
primary_hostname = test.example
spool_directory = $work/exim/spool
log_file_path = $work/exim/log/%slog
av_scanner = $1
acl_smtp_rcpt = acl_rcpt
acl_smtp_data = acl_data
begin acl
acl_rcpt:
  accept
acl_data:
  deny malware = *
       message = refused: \$malware_name
  accept
EOF
}
exim_conf "clamd:$work/exim.sock" >exim-unix.conf
exim_conf "clamd:127.0.0.1 $port" >exim-tcp.conf
# The cmdline scanner: lnkscan on the folder that holds the spooled message; its exit 1
# (blocked) is a finding, not an error, so it is made 0; 2 (could not judge) stays an error
# and Exim defers the mail.
exim_conf "cmdline:/bin/sh -c '$work/exim/lnkscan --all-files --no-summary -i %s; test \$? -le 1' : \\tblocked\\t : ^(\\\\S+)\\tblocked" \
  >exim-cmdline.conf
session() {
  printf 'HELO client.example\r\nMAIL FROM:<a@example.org>\r\nRCPT TO:<b@test.example>\r\nDATA\r\n'
  sed 's/^\./../' "$1"
  printf '.\r\nQUIT\r\n'
}
for conf in exim-unix.conf exim-tcp.conf exim-cmdline.conf; do
  for name in blocked.eml zip.eml harmless.eml; do
    session "files/$name" | exim -C "$work/$conf" -bh 127.0.0.1 >out 2>&1
    if [ "$name" = harmless.eml ]; then
      if grep -q '^250 OK id=' out && ! grep -q '^5[0-9][0-9] ' out; then pass; else fail "exim $conf $name: $(grep -v '^>>>' out)"; fi
    else
      if grep -q '^550 refused: ' out && ! grep -q '^250 OK id=' out; then pass; else
        fail "exim $conf $name: $(grep -v '^>>>' out)"; fi
    fi
  done
done

echo "$passes passed, $fails failed"
[ "$fails" = 0 ]
