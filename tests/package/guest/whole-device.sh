#!/bin/sh
# Runs in the guest, started by systemd at boot (booted with audit=1): what
# watching the whole device costs. The package's unit with its settings file
# as shipped, first with QUILLWARD_DIRECTORIES="/", then with "/etc
# /var/lib" for comparison; each time the records a second that the kernel
# makes and the daemon's processor time, idle and during an administrator's
# session (the census's steps), counted by quillward-bench-record-rate, and
# the complaints of the session. Prints "QW figure: ..." lines on the serial
# console; ends with a power-off.
unit=quillward.service
say() { echo "QW figure: $1: $2"; }
show() { systemctl show -p "$1" --value $unit; }
power_off() { systemctl --no-block poweroff 2>/dev/null || poweroff -f; exit 0; }
rate() { quillward-bench-record-rate --pid "$(show MainPID)" "$@"; }
idle_seconds=${QW_IDLE_SECONDS:-60}

shipped=/root/quillward.default.shipped
cp /etc/default/quillward $shipped
# watch DIRECTORIES: the shipped settings with these directories, written
# aside and renamed over, and the service restarted.
watch() {
  sed -e "s|^QUILLWARD_DIRECTORIES=.*|QUILLWARD_DIRECTORIES=\"$1\"|" $shipped > /etc/default/quillward.tmp
  mv /etc/default/quillward.tmp /etc/default/quillward
  systemctl restart $unit
  sleep 5  # the start's own records settle
}

# The census's steps (guest/census.sh), without its idle minute; SUFFIX names
# what the session adds.
session() {
  u=whole$1
  for step in "useradd -m -s /bin/sh $u" "echo $u:secret | chpasswd" "usermod -c 'Whole user' $u" \
      "printf '[Unit]\\nDescription=whole\\n[Service]\\nType=oneshot\\nExecStart=/bin/true\\n' > /etc/systemd/system/$u.service && systemctl daemon-reload" \
      "printf 'd /var/lib/$u 0755 root root -\\nf /var/lib/$u/seed 0644 root root - hello\\n' > /etc/tmpfiles.d/$u.conf" \
      'systemd-tmpfiles --create' "update-locale LANG=${2:-C.UTF-8}" \
      "ln -sf /usr/share/zoneinfo/${3:-Europe/Berlin} /etc/localtime && DEBIAN_FRONTEND=noninteractive dpkg-reconfigure -f noninteractive tzdata" \
      'dpkg -i /root/census-tool_1.0_all.deb' 'echo "Maintenance tonight." >> /etc/motd' \
      "python3 -c 'open(\"/var/lib/$u/state\", \"w\").write(\"run 1\\n\")'" \
      'systemd-machine-id-setup' 'systemctl restart systemd-random-seed systemd-journald'; do
    sh -c "$step" >/dev/null 2>&1
  done
}

# measure LABEL DIRECTORIES SESSION_ARGS...: idle, then the session, each
# counted; then the session's complaints.
measure() {
  label=$1 directories=$2; shift 2
  watch "$directories"
  say "$label command line" "$(tr '\0' ' ' < "/proc/$(show MainPID)/cmdline")"
  say "$label idle" "$(rate --seconds "$idle_seconds" --label idle)"
  started=$(date +%s)
  # Not through rate(): the signal must reach the counter, not a subshell.
  quillward-bench-record-rate --pid "$(show MainPID)" --seconds 3600 --label session \
    > /tmp/session-rate.txt &
  counter=$!
  sleep 1
  session "$@"
  kill -TERM $counter; wait $counter
  say "$label session" "$(cat /tmp/session-rate.txt), $(( $(date +%s) - started )) s"
  sleep 7  # the delayed judgements of the session's last writes
  journalctl -q -t quillward -p crit -o cat --since "@$started" > /tmp/complaints.txt
  say "$label complaints" "$(wc -l < /tmp/complaints.txt)"
  sed "s/^/$label complaint| /" /tmp/complaints.txt | while read -r line; do say "complaint" "$line"; done
  say "$label lost since boot" "$(auditctl -s | sed -n 's/^lost //p')"
  # The daemon leaves its rules installed: deleted, so that the next
  # measurement has its own alone.
  systemctl stop $unit
  auditctl -l | sed -n 's/^-a /-d /p' | while read -r rule; do eval "auditctl $rule" >/dev/null; done
}

measure "whole device" "/" ""
measure "etc and var-lib" "/etc /var/lib" "-b" C en_US.UTF-8 Europe/Paris
say "done" "yes"
power_off
