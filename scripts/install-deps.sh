#!/usr/bin/env bash
# Installs from Debian's archive what the machine lacks: without options, what
# building and running the daemon need (scripts/run.sh); with --tests,
# --cross, --packaging also what the tests, benchmarks, cross builds and the
# package need (scripts/test.sh takes all three). Quick and silent when
# everything is there. No service starts while it installs, and auditd's is
# left as it was, not enabled (scripts/apt-install.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the daemon: the compiler, CMake, pkg-config,
# libsystemd's development files.
packages=(build-essential cmake pkg-config libsystemd-dev)

# The tests and benchmarks, taken only with --tests. One line per concern.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev       # tests and benchmarks
  auditd                                           # auditctl, the independent witness
  strace                                           # the report's test: no netlink socket
  systemd-journal-remote                           # the report's collected journals: tests, benchmark
  e2fsprogs btrfs-progs squashfs-tools             # the file systems of the path tests
  clang libclang-rt-14-dev valgrind                # fuzzing, sanitizers, memcheck
)

# Cross builds and the guests of tests/cross, taken only with --cross (the
# test command asks for them): the compilers, each target's libsystemd to link
# against (riscv64's from Debian 13, fetched by scripts/cross-build.sh), qemu,
# cpio for the guests' initramfs, mkfs.f2fs for the armhf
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
  g++-riscv64-linux-gnu                            # riscv64 build (its libraries: Debian 13's, fetched)
  qemu-system-arm cpio f2fs-tools                  # the guests, the armhf guest's f2fs disk
  qemu-system-misc                                 # the riscv64 guest (and qemu's own OpenSBI firmware)
  debian-archive-keyring gpgv                      # their kernels of other suites
)

# The Debian package and the checks of what is installed, taken only with
# --packaging (the test command asks for them too): debhelper and lintian,
# man for the manual page, systemd for systemd-analyze, and for the guest that
# runs the package under systemd, mmdebstrap, qemu and cpio.
packaging_packages=(
  debhelper lintian man-db systemd                 # the package and its checks
  mmdebstrap qemu-system-x86 cpio                  # the systemd guest
  kmod e2fsprogs                                   # its disk: depmod for its modules, mkfs.ext4
)

cross=0
for option in "$@"; do
  case "$option" in
    --tests) packages+=("${test_packages[@]}") ;;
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

echo "install-deps: installing ${missing[*]} ${new_architectures[*]}" >&2
for arch in "${new_architectures[@]}"; do dpkg --add-architecture "$arch"; done
apt-get update -q >/dev/null
# auditd's service in particular must stay as it was: started or enabled, the
# standard audit daemon takes the kernel's one receiver slot.
scripts/apt-install.sh "${missing[@]}"
