#!/usr/bin/env bash
# The test command's checking stage, each part in a build directory of its own:
#   fuzz      both fuzz targets for 50 s each (scripts/fuzz.sh), side by side
#             with the other parts;
#   asan      the whole test suite built with AddressSanitizer and
#             UndefinedBehaviorSanitizer (build-asan/), end-to-end tests
#             included, so the daemon they start is the sanitized one;
#   memcheck  the tests that start the real daemon, each daemon under
#             valgrind's memcheck (build-memcheck/): any memory error or leak
#             (definite, indirect) fails.
# A sanitizer report or memcheck error anywhere fails the stage, even from a
# daemon that a test killed or whose exit status it did not look at: every
# report is also written to a file, and the files are checked at the end.
# Arguments pick parts (default: all three). QUILLWARD_STAGE_BUILDS=PREFIX puts
# the build directories at PREFIX-asan, PREFIX-memcheck, PREFIX-fuzz (default
# build-...). Run as root, like the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
builds=${QUILLWARD_STAGE_BUILDS:-build}
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(fuzz asan memcheck)
wants() { [[ " ${parts[*]} " == *" $1 "* ]]; }
jobs=$(nproc)

# Exit status of a daemon (or any test program) stopped by a sanitizer, and of
# a daemon in which memcheck found errors: neither is one the daemon uses
# itself (0 and 1), so tests and logs tell them apart from its own failures.
SANITIZER_EXIT=98
MEMCHECK_EXIT=99

# Labels of tests that never start the daemon, or that repeat another stage's
# work (the ARM guests, the Debian package), or whose load does not fit under
# memcheck.
memcheck_skip='^(unit|fuzz|cross|bench|package|no_memcheck)$'
asan_skip='^(cross|bench|package)$'

status=0
fail() { echo "test-sanitized: $*" >&2; status=1; }

if wants fuzz; then
  export QUILLWARD_FUZZ_BUILD=$builds-fuzz
  mkdir -p "$QUILLWARD_FUZZ_BUILD"
  fuzz_log=$QUILLWARD_FUZZ_BUILD/stage.log
  scripts/fuzz.sh "${QUILLWARD_FUZZ_SECONDS:-50}" > "$fuzz_log" 2>&1 &
  fuzz_pid=$!
fi

if wants asan; then
  out=$builds-asan
  flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  scripts/build-tree.sh "$out" -DQUILLWARD_TESTS=ON -DQUILLWARD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
  reports=$(realpath "$out")/sanitizer-reports
  rm -rf "$reports" && mkdir -p "$reports"
  common="exitcode=$SANITIZER_EXIT:log_path=$reports/report"
  # verify_asan_link_order=0: tests may preload a library of their own into
  # the daemon (a refusing epoll_ctl), ahead of the sanitizer's runtime.
  if ! ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:verify_asan_link_order=0:$common" \
       UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:$common" \
       ctest --test-dir "$out" --output-on-failure --no-tests=error -j "$jobs" -LE "$asan_skip"; then
    fail "asan: tests failed"
  fi
  if compgen -G "$reports/report*" >/dev/null; then
    fail "asan: sanitizer reports:"
    cat "$reports"/report* >&2
  fi
fi

if wants memcheck; then
  out=$builds-memcheck
  scripts/build-tree.sh "$out" -DQUILLWARD_TESTS=ON -DQUILLWARD_BENCH=OFF
  logs=$(realpath "$out")/memcheck-logs
  rm -rf "$logs" && mkdir -p "$logs"
  wrapper="valgrind --error-exitcode=$MEMCHECK_EXIT --leak-check=full"
  wrapper+=" --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect"
  wrapper+=" --track-fds=yes --log-file=$logs/memcheck.%p.log"
  if ! QUILLWARD_WRAPPER="$wrapper" QUILLWARD_TIMEOUT_SCALE=${QUILLWARD_TIMEOUT_SCALE:-4} \
       ctest --test-dir "$out" --output-on-failure --no-tests=error -j "$jobs" -LE "$memcheck_skip"; then
    fail "memcheck: tests failed"
  fi
  runs=0
  for log in "$logs"/memcheck.*.log; do
    [ -e "$log" ] || continue
    runs=$((runs + 1))
    # A daemon that was killed writes no summary, but its errors are logged
    # as they happen.
    if grep -qE 'ERROR SUMMARY: [1-9]' "$log" ||
       grep -qE '^==[0-9]+== (Invalid |Conditional jump|Use of uninitialised|Syscall param|Mismatched |Source and destination overlap|Argument .* of function|[0-9,]+ bytes in [0-9,]+ blocks are (definitely|indirectly) lost)' "$log"; then
      fail "memcheck: errors in $log:"
      cat "$log" >&2
    fi
  done
  [ $runs -gt 0 ] || fail "memcheck: no daemon ran under valgrind"
  echo "memcheck: $runs daemon runs checked"
  # Descriptors the daemon itself opened and still held at exit (not the ones
  # it inherited), by where they were opened; for the record, not a failure:
  # the kernel closes them at exit.
  awk '/Open .* [0-9]+:/ { open = 1; what = $0; sub(/^==[0-9]+== +/, "", what); next }
       open && /inherited from parent/ { open = 0; next }
       open && /\([A-Za-z_]+\.cpp:[0-9]+\)/ { sub(/^.*\(/, "", $0); sub(/\).*$/, "", $0);
                                          sub(/ [0-9]+:.*$/, "", what); held[what " at " $0]++; open = 0 }
       END { for (h in held) printf "memcheck: held at exit in %d runs: %s\n", held[h], h }' \
    "$logs"/memcheck.*.log
fi

if wants fuzz; then
  if wait "$fuzz_pid"; then
    cat "$fuzz_log"
  else
    fail "fuzz:"
    cat "$fuzz_log" >&2
  fi
fi

exit $status
