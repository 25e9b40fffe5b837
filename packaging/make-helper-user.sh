#!/bin/sh
# Makes the consent helper's system user, as the package's postinst and a
# source install onto this machine do: through systemd-sysusers where it is,
# else with useradd. Nothing when it exists already, or when not root.
#   make-helper-user.sh [SYSUSERS_FILE]
set -e
user=listprocesses-helper
getent passwd "$user" >/dev/null 2>&1 && exit 0
[ "$(id -u)" -eq 0 ] || { echo "not root: the user $user is made when installed as root" >&2; exit 0; }
if command -v systemd-sysusers >/dev/null 2>&1; then
  systemd-sysusers ${1:+"$1"}
fi
getent passwd "$user" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
    --comment "listprocesses consent helper" "$user"
