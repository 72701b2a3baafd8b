#!/usr/bin/env bash
# What watching the whole device ("/") costs while the daemon runs: the
# audit records the kernel makes a second and the daemon's processor time,
# counted by build-bench/bench/quillward-bench-record-rate (a reader of the
# kernel's multicast copy that only counts). As root:
#   bench/whole-device.sh host [SECONDS]   this machine, the daemon on "/" for
#                                          SECONDS (30), then on the scratch
#                                          directory alone for as long
#   bench/whole-device.sh host -- COMMAND...
#                                          the same while COMMAND runs (in the
#                                          scratch directory), and COMMAND
#                                          timed once before with auditing off
#   bench/whole-device.sh guest [WORK]     the package under systemd in the
#                                          guest of tests/package (booted with
#                                          audit=1): "/" and then "/etc
#                                          /var/lib", each idle (QW_IDLE_SECONDS,
#                                          60) and during the census's
#                                          administrator's session; about 5 min
# Prints the figures. The kernel's audit state is given back as found.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "whole-device: run as root" >&2; exit 1; }
mode=${1:-}
scripts/install-deps.sh --tests >/dev/null
scripts/build-tree.sh build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLWARD_TESTS=OFF \
  -DQUILLWARD_BENCH=ON
rate=$PWD/build-bench/bench/quillward-bench-record-rate

case $mode in
  host)
    seconds=${2:-30}
    command=()
    if [ "${2:-}" = -- ]; then
      shift 2
      command=("$@")
      seconds=36000  # until the command ends
    fi
    scratch=$(mktemp -d /var/tmp/quillward-whole-XXXXXX)
    # run_command LABEL: the command in a fresh copy of the scratch
    # directory's work directory, its wall time said.
    run_command() {
      rm -rf "$scratch/work" && mkdir "$scratch/work"
      local start end
      start=$(date +%s.%N)
      (cd "$scratch/work" && "${command[@]}") > /dev/null 2>&1 || echo "whole-device: the command failed" >&2
      end=$(date +%s.%N)
      echo "$1: the command took $(echo "$end - $start" | bc) s"
    }
    daemon=
    # Back as found: the daemon stopped (it switches auditing off and gives
    # the receiver back), its rules deleted (it leaves them installed).
    stop_daemon() {
      [ -z "$daemon" ] || { kill -TERM "$daemon" 2>/dev/null; wait "$daemon" 2>/dev/null || true; }
      daemon=
      auditctl -l | grep -E -- "-F dir=(/|$scratch) " | sed 's/^-a /-d /' |
        while read -r rule; do eval "auditctl $rule" >/dev/null; done
    }
    trap 'stop_daemon; rm -rf "$scratch"' EXIT
    exec 9>/run/lock/quillward-audit.lock
    flock 9
    auditctl -s | grep -q '^pid 0$' || { echo "whole-device: another audit receiver runs" >&2; exit 1; }
    [ ${#command[@]} -eq 0 ] || run_command "auditing off"
    for watched in / "$scratch"; do
      build-bench/quillward --debug "$watched" > /dev/null 2>&1 &
      daemon=$!
      until auditctl -s | grep -q "^pid $daemon\$"; do sleep 0.1; done
      sleep 2  # the start's own records settle
      label="quillward on $watched, this machine"
      if [ ${#command[@]} -eq 0 ]; then
        "$rate" --pid "$daemon" --seconds "$seconds" --label "$label"
      else
        "$rate" --pid "$daemon" --seconds "$seconds" --label "$label" &
        counter=$!
        run_command "$label"
        kill -TERM $counter
        wait $counter
      fi
      stop_daemon
    done
    ;;
  guest)
    work=$(realpath -m "${2:-build-bench/whole-device}")
    scripts/install-deps.sh --packaging >/dev/null
    scripts/build-package.sh "$work/deb" >/dev/null
    QW_RECORD_RATE=$rate bash tests/package/run-systemd-guest.sh "$PWD" "$work/guest" \
      "$(dpkg-parsechangelog -S Version)" "$work/deb" whole
    ;;
  *)
    echo "usage: $0 host [SECONDS | -- COMMAND...] | guest [WORK_DIR]" >&2
    exit 2
    ;;
esac
