#!/usr/bin/env bash
# Captures the fixture of the record-path benchmark from the running kernel:
# the records of one file created in place and of one file modified in place,
# as the floor receiver's capture mode writes them. Run as root; needs a build.
#   bench/capture-records.sh BUILD_DIR > bench/fixtures/records.txt
set -euo pipefail
floor=$(realpath "$1")/bench/quillward-bench-floor
dir=$(mktemp -d /tmp/quillward-capture-XXXXXX)
out=$(mktemp)
trap 'rm -rf "$dir" "$out"' EXIT
flock /run/lock/quillward-audit.lock bash -c '
  "$1" "$2" --capture "$3" 2 >/dev/null &
  floor=$!
  for i in $(seq 100); do auditctl -s | grep -q "^pid $floor\$" && break; sleep 0.05; done
  # Forked after the receiver is registered, so that it is audited.
  sh -c "cd \"$2\" && echo first > settings.conf && echo second > settings.conf"
  wait $floor
  auditctl -s | grep -q "^pid 0$"' capture "$floor" "$dir" "$out"
# From the first system-call record on: the status changes before it are ours.
awk '/^1300 /{on = 1} on' "$out"
