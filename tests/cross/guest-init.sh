#!/bin/sh
# PID 1 of the ARM guest. Mounts what a device has, starts the daemon twice
# through the test program (as the service manager would: readiness socket,
# system log), then shows the kernel's rules and status through auditctl and
# powers off. Results are "@@QW" lines on the serial console.
/bin/busybox --install -s
mkdir -p /proc /sys /dev /tmp /run /data
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs data /data
exec </dev/console >/dev/console 2>&1

echo "@@QW kernel $(uname -r) $(uname -m)"
# The tick the daemon derives its backlog wait from, beside the kernel's
# default wait (60 s in ticks).
echo "@@QW kernel tick $(qw-guest tick) ns, $(auditctl -s | grep '^backlog_wait_time ')"

# The daemon's ABI and the kernel's other one, if its writers are here.
set -a; . /etc/guest-abis; set +a

# Files that exist before the daemon starts, for the modifying writers; the
# other ABI's writers have a directory of their own.
for dir in /data ${QW_OTHER_ABI:+/data/$QW_OTHER_ABI}; do
  mkdir -p $dir
  for name in existing.txt appended.txt truncated.txt read.txt by-truncate.txt by-truncate64.txt; do
    echo "before the daemon" > $dir/$name
  done
done

qw-guest run --phase basic --log /dev/log --scenario /scenarios/basic.sh \
  --events 10000 --memory -- /usr/bin/quillward -i tee -f skip.me /data
echo "@@QW phase-status phase=basic status=$?"

qw-guest run --phase delay --log /dev/log --scenario /scenarios/delay.sh \
  -- /usr/bin/quillward --debug --create-delay 1 /data
echo "@@QW phase-status phase=delay status=$?"

# Figures only: the longest open while the daemon is stopped, and what the
# full backlog costs the kernel's memory. The daemon watches /data, whose
# rule is in place already.
mkdir -p /data/stall
qw-guest stall /data/stall -- /usr/bin/quillward --debug /data || echo "@@QW stall-status $?"
auditctl -l 2>&1 | while IFS= read -r line; do echo "@@QW auditctl-l $line"; done
auditctl -s 2>&1 | while IFS= read -r line; do echo "@@QW auditctl-s $line"; done
echo "@@QW done"
poweroff -f
