#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Run as root: the
# end-to-end tests drive the real kernel's audit subsystem.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

# Unit tests, command-line tests and end-to-end tests against the real kernel.
ctest --test-dir build --output-on-failure -j "$(nproc)"
