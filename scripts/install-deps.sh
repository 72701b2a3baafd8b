#!/usr/bin/env bash
# Installs from Debian's archive whatever the build, the tests and the demo need
# and the machine lacks. Quick and silent when everything is there.
set -euo pipefail

# One line per concern.
packages=(
  build-essential cmake pkg-config libsystemd-dev   # the daemon
  libgtest-dev libgmock-dev libbenchmark-dev       # tests and benchmarks
  auditd                                           # auditctl, the independent witness
  e2fsprogs btrfs-progs squashfs-tools             # the file systems of the path tests
  clang libclang-rt-14-dev valgrind                # fuzzing, sanitizers, memcheck
)

# Cross builds and the ARM guests of tests/cross, taken only with --cross (the
# test command asks for them): the compilers, each target's libsystemd to link
# against, qemu, cpio for the guests' initramfs, mkfs.f2fs for the armhf
# guest's f2fs disk (made on the host, whose kernel need not have f2fs), and
# Debian's archive keys with gpgv, against which the kernels of other Debian
# suites are checked (scripts/fetch-suite-packages.sh).
cross_architectures=(armhf arm64)
# The host's own second ABI, whose programs the tests run as writers
# (i386's busybox-static, downloaded and unpacked by the test, not installed).
[ "$(dpkg --print-architecture)" = amd64 ] && cross_architectures+=(i386)
cross_packages=(
  g++-arm-linux-gnueabihf libsystemd-dev:armhf     # armhf build
  g++-aarch64-linux-gnu libsystemd-dev:arm64       # arm64 build
  qemu-system-arm cpio f2fs-tools                  # the guests, the armhf guest's f2fs disk
  debian-archive-keyring gpgv                      # their kernels of other suites
)

# The Debian package and the checks of what is installed, taken only with
# --packaging (the test command asks for them too): debhelper and lintian,
# man for the manual page, systemd for systemd-analyze, and for the guest that
# runs the package under systemd, mmdebstrap, qemu and cpio.
packaging_packages=(
  debhelper lintian man-db systemd                 # the package and its checks
  mmdebstrap qemu-system-x86 cpio                  # the systemd guest
)

cross=0
for option in "$@"; do
  case "$option" in
    --cross) cross=1; packages+=("${cross_packages[@]}") ;;
    --packaging) packages+=("${packaging_packages[@]}") ;;
    *) echo "install-deps: unknown option $option" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
new_architectures=()
if [ $cross -eq 1 ]; then
  # Read whole first: grep -q leaving early could fail the pipe (pipefail)
  # with SIGPIPE, which read as a missing architecture and an apt-get update.
  foreign=$(dpkg --print-foreign-architectures)
  for arch in "${cross_architectures[@]}"; do
    grep -qx "$arch" <<< "$foreign" || new_architectures+=("$arch")
  done
fi
[ ${#missing[@]} -eq 0 ] && [ ${#new_architectures[@]} -eq 0 ] && exit 0

[ "$(id -u)" -eq 0 ] || { echo "install-deps: run as root to install: ${missing[*]}" >&2; exit 1; }

# Installing auditd must not start the standard audit daemon: it would take the
# kernel's one receiver slot. Services are kept from starting while apt runs.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod +x "$policy"; own_policy=1
fi
trap '[ $own_policy -eq 1 ] && rm -f "$policy"' EXIT

echo "install-deps: installing ${missing[*]} ${new_architectures[*]}" >&2
for arch in "${new_architectures[@]}"; do dpkg --add-architecture "$arch"; done
apt-get update -q >/dev/null
[ ${#missing[@]} -eq 0 ] ||
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
