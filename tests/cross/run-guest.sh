#!/usr/bin/env bash
# End-to-end test on a real ARM kernel: run-guest.sh armhf|arm64 WORK_DIR
# Cross-builds the daemon and the guest's test program, takes the target's
# kernel, busybox, auditctl and shared libraries from Debian's archive
# (apt-get download + dpkg -x into WORK_DIR/cache, nothing installed), builds
# an initramfs, boots it in qemu and compares what the guest printed on its
# serial console with expected.txt and the rule the daemon must install.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
target=${1:?target: armhf or arm64}
work=${2:?work directory}
guest_timeout=${QUILLWARD_GUEST_TIMEOUT:-150}

case "$target" in
  armhf)
    triplet=arm-linux-gnueabihf toolchain=toolchain-armhf.cmake kernel_meta=linux-image-armmp
    qemu=(qemu-system-arm -M virt -cpu cortex-a15)
    rule='-a always,exit -S open,creat,truncate,ftruncate,truncate64,ftruncate64,openat -F dir=/data -F perm=w' ;;
  arm64)
    triplet=aarch64-linux-gnu toolchain=toolchain-aarch64.cmake kernel_meta=linux-image-arm64
    qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57)
    rule='-a always,exit -S truncate,ftruncate,openat -F dir=/data -F perm=w' ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

fail() { echo "FAIL ($target): $*" >&2; exit 1; }
for tool in "${qemu[0]}" cpio "$triplet-g++" "$triplet-strip" apt-get dpkg-deb timeout; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/install-deps.sh --cross installs it)"
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
cache=$work/cache

# --- the two cross-built programs -------------------------------------------
"$source_dir/scripts/cross-build.sh" "$target" "$work/daemon" >/dev/null ||
  fail "cross build of the daemon"
[ -f "$work/guest/CMakeCache.txt" ] ||
  cmake -S "$here/guest" -B "$work/guest" --toolchain "$source_dir/cmake/$toolchain" >/dev/null ||
  fail "configuring the guest's test program"
cmake --build "$work/guest" -j "$(nproc)" >/dev/null || fail "building the guest's test program"

# --- the target's packages, downloaded once ------------------------------------
packages=(
  busybox-static                                    # shell and tools of the guest
  auditd libaudit1 libauparse0 libcap-ng0           # auditctl, the witness
  libc6 libstdc++6 libgcc-s1                        # the C and C++ run time
  libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1  # libsystemd
)
mkdir -p "$cache/debs"
cached_deb() { compgen -G "$cache/debs/${1}_*_$target.deb" | head -n 1; }
fetch() {
  (cd "$cache/debs" && apt-get -q -o APT::Sandbox::User=root download "$1:$target" >/dev/null 2>&1)
}
kernel_of_lists() {
  apt-cache depends "$kernel_meta:$target" 2>/dev/null |
    awk '/Depends: linux-image-/ { sub(":.*", "", $2); print $2; exit }'
}
fetch_all() {
  local p
  for p in "${packages[@]}" "$kernel_package"; do
    [ -n "$(cached_deb "$p")" ] || fetch "$p" || return 1
  done
}
kernel_package=$(kernel_of_lists) || true
if [ -z "$kernel_package" ]; then
  # No package lists for the target: a kernel downloaded before still serves.
  kernel_deb=$(compgen -G "$cache/debs/linux-image-*_$target.deb" | head -n 1) ||
    fail "package $kernel_meta:$target not found (dpkg --add-architecture $target; apt-get update)"
  kernel_package=$(basename "$kernel_deb"); kernel_package=${kernel_package%%_*}
fi
if ! fetch_all; then
  # Lists older than the archive name versions it no longer has: refresh them
  # once (one refresh at a time for the two guests) and take the kernel anew.
  flock /run/lock/quillward-apt-lists.lock apt-get -q update >/dev/null 2>&1 ||
    fail "apt-get update failed"
  kernel_package=$(kernel_of_lists)
  [ -n "$kernel_package" ] || fail "package $kernel_meta:$target not found"
  fetch_all || true
fi
for p in "${packages[@]}" "$kernel_package"; do
  [ -n "$(cached_deb "$p")" ] || fail "package $p:$target missing: it could not be downloaded"
done

# Unpacked once per set of packages; of the kernel only /boot.
stamp=$(cd "$cache/debs" && ls | sort | md5sum | cut -c1-32)
root=$cache/root
if [ "$(cat "$root/.packages" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$root"; mkdir -p "$root"
  for p in "${packages[@]}"; do dpkg -x "$(cached_deb "$p")" "$root"; done
  dpkg-deb --fsys-tarfile "$(cached_deb "$kernel_package")" | tar -x -C "$root" --wildcards './boot/vmlinuz-*'
  echo "$stamp" > "$root/.packages"
fi
kernel=$(compgen -G "$root/boot/vmlinuz-*" | head -n 1) || fail "no kernel image in $kernel_package"

# --- the initramfs ---------------------------------------------------------------
stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,scenarios,etc}
cp "$root/bin/busybox" "$stage/bin/busybox"
ln -s busybox "$stage/bin/sh"
cp "$root/sbin/auditctl" "$stage/sbin/auditctl"
"$triplet-strip" -o "$stage/usr/bin/quillward" "$work/daemon/quillward"
"$triplet-strip" -o "$stage/usr/bin/qw-guest" "$work/guest/qw-guest"
cp "$here/guest-init.sh" "$stage/init"
cp "$here/scenario-basic.sh" "$stage/scenarios/basic.sh"
cp "$here/scenario-delay.sh" "$stage/scenarios/delay.sh"

# The shared libraries the programs need, found where the packages put them
# (split between /lib/TRIPLET and /usr/lib/TRIPLET), with the loader.
needed() { "$triplet-readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
copy_library() {
  local name=$1 dir
  for dir in lib/$triplet usr/lib/$triplet lib usr/lib; do
    if [ -e "$root/$dir/$name" ]; then
      [ -e "$stage/$dir/$name" ] && return 0
      mkdir -p "$stage/$dir"
      cp -L "$root/$dir/$name" "$stage/$dir/$name"
      local next
      for next in $(needed "$stage/$dir/$name"); do copy_library "$next"; done
      return 0
    fi
  done
  fail "shared library $name not found in the target's packages"
}
for program in usr/bin/quillward usr/bin/qw-guest sbin/auditctl; do
  interpreter=$("$triplet-readelf" -l "$stage/$program" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
  if [ ! -e "$stage$interpreter" ]; then
    [ -e "$root$interpreter" ] || fail "loader $interpreter missing"
    mkdir -p "$stage$(dirname "$interpreter")"
    if [ -L "$root$interpreter" ]; then
      # Debian's loader path is a link into the triplet's directory: one copy.
      ln -s "$(readlink "$root$interpreter")" "$stage$interpreter"
      copy_library "$(basename "$(readlink "$root$interpreter")")"
    else
      cp "$root$interpreter" "$stage$interpreter"
    fi
  fi
  for library in $(needed "$stage/$program"); do copy_library "$library"; done
done
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) > "$work/initramfs.cpio"

# --- the boot ----------------------------------------------------------------------
log=$work/serial.log
rm -f "$log"
start=$(date +%s)
status=0
timeout --kill-after=5 "$guest_timeout" "${qemu[@]}" -m 512 -smp 1 -nic none \
  -display none -monitor none -serial "file:$log" -no-reboot \
  -kernel "$kernel" -initrd "$work/initramfs.cpio" \
  -append "console=ttyAMA0 panic=-1 quiet rdinit=/init" || status=$?
echo "guest ($target, $(basename "$kernel")): qemu status $status after $(( $(date +%s) - start )) s"
[ -f "$log" ] || fail "no serial output"
tr -d '\r' < "$log" > "$work/serial.txt"
[ $status -ne 124 ] && [ $status -ne 137 ] || { tail -n 40 "$work/serial.txt"; fail "guest did not finish within $guest_timeout s"; }
grep -o '@@QW .*' "$work/serial.txt" > "$work/markers.txt" || true
grep -q '^@@QW done$' "$work/markers.txt" || { tail -n 40 "$work/serial.txt"; fail "guest stopped before the end"; }

# --- the comparison -------------------------------------------------------------------
tail_text=" without using temporary file (will not complain about this file again, for a while)"
problems=0
differs() { echo "FAIL ($target): $1" >&2; diff -u "$2" "$3" >&2 || true; problems=$((problems + 1)); }

for phase in basic delay; do
  for marker in "ready phase=$phase pid=[0-9]* ready=yes" "exit phase=$phase status=0" \
      "end phase=$phase ok=yes" "phase-status phase=$phase status=0"; do
    grep -q "^@@QW $marker\$" "$work/markers.txt" ||
      { echo "FAIL ($target): no \"$marker\"" >&2; problems=$((problems + 1)); }
  done
  for channel in log stderr stdout; do
    awk -v t="$target" -v p="$phase" -v c="$channel" -v tail="$tail_text" '
      /^#/ || NF < 4 { next }
      ($1 == t || $1 == "all") && $2 == p && $3 == c {
        text = $0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ +/, "", text)
        if (c == "log") print "pri=crit facility=1 ident=quillward text=" text tail
        else if (c == "stderr") print "text=quillward: " text tail
        else print "text=" text
      }' "$here/expected.txt" | LC_ALL=C sort > "$work/expected-$phase-$channel.txt"
    sed -n "s/^@@QW $channel phase=$phase //p" "$work/markers.txt" | LC_ALL=C sort \
      > "$work/actual-$phase-$channel.txt"
    cmp -s "$work/expected-$phase-$channel.txt" "$work/actual-$phase-$channel.txt" ||
      differs "$phase phase, $channel lines differ (- expected, + actual)" \
        "$work/expected-$phase-$channel.txt" "$work/actual-$phase-$channel.txt"
  done
done

printf '%s\n' "$rule" > "$work/expected-rule.txt"
sed -n 's/^@@QW auditctl-l //p' "$work/markers.txt" > "$work/actual-rule.txt"
cmp -s "$work/expected-rule.txt" "$work/actual-rule.txt" ||
  differs "the kernel's rules (auditctl -l) differ" "$work/expected-rule.txt" "$work/actual-rule.txt"
for field in "enabled 0" "pid 0"; do
  grep -q "^@@QW auditctl-s $field\$" "$work/markers.txt" ||
    { echo "FAIL ($target): auditing not left off: no \"$field\" in auditctl -s" >&2; problems=$((problems + 1)); }
done

# Figures for the report, not judged.
grep -E '^@@QW (kernel|memory|events) ' "$work/markers.txt" | sed "s/^@@QW /$target: /"

if [ $problems -ne 0 ]; then
  echo "--- guest markers ($work/markers.txt) ---" >&2
  cat "$work/markers.txt" >&2
  fail "$problems difference(s)"
fi
echo "PASS ($target): every complaint and the rule as expected"
