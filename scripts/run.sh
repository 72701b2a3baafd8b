#!/usr/bin/env bash
# Installs what building and running the daemon need and the machine lacks (no
# test tool, no audit daemon), builds the daemon, and runs it in debug mode on
# the directories given. With none, watches a demo directory of its own and
# makes a sample in-place write there, so that its complaint shows.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The daemon alone. A new tree takes the tests and benchmarks where their
# libraries are found; building them is the test command's business.
scripts/build-tree.sh build -- --target quillward

if [ $# -gt 0 ]; then
  exec build/quillward --debug "$@"
fi

demo=$(mktemp -d /tmp/quillward-demo-XXXXXX)
notify=$(mktemp -d /tmp/quillward-notify-XXXXXX)
listener='' daemon=''
cleanup() {
  [ -z "$listener" ] || kill "$listener" 2>/dev/null || true
  [ -z "$daemon" ] || { kill "$daemon" 2>/dev/null && wait "$daemon"; } || true
  rm -rf "$demo" "$notify"   # removing the directory also drops its watch rule
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The daemon says it is ready, its rules installed and the audit receiver
# named, with "READY=1" on NOTIFY_SOCKET, as under systemd; only processes
# started after that are audited. The datagram socket is perl's (perl-base is
# part of every Debian system), which ends at READY=1.
perl -MSocket -e '
  socket(my $socket, AF_UNIX, SOCK_DGRAM, 0) or die "socket: $!\n";
  bind($socket, pack_sockaddr_un($ARGV[0])) or die "bind $ARGV[0]: $!\n";
  alarm 30;
  while (defined recv($socket, my $message, 4096, 0)) { exit 0 if $message =~ /^READY=1$/m }
  die "recv: $!\n";' "$notify/socket" &
listener=$!
until [ -S "$notify/socket" ]; do
  kill -0 "$listener" 2>/dev/null || { echo "demo: no socket for the readiness message" >&2; exit 1; }
  sleep 0.05
done
NOTIFY_SOCKET=$notify/socket build/quillward --debug "$demo" &
daemon=$!
while kill -0 "$listener" 2>/dev/null; do
  kill -0 "$daemon" 2>/dev/null || { echo "demo: the daemon ended before it was ready" >&2; exit 1; }
  sleep 0.05
done
wait "$listener" || { echo "demo: the daemon did not say it was ready within 30 s" >&2; exit 1; }
listener=''

echo "demo: rewriting $demo/settings.conf in place (complained about)" >&2
sh -c "echo 'volume=11' > '$demo/settings.conf'"
echo "demo: writing $demo/safe.conf through a temporary file and a rename (no complaint)" >&2
sh -c "echo 'volume=3' > '$demo/safe.conf.tmp' && mv '$demo/safe.conf.tmp' '$demo/safe.conf'"
sleep 1

if [ -t 0 ]; then
  echo "demo: watching $demo; write there from another shell, Ctrl-C to stop" >&2
  wait "$daemon"
fi
