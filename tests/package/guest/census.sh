#!/bin/sh
# Runs in the guest, started by systemd at boot: an administrator's session on
# a booted Debian system while quillward.service watches /etc and /var/lib
# with the options of the package's settings file as shipped (the recommended
# ones). Every complaint is compared with the table
# /usr/local/share/census/expected.tsv, which was derived from strace of the
# same steps (boot the guest with qw.census=trace to derive it again). Prints
# "QW key: value" lines on the serial console for the host; ends with a
# power-off.
unit=quillward.service
table=/usr/local/share/census/expected.tsv
say() { echo "QW $1: $2"; }
show() { systemctl show -p "$1" --value $unit; }
wait_for() {
  deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt $deadline ] || return 1; sleep 0.2; done
}
power_off() { systemctl --no-block poweroff 2>/dev/null || poweroff -f; exit 0; }
# complaints_since EPOCH: each complaint since then as "OPERATION PATH COMM",
# sorted, one per line; complaints: those of this boot.
complaints_since() {
  journalctl -q -t quillward -p crit -o cat --since "@$1" |
    sed -n "s/^\(.*\): '\(.*\)' \(created\|modified\) without using temporary file.*/\3 \2 \1/p" | sort -u
}
complaints() { complaints_since 0; }
complained_of() { complaints | grep -q " $1 "; }
trace_mode=no
grep -qw 'qw.census=trace' /proc/cmdline && trace_mode=yes

# run STEP COMMAND: one step of the session, as the administrator types it;
# traced with every process it starts when deriving the table.
run() {
  if [ $trace_mode = yes ]; then
    strace -f -ttt -qq -y -s 0 -o "/var/tmp/census-trace/$1" -e signal=none \
      -e trace=%file,%desc,%process sh -c "$2" >/dev/null 2>&1
  else
    sh -c "$2" >/dev/null 2>&1
  fi
  say "step" "$1 $?"
}

# session SUFFIX: the administrator's steps; SUFFIX names what the session
# adds (a user, a unit, a tmpfiles.d entry, a directory below /var/lib).
session() {
  u=census$1
  run useradd "useradd -m -s /bin/sh $u"
  run chpasswd "echo $u:secret | chpasswd"
  run usermod "usermod -c 'Census user' $u"
  run unit-file "printf '[Unit]\\nDescription=census\\n[Service]\\nType=oneshot\\nExecStart=/bin/true\\n' > /etc/systemd/system/$u.service && systemctl daemon-reload"
  run tmpfiles-entry "printf 'd /var/lib/$u 0755 root root -\\nf /var/lib/$u/seed 0644 root root - hello\\n' > /etc/tmpfiles.d/$u.conf"
  run tmpfiles 'systemd-tmpfiles --create'
  run locale "update-locale LANG=${2:-C.UTF-8}"
  run timezone "ln -sf /usr/share/zoneinfo/${3:-Europe/Berlin} /etc/localtime && DEBIAN_FRONTEND=noninteractive dpkg-reconfigure -f noninteractive tzdata"
  run dpkg 'dpkg -i /root/census-tool_1.0_all.deb'
  # apt-get opens dpkg's lock and dpkg truncates it: the local package
  # installed again, offline.
  run apt-get 'apt-get install -y --reinstall /root/census-tool_1.0_all.deb'
  run motd 'echo "Maintenance tonight." >> /etc/motd'
  # A program keeping its state: written in place, then the safe way.
  run python-state "python3 -c 'open(\"/var/lib/$u/state\", \"w\").write(\"run 1\\n\")'"
  run python-state-safe "python3 -c '
import os
with open(\"/var/lib/$u/safe-state.new\", \"w\") as f:
    f.write(\"run 1\\n\"); f.flush(); os.fsync(f.fileno())
os.replace(\"/var/lib/$u/safe-state.new\", \"/var/lib/$u/safe-state\")'"
  run machine-id 'systemd-machine-id-setup'
  run restarts 'systemctl restart systemd-random-seed systemd-journald'
  run idle 'sleep 20'
}

# The service started at boot, whose write quillward sees only when the kernel
# audits processes from the start (audit=1 on the kernel's command line).
early_write() {
  touch /run/census-early-go
}

if [ $trace_mode = yes ]; then
  find /etc /var/lib > /var/tmp/census-before.txt 2>/dev/null
  mkdir -p /var/tmp/census-trace
  # Writes of the services the steps restart are made by children of PID 1.
  strace -f -ttt -qq -y -s 0 -o /var/tmp/census-trace/pid1 -e signal=none \
    -e trace=%file,%desc,%process -p 1 2>/dev/null &
  tracer=$!
  sleep 2
  session
  kill $tracer; wait $tracer 2>/dev/null
  python3 /usr/local/share/census/derive.py /var/tmp/census-before.txt /var/tmp/census-trace/* |
    while read -r line; do say "derived" "$line"; done
  power_off
fi

# configure [OPTIONS]: the package's settings file as shipped with /etc and
# /var/lib set as the directories, its options line replaced by OPTIONS when
# given, and the service (re)started with it. Written aside and renamed over,
# as an administrator's editor would, beside the running daemon.
shipped=/root/quillward.default.shipped
cp /etc/default/quillward $shipped
configure() {
  [ $# -eq 0 ] || set -- -e "s|^QUILLWARD_OPTIONS=.*|QUILLWARD_OPTIONS=\"$1\"|"
  sed -e 's|^QUILLWARD_DIRECTORIES=.*|QUILLWARD_DIRECTORIES="/etc /var/lib"|' "$@" \
    $shipped > /etc/default/quillward.tmp
  mv /etc/default/quillward.tmp /etc/default/quillward
  systemctl restart $unit
}
# The daemon's command line as systemd started it.
command_line() { tr '\0' ' ' < "/proc/$(show MainPID)/cmdline"; }

# The package's default options, compared with the table row by row.
started=$(date +%s)
configure
say "started" "$(show ActiveState) $(show SubState)"
[ "$(show ActiveState)" = active ] || power_off
say "command line" "$(command_line)"
say "audit" "$(grep -o 'audit[_a-z]*=[0-9]*' /proc/cmdline | tr '\n' ' ')"
early_write
session ""

# A write while the daemon is down, between a kill and the restart by systemd:
# the kernel holds its records for the next receiver only with audit=1.
kill -KILL "$(show MainPID)"
sleep 1
sh -c 'echo gap > /var/lib/census/during-restart'
wait_for 60 sh -c "[ \"\$(systemctl show -p SubState --value $unit)\" = running ]"
say "restarted" "$(show ActiveState) $(show NRestarts)"

sh -c 'echo last > /var/lib/census/sentinel'
wait_for 30 complained_of /var/lib/census/sentinel
say "sentinel" "$(complaints | grep -c ' /var/lib/census/sentinel ')"

# The table: OPERATION PATH COMM EXPECTED WHY, tab-separated; EXPECTED is
# "reported", or "not reported" for a real rewrite that the options leave out.
complaints_since $started > /tmp/complaints.txt
awk -F '\t' '!/^#/ && NF && $4 == "reported" { print $1 " " $2 " " $3 }' "$table" | sort -u > /tmp/expected.txt
awk -F '\t' '!/^#/ && NF && $4 != "reported" { print $1 " " $2 " " $3 }' "$table" | sort -u > /tmp/excepted.txt
say "complaints" "$(wc -l < /tmp/complaints.txt)"
say "rewritten in place (table)" "$(( $(wc -l < /tmp/expected.txt) + $(wc -l < /tmp/excepted.txt) )), of which $(wc -l < /tmp/excepted.txt) left out by the options"
comm -13 /tmp/expected.txt /tmp/complaints.txt | while read -r line; do say "unexpected" "$line"; done
comm -23 /tmp/expected.txt /tmp/complaints.txt | while read -r line; do say "missing" "$line"; done
say "matching the table" "$(comm -12 /tmp/expected.txt /tmp/complaints.txt | wc -l)"

# The report of the same complaints, read back from the journal: each of its
# files, under each process name of its executable's row, is a complaint, and
# each complaint is one of its rows.
report_rows() {
  awk -v q="'" '
    /^    / { op = $1; p = substr($0, index($0, q) + 1); p = substr(p, 1, length(p) - 1)
              n = split(comms, c, ", "); for (i = 1; i <= n; i++) print op " " p " " c[i]; next }
    { s = substr($0, index($0, " (") + 2); comms = substr(s, 1, index(s, "): ") - 1) }' "$1" | sort -u
}
report_status=0
quillward --report --since=@$started > /tmp/report.txt 2> /tmp/report-errors.txt || report_status=$?
sed 's/^/report| /' /tmp/report.txt | while read -r line; do say "figure" "$line"; done
report_rows /tmp/report.txt > /tmp/report-rows.txt
cut -d' ' -f1,2 /tmp/complaints.txt | sort -u > /tmp/complained-files.txt
cut -d' ' -f1,2 /tmp/report-rows.txt | sort -u > /tmp/reported-files.txt
comm -23 /tmp/complaints.txt /tmp/report-rows.txt | while read -r line; do say "report missing" "$line"; done
comm -13 /tmp/complained-files.txt /tmp/reported-files.txt | while read -r line; do say "report unexpected" "$line"; done
if [ -z "$(comm -3 /tmp/complained-files.txt /tmp/reported-files.txt)" ] &&
   [ -z "$(comm -23 /tmp/complaints.txt /tmp/report-rows.txt)" ] && [ -s /tmp/report-rows.txt ]; then
  say "report" "status $report_status, every complaint and no other"
else
  say "report" "status $report_status, differs: $(tr '\n' ';' < /tmp/report-errors.txt)"
fi
say "figure: kernel lost since boot" "$(auditctl -s | sed -n 's/^lost //p')"

# The same session with the daemon's bare behaviour (QUILLWARD_OPTIONS="", no
# delays, no -f), for the figures: which complaints the package's default
# options take away.
started=$(date +%s)
configure ""
say "bare command line" "$(command_line)"
session "-plain" C en_US.UTF-8 Europe/Paris
sh -c 'echo last > /var/lib/census-plain/sentinel'
wait_for 30 complained_of /var/lib/census-plain/sentinel
# Paths and programs only: a second install's maintainer script modifies
# what the first created.
complaints_since $started | sed 's#/census-plain#/census#' | cut -d' ' -f2- | sort -u > /tmp/plain.txt
awk -F '\t' '!/^#/ && NF && $2 !~ /census-early|during-restart/ { print $2 " " $3 }' "$table" | sort -u > /tmp/real.txt
say "figure: without the delays and -f, complaints" "$(wc -l < /tmp/plain.txt), of which $(comm -12 /tmp/real.txt /tmp/plain.txt | wc -l) rewritten in place"
comm -13 /tmp/real.txt /tmp/plain.txt | while read -r line; do say "figure: without the delays and -f, not in place" "$line"; done
say "without the delays, missing" "$(comm -23 /tmp/real.txt /tmp/plain.txt | tr '\n' ';')"
systemctl stop $unit
say "stopped" "$(show ActiveState) $(show Result)"
say "done" "yes"
power_off
