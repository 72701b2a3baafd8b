#!/usr/bin/env bash
# Installs Debian packages with apt-get and leaves the services they bring as
# they were before:
#   scripts/apt-install.sh PACKAGE...      (names, or paths of .deb files)
# Run as root. Nothing is started while apt runs: a policy-rc.d that denies
# every start stands in for the machine's own, which is put back afterwards
# (maintainer scripts start services through invoke-rc.d and
# deb-systemd-invoke, which both ask it, with systemd as init and without).
# And a service that was not enabled before is disabled again after its
# maintainer script enabled it (deb-systemd-helper enable, update-rc.d
# defaults): update-rc.d's disable turns the System V init links into K links
# and removes systemd's links (through systemctl where systemd is installed).
# Later upgrades keep it so: their maintainer scripts find it disabled for
# both init systems and do not enable it again.
set -euo pipefail
[ $# -gt 0 ] || exit 0
[ "$(id -u)" -eq 0 ] || { echo "apt-install: run as root to install: $*" >&2; exit 1; }

# The services left as they were: auditd's, once enabled, takes the kernel's
# one audit receiver slot at the next boot, which quillward would then find
# taken.
services=(auditd)

enabled_for_systemd() { compgen -G "/etc/systemd/system/*.wants/$1.service" >/dev/null; }
enabled() {  # SERVICE: enabled for systemd or for System V init's run levels
  enabled_for_systemd "$1" || compgen -G "/etc/rc[2345].d/S[0-9][0-9]$1" >/dev/null
}
leave_disabled() {  # SERVICE
  if [ -x "/etc/init.d/$1" ]; then
    update-rc.d "$1" disable >/dev/null
  fi
  # A unit without an init script, or no update-rc.d at work for systemd.
  if enabled_for_systemd "$1"; then
    if command -v systemctl >/dev/null; then
      systemctl --quiet disable "$1.service"
    else
      rm -f /etc/systemd/system/*.wants/"$1.service"
    fi
  fi
}

declare -A was_enabled
for service in "${services[@]}"; do
  was_enabled[$service]=no
  enabled "$service" && was_enabled[$service]=yes
done

# The policy that denies every start. One found with this mark was left by an
# interrupted run and is not the machine's own; a saved copy left by one is.
policy=/usr/sbin/policy-rc.d
saved=$policy.quillward-saved
mark="# quillward's scripts/apt-install.sh: no service starts while it installs"
[ -e "$saved" ] && mv -f "$saved" "$policy"
grep -qxF "$mark" "$policy" 2>/dev/null && rm -f "$policy"
if [ -e "$policy" ] || [ -L "$policy" ]; then mv "$policy" "$saved"; fi
restore() {
  local service
  rm -f "$policy"
  if [ -e "$saved" ] || [ -L "$saved" ]; then mv "$saved" "$policy"; fi
  for service in "${services[@]}"; do
    if [ "${was_enabled[$service]}" = no ] && enabled "$service"; then
      leave_disabled "$service" || echo "apt-install: could not disable $service again" >&2
    fi
  done
}
trap restore EXIT
trap 'exit 130' INT TERM
printf '#!/bin/sh\n%s\nexit 101\n' "$mark" > "$policy"
chmod 755 "$policy"

DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >/dev/null
