#!/usr/bin/env bash
# The Debian package under a real systemd: boots Debian's amd64 kernel in qemu
# (software emulation) on a minimal
# Debian root file system with systemd as init and the package installed. The
# guest's findings come back over the serial console and must equal the
# guest's expected lines.
#   run-systemd-guest.sh SOURCE_DIR WORK_DIR VERSION PACKAGE_DIR [GUEST]
# (PACKAGE_DIR: where scripts/build-package.sh put the .deb). GUEST is
#   unit    guest/check-unit.sh starts, kills and stops quillward.service as an
#           operator would, with its sandbox in force, and installs auditd
#           with the project's install step, scripts/apt-install.sh
#           (guest/expected.txt);
#   collector  guest/check-collector.sh ships the complaints of the guest under
#           two identities (two devices) with systemd-journal-upload to a
#           systemd-journal-remote on its loopback, and compares the report
#           over the collector's directory with the report over the guest's
#           own journal (guest/collector-expected.txt);
#   census  guest/census.sh runs an administrator's session under the unit,
#           booted with audit=1, and compares every complaint with the table
#           guest/census-expected.tsv (guest/census-expected.txt). With
#           QW_CENSUS_TRACE=1 it traces the session with strace instead and
#           prints the table derived from the traces;
#   boot    the unit enabled as shipped, only its directory set, on a data
#           partition that also holds the persistent journal (a disk, with
#           the kernel modules it needs): booted twice, without audit=1.
#           guest/boot-check.sh writes in the running system and reboots; the
#           services of guest/boot write at their start and stop; the second
#           boot reads the first one's complaints from the journal
#           (guest/boot-expected.txt);
#   whole   guest/whole-device.sh measures what watching "/" costs, beside
#           "/etc /var/lib": records a second and the daemon's processor time,
#           idle and in the census's session, with the program that counts
#           them (QW_RECORD_RATE: build/bench/quillward-bench-record-rate);
#           figures only, nothing compared (bench/whole-device.sh runs it).
# The root file systems, the kernel and its modules are cached beside
# WORK_DIR, in guest-cache, for every guest of the build tree.
set -euo pipefail
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
here=$source_dir/tests/package
guest=${5:-unit}
cache=$(dirname "$work")/guest-cache
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(compgen -G "$4/quillward_${3}_*.deb" | head -n 1) || fail "no package in $4"
[ "$(id -u)" -eq 0 ] || { [ "${CI:-}" = true ] && fail "must run as root in CI"; echo "SKIP: needs root"; exit 77; }
for tool in mmdebstrap qemu-system-x86_64 cpio depmod mkfs.ext4; do
  command -v $tool >/dev/null || fail "$tool missing (scripts/install-deps.sh --packaging)"
done
mkdir -p "$cache/debs"

# The root file system without the package: Debian's minimal base with systemd,
# and for the census what its session uses.
base_packages="systemd-sysv,libsystemd0"
kernel_options=""
case $guest in
  unit|boot)
    check=check-unit.sh expected=expected.txt
    [ "$guest" = boot ] && check=boot-check.sh expected=boot-expected.txt
    # auditd's libraries, so that its package installs without an archive
    # (the boot guest shares the root file system).
    base_packages="$base_packages,libgssapi-krb5-2,libwrap0" ;;
  collector)
    check=check-collector.sh expected=collector-expected.txt
    base_packages="$base_packages,systemd-journal-remote" ;;
  census)
    check=census.sh expected=census-expected.txt
    base_packages="$base_packages,locales,python3-minimal"
    kernel_options="audit=1"
    if [ "${QW_CENSUS_TRACE:-0}" = 1 ]; then
      base_packages="$base_packages,strace" kernel_options="$kernel_options qw.census=trace"
    fi ;;
  whole)
    check=whole-device.sh expected=
    [ -x "${QW_RECORD_RATE:-}" ] || fail "QW_RECORD_RATE: no quillward-bench-record-rate"
    base_packages="$base_packages,locales,python3-minimal"
    kernel_options="audit=1" ;;
  *) fail "unknown guest $guest" ;;
esac
base=$cache/base-rootfs-$(echo "$base_packages" | md5sum | cut -c1-8).tar
if [ ! -s "$base" ] || [ "$(cat "$base.packages" 2>/dev/null)" != "$base_packages" ]; then
  echo "building the guest's root file system ($base_packages)"
  rm -rf "$base" "$cache/partial.tar"
  # The output's name says its format: a tar archive.
  mmdebstrap --quiet --mode=root --variant=minbase --include="$base_packages" \
    --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
    bookworm "$cache/partial.tar" || fail "mmdebstrap failed"
  mv "$cache/partial.tar" "$base"
  echo "$base_packages" > "$base.packages"
fi

# Debian's kernel, and auditctl as the guest's independent witness: fetched and
# unpacked, never installed.
fetch() {
  compgen -G "$cache/debs/${1}_*.deb" >/dev/null ||
    (cd "$cache/debs" && apt-get -q -o APT::Sandbox::User=root download "$1" >/dev/null 2>&1) ||
    fail "package $1 could not be downloaded"
  compgen -G "$cache/debs/${1}_*.deb" | head -n 1
}
kernel_package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$kernel_package" ] || fail "no kernel package behind linux-image-amd64"
kernel=$cache/vmlinuz
if [ ! -s "$kernel" ] || [ "$(cat "$kernel.package" 2>/dev/null)" != "$kernel_package" ]; then
  rm -rf "$cache/kernel" && mkdir -p "$cache/kernel"
  dpkg-deb --fsys-tarfile "$(fetch "$kernel_package")" | tar -x -C "$cache/kernel" --wildcards './boot/vmlinuz-*'
  cp "$cache"/kernel/boot/vmlinuz-* "$kernel"
  echo "$kernel_package" > "$kernel.package"
fi
rm -rf "$work/audit" && mkdir -p "$work/audit"
for p in auditd libauparse0; do dpkg -x "$(fetch $p)" "$work/audit"; done

# The guest: base, the package installed by dpkg, the check and its unit.
root=$work/root
rm -rf "$root" && mkdir -p "$root"
tar -xf "$base" -C "$root"
cp "$deb" "$root/tmp/"
chroot "$root" dpkg -i "/tmp/$(basename "$deb")" >/dev/null || fail "dpkg -i in the guest's root"
rm "$root/tmp/$(basename "$deb")"
install -m 755 "$(find "$work/audit" -name auditctl -type f)" "$root/usr/local/sbin/auditctl"
find "$work/audit" -name 'libauparse.so.0*' -exec cp -a {} "$root/usr/lib/x86_64-linux-gnu/" \;
install -m 755 "$here/guest/$check" "$root/usr/local/sbin/qw-check"
if [ "$guest" = unit ]; then
  install -m 755 "$source_dir/scripts/apt-install.sh" "$root/usr/local/sbin/qw-apt-install"
  mkdir -p "$root/root/debs" && cp "$(fetch auditd)" "$(fetch libauparse0)" "$root/root/debs/"
fi
if [ "$guest" = census ]; then
  mkdir -p "$root/usr/local/share/census" "$root/var/lib/census-early"
  install -m 644 "$here/guest/census-expected.tsv" "$root/usr/local/share/census/expected.tsv"
  install -m 644 "$here/guest/census-derive.py" "$root/usr/local/share/census/derive.py"
  # The package the administrator installs by hand.
  rm -rf "$work/census-tool" && cp -a "$here/guest/census-tool" "$work/census-tool"
  dpkg-deb --root-owner-group -b "$work/census-tool" "$root/root/census-tool_1.0_all.deb" >/dev/null
  echo "boot" > "$root/var/lib/census-early/state"
  install -m 644 "$here/guest/census-early.service" "$root/etc/systemd/system/"
  mkdir -p "$root/etc/systemd/system/sysinit.target.wants"
  ln -sf /etc/systemd/system/census-early.service "$root/etc/systemd/system/sysinit.target.wants/"
fi
if [ "$guest" = whole ]; then
  rm -rf "$work/census-tool" && cp -a "$here/guest/census-tool" "$work/census-tool"
  dpkg-deb --root-owner-group -b "$work/census-tool" "$root/root/census-tool_1.0_all.deb" >/dev/null
  install -m 755 "$QW_RECORD_RATE" "$root/usr/local/bin/quillward-bench-record-rate"
  [ -z "${QW_IDLE_SECONDS:-}" ] || sed -i "2i QW_IDLE_SECONDS=$QW_IDLE_SECONDS" "$root/usr/local/sbin/qw-check"
fi
if [ "$guest" = boot ]; then
  # The device's data partition: the watched tree, each file there already
  # (every write rewrites it in place), and the persistent journal.
  rm -rf "$work/data" && mkdir -p "$work/data/watched" "$work/data/journal"
  for file in sysinit-start early-boot service-start running service-stop sysinit-stop; do
    echo old > "$work/data/watched/$file"
  done
  rm -f "$work/data.img"
  mkfs.ext4 -q -F -d "$work/data" "$work/data.img" 32M || fail "mkfs.ext4 of the data partition"
  # The modules of the disk and its file system; the guest has no modprobe,
  # systemd-modules-load loads them with their dependencies.
  modules=$cache/modules-$kernel_package
  if [ ! -d "$modules" ]; then
    rm -rf "$modules.partial" && mkdir -p "$modules.partial"
    dpkg-deb --fsys-tarfile "$(fetch "$kernel_package")" | tar -x -C "$modules.partial" --wildcards \
      './lib/modules/*/modules.order' './lib/modules/*/modules.builtin*' \
      './lib/modules/*/kernel/drivers/virtio/virtio.ko' './lib/modules/*/kernel/drivers/virtio/virtio_ring.ko' \
      './lib/modules/*/kernel/drivers/virtio/virtio_pci*.ko' './lib/modules/*/kernel/drivers/block/virtio_blk.ko' \
      './lib/modules/*/kernel/fs/ext4/ext4.ko' './lib/modules/*/kernel/fs/jbd2/jbd2.ko' \
      './lib/modules/*/kernel/fs/mbcache.ko' './lib/modules/*/kernel/lib/crc16.ko' \
      './lib/modules/*/kernel/crypto/crc32c_generic.ko'
    mv "$modules.partial" "$modules"
  fi
  cp -a "$modules/lib/modules" "$root/usr/lib/"
  kernel_release=$(ls "$root/usr/lib/modules")
  depmod -b "$root" "$kernel_release" || fail "depmod for the guest's modules"
  # ext4 asks for crc32c by name, which the kernel cannot load without modprobe.
  printf '%s\n' crc32c_generic virtio_pci virtio_blk ext4 > "$root/etc/modules-load.d/qw-data.conf"
  mkdir -p "$root/data"
  # One machine for both boots: the journal keeps each machine's files apart.
  echo 5175696c6c776172642d626f6f742d31 > "$root/etc/machine-id"
  sed -i 's|^QUILLWARD_DIRECTORIES=.*|QUILLWARD_DIRECTORIES="/data/watched"|' "$root/etc/default/quillward"
  install -m 644 "$here"/guest/boot/*.service "$root/etc/systemd/system/"
  systemctl --root="$root" --quiet enable quillward.service qw-data.service qw-early.service \
    qw-ordinary.service qw-sysinit.service qw-check.service || fail "systemctl enable in the guest's root"
else
  install -m 644 "$here/guest/qw-check.service" "$root/etc/systemd/system/qw-check.service"
  mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
  ln -sf /etc/systemd/system/qw-check.service "$root/etc/systemd/system/multi-user.target.wants/"
fi
for getty in serial-getty@ttyS0.service getty@tty1.service; do
  ln -sf /dev/null "$root/etc/systemd/system/$getty"
done
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/rootfs.cpio"

# boot [OPTION...]: one boot of the guest, appending its serial console to
# serial.log; the kernel's command line gets the options given.
status=0
boot() {
  local started=$(date +%s) disk=() boot_status=0
  [ "$guest" = boot ] && disk=(-drive "file=$work/data.img,format=raw,if=virtio")
  timeout 600 qemu-system-x86_64 -M pc -m 2048 -smp 2 -nographic -no-reboot \
    -kernel "$kernel" -initrd "$work/rootfs.cpio" "${disk[@]}" \
    -append "console=ttyS0 rdinit=/sbin/init panic=-1 quiet systemd.show_status=false $kernel_options $*" \
    < /dev/null >> "$work/serial.log" 2>&1 || boot_status=$?
  echo "guest ran $(( $(date +%s) - started )) s, qemu status $boot_status"
  [ $boot_status -eq 0 ] || status=$boot_status
}
rm -f "$work/serial.log"
echo "booting the guest"
if [ "$guest" = boot ]; then
  boot qw.boot=first
  echo "booting the guest again"
  boot qw.boot=second
else
  boot
fi
# "QW figure: ..." lines are measurements, printed and not compared.
tr -d '\r' < "$work/serial.log" | grep -a '^QW ' > "$work/all-results.txt" || true
grep -v '^QW figure: ' "$work/all-results.txt" > "$work/results.txt" || true
[ "$guest" = boot ] && { grep '^QW figure: ' "$work/all-results.txt" | sed 's/^QW figure: /boot: /' || true; }
if [ "$guest" = census ]; then
  grep -E '^QW (complaints|rewritten|matching|derived|figure)' "$work/all-results.txt" | sed 's/^QW /census: /' || true
  [ "${QW_CENSUS_TRACE:-0}" = 1 ] && { echo "the derived table is in $work/results.txt"; exit 0; }
fi
if [ "$guest" = whole ]; then
  grep '^QW figure: ' "$work/all-results.txt" | sed 's/^QW figure: //'
  grep -q '^QW figure: done: yes' "$work/all-results.txt" || fail "the guest did not finish"
  exit 0
fi
if ! diff -u "$here/guest/$expected" "$work/results.txt"; then
  echo "--- the guest's serial console, last lines:"
  tr -d '\r' < "$work/serial.log" | tail -40
  fail "the guest's findings differ from guest/$expected"
fi
[ $status -eq 0 ] || fail "qemu ended with status $status (timeout: 124)"
echo "systemd guest ($guest): all checks passed"
