#!/usr/bin/env bash
# The report over journal files as a collector holds them: real journal files
# written by systemd-journal-remote from the journal's export format, so that
# journald's own fields (_UID, _COMM, _SYSTEMD_UNIT, _MACHINE_ID ...) are as a
# device's journald wrote them. Checks that entries another user or program
# wrote with the complaints' MESSAGE_ID are left out and counted, the rows
# and blocks per device, --directory, --file with a pattern, --since with the
# JSON's own time given back, --daemon-user, a damaged file among good ones,
# and the refusal of a local time the clock skipped.
#   report_collected.sh QUILLWARD
# Needs no root and no kernel audit. 77 (skipped) without
# systemd-journal-remote, failure when CI=true. The report program runs
# under QUILLWARD_WRAPPER when it is set (valgrind, in the memcheck stage);
# the daemon's hand-over of --report to it is checked once, at the end.
set -euo pipefail

quillward=$(realpath "$1")
report_program=$(dirname "$quillward")/quillward-report
remote=/lib/systemd/systemd-journal-remote
if [ ! -x "$remote" ]; then
  [ "${CI:-}" = true ] && { echo "report_collected: $remote missing" >&2; exit 1; }
  echo "report_collected: skipped, $remote missing (scripts/install-deps.sh --tests)" >&2
  exit 77
fi

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d /tmp/quillward-test-collected-XXXXXX)
trap 'rm -rf "$work"' EXIT
export TZ=UTC

A=aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
B=bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb
T0=1798192800   # 2026-12-25 10:00:00 UTC
seq=0
# entry MACHINE HOST SECONDS USEC UID COMM UNIT EXE WRITER PATH OPERATION:
# one entry in the export format, with the fields journald gives it (UNIT
# "-": none) and the complaint's own.
entry() {
  local machine=$1 host=$2 seconds=$3 usec=$4 uid=$5 comm=$6 unit=$7 exe=$8 writer=$9
  local path=${10} operation=${11}
  seq=$((seq + 1))
  printf '__REALTIME_TIMESTAMP=%d%06d\n__MONOTONIC_TIMESTAMP=%d\n' "$seconds" "$usec" "$seq"
  printf '_BOOT_ID=%s\n_MACHINE_ID=%s\n_HOSTNAME=%s\n' "${machine//a/1}" "$machine" "$host"
  printf '_TRANSPORT=journal\n_UID=%s\n_GID=%s\n_PID=%d\n_COMM=%s\n' "$uid" "$uid" $((400 + seq)) "$comm"
  [ "$unit" = - ] || printf '_SYSTEMD_UNIT=%s\n' "$unit"
  printf 'PRIORITY=2\nSYSLOG_IDENTIFIER=%s\nMESSAGE_ID=0ed1cdd229d54abf8f725bdbdd5461a4\n' "$comm"
  printf "MESSAGE=%s: '%s' %s without using temporary file\n" "$writer" "$path" "$operation"
  printf 'QUILLWARD_PATH=%s\nQUILLWARD_OPERATION=%s\nQUILLWARD_COMM=%s\nQUILLWARD_EXE=%s\n' \
    "$path" "$operation" "$writer" "$exe"
  printf 'QUILLWARD_UID=0\n\n'
}
journal() {  # journal FILE: the export format on standard input, as a journal file
  "$remote" --output="$1" - 2> "$work/remote.log" || { cat "$work/remote.log" >&2; exit 1; }
}
# report ARGS...: the report program, as --report runs it, out and err kept;
# its messages begin with its own name here.
report() {
  # shellcheck disable=SC2086 # the wrapper is a command line of its own
  ${QUILLWARD_WRAPPER:-} "$report_program" --report "$@" > "$work/out" 2> "$work/err"
}
expect_status() {
  local want=$1 status=0
  shift
  report "$@" || status=$?
  [ "$status" -eq "$want" ] || fail "--report $*: status $status, not $want: $(cat "$work/err")"
}
same() {  # same WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1:"$'\n'"$3"$'\n'"expected:"$'\n'"$2"
}

# Three entries, one written the daemon's way and two the way any user can
# with logger --journald: before the report looked at journald's fields, the
# forged row came first.
{
  entry $A dev-a $T0 0 0 quillward quillward.service /usr/bin/dash sh /srv/app.conf modified
  entry $A dev-a $((T0 + 1)) 0 65534 logger session-1.scope /usr/sbin/sshd sshd /usr/sbin/sshd modified
  entry $A dev-a $((T0 + 2)) 0 65534 logger session-1.scope /usr/sbin/sshd sshd /etc/shadow modified
} | journal "$work/three.journal"
expect_status 0 --file "$work/three.journal"
same "the three entries" "/usr/bin/dash (sh): 1 file, 0 created, 1 modified, on 1 device, first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:00:00
    modified 1x '/srv/app.conf'
2 entries with the complaints' MESSAGE_ID not written by the daemon, left out" "$(cat "$work/out")"
expect_status 0 --file "$work/three.journal" --json
same "the three entries, JSON" "{\"host\":\"dev-a\",\"machine_id\":\"$A\",\"devices\":1,\"executable\":\"/usr/bin/dash\",\"processes\":[\"sh\"],\"files\":1,\"created\":0,\"modified\":1,\"first_seen\":\"2026-12-25T10:00:00Z\",\"last_seen\":\"2026-12-25T10:00:00Z\",\"reports\":[{\"path\":\"/srv/app.conf\",\"operation\":\"modified\",\"count\":1}]}
{\"not_written_by_the_daemon\":2}" "$(cat "$work/out")"

# A collector's directory: one file per device, as systemd-journal-remote
# splits them by host, and a device's own journal below its machine id.
mkdir -p "$work/remote/$B"
{
  entry $A dev-a $T0 0 0 quillward quillward.service /usr/bin/dash sh /srv/app.conf modified
  # The daemon run by hand as root: no unit of its own.
  entry $A dev-a $((T0 + 1)) 0 0 quillward session-1.scope /usr/bin/cp cp /srv/copy.conf created
  # Root's logger is not the daemon either.
  entry $A dev-a $((T0 + 2)) 0 0 logger session-1.scope /usr/sbin/sshd sshd /etc/passwd created
} | journal "$work/remote/remote-dev-a.journal"
{
  entry $B dev-b $((T0 + 3)) 500000 0 quillward quillward.service /usr/bin/dash sh /srv/app.conf modified
  # The daemon run as a user of its own, with the audit capabilities.
  entry $B dev-b $((T0 + 4)) 0 998 quillward quillward.service /usr/bin/dash sh /srv/other.conf created
} | journal "$work/remote/$B/system.journal"
# Not a journal file's name: not read.
echo "not a journal" > "$work/remote/notes.txt"

expect_status 0 --directory "$work/remote"
fleet_table="/usr/bin/dash (sh): 1 file, 0 created, 2 modified, on 2 devices, first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:00:03
    modified 2x '/srv/app.conf'
/usr/bin/cp (cp): 1 file, 1 created, 0 modified, on 1 device, first seen 2026-12-25 10:00:01, last seen 2026-12-25 10:00:01
    created 1x '/srv/copy.conf'
2 entries with the complaints' MESSAGE_ID not written by the daemon, left out"
same "the collector's directory" "$fleet_table" "$(cat "$work/out")"
# The same files named by a pattern and by path.
expect_status 0 --file "$work/remote/remote-*.journal" --file "$work/remote/$B/system.journal"
same "the same files by --file" "$fleet_table" "$(cat "$work/out")"

expect_status 0 --directory "$work/remote" --by-device --daemon-user=998
same "by device, with the daemon's user" "device dev-a ($A): 2 executables, 1 created, 1 modified, first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:00:01
    /usr/bin/cp (cp): 1 file, 1 created, 0 modified, first seen 2026-12-25 10:00:01, last seen 2026-12-25 10:00:01
        created 1x '/srv/copy.conf'
    /usr/bin/dash (sh): 1 file, 0 created, 1 modified, first seen 2026-12-25 10:00:00, last seen 2026-12-25 10:00:00
        modified 1x '/srv/app.conf'
device dev-b ($B): 1 executable, 1 created, 1 modified, first seen 2026-12-25 10:00:03, last seen 2026-12-25 10:00:04
    /usr/bin/dash (sh): 2 files, 1 created, 1 modified, first seen 2026-12-25 10:00:03, last seen 2026-12-25 10:00:04
        modified 1x '/srv/app.conf'
        created 1x '/srv/other.conf'
1 entries with the complaints' MESSAGE_ID not written by the daemon, left out" "$(cat "$work/out")"
expect_status 0 --directory "$work/remote" --by-device --json
same "by device, JSON: a line per device and one of the count" 3 "$(wc -l < "$work/out")"
grep -q "^{\"host\":\"dev-b\",\"machine_id\":\"$B\",\"created\":0,\"modified\":1," "$work/out" ||
  fail "by device, JSON: $(cat "$work/out")"

# --since takes the JSON's own time back: dev-b's row was first seen at
# 10:00:03.5, written 10:00:03Z, which keeps it; a second later leaves it out.
expect_status 0 --directory "$work/remote" --json
first_seen=$(grep -o '"devices":1,"executable":"/usr/bin/cp".*"first_seen":"[^"]*"' "$work/out" |
  sed 's/.*"first_seen":"//; s/"$//')
same "first_seen of cp" 2026-12-25T10:00:01Z "$first_seen"
expect_status 0 --directory "$work/remote" --since="$first_seen"
same "--since=$first_seen" 2 "$(grep -c '^/' "$work/out")"
expect_status 0 --directory "$work/remote" --since=2026-12-25T10:00:03Z
same "--since the second of dev-b's complaint" "/usr/bin/dash (sh): 1 file, 0 created, 1 modified, on 1 device, first seen 2026-12-25 10:00:03, last seen 2026-12-25 10:00:03
    modified 1x '/srv/app.conf'
1 entries with the complaints' MESSAGE_ID not written by the daemon, left out" "$(cat "$work/out")"
expect_status 0 --directory "$work/remote" --since=2026-12-25T12:00:03.5+02:00
same "--since with an offset and a fraction" 1 "$(grep -c '^/' "$work/out")"
expect_status 2 --directory "$work/remote" --since=2026-12-25T10:00:03.500001Z
same "--since past the last complaint" "quillward-report: no complaint in the journal files given since 2026-12-25 10:00:03" \
  "$(cat "$work/err")"
TZ=Europe/Berlin expect_status 1 --directory "$work/remote" --since="2026-03-29 02:30"
same "--since in the skipped hour" "quillward-report: Invalid since value '2026-03-29 02:30': no such local time, the clock skipped it going from CET to CEST" \
  "$(cat "$work/err")"

# A damaged file among good ones: said, and the others still reported.
head -c 4096 /dev/urandom > "$work/remote/damaged.journal"
expect_status 1 --directory "$work/remote"
same "the damaged file's line" "quillward-report: $work/remote/damaged.journal:" "$(cut -d' ' -f1-2 "$work/err")"
same "beside a damaged file" "$fleet_table" "$(cat "$work/out")"
rm "$work/remote/damaged.journal"

# No journal file, a directory that is not there, a file that is not there.
mkdir "$work/empty"
expect_status 3 --directory "$work/empty"
same "an empty directory" "quillward-report: no journal file in the directories and files given" "$(cat "$work/err")"
expect_status 1 --directory "$work/missing"
same "a missing directory" "quillward-report: $work/missing: No such file or directory" "$(cat "$work/err")"
expect_status 1 --file "$work/missing.journal"
same "a missing file" "quillward-report: $work/missing.journal: No such file or directory" "$(cat "$work/err")"
expect_status 3 --file "$work/missing-*.journal"

# The daemon's --report hands the command line to the report program, and
# the program run by its own name, without --report, reads the same.
"$quillward" --report --directory "$work/remote" > "$work/out" 2>&1 ||
  fail "quillward --report: $(cat "$work/out")"
same "quillward --report" "$fleet_table" "$(cat "$work/out")"
"$report_program" --directory "$work/remote" > "$work/out" 2>&1 ||
  fail "quillward-report: $(cat "$work/out")"
same "quillward-report by its own name" "$fleet_table" "$(cat "$work/out")"

[ "$failures" -eq 0 ] || exit 1
echo "report_collected: passed"
