#!/usr/bin/env bash
# What a user installs, checked as a user would meet it:
#   1. `cmake --install` with DESTDIR, for the prefixes /usr and /usr/local:
#      exactly the executable, the report program it hands --report to, the
#      unit, its settings file and the manual page, each naming the paths of
#      its own installation, the settings file with the recommended options
#      as its default;
#   2. the unit's exposure as `systemd-analyze security --offline` rates it,
#      beside a unit without sandboxing;
#   3. the Debian package (built by the test package_build): its contents by
#      `dpkg -c` (the README and docs/ among them), its settings file's
#      default options, and lintian's view;
#   4. the package installed on this machine: the unit passes
#      `systemd-analyze verify`, is not enabled, `man quillward` shows the page
#      and every documentation page it names is there, the executable runs;
#      then the package is purged again.
# Usage: check-package.sh BUILD_DIR VERSION PACKAGE_DIR
# (PACKAGE_DIR: where scripts/build-package.sh put the .deb)
set -euo pipefail
build_dir=$1 version=$2
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
deb=$(compgen -G "$3/quillward_${version}_*.deb" | head -n 1) || fail "no package in $3"
if [ "$(id -u)" -ne 0 ]; then
  [ "${CI:-}" = true ] && fail "must run as root in CI"
  echo "SKIP: the package is installed on this machine: run as root"; exit 77
fi

work=$(mktemp -d /tmp/quillward-package.XXXXXX)
installed_before=0
dpkg-query -W -f='${Status}' quillward 2>/dev/null | grep -q "install ok installed" && installed_before=1
cleanup() {
  if [ $installed_before -eq 0 ] && dpkg-query -W quillward >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -q quillward >/dev/null 2>&1 ||
      echo "could not purge quillward" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# What the settings file sets by default: both delays at 5 s and the backup
# copies of the account tools passed over.
recommended='QUILLWARD_OPTIONS="--create-delay=5 --modify-delay=5 -f passwd- -f group- -f shadow- -f gshadow- -f subuid- -f subgid-"'

same() {  # same WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected
$2
got
$3"
}

echo "== cmake --install"
for prefix in /usr /usr/local; do
  stage="$work/stage$prefix"
  DESTDIR=$stage cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  etc=$([ $prefix = /usr ] && echo /etc || echo $prefix/etc)
  same "files installed for $prefix" "$(printf '%s\n' \
      "$etc/default/quillward" /lib/systemd/system/quillward.service \
      /lib/systemd/journald.conf.d/quillward.conf \
      "$prefix/sbin/quillward" "$prefix/libexec/quillward/quillward-report" \
      "$prefix/share/man/man8/quillward.8" \
      "$prefix/lib/systemd/catalog/quillward.catalog" | sort)" \
    "$(cd "$stage" && find . -type f | sed 's/^\.//' | sort)"
  unit="$stage/lib/systemd/system/quillward.service"
  same "unit's executable and settings for $prefix" \
    "EnvironmentFile=-$etc/default/quillward
ExecStart=$prefix/sbin/quillward \$QUILLWARD_OPTIONS \$QUILLWARD_DIRECTORIES" \
    "$(grep -E '^(EnvironmentFile|ExecStart)=' "$unit")"
  same "settings file's options for $prefix" "$recommended" \
    "$(grep '^QUILLWARD_OPTIONS=' "$stage$etc/default/quillward")"
  page="$stage$prefix/share/man/man8/quillward.8"
  grep -q "^\.TH QUILLWARD 8 .*\"quillward $version\"" "$page" || fail "page's version is not $version"
  grep -qx "\.I $etc/default/quillward" "$page" || fail "page does not name $etc/default/quillward"
  grep -qx "\.IR $prefix/libexec/quillward/quillward-report ," "$page" ||
    fail "page does not name $prefix/libexec/quillward/quillward-report"
  warnings=$(groff -man -ww -z "$page" 2>&1) || true
  same "groff warnings on the page" "" "$warnings"
done
same "--version of the installed executable" "quillward $version" \
  "$("$work/stage/usr/usr/sbin/quillward" --version)"
for prefix in /usr /usr/local; do
  same "--report --help of the executable installed in $prefix" "Usage: quillward --report [OPTION]..." \
    "$("$work/stage$prefix$prefix/sbin/quillward" --report --help | head -1)"
done

echo "== systemd-analyze security --offline"
mkdir -p "$work/bare"
printf '[Service]\nType=notify\nExecStart=/usr/sbin/quillward /etc\n' > "$work/bare/quillward.service"
echo "without sandboxing: $(systemd-analyze security --offline=true "$work/bare/quillward.service" 2>&1 | tail -1)"
report=$(systemd-analyze security --offline=true --threshold=20 \
  "$work/stage/usr/lib/systemd/system/quillward.service" 2>&1) ||
  { echo "$report"; fail "the unit's exposure is above 2.0"; }
echo "the unit: $(echo "$report" | tail -1)"
echo "$report" | grep '✗' || true

echo "== the Debian package"
same "package version" "$version" "$(dpkg-deb -f "$deb" Version)"
# The documentation: the README and every page of docs/, uncompressed under
# their own names, which the README's links and the manual page name.
doc_pages=$(cd "$source_dir" && for page in docs/*.md; do
  echo "-rw-r--r-- ./usr/share/doc/quillward/$page"; done)
same "package contents (dpkg -c)" "$( { printf '%s\n' \
    '-rw-r--r-- ./etc/default/quillward' \
    '-rw-r--r-- ./lib/systemd/journald.conf.d/quillward.conf' \
    '-rw-r--r-- ./lib/systemd/system/quillward.service' \
    '-rw-r--r-- ./usr/lib/systemd/catalog/quillward.catalog' \
    '-rwxr-xr-x ./usr/libexec/quillward/quillward-report' \
    '-rwxr-xr-x ./usr/sbin/quillward' \
    '-rw-r--r-- ./usr/share/doc/quillward/README.md' \
    '-rw-r--r-- ./usr/share/doc/quillward/changelog.gz' \
    '-rw-r--r-- ./usr/share/doc/quillward/copyright' \
    '-rw-r--r-- ./usr/share/man/man8/quillward.8.gz'; echo "$doc_pages"; } | LC_ALL=C sort)" \
  "$(dpkg -c "$deb" | awk '$1 !~ /^d/ {print $1, $6}' | LC_ALL=C sort)"
same "the package's settings file's options" "$recommended" \
  "$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./etc/default/quillward | grep '^QUILLWARD_OPTIONS=')"
lintian_output=$(lintian --pedantic --display-info --tag-display-limit 0 "$deb" 2>&1 |
  grep -v '^running with root privileges' || true)
echo "lintian: ${lintian_output:-(nothing)}"
if echo "$lintian_output" | grep -q '^[EW]:'; then fail "lintian reports errors or warnings"; fi

echo "== installed from the package"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >/dev/null 2>&1 ||
  fail "apt-get install $deb"
verify=$(systemd-analyze verify quillward.service 2>&1) || fail "systemd-analyze verify: $verify"
same "systemd-analyze verify" "" "$verify"
same "state after installation" "disabled" "$(systemctl is-enabled quillward.service 2>&1 || true)"
same "man -w quillward" /usr/share/man/man8/quillward.8.gz "$(man -w quillward)"
# Every documentation page the manual names is installed where it says.
for page in $(zcat /usr/share/man/man8/quillward.8.gz | sed 's/\\-/-/g' |
              grep -o '/usr/share/doc/quillward/[A-Za-z0-9_./-]*\.md' | sort -u); do
  [ -f "$page" ] || fail "the manual names $page, which the package does not install"
done
MANWIDTH=80 man quillward 2>/dev/null | grep -q "quillward - report programs that write files in place" ||
  fail "man quillward does not show the page"
same "installed --version" "quillward $version" "$(/usr/sbin/quillward --version)"
same "installed --report --help" "Usage: quillward --report [OPTION]..." \
  "$(/usr/sbin/quillward --report --help | head -1)"
same "conffiles" "/etc/default/quillward" "$(dpkg-query -W -f='${Conffiles}' quillward | awk '{print $1}')"
echo "package_install: all checks passed"
