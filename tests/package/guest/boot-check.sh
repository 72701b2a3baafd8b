#!/bin/sh
# Runs in the guest at each of two boots of the same disk (qw.boot=first,
# then qw.boot=second on the kernel's command line), with quillward.service
# enabled as the package ships it, only the directory set: /data/watched, on
# the device's data partition, which also holds the persistent journal. The
# services of guest/boot write there at their start and stop. The first boot
# writes once more in the running system and reboots; the second reads the
# first boot's complaints from the persisted journal. Prints "QW key: value"
# lines on the serial console for the host; "QW figure:" lines are
# measurements, not compared.
unit=quillward.service
say() { echo "QW $1: $2"; }
show() { systemctl show -p "$2" --value "$1"; }
# complaints [JOURNALCTL_OPTION...]: sorted, one per line.
complaints() { journalctl -q "$@" -t quillward -p crit -o cat | sort; }
# monotonic UNIT PROPERTY: the unit's time stamp, in microseconds since boot.
monotonic() { show "$1" "${2}TimestampMonotonic"; }
milliseconds() { echo $(( ($2 - $1) / 1000 )); }
phase=$(sed -n 's/.*qw\.boot=\([a-z]*\).*/\1/p' /proc/cmdline)

if [ "$phase" = first ]; then
  say "enabled" "$(systemctl is-enabled $unit), $(show $unit ActiveState) $(show $unit SubState)"
  systemctl is-system-running --wait >/dev/null 2>&1
  say "ordering cycles" "$(journalctl -q -b | grep -c 'ordering cycle')"
  pid=$(show $unit MainPID)
  say "sandbox" "root $(awk '$5 == "/" { split($6, o, ","); print o[1] }' /proc/$pid/mountinfo), $(grep -E '^(CapEff|NoNewPrivs|Seccomp):' /proc/$pid/status | tr -s '\t ' ' ' | tr '\n' ' ')"
  say "settings found, recorded in its RuntimeDirectory" "$([ -s /run/quillward/audit-state ] && echo yes || echo no)"
  ready=$(monotonic $unit ActiveEnter)
  for service in qw-sysinit qw-early qw-ordinary; do
    started=$(monotonic $service.service InactiveExit)
    say "$service started after quillward was ready" "$([ "$started" -gt "$ready" ] && echo yes || echo "no ($started, $ready)")"
  done
  # In the running system: a process forked now. The reboot follows at
  # once: what is still waiting for its delay is judged at the stop.
  sh -c 'echo running > /data/watched/running'
  say "figure" "quillward: condition and start $(milliseconds "$(monotonic $unit InactiveExit)" "$(monotonic $unit ExecMainStart)") ms, start to READY=1 $(milliseconds "$(monotonic $unit ExecMainStart)" "$ready") ms, ready at $(( ready / 1000 )) ms after the kernel's start"
  systemd-analyze 2>/dev/null | head -1 | while read -r line; do say "figure" "$line"; done
  systemd-analyze critical-chain --no-pager sysinit.target 2>/dev/null | tail -n +3 |
    while read -r line; do say "figure" "chain: $line"; done
  systemd-analyze blame --no-pager 2>/dev/null | head -8 | while read -r line; do say "figure" "blame: $line"; done
  systemctl --no-block reboot 2>/dev/null
  exit 0
fi

# The second boot: the first one's journal, persisted across the reboot.
say "boots in the journal" "$(journalctl -q --list-boots | wc -l)"
complaints -b -1 | while read -r line; do say "complaint" "$line"; done
# The order of the first boot's shutdown, by systemd's own messages: the
# ordinary service stopped, then quillward's stop began.
stop_time() {
  journalctl -q -b -1 -o short-monotonic _PID=1 | grep -m 1 "$1" | sed 's/^\[ *\([0-9]*\)\.\([0-9]*\)\].*/\1\2/'
}
stopped=$(stop_time 'Stopped qw-ordinary.service')
stopping=$(stop_time 'Stopping quillward.service')
say "at the shutdown quillward stopped after the ordinary service" "$([ -n "$stopped" ] && [ -n "$stopping" ] && [ "$stopping" -ge "$stopped" ] && echo yes || echo "no ($stopped, $stopping)")"
say "figure" "shutdown: the ordinary service stopped at $stopped us, quillward's stop began at $stopping us"
say "done" "yes"
systemctl --no-block poweroff 2>/dev/null || poweroff -f
