#!/bin/sh
# /etc/init.d/rcS of the guest booted by busybox's init, as a device without
# systemd boots: what a device has mounted (guest-init.sh prepare), the
# system logger, then every /etc/init.d/S??* script with "start", the
# daemon's own init script among them (S10quillward).
/init prepare
mkdir -p /var/log
syslogd
for script in /etc/init.d/S??*; do
  [ -x "$script" ] && "$script" start
done
