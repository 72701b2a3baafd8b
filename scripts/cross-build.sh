#!/usr/bin/env bash
# Cross-builds the daemon for a device: scripts/cross-build.sh armhf|arm64|riscv64 [BUILD_DIR]
# Installs the cross tools when missing (as root), then configures (once) and
# builds BUILD_DIR/quillward (default build-TARGET/), linked dynamically against
# the target's libsystemd. Tests and benchmarks stay on the host. Debian 12 has
# no riscv64 port: riscv64 links against Debian 13's libraries, downloaded
# into BUILD_DIR/sysroot (scripts/fetch-suite-packages.sh, nothing installed).
# Further arguments go to the configure (-DQUILLWARD_SYSTEMD=OFF, say).
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
case "$target" in
  armhf) toolchain=cmake/toolchain-armhf.cmake ;;
  arm64) toolchain=cmake/toolchain-aarch64.cmake ;;
  riscv64) toolchain=cmake/toolchain-riscv64.cmake ;;
  *) echo "usage: $0 armhf|arm64|riscv64 [BUILD_DIR] [CMAKE_OPTION...]" >&2; exit 2 ;;
esac
build_dir=${2:-build-$target}
shift $(( $# < 2 ? $# : 2 ))

scripts/install-deps.sh --cross
options=()
if [ "$target" = riscv64 ]; then
  # The C library and libsystemd with what it links, of Debian 13; /lib and
  # /lib64 lead to /usr/lib as on a merged-/usr system.
  sysroot_packages=(libc6 libc6-dev libsystemd0 libsystemd-dev libcap2)
  mkdir -p "$build_dir"
  sysroot=$(cd "$build_dir" && pwd)/sysroot
  debs=$(scripts/fetch-suite-packages.sh "$sysroot.apt" trixie riscv64 "$sysroot.apt/debs" \
           "${sysroot_packages[@]}") || { echo "cross-build: Debian 13's riscv64 packages could not be fetched" >&2; exit 1; }
  if [ "$(cat "$sysroot/.packages" 2>/dev/null)" != "$debs" ]; then
    rm -rf "$sysroot"; mkdir -p "$sysroot/usr/lib"
    for deb in $debs; do dpkg -x "$sysroot.apt/debs/$deb" "$sysroot"; done
    ln -sfn usr/lib "$sysroot/lib"
    echo "$debs" > "$sysroot/.packages"
  fi
  options+=(-DQUILLWARD_SYSROOT="$sysroot")
fi
# Optimised for size: flash is scarce on a device (docs/platforms.md gives the size).
scripts/build-tree.sh "$build_dir" --toolchain "$PWD/$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DQUILLWARD_TESTS=OFF -DQUILLWARD_BENCH=OFF ${options[@]+"${options[@]}"} "$@" -- --target quillward
echo "$build_dir/quillward"
