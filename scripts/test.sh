#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Run as root: the
# end-to-end tests drive the real kernel's audit subsystem.
set -euo pipefail
cd "$(dirname "$0")/.."

# --tests: GoogleTest, Google Benchmark, auditctl, the file systems' tools,
# clang and valgrind; --cross: the cross compilers, qemu and the targets'
# libsystemd, installed here and not under ctest, where the two ARM guest
# tests run side by side; --packaging: debhelper, lintian, man and
# systemd-analyze for the package test.
scripts/install-deps.sh --tests --cross --packaging
scripts/build.sh

# Unit tests, command-line tests and end-to-end tests against the real kernel;
# label "cross": cross builds for armhf and arm64, each run on its own kernel
# in qemu; label "package": the installation, the unit and the Debian package,
# installed on this machine and purged again.
ctest --test-dir build --output-on-failure --no-tests=error -j "$(nproc)"

# The suite again under ASan and UBSan, the daemon-starting tests under
# valgrind's memcheck, and the fuzzers for 50 s each; build dirs of their own.
scripts/test-sanitized.sh
