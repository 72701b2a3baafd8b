#!/usr/bin/env bash
# The Debian package under a real systemd: boots Debian's amd64 kernel in qemu
# (software emulation) on a minimal Debian root file system with systemd as
# init and the package installed, where guest/check-unit.sh starts, kills and
# stops quillward.service as an operator would, with its sandbox in force. The
# guest's findings come back over the serial console and must equal
# guest/expected.txt.
#   run-systemd-guest.sh SOURCE_DIR WORK_DIR VERSION PACKAGE_DIR
# (PACKAGE_DIR: where scripts/build-package.sh put the .deb). The root file
# system and the kernel are cached in WORK_DIR/cache.
set -euo pipefail
source_dir=$(realpath "$1")
work=$(realpath -m "$2")
here=$source_dir/tests/package
cache=$work/cache
fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(compgen -G "$4/quillward_${3}_*.deb" | head -n 1) || fail "no package in $4"
[ "$(id -u)" -eq 0 ] || { [ "${CI:-}" = true ] && fail "must run as root in CI"; echo "SKIP: needs root"; exit 77; }
for tool in mmdebstrap qemu-system-x86_64 cpio; do
  command -v $tool >/dev/null || fail "$tool missing (scripts/install-deps.sh --packaging)"
done
mkdir -p "$cache/debs"

# The root file system without the package: Debian's minimal base with systemd.
base_packages="systemd-sysv,libsystemd0"
base=$cache/base-rootfs.tar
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
install -m 755 "$here/guest/check-unit.sh" "$root/usr/local/sbin/check-unit.sh"
install -m 644 "$here/guest/qw-check.service" "$root/etc/systemd/system/qw-check.service"
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -sf /etc/systemd/system/qw-check.service "$root/etc/systemd/system/multi-user.target.wants/"
for getty in serial-getty@ttyS0.service getty@tty1.service; do
  ln -sf /dev/null "$root/etc/systemd/system/$getty"
done
(cd "$root" && find . | cpio -o -H newc --quiet) > "$work/rootfs.cpio"

echo "booting the guest"
started=$(date +%s)
status=0
timeout 400 qemu-system-x86_64 -M pc -m 1536 -smp 2 -nographic -no-reboot \
  -kernel "$kernel" -initrd "$work/rootfs.cpio" \
  -append "console=ttyS0 rdinit=/sbin/init panic=-1 quiet systemd.show_status=false" \
  < /dev/null > "$work/serial.log" 2>&1 || status=$?
echo "guest ran $(( $(date +%s) - started )) s, qemu status $status"
tr -d '\r' < "$work/serial.log" | grep '^QW ' > "$work/results.txt" || true
if ! diff -u "$here/guest/expected.txt" "$work/results.txt"; then
  echo "--- the guest's serial console, last lines:"
  tr -d '\r' < "$work/serial.log" | tail -40
  fail "the guest's findings differ from guest/expected.txt"
fi
[ $status -eq 0 ] || fail "qemu ended with status $status (timeout: 124)"
echo "systemd_guest: all checks passed"
