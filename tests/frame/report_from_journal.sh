#!/usr/bin/env bash
# The report from a real journal: systemd-journald of this machine, run in a
# private mount namespace of its own (a tmpfs on /run, volatile storage, no
# audit capability, so it neither reads nor changes the kernel's audit), takes
# the complaints of the real daemon (run by hand as root: no unit of its own)
# through its native socket, entries forged with the complaints' MESSAGE_ID
# by another user (logger --journald as nobody), which the report leaves out
# and counts, and entries with hostile fields from a root program named as
# the daemon, which it takes for the daemon's; `quillward --report` then
# reads the journal files it wrote, without any capability and without
# opening a netlink socket.
#   report_from_journal.sh QUILLWARD
# Needs root (the namespace, the daemon); 77 (skipped) without it, failure
# when CI=true. Holds the machine-wide audit lock while the daemon runs.
set -euo pipefail

quillward=$(realpath "$1")
lock=/run/lock/quillward-audit.lock

if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && { echo "report_from_journal: needs root" >&2; exit 1; }
  echo "report_from_journal: skipped, needs root" >&2
  exit 77
fi
if [ "${QUILLWARD_REPORT_SANDBOX:-}" != 1 ]; then
  exec flock "$lock" unshare --mount --propagation private \
    env QUILLWARD_REPORT_SANDBOX=1 bash "$0" "$@"
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

journald=
daemon=
tree=$(mktemp -d /tmp/quillward-test-report-XXXXXX)
cleanup() {
  [ -n "$daemon" ] && kill -TERM "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
  [ -n "$journald" ] && kill "$journald" 2>/dev/null && wait "$journald" 2>/dev/null || true
  rm -rf "$tree"   # the kernel drops the directory's watch rules with it
  # Auditing is left off and without a receiver, whatever happened.
  auditctl -e 0 >/dev/null 2>&1 || true
}
trap cleanup EXIT

mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/journal /run/log/journal /run/quillward
printf '[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\nForwardToWall=no\nForwardToConsole=no\nForwardToKMsg=no\n' \
  > /run/journald.conf
mount --bind /run/journald.conf /etc/systemd/journald.conf
setpriv --bounding-set=-audit_control,-audit_read,-audit_write --inh-caps=-all \
  /lib/systemd/systemd-journald > "$tree.journald.log" 2>&1 &
journald=$!
for _ in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
[ -S /run/systemd/journal/socket ] || { cat "$tree.journald.log" >&2; echo "FAIL: no journald" >&2; exit 1; }
rm -f "$tree.journald.log"

# The report, without any capability (root still reads the root-owned
# files).
report() {
  setpriv --bounding-set=-all --inh-caps=-all "$quillward" --report "$@" > "$tree.out" 2> "$tree.err"
}
# The same with its system calls traced: none may open a netlink socket. A
# sanitized build's leak check cannot run under ptrace: it is left to the
# untraced runs.
report_opens_no_netlink() {
  local trace=$tree.trace
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    setpriv --bounding-set=-all --inh-caps=-all \
    strace -f -e trace=%network -o "$trace" "$quillward" --report "$@" > /dev/null 2>&1 || true
  grep -q '+++ exited with 0 +++' "$trace" || fail "--report $*: not traced to its end: $(cat "$trace")"
  grep -q AF_NETLINK "$trace" && fail "--report $*: opened a netlink socket: $(grep AF_NETLINK "$trace")"
  rm -f "$trace"
}
expect_status() {
  local want=$1 status=0
  shift
  report "$@" || status=$?
  [ "$status" -eq "$want" ] || fail "--report $*: status $status, not $want: $(cat "$tree.err")"
}

# A journal without a complaint.
expect_status 2
[ "$(cat "$tree.err")" = "quillward: no complaint in the journal" ] ||
  fail "empty journal: $(cat "$tree.err")"
[ -s "$tree.out" ] && fail "empty journal printed: $(cat "$tree.out")"

# The daemon's complaints, through the journal's native socket.
echo before > "$tree/existing.conf"
"$quillward" "$tree" &
daemon=$!
for _ in $(seq 100); do
  auditctl -s 2>/dev/null | grep -qx "pid $daemon" && break
  sleep 0.05
done
auditctl -s | grep -qx "pid $daemon" || { echo "FAIL: the daemon did not become the receiver" >&2; exit 1; }
hostile=$tree/$'bad\nname\e[31m'
sh -c "echo one > '$tree/created.conf'"       # created by sh
cp /etc/hostname "$tree/existing.conf"         # modified by cp
touch "$tree/touched"                          # created by touch
sh -c 'echo x > "$1"' sh "$hostile"            # a hostile name, created by sh
for _ in $(seq 100); do
  [ "$(journalctl -q MESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4 -o cat | wc -l)" -ge 4 ] && break
  sleep 0.05
done
kill -TERM "$daemon"
wait "$daemon" || fail "the daemon ended with status $?"
daemon=

# Entries forged by another user, as anyone can write them: journald's own
# fields say who wrote them (_UID=65534, _COMM=logger), so they are left out
# and counted, whatever they name.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
printf 'MESSAGE=forged\nMESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4\nQUILLWARD_EXE=/usr/sbin/sshd\nQUILLWARD_COMM=sshd\nQUILLWARD_PATH=/etc/shadow\nQUILLWARD_OPERATION=modified\n' |
  as_nobody logger --journald
printf 'MESSAGE=forged\nMESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4\nQUILLWARD_EXE=/usr/sbin/sshd\nQUILLWARD_COMM=sshd\nQUILLWARD_PATH=/usr/sbin/sshd\nQUILLWARD_OPERATION=modified\n' |
  as_nobody logger --journald
# Hostile fields in entries the report takes for the daemon's: root's own
# program named as the daemon (root may write anything): raw control bytes,
# and a path too long to be the daemon's.
mkdir "$tree.bin"
cp "$(command -v logger)" "$tree.bin/quillward"
long=$(head -c 20000 /dev/zero | tr '\0' p)
printf 'MESSAGE=forged\nMESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4\nQUILLWARD_EXE=/usr/bin/forger\e]0;x\a\nQUILLWARD_COMM=forger\nQUILLWARD_PATH=/etc/forged\nQUILLWARD_OPERATION=modified\n' |
  "$tree.bin/quillward" --journald
printf 'MESSAGE=forged\nMESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4\nQUILLWARD_EXE=/usr/bin/forger\nQUILLWARD_PATH=/%s\nQUILLWARD_OPERATION=modified\n' "$long" |
  "$tree.bin/quillward" --journald
rm -rf "$tree.bin"
for _ in $(seq 100); do
  [ "$(journalctl -q MESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4 -o cat | wc -l)" -ge 8 ] && break
  sleep 0.05
done

sh_exe=$(readlink -f /bin/sh)
time_pattern='[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}'
expect_status 0
sed -E "s/first seen $time_pattern, last seen $time_pattern/first seen T, last seen T/" "$tree.out" \
  > "$tree.table"
# Before the report looked at journald's fields, nobody's entries were a row
# of their own, "/usr/sbin/sshd (sshd): 2 files ... modified 1x '/etc/shadow'".
expected=$(cat <<EOF
$sh_exe (sh): 2 files, 2 created, 0 modified, on 1 device, first seen T, last seen T
    created 1x '$tree/bad\\x0Aname\\x1B[31m'
    created 1x '$tree/created.conf'
/usr/bin/cp (cp): 1 file, 0 created, 1 modified, on 1 device, first seen T, last seen T
    modified 1x '$tree/existing.conf'
/usr/bin/forger\\x1B]0;x\\x07 (forger): 1 file, 0 created, 1 modified, on 1 device, first seen T, last seen T
    modified 1x '/etc/forged'
/usr/bin/touch (touch): 1 file, 1 created, 0 modified, on 1 device, first seen T, last seen T
    created 1x '$tree/touched'
2 entries with the complaints' MESSAGE_ID not written by the daemon, left out
EOF
)
[ "$(cat "$tree.table")" = "$expected" ] ||
  fail "the table:"$'\n'"$(cat "$tree.table")"$'\n'"expected:"$'\n'"$expected"
[ "$(cat "$tree.err")" = "quillward: 1 entries with the complaints' MESSAGE_ID not understood, left out" ] ||
  fail "the note on standard error: $(cat "$tree.err")"

report_opens_no_netlink
report_opens_no_netlink --json

# JSON: one object per executable and the count of entries the daemon did
# not write, nothing below 0x20 in it.
expect_status 0 --json
[ "$(wc -l < "$tree.out")" -eq 5 ] || fail "--json: $(cat "$tree.out")"
[ "$(tail -1 "$tree.out")" = '{"not_written_by_the_daemon":2}' ] || fail "--json, the count: $(tail -1 "$tree.out")"
LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$tree.out" && fail "--json holds control bytes"
grep -qF "\"executable\":\"/usr/bin/cp\",\"processes\":[\"cp\"],\"files\":1,\"created\":0,\"modified\":1," "$tree.out" ||
  fail "--json, cp: $(cat "$tree.out")"
grep -qF "{\"path\":\"$tree/bad\\\\x0Aname\\\\x1B[31m\",\"operation\":\"created\",\"count\":1}" "$tree.out" ||
  fail "--json, the hostile name: $(cat "$tree.out")"
grep -qF "\"machine_id\":\"$(cat /etc/machine-id)\",\"devices\":1," "$tree.out" ||
  fail "--json, machine id: $(head -1 "$tree.out")"

# --since: a start after every complaint, and one before them.
sleep 1
expect_status 2 --since=@"$(date +%s)"
[[ $(cat "$tree.err") == "quillward: no complaint in the journal since "* ]] ||
  fail "--since now: $(cat "$tree.err")"
expect_status 0 --since=-1h
[ "$(grep -c '^/' "$tree.out")" -eq 4 ] || fail "--since=-1h: $(cat "$tree.out")"
expect_status 1 --since=soon
[ "$(cat "$tree.err")" = "quillward: Invalid since value: Invalid argument" ] || fail "--since=soon: $(cat "$tree.err")"

rm -f "$tree.out" "$tree.err" "$tree.table"
[ "$failures" -eq 0 ] || exit 1
echo "report_from_journal: passed"
