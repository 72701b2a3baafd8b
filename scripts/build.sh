#!/usr/bin/env bash
# Configures (once) and builds the daemon, its tests and benchmarks in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-tree.sh build
