#!/usr/bin/env bash
# Downloads packages of another Debian suite than the machine's own, for the
# ARM guests of the tests, with apt's ordinary client and a configuration of
# its own: its sources list, state and cache below STATE_DIR, never the
# machine's (whose sources name only its own suite).
#   scripts/fetch-suite-packages.sh STATE_DIR SUITE ARCH DEST_DIR NAME...
# SUITE's main and SUITE-updates are listed (Debian 11's security suite has no
# armhf index), on the Debian archive host the machine's own sources name, and
# their Release files are checked by apt against Debian's archive keyring. A
# NAME that starts with "meta:" is a package whose first linux-image
# dependency is downloaded instead (linux-image-armmp, say: the kernel it
# names today). Prints the file name of each package downloaded or already in
# DEST_DIR, one a line, in the order given. Lists are fetched once, and again
# when a package of the lists can no longer be downloaded.
set -euo pipefail

state=${1:?usage: fetch-suite-packages.sh STATE_DIR SUITE ARCH DEST_DIR NAME...}
suite=${2:?suite}
arch=${3:?architecture}
dest=${4:?destination directory}
shift 4
[ $# -gt 0 ] || { echo "fetch-suite-packages.sh: no package named" >&2; exit 2; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "fetch-suite-packages.sh: $keyring missing (package debian-archive-keyring)" >&2; exit 1; }

# The archive: the first URI of the machine's own sources that serves Debian's
# main archive (not its security suites, not another vendor's).
archive_uri() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -r "$file" ] || continue
    case "$file" in
      *.sources) awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }' "$file" ;;
      *) awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i ~ /:\/\//) { print $i; break } }' "$file" ;;
    esac
  done | grep -E '/debian/?$' | head -n 1
}
uri=$(archive_uri) || true
[ -n "$uri" ] || { echo "fetch-suite-packages.sh: no Debian archive in the machine's apt sources" >&2; exit 1; }

state=$(mkdir -p "$state" && cd "$state" && pwd)
mkdir -p "$state"/{lists/partial,cache/archives/partial,etc/preferences.d,etc/apt.conf.d} "$dest"
dest=$(cd "$dest" && pwd)
: >> "$state/status"
printf 'deb [signed-by=%s] %s %s main\ndeb [signed-by=%s] %s %s-updates main\n' \
  "$keyring" "$uri" "$suite" "$keyring" "$uri" "$suite" > "$state/sources.list"
apt_options=(
  -o "Dir::Etc::sourcelist=$state/sources.list" -o Dir::Etc::sourceparts=-
  -o "Dir::Etc::preferencesparts=$state/etc/preferences.d"
  -o "Dir::Etc::parts=$state/etc/apt.conf.d"
  -o "Dir::State=$state" -o "Dir::State::lists=$state/lists"
  -o "Dir::State::status=$state/status" -o "Dir::Cache=$state/cache"
  -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
  -o APT::Sandbox::User=root -o Acquire::Languages=none
)

# One client at a time on this state (several guests share a suite).
exec 9> "$state/lock"
flock 9

update() {
  # apt refuses an index whose signature does not verify: the lists stay empty.
  apt-get -q "${apt_options[@]}" update > "$state/update.log" 2>&1 ||
    { cat "$state/update.log" >&2; echo "fetch-suite-packages.sh: apt-get update for $suite failed" >&2; return 1; }
  if grep -Eq '^(W|E): .*(NO_PUBKEY|not signed|signature)' "$state/update.log"; then
    cat "$state/update.log" >&2; echo "fetch-suite-packages.sh: $suite's signature did not verify" >&2; return 1
  fi
  # And each Release file once more by hand: signed by a key of the keyring.
  local release
  for release in "$state"/lists/*_InRelease; do
    [ -e "$release" ] || { echo "fetch-suite-packages.sh: no signed Release file for $suite" >&2; return 1; }
    gpgv --keyring "$keyring" "$release" > /dev/null 2>&1 ||
      { echo "fetch-suite-packages.sh: $(basename "$release") does not verify against $keyring" >&2; return 1; }
  done
  touch "$state/updated"
}
resolve() {  # NAME: the package to download for NAME
  case "$1" in
    meta:*)
      apt-cache "${apt_options[@]}" depends "${1#meta:}" 2>/dev/null |
        awk '/Depends: linux-image-/ { sub(":.*", "", $2); print $2; exit }' ;;
    *) echo "$1" ;;
  esac
}
cached() {  # PACKAGE: its file in DEST_DIR, if downloaded before
  compgen -G "$dest/${1}_*_$arch.deb" | head -n 1 || compgen -G "$dest/${1}_*_all.deb" | head -n 1
}
fetch_one() {  # NAME
  local package file
  package=$(resolve "$1")
  [ -n "$package" ] || return 1
  file=$(cached "$package") ||
    { (cd "$dest" && apt-get -q "${apt_options[@]}" download "$package" > /dev/null 2>&1) &&
      file=$(cached "$package"); } || return 1
  basename "$file"
}

[ -f "$state/updated" ] || update
names=("$@")
if ! out=$(for name in "${names[@]}"; do fetch_one "$name" || exit 1; done); then
  # Lists older than the archive name versions it no longer has: once more.
  update
  out=$(for name in "${names[@]}"; do fetch_one "$name" || { echo "fetch-suite-packages.sh: $name of $suite ($arch) could not be downloaded" >&2; exit 1; }; done)
fi
printf '%s\n' "$out"
