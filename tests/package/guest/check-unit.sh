#!/bin/sh
# Runs in the guest, started by systemd at boot: drives quillward.service as an
# operator would and prints what it sees on the serial console, one
# "QW key: value" line each, for the host to compare. Ends with a power-off.
unit=quillward.service
say() { echo "QW $1: $2"; }
show() { systemctl show -p "$1" --value $unit; }
complaints() { journalctl -q -b -t quillward -p crit -o cat; }
# wait_for SECONDS COMMAND...: until COMMAND succeeds or the time is up.
wait_for() {
  deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt $deadline ] || return 1; sleep 0.2; done
}
complained_of() { complaints | grep -q "$1"; }
restarted() {
  [ "$(show ActiveState)" = active ] && [ "$(show MainPID)" != "$1" ] && [ "$(show MainPID)" != 0 ]
}
finish() {
  say "without audit=1" "$(complaints | grep -c by-boot-process) complaint of the process started at boot, $(complaints | grep -c during-restart) of the write while the daemon was down"
  systemctl stop $unit
  say "stopped" "$(show ActiveState) $(show Result) $(show ExecMainStatus)"
  say "receiver" "$(auditctl -s | grep -E '^(enabled|pid) ' | tr '\n' ' ')"
  say "done" "yes"
  systemctl --no-block poweroff 2>/dev/null || poweroff -f
  exit 0
}

# Nothing to watch: the unit is skipped, not failed.
systemctl start $unit
say "unset" "$(show ActiveState) $(show Result), $(journalctl -q -b -t quillward -o cat | wc -l) messages"

# A tree the daemon can resolve only with CAP_DAC_READ_SEARCH: the directory
# above the watched one belongs to nobody, mode 0700.
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
mkdir -p /srv/watched /srv/private
chown nobody /srv/private
chmod 700 /srv/private
as_nobody mkdir /srv/private/inner
echo old > /srv/watched/existing
cat > /etc/default/quillward <<'SETTINGS'
QUILLWARD_DIRECTORIES="/srv/watched /srv/private/inner"
QUILLWARD_OPTIONS="--ignore=ignoredcomm"
SETTINGS

# systemctl start returns once the daemon has sent READY=1: every writer below
# is forked after it.
systemctl start $unit
say "started" "$(show ActiveState) $(show SubState)"
[ "$(show ActiveState)" = active ] || finish
pid=$(show MainPID)
say "sandbox" "$(grep -E '^(CapBnd|CapEff|NoNewPrivs|Seccomp):' /proc/$pid/status | tr -s '\t ' ' ' | tr '\n' ' ')"
say "rules" "$(auditctl -l | tr '\n' ';')"
say "receiver" "$(auditctl -s | grep -E '^(enabled|pid) ' | sed "s/^pid $pid\$/pid MAINPID/" | tr '\n' ' ')"

sh -c 'echo new > /srv/watched/created'
sh -c 'echo changed > /srv/watched/existing'
sh -c 'echo temp > /srv/watched/settings.tmp'
cp /bin/sh /tmp/ignoredcomm && /tmp/ignoredcomm -c 'echo x > /srv/watched/ignored'
as_nobody sh -c 'echo private > /srv/private/inner/file'
# This script's own shell was started at boot, before auditing was first
# enabled: without audit=1 on the kernel's command line it is never audited.
echo early > /srv/watched/by-boot-process
sh -c 'echo last > /srv/watched/sentinel'
wait_for 30 complained_of sentinel
complaints | while read -r line; do say "complaint" "$line"; done

# The journal's entry of a complaint: its fields, found by them, and the
# catalog's explanation (the package's trigger updated the catalog).
id=0ed1cdd229d54abf8f725bdbdd5461a4
entry() { journalctl -q -b -t quillward -o verbose "$@"; }
say "fields" "$(entry QUILLWARD_PATH=/srv/watched/created | grep -E '^ +(PRIORITY|MESSAGE_ID|QUILLWARD_(OPERATION|COMM|EXE|CMDLINE|UID))=' |
  sed 's/^ *//' | sort | tr '\n' ';')"
say "ids" "$(entry QUILLWARD_PATH=/srv/watched/created | grep -cE '^ +QUILLWARD_P?PID=[0-9]+$')"
say "by executable" "$(journalctl -q -b -o cat QUILLWARD_EXE=/usr/bin/dash MESSAGE_ID=$id | grep -c .)"
say "programs" "$(journalctl -q -b -F QUILLWARD_EXE | sort | tr '\n' ' ')"
say "catalog" "$(journalctl -q -b -x -t quillward QUILLWARD_PATH=/srv/watched/created |
  grep -c 'Subject: A program wrote a file in place, without a temporary file')"

# A daemon that dies is started again.
kill -KILL "$pid"
# While no daemon runs, the kernel (without audit=1) drops the records.
sleep 1
sh -c 'echo gap > /srv/watched/during-restart'
wait_for 60 restarted "$pid"
say "restarted" "$(show ActiveState) $(show NRestarts)"
sh -c 'echo again > /srv/watched/after-restart'
wait_for 30 complained_of after-restart
say "after restart" "$(complaints | grep after-restart)"

# journald restarted, with the package's drop-in (Audit= unset) and without
# it: auditing is on afterwards (left alone, or switched on again by the
# daemon, which then says so) and a later write is reported.
switched_off() { journalctl -q -b -t quillward -o cat | grep -c 'auditing was switched off'; }
journald_round() {
  systemctl restart systemd-journald
  sh -c "echo x > /srv/watched/$1"
  wait_for 30 complained_of "$1"
  say "journald restarted ($2)" "$(auditctl -s | grep -E '^enabled ' | tr '\n' ' ')switched-off warnings $(switched_off), $(complaints | grep -c "$1") complaint"
}
say "journald drop-in" "$(cat /lib/systemd/journald.conf.d/quillward.conf 2>/dev/null | grep -v '^#' | tr '\n' ' ')"
say "journald audit socket" "$(systemctl is-active systemd-journald-audit.socket)"
journald_round after-journald "drop-in"
mv /lib/systemd/journald.conf.d/quillward.conf /root/
journald_round after-journald-plain "no drop-in"

# auditd installed by the project's install step (scripts/apt-install.sh)
# while quillward runs: its maintainer scripts enable and start the service,
# and the step leaves it as it was, neither enabled nor started, for systemd
# and System V init alike; quillward stays the receiver.
qw-apt-install /root/debs/*.deb >/dev/null 2>&1
say "auditd installed" "$(dpkg-query -W -f='${Status}' auditd), $(systemctl is-enabled auditd 2>&1), $(systemctl is-active auditd 2>&1), $(ls /etc/systemd/system/*.wants | grep -c '^auditd') systemd links, $(ls /etc/rc[2345].d | grep -c '^S..auditd$') S links, $(pidof auditd | wc -w) processes"
say "receiver after auditd's install" "$(auditctl -s | grep -E '^pid ' | sed "s/^pid $(show MainPID)\$/pid MAINPID/")"
finish
