#!/usr/bin/env bash
# Runs the benchmarks as root: installs what is missing, builds in build-bench/
# (the daemon as a user builds it, not debug), runs the in-process record-path
# and delayed-judgement benchmarks, the report over a fleet's collected
# journals (a million complaints of a thousand devices; their journal files,
# about 4.2 GB, are made once in build-bench/report-journals, in about 15 s),
# then the receiver benchmark against the real kernel (about half an hour),
# which prints its table, then the system-call cost for processes outside the
# watched trees (a minute). The kernel's audit state is restored after every
# run, even a failed one.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "bench: run as root: the benchmark drives the kernel's audit subsystem" >&2; exit 1; }

scripts/install-deps.sh --tests
scripts/build-tree.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLWARD_TESTS=OFF \
  -DQUILLWARD_BENCH=ON

echo "== record path, in-process =="
build-bench/bench/quillward-bench-record-path
echo
echo "== delayed judgements, in-process =="
build-bench/bench/quillward-bench-judgements
echo
echo "== the report over a fleet's journals =="
build-bench/bench/quillward-bench-report --report build-bench/quillward \
  --journals build-bench/report-journals --devices "${QW_BENCH_REPORT_DEVICES:-1000}"
echo
echo "== receivers against the kernel =="
bench/receivers.sh build-bench
echo
echo "== what watching costs other processes' system calls =="
scratch=$(mktemp -d /var/tmp/quillward-syscalls-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
build-bench/bench/quillward-bench-syscalls --quillward build-bench/quillward --scratch "$scratch" \
  --rounds "${QW_BENCH_SYSCALL_ROUNDS:-100000}"
