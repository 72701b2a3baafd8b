#!/usr/bin/env bash
# Installs what is missing, builds, and runs the daemon in debug mode on the
# directories given. With none, watches a demo directory of its own and makes a
# sample in-place write there, so that its complaint shows.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/build.sh

if [ $# -gt 0 ]; then
  exec build/quillward --debug "$@"
fi

demo=$(mktemp -d /tmp/quillward-demo-XXXXXX)
build/quillward --debug "$demo" &
daemon=$!
cleanup() {
  kill "$daemon" 2>/dev/null && wait "$daemon" || true
  rm -rf "$demo"   # removing the directory also drops its watch rule
}
trap cleanup EXIT INT TERM

# The daemon is the audit receiver once the kernel names its pid; only
# processes started after that are audited.
for _ in $(seq 50); do
  auditctl -s 2>/dev/null | grep -qx "pid $daemon" && break
  sleep 0.1
done

echo "demo: rewriting $demo/settings.conf in place (complained about)" >&2
sh -c "echo 'volume=11' > '$demo/settings.conf'"
echo "demo: writing $demo/safe.conf through a temporary file and a rename (no complaint)" >&2
sh -c "echo 'volume=3' > '$demo/safe.conf.tmp' && mv '$demo/safe.conf.tmp' '$demo/safe.conf'"
sleep 1

if [ -t 0 ]; then
  echo "demo: watching $demo; write there from another shell, Ctrl-C to stop" >&2
  wait "$daemon"
fi
