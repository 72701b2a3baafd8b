#!/usr/bin/env bash
# The build without systemd, in a build tree of its own (BUILD_DIR, made
# once, from this source tree): its executable needs the C library alone,
# and the tests of without_systemd_test.cpp run against it.
#   without_systemd.sh TESTS_EXECUTABLE BUILD_DIR
set -euo pipefail
tests=${1:?usage: without_systemd.sh TESTS_EXECUTABLE BUILD_DIR}
build_dir=${2:?build directory}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

"$source_dir/scripts/build-tree.sh" "$build_dir" -DQUILLWARD_SYSTEMD=OFF -- --target quillward
daemon=$(cd "$build_dir" && pwd)/quillward
libraries() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
needed=$(libraries "$daemon")
if [ "$needed" != "libc.so.6 " ]; then
  echo "FAIL: the build without systemd needs ${needed:-nothing}, not the C library alone" >&2
  exit 1
fi
echo "$daemon needs: $needed"
QUILLWARD_EXECUTABLE=$daemon exec "$tests"
