#!/usr/bin/env bash
# lnkscan as a process, fed the bad inputs that only a real process meets: FIFOs, pipes that
# deliver in pieces, /dev/full, closed pipes, a folder it may not read, loops, names that are
# no text, path lists, and an archive library that crashes. Each case checks exit status,
# standard output and standard error.
# usage: cli_test.sh LNKSCAN VERSION READER_CRASH_PRELOAD
set -uo pipefail
lnkscan=$1
version=$2   # the version the build carries (cmake/DrovikVersion.cmake)
reader_crash=$3
export LC_ALL=C.UTF-8
for tool in jq setpriv timeout python3 strace readelf wimlib-imagex; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

# Shortcut bytes: header with CLSID_ShellLink, a Control Panel item, then a path item.
python3 - <<'PY'
import struct
def item(t, body): return struct.pack('<H', 3 + len(body)) + bytes([t]) + body
header = bytes([0x4C,0,0,0, 1,0x14,2,0, 0,0,0,0, 0xC0,0,0,0, 0,0,0,0x46]) + b'\x01' + bytes(57)
cp = item(0x2E, b'\x00' + bytes.fromhex('2020EC21EA3A6910A2DD08002B30309D'))
def path_item(p): return item(0, b'A' * 9 + p + b'\x00')
open('blocked.lnk', 'wb').write(header + cp + path_item(b'E:\\evil.cpl') + b'\x00\x00')
open('harmless.lnk', 'wb').write(header + cp + path_item(b'C:\\Windows\\System32\\main.cpl') + b'\x00\x00')
open('odd-held.lnk', 'wb').write(header + cp + path_item(b'E:\\\xe9\t.cpl') + b'\x00\x00')
open('text.lnk', 'wb').write(b'just some text\n')
PY

fails=0 passes=0
# check NAME WANT_STATUS STATUS OUT_PATTERN ERR_PATTERN (grep -E on the captured streams; "" = anything)
check() {
  local name=$1 want=$2 got=$3 outpat=$4 errpat=$5 ok=1
  [ "$got" = "$want" ] || { echo "  $name: exit $got, wanted $want"; ok=0; }
  if [ -n "$outpat" ] && ! grep -qE -- "$outpat" out; then echo "  $name: stdout lacks /$outpat/:"; sed 's/^/    | /' out; ok=0; fi
  if [ -n "$errpat" ] && ! grep -qE -- "$errpat" err; then echo "  $name: stderr lacks /$errpat/:"; sed 's/^/    | /' err; ok=0; fi
  if [ $ok = 1 ]; then passes=$((passes + 1)); echo "ok: $name"; else fails=$((fails + 1)); echo "FAILED: $name"; fi
}
run() { timeout 20 "$lnkscan" "$@" >out 2>err; }
TAB=$'\t'

mkfifo fifo.lnk
run fifo.lnk; check "a FIFO named on the command line is no file and does not hang" 2 $? "^fifo.lnk${TAB}unreadable${TAB}not a regular file$" ""

(head -c 50 blocked.lnk; sleep 1; tail -c +51 blocked.lnk) | timeout 20 "$lnkscan" - >out 2>err
check "a shortcut on standard input arriving in two reads is judged whole" 1 $? "^-${TAB}blocked${TAB}item 2 type 0x00 narrow \"E:\\\\evil.cpl\"" ""
(head -c 50 blocked.lnk; sleep 1; tail -c +51 blocked.lnk) | timeout 20 "$lnkscan" /dev/stdin >out 2>err
check "a pipe named by path is no regular file, never harmless" 2 $? "unreadable${TAB}not a regular file$" ""

"$lnkscan" harmless.lnk >/dev/full 2>err; st=$?
[ "$(grep -c 'cannot write' err)" = 1 ] || { echo "  /dev/full: the write error is not reported exactly once"; fails=$((fails + 1)); }
check "a full disk is reported once and exits 2" 2 $st "" "^lnkscan: cannot write the output: No space left on device$"
"$lnkscan" blocked.lnk >/dev/full 2>err; st=$?
check "a detection whose line cannot be written still exits 1" 1 $st "" "^lnkscan: cannot write the output: No space left on device$"

# The output must outgrow what the pipe and head's one read can hold, or a fast scan writes
# every line before head is gone and never meets the closed pipe: 3,000 lines of 20 bytes fit
# in a 64 KiB pipe, which made both checks fail now and then. Names of 200 letters give 600 KB.
long=$(printf 'x%.0s' $(seq 1 200))
mkdir many; for i in $(seq 1 3000); do cp harmless.lnk "many/$long$i.lnk"; done
( trap '' PIPE; "$lnkscan" many 2>err | head -n 1 >/dev/null; exit "${PIPESTATUS[0]}" ); st=$?
check "a closed pipe with SIGPIPE ignored is a write error" 2 $st "" "cannot write the output: Broken pipe"
"$lnkscan" many 2>err | head -n 1 >out; st=${PIPESTATUS[0]}
! grep -q 'cannot write' err; quiet=$?
check "a closed pipe ends the scan by SIGPIPE, quietly" 141 $st "" ""
[ $quiet = 0 ] || { echo "  SIGPIPE end printed an error"; fails=$((fails + 1)); }

# As an ordinary user the program itself may be out of reach: a tree cloned into root's home
# (mode 0700) is closed to nobody. A copy in a folder of this test's own that nobody may
# enter is what runs; if nobody cannot even run that, the test says so instead of blaming
# the folder below.
mkdir -p locked/inner && cp blocked.lnk locked/inner/x.lnk && chmod 700 locked && chown root locked
mkdir -m 755 as-nobody && cp "$lnkscan" as-nobody/lnkscan && chmod 755 as-nobody/lnkscan
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- timeout 20 "$work/as-nobody/lnkscan" "$@"; }
if ! as_nobody --version >out 2>err; then
  echo "FAILED: nobody cannot run $work/as-nobody/lnkscan (is a folder above $work closed to other users?):"
  sed 's/^/    | /' err
  fails=$((fails + 1))
fi
as_nobody "$work/locked" >out 2>err
check "an unreadable folder as an ordinary user says why" 2 $? "locked${TAB}unreadable${TAB}Permission denied$" ""

# An ordinary user's reader may not raise a hard limit, so its CPU limit must move by the soft
# one alone: before, the second container's setrlimit was refused (EPERM) and the reader kept
# its first limit, to be ended some ten minutes of CPU time into a long scan. The first
# container costs the reader over a second of CPU time to pass over its first member (1 GiB of
# zeros: sixteen xz streams of 64 MiB one after another, which decode as one).
python3 - <<'PY'
import lzma, tarfile, zipfile
big = tarfile.TarInfo("big.bin")
big.size = 1 << 30
after = tarfile.TarInfo("after.txt")
after.size = 3
pad = lambda n: bytes(-n % 512)
with open("cpu.tar.xz", "wb") as f:
    f.write(lzma.compress(big.tobuf(format=tarfile.USTAR_FORMAT), preset=1))
    zeros = lzma.compress(bytes(64 << 20), preset=1)
    for _ in range(16):
        f.write(zeros)
    f.write(lzma.compress(after.tobuf(format=tarfile.USTAR_FORMAT) + b"hi\n" + pad(3) + bytes(1024), preset=1))
with zipfile.ZipFile("cpu-after.zip", "w") as z:
    z.write("harmless.lnk", "ok.lnk")
PY
setpriv --reuid=nobody --regid=nogroup --clear-groups -- strace -f -qq -e trace=prlimit64,setrlimit \
  timeout 60 "$work/as-nobody/lnkscan" -j1 --max-ratio 100000000 cpu.tar.xz cpu-after.zip >out 2>err
check "an ordinary user's reader moves its CPU limit without a refusal" 0 $? "^cpu-after.zip!ok.lnk${TAB}harmless$" ""
[ "$(grep -c 'RLIMIT_CPU, {' err)" -ge 2 ] || { echo "  the CPU limit was not set for each container:"; cat err; fails=$((fails + 1)); }
! grep 'RLIMIT_CPU.*= -1' err || { echo "  a CPU limit was refused"; fails=$((fails + 1)); }

ln -s self.lnk self.lnk
run self.lnk; check "a symbolic link loop named" 2 $? "^self.lnk${TAB}unreadable${TAB}symbolic link loop$" ""
mkdir -p looped/a && cp blocked.lnk looped/a/x.lnk && ln -s .. looped/a/up
run --follow-symlinks looped; st=$?
check "with --follow-symlinks each file once and the loop once" 1 $st "^looped/a/x.lnk${TAB}blocked" "loop"
[ "$(wc -l <out)" = 1 ] || { echo "  judged more than once:"; cat out; fails=$((fails + 1)); }

mkdir names && cp blocked.lnk "names/new"$'\n'"line.lnk" && cp harmless.lnk "names/bad"$'\xff'".lnk" && cp odd-held.lnk names/odd.lnk
run names; check "names with a newline and invalid UTF-8 are escaped" 1 $? "^names/bad<xFF>.lnk${TAB}harmless$" ""
grep -q "^names/new<U+000A>line.lnk${TAB}blocked" out || { echo "  newline not escaped"; cat out; fails=$((fails + 1)); }
grep -q "^names/odd.lnk${TAB}blocked${TAB}item 2 type 0x00 narrow \"E:\\\\<xE9><U+0009>.cpl\"" out || { echo "  held path not escaped"; cat out; fails=$((fails + 1)); }
run --json names; st=$?
jq -e -s 'length == 3' out >/dev/null; check "JSON lines are accepted by a strict parser (jq)" 1 $st "" ""
[ $? = 0 ] || fails=$((fails + 1))
hex=$(jq -r 'select(.path_hex) | .path_hex' out)
[ "$hex" = "$(printf 'names/bad\xff.lnk' | od -An -tx1 | tr -d ' \n')" ] || { echo "  path_hex $hex is not the name's bytes"; fails=$((fails + 1)); }
[ "$(jq -r 'select(.held_path_hex) | .held_path' out)" = $'E:\\\ufffd\t.cpl' ] || { echo "  held_path text"; cat out; fails=$((fails + 1)); }

for bad in 0 abc 100000; do
  run --jobs "$bad" many; check "--jobs $bad is a usage error" 2 $? "" "--jobs needs a number from 1 to 256"
  [ ! -s out ] || { echo "  printed results"; fails=$((fails + 1)); }
done
run -j4 --jobs=2 -j 3 --no-summary blocked.lnk; check "-jN, -j N, --jobs=N" 1 $? "blocked" ""
[ ! -s err ] || { echo "  --no-summary still summed up"; fails=$((fails + 1)); }

printf '%s\0' blocked.lnk "names/new"$'\n'"line.lnk" | timeout 20 "$lnkscan" -0 --files-from - >out 2>err
check "-0 --files-from - takes names with newlines" 1 $? "^names/new<U\\+000A>line.lnk${TAB}blocked" "2 files judged \(2 blocked\), 0 unreadable, 0 skipped"
printf 'harmless.lnk\nmissing.lnk\n' >list.txt
run --files-from list.txt; check "--files-from FILE, one path a line" 2 $? "^missing.lnk${TAB}unreadable${TAB}No such file or directory$" ""
run -i harmless.lnk blocked.lnk missing.lnk; check "-i prints only blocked files and errors" 1 $? "^blocked.lnk${TAB}blocked" ""
! grep -q harmless out || { echo "  -i printed a harmless file"; fails=$((fails + 1)); }
run text.lnk; check "a file that is no shortcut gets a note, and the summary says so" 0 $? "^text.lnk${TAB}harmless${TAB}not a shortcut$" "^lnkscan: no shortcut found$"

# -l -0 hands xargs -0 the exact names of the blocked files, newlines and all.
mkdir lz && cp blocked.lnk "lz/a"$'\n'"b.lnk" && cp harmless.lnk lz/ok.lnk && cp blocked.lnk "lz/c"$'\xff'".lnk"
timeout 20 "$lnkscan" -l -0 --no-summary lz 2>err | xargs -0 -n 1 basename >out; st=${PIPESTATUS[0]}
check "-l -0 feeds xargs -0 the blocked files only" 1 $st "" ""
[ "$(cat out)" = "a"$'\n'"b.lnk"$'\n'"c"$'\xff'".lnk" ] || { echo "  xargs got:"; od -c out | head; fails=$((fails + 1)); }

# -x: a file system mounted inside the folder is not entered. A tmpfs in a mount namespace of
# the test's own where that is allowed (root); otherwise /dev/shm, reached by a followed link.
mkdir -p xfs/mnt && cp harmless.lnk xfs/here.lnk
if unshare -m true 2>/dev/null; then
  unshare -m bash -c 'mount -t tmpfs none xfs/mnt && cp blocked.lnk xfs/mnt/there.lnk &&
    exec timeout 20 "$0" -x --no-summary xfs' "$lnkscan" >out 2>err; st=$?
  check "-x does not enter a mounted file system" 0 $st "^xfs/here.lnk${TAB}harmless$" "^lnkscan: xfs/mnt: skipped: another file system \(--one-file-system\)$"
  unshare -m bash -c 'mount -t tmpfs none xfs/mnt && cp blocked.lnk xfs/mnt/there.lnk &&
    exec timeout 20 "$0" --no-summary xfs' "$lnkscan" >out 2>err; st=$?
  check "without -x the mounted file system is walked" 1 $st "^xfs/mnt/there.lnk${TAB}blocked" ""
else
  shm=$(mktemp -d /dev/shm/lnkscan-test.XXXXXX) && cp blocked.lnk "$shm/there.lnk" && rmdir xfs/mnt && ln -s "$shm" xfs/mnt
  [ "$(stat -c %d "$shm")" != "$(stat -c %d xfs)" ] || { echo "  no other file system to test -x with"; fails=$((fails + 1)); }
  run -x --follow-symlinks --no-summary xfs; st=$?
  check "-x does not follow a link into another file system" 0 $st "^xfs/here.lnk${TAB}harmless$" "skipped: another file system"
  run --follow-symlinks --no-summary xfs; st=$?
  check "without -x the linked file system is walked" 1 $st "^xfs/mnt/there.lnk${TAB}blocked" ""
  rm -rf "$shm"
fi

# Containers as a process meets them: on standard input, behind a link, not to be opened.
python3 -c "
import zipfile
with zipfile.ZipFile('evil.zip', 'w') as z:
    z.write('blocked.lnk', 'in/evil.lnk')
    z.write('harmless.lnk', 'ok.lnk')
"
timeout 20 "$lnkscan" --no-summary - <evil.zip >out 2>err
check "a container on standard input is examined like a file" 1 $? "^-!in/evil.lnk${TAB}blocked" ""
grep -q "^-!ok.lnk${TAB}harmless$" out || { echo "  standard input's second entry missing"; cat out; fails=$((fails + 1)); }
cat evil.zip | timeout 20 "$lnkscan" --no-summary --json - >out 2>err
check "a container piped in gives its JSON line with its verdict" 1 $? "" ""
[ "$(jq -r 'select(.path == "-") | .verdict' out)" = blocked ] || { echo "  no blocked verdict for -"; cat out; fails=$((fails + 1)); }
mkdir -p boxes/inner && cp evil.zip boxes/inner/mail.dat && ln -s inner/mail.dat boxes/link.bin
run --no-summary boxes; check "a symbolic link to a container inside the folder is followed" 1 $? "^boxes/link.bin!in/evil.lnk${TAB}blocked" ""
ln -s "$work/evil.zip" boxes/outside.bin
run boxes; check "a symbolic link to a container outside the folder is said, not followed" 1 $? "" "boxes/outside.bin: skipped: symbolic link out of the folder"
rm boxes/outside.bin
cp evil.zip boxes/secret.zip && chmod 600 boxes/secret.zip && chown root boxes/secret.zip
chmod -R a+rX boxes && chmod 600 boxes/secret.zip
as_nobody --no-summary "$work/boxes" >out 2>err
check "a container that cannot be opened in a folder scan is unreadable, never skipped" 1 $? "boxes/secret.zip${TAB}unreadable${TAB}Permission denied$" ""
cp evil.zip named.lnk
run --no-summary named.lnk; check "a container named .lnk is judged as a shortcut and never called harmless" 2 $? "^named.lnk${TAB}unreadable${TAB}a container named .lnk, judged as a shortcut: its content not examined$" ""
# A fault inside the archive library ends the reader of that container only: the container is
# unreadable and says why, every other file of the run is still judged, and the exit status
# says so. The preloaded library dereferences null on the entry named with its marker.
[ -f "$reader_crash" ] || { echo "FAILED: no preload library $reader_crash"; fails=$((fails + 1)); }
mkdir crashing && python3 -c "
import zipfile
with zipfile.ZipFile('crashing/crash.zip', 'w') as z:
    z.write('harmless.lnk', 'first.lnk')
    z.write('harmless.lnk', 'crash-the-reader.lnk')
with zipfile.ZipFile('crashing/after.zip', 'w') as z:
    z.write('blocked.lnk', 'in/evil.lnk')
"
cp harmless.lnk crashing/plain.lnk
crash_run() { LD_PRELOAD=$reader_crash timeout 20 "$lnkscan" --no-summary "$@" >out 2>err; }
crash_run crashing/crash.zip crashing/plain.lnk
check "a crash inside the archive library makes its container unreadable, exit 2" 2 $? \
  "^crashing/crash.zip${TAB}unreadable${TAB}the archive reader failed \(Segmentation fault\), not examined$" ""
grep -q "^crashing/plain.lnk${TAB}harmless$" out || { echo "  the file after the crash not judged:"; cat out; fails=$((fails + 1)); }
crash_run crashing; st=$?
check "a crash in one container, a blocked shortcut in another of the same folder: exit 1" 1 $st \
  "^crashing/after.zip!in/evil.lnk${TAB}blocked" ""
grep -q "^crashing/crash.zip${TAB}unreadable${TAB}the archive reader failed (Segmentation fault)" out &&
  grep -q "^crashing/plain.lnk${TAB}harmless$" out ||
  { echo "  the crash or the plain file missing:"; cat out; fails=$((fails + 1)); }

# What the reader reported before it ended reaches the report: a blocked shortcut ahead of
# the entry that crashes it, or ahead of one where it hangs without using CPU time (ended by
# --max-idle, not left to its CPU limit: crash_run's timeout would end the run first, and the
# exit status and the reason say which ended it).
mkdir ending && python3 -c "
import zipfile
for name, marker in (('crash_after', 'crash-the-reader.lnk'), ('hang_after', 'hang-the-reader.lnk')):
    with zipfile.ZipFile('ending/' + name + '.zip', 'w') as z:
        z.write('blocked.lnk', 'evil.lnk')
        z.write('harmless.lnk', marker)
"
crash_run ending/crash_after.zip
check "a blocked entry before a crash of the reader is kept" 1 $? "^ending/crash_after.zip!evil.lnk${TAB}blocked" ""
grep -q "^ending/crash_after.zip${TAB}unreadable${TAB}the archive reader failed (Segmentation fault)" out ||
  { echo "  the crash is not said:"; cat out; fails=$((fails + 1)); }
crash_run --max-idle 2 ending/hang_after.zip
check "a reader that hangs is ended after --max-idle, what it reported kept" 1 $? \
  "^ending/hang_after.zip${TAB}unreadable${TAB}limit reached: the archive reader made no progress for 2 seconds \(--max-idle\)$" ""
grep -q "^ending/hang_after.zip!evil.lnk${TAB}blocked" out || { echo "  the blocked entry is lost:"; cat out; fails=$((fails + 1)); }

# Containers are handed to a thread's reader ahead of their turn: a crash or a hang of the reader
# ends only the container it was reading, and those queued behind it go to a new reader and are
# read whole. Every container says its own verdict, in the folder's order, on one thread and four.
mkdir queue && python3 -c "
import zipfile
with open('queue.want', 'w') as want:
    for i in range(40):
        name = 'queue/%02d.zip' % i
        with zipfile.ZipFile(name, 'w') as z:
            if i % 9 == 4:
                z.write('harmless.lnk', 'crash-the-reader.lnk')
                want.write(name + '\tunreadable\tthe archive reader failed (Segmentation fault), not examined\n')
            elif i == 21:
                z.write('harmless.lnk', 'hang-the-reader.lnk')
                want.write(name + '\tunreadable\tlimit reached: the archive reader made no progress for 1 seconds (--max-idle)\n')
            else:
                verdict = 'blocked' if i % 2 else 'harmless'
                z.write(verdict + '.lnk', 'in%02d.lnk' % i)
                want.write(name + '!in%02d.lnk\t%s%s\n' % (i, verdict, '\t' if i % 2 else ''))
"
for jobs in 1 4; do
  crash_run --max-idle 1 -j $jobs queue; st=$?
  check "containers queued behind a crash or a hang are read by a new reader (-j $jobs)" 1 $st "" ""
  cut -f1-3 out | sed "s/${TAB}item .*/${TAB}/" >queue.got
  diff queue.want queue.got >/dev/null || { echo "  not every container said as it should:"; diff queue.want queue.got | head; fails=$((fails + 1)); }
done

# Nested containers that their first bytes hold whole are rewritten into one file in memory for
# each depth: longer and shorter ones in turn, at two depths, each said as it is.
python3 -c "
import io, os, tarfile, zipfile
def zipped(entries):
    out = io.BytesIO()
    with zipfile.ZipFile(out, 'w') as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()
blocked, harmless = open('blocked.lnk', 'rb').read(), open('harmless.lnk', 'rb').read()
members = [
    ('long.zip', zipped([('ok1.lnk', harmless), ('pad.bin', os.urandom(30000))])),
    ('short.zip', zipped([('evil.lnk', blocked)])),
    ('outer.zip', zipped([('pad.bin', os.urandom(20000)), ('inner.zip', zipped([('ok2.lnk', harmless), ('pad.bin', os.urandom(9000))]))])),
    ('outer2.zip', zipped([('inner.zip', zipped([('evil2.lnk', blocked)]))])),
]
with tarfile.open('rewritten.tgz', 'w:gz') as t:
    for name, data in members:
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
"
run --no-summary -j1 rewritten.tgz
check "nested containers rewritten in memory are each read as they are" 1 $? "" ""
cut -f1,2 out >rewritten.got
printf '%s\n' "rewritten.tgz!long.zip!ok1.lnk${TAB}harmless" "rewritten.tgz!short.zip!evil.lnk${TAB}blocked" \
  "rewritten.tgz!outer.zip!inner.zip!ok2.lnk${TAB}harmless" "rewritten.tgz!outer2.zip!inner.zip!evil2.lnk${TAB}blocked" |
  diff - rewritten.got >/dev/null || { echo "  the nested containers said otherwise:"; cat out; fails=$((fails + 1)); }

# An entry whose name is longer than the pipe carries (1.2 MB, in a cpio header; bsdtar lists
# it) is said as unreadable under the start of its name; the reader neither hangs nor loses
# what came before or after it.
python3 -c "
def newc(name, data, mode=0o100644):
    name = name.encode() + b'\0'
    out = b'070701' + b''.join(b'%08X' % v for v in (0, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name), 0)) + name
    out += bytes(-len(out) % 4) + data
    return out + bytes(-len(data) % 4)
blocked, harmless = open('blocked.lnk', 'rb').read(), open('harmless.lnk', 'rb').read()
open('long_name.cpio', 'wb').write(newc('evil.lnk', blocked) + newc('A' * 1200000 + '.lnk', harmless) +
                                   newc('after.lnk', blocked) + newc('TRAILER!!!', b'', 0))
"
[ "$(bsdtar -tf long_name.cpio | wc -L)" = 1200004 ] || { echo "  bsdtar does not list the long name"; fails=$((fails + 1)); }
run --no-summary long_name.cpio
check "a 1.2 MB entry name is unreadable, not a stop" 1 $? \
  "^long_name.cpio!A{4096}${TAB}unreadable${TAB}name longer than 1,048,576 bytes \(its start shown\), not judged$" ""
grep -q "^long_name.cpio!evil.lnk${TAB}blocked" out && grep -q "^long_name.cpio!after.lnk${TAB}blocked" out ||
  { echo "  the entries around the long name are lost:"; cut -c1-100 out; fails=$((fails + 1)); }

# Standard input has no name: it is judged as a shortcut and looked inside as a container. A
# shortcut with an empty ZIP end record behind it, or written over an ISO image's system area,
# is blocked; the harmless twins stay harmless.
python3 - <<'PY'
import subprocess, os
eocd = b'PK\x05\x06' + bytes(18)
for name in ('blocked', 'harmless'):
    open(name + '_eocd.bin', 'wb').write(open(name + '.lnk', 'rb').read() + eocd)
os.makedirs('iso_tree', exist_ok=True)
open('iso_tree/readme.txt', 'w').write('nothing here\n')
subprocess.run(['xorriso', '-as', 'mkisofs', '-quiet', '-o', 'plain.iso', 'iso_tree'], check=True, stderr=subprocess.DEVNULL)
iso = open('plain.iso', 'rb').read()
for name in ('blocked', 'harmless'):
    link = open(name + '.lnk', 'rb').read()
    open(name + '_over_iso.bin', 'wb').write(link + iso[len(link):])
PY
for name in eocd over_iso; do
  timeout 20 "$lnkscan" --no-summary - <blocked_$name.bin >out 2>err
  check "standard input: a shortcut that is also a container ($name) is blocked" 1 $? "^-${TAB}blocked${TAB}item 2 type 0x00 narrow" ""
  timeout 20 "$lnkscan" --no-summary - <harmless_$name.bin >out 2>err
  check "standard input: its harmless twin ($name) is harmless" 0 $? "" ""
  grep -q "blocked" out && { echo "  the twin is blocked:"; cat out; fails=$((fails + 1)); }
done
timeout 20 "$lnkscan" --no-summary --json - <blocked_eocd.bin >out 2>err
check "standard input: JSON says the stream's own verdict" 1 $? '"verdict":"blocked","as_shortcut":\{"verdict":"blocked","item":2' ""

# Standard input is spooled to at most the byte budget: an endless stream ends, unread past it.
timeout 20 bash -c "cat /dev/zero | '$lnkscan' --no-summary --max-archive-bytes 1M -" >out 2>err
check "endless standard input is spooled to the budget only" 2 $? \
  "^-${TAB}unreadable${TAB}standard input larger than 1,048,576 bytes \(--max-archive-bytes\), not examined$" ""
(cat blocked.lnk; head -c 2000000 /dev/zero) | timeout 20 "$lnkscan" --no-summary --max-archive-bytes 1M - >out 2>err
check "standard input over the budget is still judged as a shortcut" 1 $? "^-${TAB}blocked" ""

printf 'vhdxfile' >disk.vhdx; head -c 100000 /dev/zero >>disk.vhdx
run --no-summary disk.vhdx; check "a disk image of a kind not read exits 2, never 0" 2 $? "^disk.vhdx${TAB}unreadable${TAB}disk image of a kind not read \(VHDX\), not examined$" ""

# Folders held open for their files stay within the descriptor limit: 300 folders on 16
# threads with room for 64 descriptors, every file judged.
mkdir fds && for d in $(seq 1 300); do mkdir "fds/$d" && cp harmless.lnk "fds/$d/a.lnk" && cp harmless.lnk "fds/$d/b.lnk"; done
(ulimit -n 64 && exec timeout 60 "$lnkscan" -j 16 --no-summary fds) >out 2>err; st=$?
check "a low descriptor limit still judges every file" 0 $st "" ""
[ "$(grep -c "${TAB}harmless$" out)" = 600 ] || { echo "  $(grep -c "${TAB}harmless$" out) of 600 judged; stderr:"; head -3 err; fails=$((fails + 1)); }

# A folder of decoded mail parts: names that say nothing. Only --all-files judges them.
mkdir parts && cp blocked.lnk parts/msg-00001 && printf 'text\n' >parts/msg-00002
run --no-summary parts; check "parts without --all-files are not judged" 0 $? "" ""
[ -s out ] && { echo "  parts judged without --all-files:"; cat out; fails=$((fails + 1)); }
run --no-summary --all-files -j1 parts
check "--all-files judges every file of a folder" 1 $? "^parts/msg-00001${TAB}blocked${TAB}" ""
grep -q "^parts/msg-00002${TAB}harmless${TAB}not a shortcut$" out || { echo "  no line for the text part"; cat out; fails=$((fails + 1)); }

# A one-shot run of one shortcut (a gateway's call per attachment) loads no library that only a
# container's reader needs, and starts no thread or process.
needed=$(readelf -d "$lnkscan" | grep NEEDED)
if echo "$needed" | grep -qE 'gmime|glib|gobject|gio|gsf|tsk|archive|udfread'; then
  echo "  FAILED: lnkscan is linked at start-up to a reader's library:"; echo "$needed" | sed 's/^/    | /'
  fails=$((fails + 1))
else
  echo "ok: no reader's library at start-up"; passes=$((passes + 1))
fi
strace -f -qq -e trace=clone,clone3,fork,vfork -o trace "$lnkscan" --no-summary blocked.lnk >out 2>err
check "one shortcut named alone" 1 $? "^blocked.lnk${TAB}blocked" ""
if grep -qE 'clone|fork' trace; then echo "  FAILED: one shortcut started threads:"; cat trace; fails=$((fails + 1)); fi

# The archive library is the reader's alone: where it cannot be loaded (here a file of that
# name that is no library, found first), shortcuts are judged as ever and each container is
# unreadable, saying why, never harmless.
mkdir -p badlib nolib && printf 'not a library\n' >badlib/libarchive.so.13 && cp harmless.lnk nolib/plain.lnk &&
  cp crashing/after.zip nolib/box.zip
LD_LIBRARY_PATH=$work/badlib timeout 20 "$lnkscan" --no-summary -j1 nolib >out 2>err
check "a container whose library cannot be loaded is unreadable, exit 2" 2 $? \
  "^nolib/box.zip${TAB}unreadable${TAB}the archive libraries could not be loaded \(.*libarchive\.so\.13.*\), not examined$" ""
grep -q "^nolib/plain.lnk${TAB}harmless$" out || { echo "  the shortcut beside it not judged:"; cat out; fails=$((fails + 1)); }

# wimlib likewise: a WIM file is unreadable where it cannot be loaded, and read where it can.
mkdir -p badwim wimsrc nowim && printf 'not a library\n' >badwim/libwim.so.15 && cp blocked.lnk wimsrc/evil.lnk &&
  wimlib-imagex capture wimsrc nowim/image.wim image >/dev/null && cp harmless.lnk nowim/plain.lnk
LD_LIBRARY_PATH=$work/badwim timeout 20 "$lnkscan" --no-summary -j1 nowim >out 2>err
check "a WIM file whose library cannot be loaded is unreadable, exit 2" 2 $? \
  "^nowim/image.wim${TAB}unreadable${TAB}container of a kind not read \(WIM\): .*libwim\.so\.15" ""
grep -q "^nowim/plain.lnk${TAB}harmless$" out || { echo "  the shortcut beside it not judged:"; cat out; fails=$((fails + 1)); }
timeout 20 "$lnkscan" --no-summary -j1 nowim >out 2>err
check "the same WIM file read where wimlib loads" 1 $? "^nowim/image.wim!evil.lnk${TAB}blocked" ""
# Started without standard input and output: the descriptors it opens first must not take
# their numbers (the WIM file wimlib opened in the reader became its pipe's end: unreadable).
mkdir -p okwim/src && cp harmless.lnk okwim/src/ok.lnk && wimlib-imagex capture okwim/src okwim/image.wim image >/dev/null
timeout 20 "$lnkscan" nowim/image.wim 0<&- 1>&- 2>err; st=$?
: >out
check "a WIM file read by lnkscan started without standard input and output" 1 $st "" \
  "1 file judged \(1 blocked\), 0 unreadable"
timeout 20 "$lnkscan" okwim/image.wim 0<&- 1>&- 2>err; st=$?
# (exit 2 for the line it cannot write; the summary says what was judged)
check "its harmless twin" 2 $st "" "cannot write the output.*|1 file judged \(0 blocked\), 0 unreadable"
grep -q "1 file judged (0 blocked), 0 unreadable" err || { echo "  its harmless twin not judged:"; cat err; fails=$((fails + 1)); }

# An ESD as DISM writes one (solid, 64 MiB chunks) of 3,000 small files: wimlib decompresses a
# whole chunk for each file it hands out alone, which took 3,000 chunks (minutes, and past the
# reader's CPU limit for a real install.esd) where extracting them together takes one. The
# timeout is a bound two orders of magnitude above the reading, not a measure of it.
mkdir -p esdsrc/Sub esd && python3 -c '
import sys
for i in range(3000):
    open(f"esdsrc/f{i:04}.txt", "wb").write(b"line %d of a log that repeats itself\n" % i * 450)
' && cp blocked.lnk esdsrc/Sub/evil.lnk && cp harmless.lnk esdsrc/ok.lnk &&
  wimlib-imagex capture esdsrc esd/install.esd image --solid >/dev/null
timeout 60 "$lnkscan" --no-summary -j1 esd >out 2>err
check "an ESD of 3,000 files read whole, each solid chunk decompressed once" 1 $? \
  "^esd/install.esd!Sub/evil.lnk${TAB}blocked" ""
grep -q "^esd/install.esd!ok.lnk${TAB}harmless$" out || { echo "  its harmless shortcut not judged:"; cat out; fails=$((fails + 1)); }

want=$version
run --version; check "--version is the DLL's version" 0 $? "^lnkscan \(Drovik\) ${want//./\\.}$" ""
run -V; check "-V" 0 $? "^lnkscan \(Drovik\) " ""
run --bogus x; check "an unknown option" 2 $? "" "unknown option --bogus"

echo "$passes passed, $fails failed"
[ "$fails" = 0 ]
