#!/usr/bin/env bash
# Cross-builds the daemon for a device: scripts/cross-build.sh armhf|arm64 [BUILD_DIR]
# Installs the cross tools when missing (as root), then configures (once) and
# builds BUILD_DIR/quillward (default build-TARGET/), linked dynamically against
# the target's libsystemd. Tests and benchmarks stay on the host.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-}
case "$target" in
  armhf) toolchain=cmake/toolchain-armhf.cmake ;;
  arm64) toolchain=cmake/toolchain-aarch64.cmake ;;
  *) echo "usage: $0 armhf|arm64 [BUILD_DIR]" >&2; exit 2 ;;
esac
build_dir=${2:-build-$target}

scripts/install-deps.sh --cross
# Optimised for size: flash is scarce on a device (the README gives the size).
scripts/build-tree.sh "$build_dir" --toolchain "$PWD/$toolchain" -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DQUILLWARD_TESTS=OFF -DQUILLWARD_BENCH=OFF -- --target quillward
echo "$build_dir/quillward"
