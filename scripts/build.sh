#!/usr/bin/env bash
# Configures (once) and builds the daemon, its tests and benchmarks in build/.
# Both asked for by name: a missing library stops the build instead of
# leaving the tests out.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-tree.sh build -DQUILLWARD_TESTS=ON -DQUILLWARD_BENCH=ON
