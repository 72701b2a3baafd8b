#!/usr/bin/env bash
# Builds the Debian package from this tree, without tests or benchmarks:
#   scripts/build-package.sh [OUTPUT_DIR]     (default build-package/)
# Prints the path of the .deb. The tree is copied first (tracked and new files,
# not ignored ones), so that the build leaves nothing in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --packaging
out=$(realpath -m "${1:-build-package}")
version=$(dpkg-parsechangelog -S Version)
rm -rf "$out"
mkdir -p "$out/quillward-$version"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - -cf - | tar -xf - -C "$out/quillward-$version"
(cd "$out/quillward-$version" && dpkg-buildpackage -b -us -uc) > "$out/build.log" 2>&1 ||
  { tail -40 "$out/build.log" >&2; exit 1; }
ls "$out"/quillward_"$version"_*.deb
