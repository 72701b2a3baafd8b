#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each for SECONDS (first
# argument, default 50; further arguments pick targets: field_value,
# record_path), side by side, over the seed corpus in tests/fuzz/corpus/
# (read only; what the fuzzer finds goes to build-fuzz/work/). Fails on any
# crash, leak, timeout or sanitizer report; the reproducer is then in
# build-fuzz/artifacts/ and replays with `build-fuzz/tests/fuzz/fuzz_TARGET FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-50}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(field_value record_path)
out=${QUILLWARD_FUZZ_BUILD:-build-fuzz}  # another directory for runs beside CI's

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
CC=clang CXX=clang++ scripts/build-tree.sh "$out" -DQUILLWARD_TESTS=ON -DQUILLWARD_FUZZ=ON -DQUILLWARD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -- --target fuzz_field_value fuzz_record_path

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}

pids=()
for target in "${targets[@]}"; do
  mkdir -p $out/work/$target $out/artifacts $out/logs
  $out/tests/fuzz/fuzz_$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -dict=tests/fuzz/record.dict -print_final_stats=1 \
    -artifact_prefix=$out/artifacts/$target- \
    $out/work/$target tests/fuzz/corpus/$target >$out/logs/$target.log 2>&1 &
  pids+=($!)
done

status=0
i=0
for target in "${targets[@]}"; do
  if wait "${pids[$i]}"; then
    # The last coverage figures and the run count.
    last=$(grep -E '^#[0-9]+[[:space:]].*cov: ' $out/logs/$target.log | tail -n 1 | sed -E 's/^#[0-9]+[[:space:]]+[A-Z]+[[:space:]]+//')
    echo "fuzz $target: $(grep -E '^Done [0-9]+ runs' $out/logs/$target.log | tail -n 1); $last"
  else
    status=1
    echo "fuzz $target: FAILED, log $out/logs/$target.log:" >&2
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' $out/logs/$target.log | tail -60 >&2
  fi
  i=$((i + 1))
done
exit $status
