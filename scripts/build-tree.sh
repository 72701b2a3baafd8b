#!/usr/bin/env bash
# Configures a build tree once and builds it, quietly:
#   scripts/build-tree.sh DIR [CMAKE_OPTION...] [-- BUILD_OPTION...]
# The options after DIR go to the first configure (an existing tree keeps its
# cache, and is configured again only when a -DNAME=VALUE given differs from
# it: a tree of a plain build, without the tests, gets them when asked for);
# those after "--" to every build (a --target, say). Environment such as CC
# and CXX is honoured by the first configure. Every script that builds goes
# through here.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: scripts/build-tree.sh DIR [CMAKE_OPTION...] [-- BUILD_OPTION...]}
shift
configure=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
[ $# -gt 0 ] && shift

configured() {
  [ -f "$dir/CMakeCache.txt" ] || return 1
  local option line
  for option in "${configure[@]}"; do
    [[ $option =~ ^-D([A-Za-z0-9_]+)(:[A-Z]+)?=(.*)$ ]] || continue
    line=$(grep -m 1 "^${BASH_REMATCH[1]}:" "$dir/CMakeCache.txt") || return 1
    [ "${line#*=}" = "${BASH_REMATCH[3]}" ] || return 1
  done
}
configured || cmake -S . -B "$dir" "${configure[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@" >/dev/null
