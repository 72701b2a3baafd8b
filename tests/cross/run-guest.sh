#!/usr/bin/env bash
# End-to-end test on a real ARM or RISC-V kernel:
#   run-guest.sh armhf|arm64|armhf_on_arm64|riscv64|armhf_without_systemd WORK_DIR [KERNEL]
# Cross-builds the daemon and the guest's test program, takes the kernel,
# busybox, auditctl and shared libraries from Debian's archive (apt-get
# download + dpkg -x into WORK_DIR/cache, nothing installed), builds an
# initramfs, boots it in qemu and compares what the guest printed on its
# serial console with expected.txt and the rules the daemon must install.
# KERNEL is the Debian suite whose kernel boots: bookworm (the default, the
# machine's own suite), bullseye, bullseye-rt (its PREEMPT_RT flavour) or
# trixie; another suite's kernel is fetched with a private apt configuration
# (scripts/fetch-suite-packages.sh). riscv64, which Debian 12 has no port of,
# takes its kernel and its whole userland from Debian 13 (trixie) that way. Runs for several kernels of one guest
# share WORK_DIR's programs, packages and initramfs (built under a lock);
# each kernel's results are in WORK_DIR/KERNEL. The armhf guest on Debian 12's
# kernel also has an f2fs disk (made here with mkfs.f2fs, a virtio block
# device in the guest, which loads the kernel package's modules for it) and
# runs the truth scenarios there. armhf_without_systemd is the armhf guest
# with the daemon built without systemd (no libsystemd in the guest at all)
# and booted by busybox's init, which starts it through its init script
# (dist/quillward.init.in, installed by cmake --install) for one more phase,
# its complaints read from busybox syslogd's file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
guest=${1:?guest: armhf, arm64, armhf_on_arm64, riscv64 or armhf_without_systemd}
work=${2:?work directory}
kernel_suite=${3:-bookworm}
guest_timeout=${QUILLWARD_GUEST_TIMEOUT:-180}

# Each guest: the ABI of the daemon and its userland (busybox, auditctl, the
# libraries), the kernel's, and the kernel's other ABI, whose writers (a
# second qw-guest and busybox) run beside the daemon's own; then the rules
# auditctl -l must show, one per ABI where the kernel runs two.
calls32=open,creat,truncate,ftruncate,truncate64,ftruncate64,openat,openat2
calls64=truncate,ftruncate,openat,openat2
rule() { echo "-a always,exit $1 -F dir=/data -F perm=w -F key=quillward"; }
# How the daemon is built and booted, and whose lines of expected.txt it gives.
systemd=ON init=qw expected_as=$guest
case "$guest" in
  armhf)
    daemon_abi=armhf kernel_abi=armhf other_abi=
    rules=("$(rule "-S $calls32")") ;;
  arm64)
    daemon_abi=arm64 kernel_abi=arm64 other_abi=armhf
    rules=("$(rule "-F arch=b64 -S $calls64")" "$(rule "-F arch=b32 -S $calls32")") ;;
  armhf_on_arm64)
    daemon_abi=armhf kernel_abi=arm64 other_abi=arm64
    rules=("$(rule "-F arch=b32 -S $calls32")" "$(rule "-F arch=b64 -S $calls64")") ;;
  riscv64)
    # Debian's riscv64 kernel runs no 32-bit programs (no CONFIG_COMPAT).
    daemon_abi=riscv64 kernel_abi=riscv64 other_abi=
    rules=("$(rule "-S $calls64")") ;;
  armhf_without_systemd)
    daemon_abi=armhf kernel_abi=armhf other_abi= systemd=OFF init=busybox expected_as=armhf
    rules=("$(rule "-S $calls32")") ;;
  *) echo "unknown guest $guest" >&2; exit 2 ;;
esac
# The riscv64 machine's firmware is qemu's own OpenSBI (its -bios default).
console=ttyAMA0
case "$kernel_abi" in
  armhf) kernel_flavour=armmp qemu=(qemu-system-arm -M virt -cpu cortex-a15) ;;
  arm64) kernel_flavour=arm64 qemu=(qemu-system-aarch64 -M virt -cpu cortex-a57) ;;
  riscv64) kernel_flavour=riscv64 qemu=(qemu-system-riscv64 -M virt -bios default) console=ttyS0 ;;
esac
case "$kernel_suite" in
  *-rt) kernel_meta=linux-image-rt-$kernel_flavour ;;
  *) kernel_meta=linux-image-$kernel_flavour ;;
esac
suite=${kernel_suite%-rt}
case "$suite" in
  bookworm|bullseye|trixie) ;;
  *) echo "unknown kernel $kernel_suite" >&2; exit 2 ;;
esac
name="$guest/$kernel_suite"
# The one run with the f2fs disk: f2fs is a module in Debian's armmp kernels,
# and the host's kernel may lack it. The modules it needs, loaded in this
# order after their own dependencies: the block device's transport on the
# virt machine and its driver, the checksum f2fs asks the crypto API for,
# and f2fs.
f2fs_modules=()
[ "$guest/$kernel_suite" != armhf/bookworm ] || f2fs_modules=(virtio_mmio virtio_blk crc32_generic f2fs)
abis=($daemon_abi $other_abi)
triplet_of() { case $1 in armhf) echo arm-linux-gnueabihf ;; arm64) echo aarch64-linux-gnu ;; riscv64) echo riscv64-linux-gnu ;; esac; }
toolchain_of() { case $1 in armhf) echo toolchain-armhf.cmake ;; arm64) echo toolchain-aarch64.cmake ;; riscv64) echo toolchain-riscv64.cmake ;; esac; }
# The suite whose userland an ABI takes: the machine's own, but for riscv64.
userland_suite_of() { case $1 in riscv64) echo trixie ;; *) echo bookworm ;; esac; }
[ "$(userland_suite_of "$kernel_abi")" = bookworm ] || [ "$kernel_suite" = "$(userland_suite_of "$kernel_abi")" ] ||
  { echo "the $kernel_abi guest boots only $(userland_suite_of "$kernel_abi")'s kernel" >&2; exit 2; }

fail() { echo "FAIL ($name): $*" >&2; exit 1; }
for tool in "${qemu[0]}" cpio apt-get dpkg-deb timeout ${f2fs_modules[0]:+mkfs.f2fs}; do
  command -v "$tool" >/dev/null || fail "$tool missing (scripts/install-deps.sh --cross installs it)"
done
for abi in "${abis[@]}"; do
  for tool in g++ strip readelf; do
    command -v "$(triplet_of "$abi")-$tool" >/dev/null ||
      fail "$(triplet_of "$abi")-$tool missing (scripts/install-deps.sh --cross installs it)"
  done
done
mkdir -p "$work"
work=$(cd "$work" && pwd)
cache=$work/cache
run=$work/$kernel_suite
mkdir -p "$run"

# Everything up to the boot is shared by the kernels of this guest: one at a time.
exec 8> "$work/build.lock"
flock 8

# --- the cross-built programs: the daemon, and qw-guest for each ABI ----------
"$source_dir/scripts/cross-build.sh" "$daemon_abi" "$work/daemon" -DQUILLWARD_SYSTEMD=$systemd >/dev/null ||
  fail "cross build of the daemon"
# Installed as on a device (the init script of the build without systemd).
rm -rf "$work/install"
DESTDIR="$work/install" cmake --install "$work/daemon" --prefix /usr --strip >/dev/null ||
  fail "installing the daemon"
for abi in "${abis[@]}"; do
  # riscv64's toolchain links against the sysroot the daemon's build made.
  sysroot_option=()
  [ "$abi" != riscv64 ] || sysroot_option=(-DQUILLWARD_SYSROOT="$work/daemon/sysroot")
  [ -f "$work/guest-$abi/CMakeCache.txt" ] ||
    cmake -S "$here/guest" -B "$work/guest-$abi" ${sysroot_option[@]+"${sysroot_option[@]}"} \
      --toolchain "$source_dir/cmake/$(toolchain_of "$abi")" >/dev/null ||
    fail "configuring the guest's test program for $abi"
  cmake --build "$work/guest-$abi" -j "$(nproc)" >/dev/null ||
    fail "building the guest's test program for $abi"
done

# --- the packages, downloaded once; each named NAME:ABI -------------------------
daemon_packages=(
  busybox-static                                    # shell and tools of the guest
  auditd libaudit1 libauparse0 libcap-ng0           # auditctl, the witness
  libc6 libstdc++6 libgcc-s1                        # the C and C++ run time
  libsystemd0 libcap2 libgcrypt20 libgpg-error0 liblz4-1 liblzma5 libzstd1  # libsystemd
)
[ "$systemd" = ON ] || daemon_packages=("${daemon_packages[@]:0:8}")  # none of libsystemd's
other_packages=(busybox-static libc6 libstdc++6 libgcc-s1)  # the other ABI's writers
# Debian 13 renamed one of them in its 64-bit time_t transition.
[ "$(userland_suite_of "$daemon_abi")" = bookworm ] || daemon_packages=("${daemon_packages[@]/#libauparse0/libauparse0t64}")
packages=("${daemon_packages[@]/%/:$daemon_abi}")
[ -z "$other_abi" ] || packages+=("${other_packages[@]/%/:$other_abi}")
mkdir -p "$cache/debs"
cached_deb() { compgen -G "$cache/debs/${1%:*}_*_${1#*:}.deb" | head -n 1; }
fetch() {
  local suite_of_abi
  suite_of_abi=$(userland_suite_of "${1#*:}")
  if [ "$suite_of_abi" != bookworm ]; then
    "$source_dir/scripts/fetch-suite-packages.sh" "$(dirname "$work")/apt/$suite_of_abi-${1#*:}" \
      "$suite_of_abi" "${1#*:}" "$cache/debs" "${1%:*}" >/dev/null
    return
  fi
  (cd "$cache/debs" && apt-get -q -o APT::Sandbox::User=root download "$1" >/dev/null 2>&1)
}
kernel_of_lists() {
  apt-cache depends "$kernel_meta:$kernel_abi" 2>/dev/null |
    awk '/Depends: linux-image-/ { sub(":.*", "", $2); print $2; exit }'
}
fetch_all() {  # the userland, and the kernel when it is the machine's suite's
  local p
  for p in "${packages[@]}" ${kernel_package:+"$kernel_package:$kernel_abi"}; do
    [ -n "$(cached_deb "$p")" ] || fetch "$p" || return 1
  done
}
kernel_package=
if [ "$suite" = bookworm ]; then
  kernel_package=$(kernel_of_lists) || true
  if [ -z "$kernel_package" ]; then
    # No package lists for the kernel's ABI: a kernel downloaded before still serves.
    kernel_deb=$(compgen -G "$cache/debs/linux-image-*_$kernel_abi.deb" | head -n 1) ||
      fail "package $kernel_meta:$kernel_abi not found (dpkg --add-architecture $kernel_abi; apt-get update)"
    kernel_package=$(basename "$kernel_deb"); kernel_package=${kernel_package%%_*}
  fi
fi
if ! fetch_all; then
  # Lists older than the archive name versions it no longer has: refresh them
  # once (one refresh at a time for the guests) and take the kernel anew.
  flock /run/lock/quillward-apt-lists.lock apt-get -q update >/dev/null 2>&1 ||
    fail "apt-get update failed"
  if [ "$suite" = bookworm ]; then
    kernel_package=$(kernel_of_lists)
    [ -n "$kernel_package" ] || fail "package $kernel_meta:$kernel_abi not found"
  fi
  fetch_all || true
fi
for p in "${packages[@]}"; do
  [ -n "$(cached_deb "$p")" ] || fail "package $p missing: it could not be downloaded"
done
if [ "$suite" = bookworm ]; then
  kernel_deb=$(cached_deb "$kernel_package:$kernel_abi") ||
    fail "package $kernel_package:$kernel_abi missing: it could not be downloaded"
else
  # Another suite's kernel: lists and state of its own below the build tree,
  # shared by the guests of that suite.
  kernel_deb=$("$source_dir/scripts/fetch-suite-packages.sh" "$(dirname "$work")/apt/$suite-$kernel_abi" \
      "$suite" "$kernel_abi" "$cache/debs-$suite" "meta:$kernel_meta") ||
    fail "the $suite kernel ($kernel_meta:$kernel_abi) could not be fetched"
  kernel_deb=$cache/debs-$suite/$kernel_deb
  kernel_package=$(basename "$kernel_deb"); kernel_package=${kernel_package%%_*}
fi

# Unpacked once per set of packages, one tree per ABI; of the kernel only /boot.
for abi in "${abis[@]}"; do
  root=$cache/root-$abi
  stamp=$(for p in "${packages[@]}"; do [ "${p#*:}" != "$abi" ] || cached_deb "$p"; done | md5sum)
  if [ "$(cat "$root/.packages" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$root"; mkdir -p "$root"
    for p in "${packages[@]}"; do [ "${p#*:}" != "$abi" ] || dpkg -x "$(cached_deb "$p")" "$root"; done
    # Debian 13's packages keep everything below /usr (its merged /usr).
    for dir in bin sbin lib; do [ -e "$root/$dir" ] || ln -s "usr/$dir" "$root/$dir"; done
    echo "$stamp" > "$root/.packages"
  fi
done
boot=$cache/boot-$kernel_package
if [ ! -d "$boot" ]; then
  rm -rf "$boot.new"; mkdir -p "$boot.new"
  dpkg-deb --fsys-tarfile "$kernel_deb" |
    tar -x -C "$boot.new" --strip-components=2 --wildcards './boot/vmlinu[xz]-*'
  mv "$boot.new" "$boot"
fi
# vmlinuz on ARM, vmlinux (an uncompressed Image) on riscv64.
kernel=$(compgen -G "$boot/vmlinu[xz]-*" | head -n 1) || fail "no kernel image in $kernel_package"

# The f2fs disk's modules, with every module they depend on (the "depends="
# of each module's .modinfo: the package has no modules.dep, depmod makes it
# at installation), kept once per kernel package and list in loading order.
modules=$cache/modules-$kernel_package
if [ ${#f2fs_modules[@]} -ne 0 ] && [ "$(cat "$modules/wanted" 2>/dev/null)" != "${f2fs_modules[*]}" ]; then
  rm -rf "$modules.new"; mkdir -p "$modules.new/tree"
  dpkg-deb --fsys-tarfile "$kernel_deb" |
    tar -x -C "$modules.new/tree" --wildcards '*/modules/*.ko'
  declare -A module_file=()
  while IFS= read -r file; do
    module=$(basename "$file" .ko); module_file[${module//-/_}]=$file
  done < <(find "$modules.new/tree" -name '*.ko')
  order=()
  add_module() {
    local module=${1//-/_} file dependency
    [[ " ${order[*]} " != *" $module "* ]] || return 0
    file=${module_file[$module]:-}
    [ -n "$file" ] || fail "module $module not in $kernel_package (built in, or not built?)"
    for dependency in $(tr '\0' '\n' < "$file" | sed -n 's/^depends=//p' | tr , ' '); do
      add_module "$dependency"
    done
    cp "$file" "$modules.new/$module.ko"
    order+=("$module")
  }
  for module in "${f2fs_modules[@]}"; do add_module "$module"; done
  rm -rf "$modules.new/tree"
  printf '%s\n' "${order[@]}" > "$modules.new/order"
  echo "${f2fs_modules[*]}" > "$modules.new/wanted"
  rm -rf "$modules"; mv "$modules.new" "$modules"
fi

# --- the initramfs ---------------------------------------------------------------
# The daemon's ABI gives the userland; the other ABI's busybox and qw-guest
# carry its name and bring their loader and libraries (Debian's multiarch
# paths keep the two apart).
stage=$work/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,usr/bin,usr/sbin,scenarios,etc}
root=$cache/root-$daemon_abi
cp "$root/bin/busybox" "$stage/bin/busybox"
ln -s busybox "$stage/bin/sh"
cp "$root/sbin/auditctl" "$stage/sbin/auditctl"
"$(triplet_of "$daemon_abi")-strip" -o "$stage/usr/bin/quillward" "$work/daemon/quillward"
"$(triplet_of "$daemon_abi")-strip" -o "$stage/usr/bin/qw-guest" "$work/guest-$daemon_abi/qw-guest"
if [ -n "$other_abi" ]; then
  cp "$cache/root-$other_abi/bin/busybox" "$stage/bin/busybox-$other_abi"
  "$(triplet_of "$other_abi")-strip" -o "$stage/usr/bin/qw-guest-$other_abi" \
    "$work/guest-$other_abi/qw-guest"
fi
printf 'QW_ABI=%s\nQW_OTHER_ABI=%s\nQW_INIT=%s\n' "$daemon_abi" "$other_abi" "$init" > "$stage/etc/guest-abis"
cp "$here/guest-init.sh" "$stage/init"
if [ "$init" = busybox ]; then
  # busybox's init as PID 1, its rcS, the daemon's init script as installed
  # (first of the S scripts) and its settings, those of the basic phase.
  mkdir -p "$stage/etc/init.d" "$stage/etc/default"
  ln -s ../bin/busybox "$stage/sbin/init"
  cp "$here/guest-inittab" "$stage/etc/inittab"
  cp "$here/guest-rcS.sh" "$stage/etc/init.d/rcS"
  cp "$work/install/etc/init.d/quillward" "$stage/etc/init.d/quillward"
  ln -s quillward "$stage/etc/init.d/S10quillward"
  printf 'QUILLWARD_DIRECTORIES="/data"\nQUILLWARD_OPTIONS="-i tee -f skip.me"\n' > "$stage/etc/default/quillward"
  cp "$work/install/usr/sbin/quillward" "$stage/usr/sbin/quillward"
fi
cp "$here/scenario-basic.sh" "$stage/scenarios/basic.sh"
cp "$here/scenario-delay.sh" "$stage/scenarios/delay.sh"
if [ ${#f2fs_modules[@]} -ne 0 ]; then
  mkdir -p "$stage/modules"
  cp "$modules"/*.ko "$modules/order" "$stage/modules/"
  cp "$here/scenario-f2fs.sh" "$stage/scenarios/f2fs.sh"
  "$(triplet_of "$daemon_abi")-strip" -o "$stage/usr/bin/qw-writer" "$work/guest-$daemon_abi/qw-writer"
fi

# The shared libraries a program needs, found where its ABI's packages put
# them (split between /lib/TRIPLET and /usr/lib/TRIPLET), with the loader.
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
  fail "shared library $name not found in the $triplet packages"
}
copy_libraries() {  # ABI PROGRAM
  root=$cache/root-$1 triplet=$(triplet_of "$1")
  local interpreter library
  interpreter=$("$triplet-readelf" -l "$stage/$2" | sed -n 's/.*interpreter: \(.*\)\]/\1/p')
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
  for library in $(needed "$stage/$2"); do copy_library "$library"; done
}
for program in usr/bin/quillward usr/bin/qw-guest sbin/auditctl ${f2fs_modules[0]:+usr/bin/qw-writer}; do
  copy_libraries "$daemon_abi" "$program"
done
[ -z "$other_abi" ] || copy_libraries "$other_abi" "usr/bin/qw-guest-$other_abi"
if [ "$systemd" = OFF ]; then
  # The C library alone, and no libsystemd anywhere in the guest.
  triplet=$(triplet_of "$daemon_abi")
  [ "$(needed "$stage/usr/bin/quillward" | tr '\n' ' ')" = "libc.so.6 " ] ||
    fail "the daemon built without systemd needs $(needed "$stage/usr/bin/quillward" | tr '\n' ' ')"
  [ -z "$(find "$stage" -name 'libsystemd*')" ] || fail "libsystemd in the guest: $(find "$stage" -name 'libsystemd*')"
fi
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) > "$run/initramfs.cpio"
flock -u 8
exec 8>&-

# --- the boot ----------------------------------------------------------------------
# A fresh f2fs disk for each boot: the guest makes the files its scenario
# finds there.
disk=()
if [ ${#f2fs_modules[@]} -ne 0 ]; then
  rm -f "$run/f2fs.img"
  truncate -s 64M "$run/f2fs.img"
  mkfs.f2fs -q -f -l quillward "$run/f2fs.img" >/dev/null || fail "mkfs.f2fs failed"
  disk=(-drive "file=$run/f2fs.img,if=none,format=raw,id=f2fs" -device virtio-blk-device,drive=f2fs)
fi
log=$run/serial.log
rm -f "$log"
rdinit=/init
[ "$init" != busybox ] || rdinit=/sbin/init
start=$(date +%s)
status=0
# loglevel=3: the kernel's own errors (audit's "backlog limit exceeded" among
# them) stay off the console, which the guest's markers share; a message
# printed in the middle of a marker line would break it.
timeout --kill-after=5 "$guest_timeout" "${qemu[@]}" -m 512 -smp 1 -nic none \
  -display none -monitor none -serial "file:$log" -no-reboot \
  "${disk[@]}" -kernel "$kernel" -initrd "$run/initramfs.cpio" \
  -append "console=$console panic=-1 quiet loglevel=3 rdinit=$rdinit" || status=$?
echo "guest ($name, $(basename "$kernel")): qemu status $status after $(( $(date +%s) - start )) s"
[ -f "$log" ] || fail "no serial output"
tr -d '\r' < "$log" > "$run/serial.txt"
[ $status -ne 124 ] && [ $status -ne 137 ] || { tail -n 40 "$run/serial.txt"; fail "guest did not finish within $guest_timeout s"; }
grep -o '@@QW .*' "$run/serial.txt" > "$run/markers.txt" || true
grep -q '^@@QW done$' "$run/markers.txt" || { tail -n 40 "$run/serial.txt"; fail "guest stopped before the end"; }

# --- the comparison -------------------------------------------------------------------
tail_text=" without using temporary file (will not complain about this file again, for a while)"
problems=0
loss_warning='text=(quillward: )?kernel dropped [0-9]+ audit records in the last [0-9]+ s: writes in that time may not be reported$'
# A call whose last records the kernel dropped is reported when the daemon
# stops: after the burst has pushed its file out of the recent paths, a file
# of the burst may be named a second time then. And the fields line that
# follows a debug complaint names process ids: neither is compared.
late_cycle="text=(quillward: )?qw-guest: '/data/cycle/f[0-9]' modified without"
grep -Eq "${loss_warning%\$}" "$run/markers.txt" || late_cycle='^$never'
fields_line='^text=fields: '
# The overrun of the daemon's socket, which comes with a loss, is a figure too.
overrun_line='^text=quillward: audit_get_reply: No buffer space available$'
# The stall's writers are ignored by name, but a call whose system-call
# record was dropped is reported under the name "unknown": their files are
# not compared.
stall_files="'/data/stall/"
differs() { echo "FAIL ($name): $1" >&2; diff -u "$2" "$3" >&2 || true; problems=$((problems + 1)); }

phases=(basic delay stall)
[ "$init" != busybox ] || phases+=(boot)
if [ ${#f2fs_modules[@]} -ne 0 ]; then
  phases+=(f2fs f2fs-delay)
  grep -q '^@@QW f2fs mounted /dev/vda /data/f2fs f2fs$' "$run/markers.txt" || {
    echo "FAIL ($name): the f2fs disk was not mounted:" >&2
    grep '^@@QW f2fs ' "$run/markers.txt" >&2 || echo "  (no f2fs line from the guest)" >&2
    problems=$((problems + 1))
  }
fi
for phase in "${phases[@]}"; do
  for marker in "ready phase=$phase pid=[0-9]* ready=yes" "exit phase=$phase status=0" \
      "end phase=$phase ok=yes" "phase-status phase=$phase status=0"; do
    grep -q "^@@QW $marker\$" "$run/markers.txt" ||
      { echo "FAIL ($name): no \"$marker\"" >&2; problems=$((problems + 1)); }
  done
  for channel in log stderr stdout; do
    awk -v g="$expected_as" -v p="$phase" -v c="$channel" -v tail="$tail_text" '
      /^#/ || NF < 4 { next }
      ("," $1 ",") ~ ("," g ",|,all,") && $2 == p && $3 == c {
        text = $0; sub(/^[^ ]+ +[^ ]+ +[^ ]+ +/, "", text)
        if (c == "log") print "pri=crit facility=1 ident=quillward text=" text tail
        else if (c == "stderr") print "text=quillward: " text tail
        else print "text=" text
      }' "$here/expected.txt" | LC_ALL=C sort > "$run/expected-$phase-$channel.txt"
    # The kernel drops records instead of holding writers while the daemon
    # falls behind (the events burst on an emulated processor): its warning
    # is a figure, not a difference.
    sed -n "s/^@@QW $channel phase=$phase //p" "$run/markers.txt" |
      { grep -Ev "$loss_warning|$late_cycle|$fields_line|$overrun_line|$stall_files" || true; } |
      LC_ALL=C sort > "$run/actual-$phase-$channel.txt"
    cmp -s "$run/expected-$phase-$channel.txt" "$run/actual-$phase-$channel.txt" ||
      differs "$phase phase, $channel lines differ (- expected, + actual)" \
        "$run/expected-$phase-$channel.txt" "$run/actual-$phase-$channel.txt"
  done
done

# The stall: no writer held (each writer's longest open within the limit,
# checked in the guest), and loss warnings that add up to what the kernel
# counted as lost while the daemon of that phase ran. Every guest kernel here
# (5.10 to 6.12) answers the status request with the 44 bytes of today's
# struct audit_status.
for marker in "stall phase=stall stopped_ms=[0-9]* writers_ok=yes kernel_lost=[1-9][0-9]* warned=yes dropped=[0-9]* status_bytes=44"; do
  grep -q "^@@QW $marker\$" "$run/markers.txt" ||
    { echo "FAIL ($name): no \"$marker\"" >&2; problems=$((problems + 1)); }
done
warned=$(sed -En "s/^@@QW [a-z]+ phase=stall .*kernel dropped ([0-9]+) audit records.*/\1/p" "$run/markers.txt" |
  awk '{ n += $1 } END { print n + 0 }')
read -r lost_before lost_after < <(sed -n 's/^@@QW lost phase=stall before=\([0-9]*\) after=\([0-9]*\)$/\1 \2/p' "$run/markers.txt") || true
if [ -z "${lost_after:-}" ]; then
  echo "FAIL ($name): no lost count around the stall" >&2; problems=$((problems + 1))
elif [ "$warned" -ne $((lost_after - lost_before)) ] || [ "$warned" -eq 0 ]; then
  echo "FAIL ($name): the stall's loss warnings say $warned records, the kernel lost $((lost_after - lost_before))" >&2
  problems=$((problems + 1))
fi

printf '%s\n' "${rules[@]}" > "$run/expected-rule.txt"
sed -n 's/^@@QW auditctl-l //p' "$run/markers.txt" > "$run/actual-rule.txt"
cmp -s "$run/expected-rule.txt" "$run/actual-rule.txt" ||
  differs "the kernel's rules (auditctl -l) differ" "$run/expected-rule.txt" "$run/actual-rule.txt"
for field in "enabled 0" "pid 0"; do
  grep -q "^@@QW auditctl-s $field\$" "$run/markers.txt" ||
    { echo "FAIL ($name): auditing not left off: no \"$field\" in auditctl -s" >&2; problems=$((problems + 1)); }
done

# Figures for the report, not judged.
grep -E '^@@QW (kernel|memory|events|stall|stall-writer|lost) ' "$run/markers.txt" | sed "s|^@@QW |$name: |"
grep -E "^@@QW [a-z]+ phase=[a-z]+ .*($loss_warning|${overrun_line#^})" "$run/markers.txt" | sed "s|^@@QW |$name: |" || true

if [ $problems -ne 0 ]; then
  echo "--- guest markers ($run/markers.txt) ---" >&2
  cat "$run/markers.txt" >&2
  fail "$problems difference(s)"
fi
echo "PASS ($name): every complaint and rule as expected"
