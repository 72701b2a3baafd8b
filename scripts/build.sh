#!/usr/bin/env bash
# Configures (once) and builds the daemon, its tests and benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/CMakeCache.txt ] || cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
