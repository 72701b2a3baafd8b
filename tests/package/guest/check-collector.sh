#!/bin/sh
# Runs in the guest, started by systemd at boot: the complaints of two
# devices shipped by systemd-journal-upload to a systemd-journal-remote
# listening on the guest's loopback (plain http, as a test may), and the
# report over the collector's directory, which must be the report over the
# guest's own journal, device by device. The two devices are the guest under
# two identities: device-a with the daemon under its unit, then, after a new
# machine id and host name and journald started again, device-b with the
# daemon run by hand. Prints "QW key: value" lines on the serial console for
# the host; ends with a power-off.
unit=quillward.service
id=0ed1cdd229d54abf8f725bdbdd5461a4
collector=/var/tmp/collector
say() { echo "QW $1: $2"; }
wait_for() {
  deadline=$(( $(date +%s) + $1 )); shift
  until "$@"; do [ "$(date +%s)" -lt $deadline ] || return 1; sleep 0.2; done
}
finish() {
  say "done" "yes"
  systemctl --no-block poweroff 2>/dev/null || poweroff -f
  exit 0
}
complained_of() { journalctl -q MESSAGE_ID=$id "QUILLWARD_PATH=$1" -o cat | grep -q .; }
# become HOST: this guest under the host name HOST, journald started again so
# that its entries carry it (and the machine id of /etc/machine-id).
marked() { journalctl -q -t qw-mark -o cat | grep -qx "$1"; }
become() {
  hostname "$1"
  systemctl restart systemd-journald
  logger -t qw-mark "$1"
  wait_for 30 marked "$1"
  fields=$(journalctl -q -t qw-mark -o export | grep -a -E '^_(MACHINE_ID|HOSTNAME)=' | tail -2 |
    sed "s/=$(cat /etc/machine-id)\$/=that of \/etc\/machine-id/" | tr '\n' ' ')
  say "$1" "$fields"
}
# Nobody's entry in the complaints' form, as any user can write one.
forge() {
  printf 'MESSAGE=forged\nMESSAGE_ID=%s\nQUILLWARD_EXE=/usr/sbin/sshd\nQUILLWARD_COMM=sshd\nQUILLWARD_PATH=%s\nQUILLWARD_OPERATION=modified\n' \
    $id "$1" | setpriv --reuid=nobody --regid=nogroup --clear-groups logger --journald
}

mkdir -p /srv/watched "$collector"
echo old > /srv/watched/existing
echo old > /srv/watched/copy-target
cat > /etc/default/quillward <<'SETTINGS'
QUILLWARD_DIRECTORIES="/srv/watched"
QUILLWARD_OPTIONS=""
SETTINGS

# device-a: the daemon under its unit, and an entry forged by nobody.
become device-a
systemctl start $unit
say "device-a daemon" "$(systemctl show -p ActiveState --value $unit)"
sh -c 'echo new > /srv/watched/created'
sh -c 'echo changed > /srv/watched/existing'
cp /etc/hostname /srv/watched/copy-target
forge /etc/shadow
sh -c 'echo a > /srv/watched/sentinel-a'
wait_for 30 complained_of /srv/watched/sentinel-a || say "device-a" "no complaint of the sentinel"
systemctl stop $unit

# device-b: another machine id and host name; the daemon run by hand as root
# (no unit of its own), ready once it is the kernel's audit receiver.
cat /proc/sys/kernel/random/uuid | tr -d '-' > /run/qw-machine-id
mount --bind /run/qw-machine-id /etc/machine-id
become device-b
quillward /srv/watched &
daemon=$!
receiving() { auditctl -s | grep -qx "pid $daemon"; }
wait_for 30 receiving || say "device-b" "the daemon is not the receiver"
sh -c 'echo again > /srv/watched/created'
touch /srv/watched/touched
forge /usr/sbin/sshd
sh -c 'echo b > /srv/watched/sentinel-b'
wait_for 30 complained_of /srv/watched/sentinel-b || say "device-b" "no complaint of the sentinel"
kill -TERM $daemon
wait $daemon
say "device-b daemon" "ended with status $?"

# The collector on the loopback, and the upload of every journal of the
# guest (both machine ids) to it.
/lib/systemd/systemd-journal-remote --listen-http=19532 --output="$collector/" \
  > /var/tmp/remote.log 2>&1 &
remote=$!
listening() { grep -q ':4C4C .* 0A ' /proc/net/tcp /proc/net/tcp6 2>/dev/null; }
wait_for 30 listening || say "collector" "not listening: $(cat /var/tmp/remote.log)"
started=$(date +%s)
timeout 120 /lib/systemd/systemd-journal-upload --merge --follow=no --url=http://127.0.0.1:19532 \
  > /var/tmp/upload.log 2>&1
say "upload" "status $? $(grep -c -i 'error\|fail' /var/tmp/upload.log) errors"
kill -TERM $remote
wait $remote
say "figure" "upload of the guest's journal: $(( $(date +%s) - started )) s"
say "collector files" "$(ls "$collector" | sed 's/@.*\.journal$/@ARCHIVED.journal/' | sort -u | tr '\n' ' ')"

# The report over the collector's directory against the report over the
# guest's own journal files, as the table by device and as JSON.
own=""
for d in /run/log/journal /var/log/journal; do
  [ -d $d ] && own="$own --directory $d"
done
for form in "" "--json"; do
  quillward --report --by-device $form $own > /var/tmp/own.txt 2>&1
  own_status=$?
  quillward --report --by-device $form --directory "$collector" > /var/tmp/collected.txt 2>&1
  collected_status=$?
  if cmp -s /var/tmp/own.txt /var/tmp/collected.txt; then same=yes; else same=no; fi
  say "same report${form:+ ($form)}" "$same, status $own_status and $collected_status"
  [ $same = yes ] || { say "own" "$(cat /var/tmp/own.txt)"; say "collected" "$(cat /var/tmp/collected.txt)"; }
done
b_id=$(cat /run/qw-machine-id)
quillward --report --by-device --directory "$collector" |
  sed -E "s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/T/g; s/\($b_id\)/(MACHINE-B)/; s/\([0-9a-f]{32}\)/(MACHINE-A)/" |
  while IFS= read -r line; do say "report" "$line"; done
quillward --report --directory "$collector" | grep '^/' |
  sed -E 's/, first seen .*//' | while IFS= read -r line; do say "rows" "$line"; done
# This machine's own journal, read as by default: its current machine id only.
say "this machine's report" "$(quillward --report | grep -c '^/') rows, $(quillward --report --json | grep -c '"host":"device-b"') of device-b"
finish
