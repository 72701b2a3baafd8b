#!/bin/sh
# The guest's test run. PID 1 of the guest (rdinit=/init); or, in the guest
# booted by busybox's init, run once by that init (its inittab), after its
# rcS has run this script with "prepare" and started syslogd and the
# daemon's init script. Mounts what a device has, runs the daemon started at
# boot through its phase there, starts the daemon three times through the
# test program (as the service manager would: readiness socket, system log),
# twice more on an f2fs disk where the run brings one, then shows the
# kernel's rules and status through auditctl and powers off. Results are
# "@@QW" lines on the serial console.

# The daemon's ABI and the kernel's other one, if its writers are here; how
# the guest booted (QW_INIT=busybox: by busybox's init).
set -a; . /etc/guest-abis; set +a

# Files that exist before the daemon starts, for the modifying writers; the
# other ABI's writers have a directory of their own.
make_files() {
  for dir in /data ${QW_OTHER_ABI:+/data/$QW_OTHER_ABI}; do
    mkdir -p $dir
    for name in existing.txt appended.txt truncated.txt read.txt by-truncate.txt by-truncate64.txt \
        rewritten.txt opened.txt emptied.txt replaced.txt; do
      echo "before the daemon" > $dir/$name
    done
  done
}

if [ ! -e /run/qw-prepared ]; then
  /bin/busybox --install -s
  mkdir -p /proc /sys /dev /tmp /run /data
  mount -t proc proc /proc
  mount -t sysfs sysfs /sys
  mount -t devtmpfs devtmpfs /dev
  mount -t tmpfs tmpfs /tmp
  mount -t tmpfs tmpfs /run
  mount -t tmpfs data /data
  touch /run/qw-prepared
  make_files
fi
[ "${1:-}" != prepare ] || exit 0
exec </dev/console >/dev/console 2>&1

echo "@@QW kernel $(uname -r) $(uname -m)"
# The tick the daemon derives its backlog wait from, beside the kernel's
# default wait (60 s in ticks).
echo "@@QW kernel tick $(qw-guest tick) ns, $(auditctl -s | grep '^backlog_wait_time ')"

# The f2fs disk (/dev/vda), where the run brought one: its modules loaded in
# dependency order and the disk mounted below the watched directory before
# the first daemon starts, as a device's disks are at boot. What fails is
# said, with the kernel's last words, and the host finds the phases missing.
if [ -f /modules/order ]; then
  f2fs=yes
  for module in $(cat /modules/order); do
    insmod /modules/$module.ko || { echo "@@QW f2fs insmod=$module status=$?"; f2fs=no; break; }
  done
  mkdir -p /data/f2fs
  for second in 1 2 3 4 5; do [ -b /dev/vda ] || sleep 1; done  # devtmpfs may lag the driver
  [ $f2fs = no ] || [ -b /dev/vda ] || { echo "@@QW f2fs no /dev/vda: no disk attached"; f2fs=no; }
  [ $f2fs = no ] || mount -t f2fs /dev/vda /data/f2fs ||
    { echo "@@QW f2fs mount status=$?"; f2fs=no; }
  if [ $f2fs = yes ]; then
    echo "@@QW f2fs mounted $(grep ' /data/f2fs ' /proc/mounts | cut -d ' ' -f 1-3)"
    for dir in now later; do
      mkdir -p /data/f2fs/$dir/sub
      for name in existing rewritten sub/inner; do echo old > /data/f2fs/$dir/$name; done
    done
  else
    dmesg | tail -n 20 | while IFS= read -r line; do echo "@@QW f2fs dmesg $line"; done
  fi
fi

# The daemon that busybox's init started through its init script, its
# complaints in syslogd's file; stopped through the script. Then the watched
# directory as it was before it, for the phases' own daemons.
if [ "${QW_INIT:-}" = busybox ]; then
  qw-guest boot /scenarios/basic.sh
  echo "@@QW phase-status phase=boot status=$?"
  rm -rf /data/* && make_files
fi

qw-guest run --phase basic --log /dev/log --scenario /scenarios/basic.sh \
  --events 10000 --memory -- /usr/bin/quillward -i tee -f skip.me /data
echo "@@QW phase-status phase=basic status=$?"

# The truth scenarios on f2fs, judged at once (system log) and with both
# delays (standard error), each in a directory of its own.
if [ "${f2fs:-}" = yes ]; then
  QW_F2FS_DIR=/data/f2fs/now qw-guest run --phase f2fs --log /dev/log \
    --scenario /scenarios/f2fs.sh --watched /data/f2fs/now -- /usr/bin/quillward /data
  echo "@@QW phase-status phase=f2fs status=$?"
  QW_F2FS_DIR=/data/f2fs/later qw-guest run --phase f2fs-delay --log /dev/log \
    --scenario /scenarios/f2fs.sh --watched /data/f2fs/later \
    -- /usr/bin/quillward --debug --create-delay 1 --modify-delay 1 /data
  echo "@@QW phase-status phase=f2fs-delay status=$?"
fi

qw-guest run --phase delay --log /dev/log --scenario /scenarios/delay.sh \
  -- /usr/bin/quillward --debug --create-delay 1 --modify-delay 1 /data
echo "@@QW phase-status phase=delay status=$?"

# The daemon stopped under two writers (qw-stall, ignored): the kernel's lost
# count around the phase, for its loss warnings to be checked against.
lost() { auditctl -s 2>/dev/null | sed -n 's/^lost //p'; }
lost_before=$(lost)
qw-guest run --phase stall --log /dev/log --stall 3000 \
  -- /usr/bin/quillward -i qw-stall /data
echo "@@QW phase-status phase=stall status=$?"
echo "@@QW lost phase=stall before=$lost_before after=$(lost)"

# Figures only (phase backlog): the longest open while the daemon is
# stopped, and what the full backlog costs the kernel's memory. The daemon
# watches /data, whose rule is in place already.
mkdir -p /data/backlog
qw-guest stall /data/backlog -- /usr/bin/quillward --debug /data || echo "@@QW backlog-status $?"

auditctl -l 2>&1 | while IFS= read -r line; do echo "@@QW auditctl-l $line"; done
auditctl -s 2>&1 | while IFS= read -r line; do echo "@@QW auditctl-s $line"; done
echo "@@QW done"
poweroff -f
