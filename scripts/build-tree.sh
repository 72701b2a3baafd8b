#!/usr/bin/env bash
# Configures a build tree once and builds it, quietly:
#   scripts/build-tree.sh DIR [CMAKE_OPTION...] [-- BUILD_OPTION...]
# The options after DIR go to the first configure only (an existing tree keeps
# its cache); those after "--" to every build (a --target, say). Environment
# such as CC and CXX is honoured by the first configure. Every script that
# builds goes through here.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:?usage: scripts/build-tree.sh DIR [CMAKE_OPTION...] [-- BUILD_OPTION...]}
shift
configure=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do configure+=("$1"); shift; done
[ $# -gt 0 ] && shift

[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" "${configure[@]}" >/dev/null
cmake --build "$dir" -j "$(nproc)" "$@" >/dev/null
