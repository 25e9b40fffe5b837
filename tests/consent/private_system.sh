#!/usr/bin/env bash
# Runs a command beside a private system bus and a real polkitd, never the
# machine's own: meant to run as root in mount and PID namespaces of its own
# (unshare --mount --pid --fork --kill-child --mount-proc), where every bind
# below vanishes with the command.
#
#   private_system.sh HELPER SOURCE_DIR -- COMMAND...
#
# The bus starts HELPER on demand as the real one would start the installed
# helper, with the bus policy and polkit actions from SOURCE_DIR/src/helper/data.
# Users for the tests are added to a private /etc/passwd; rules grant or deny
# each of them (see consent_rules.js). LP_CONSENT_DIR names the work folder.
set -euo pipefail
helper=$1 source=$2
shift 3
data=$source/src/helper/data

W=$(mktemp -d /tmp/lp-consent-XXXXXX)
chmod 755 "$W"
mkdir -p "$W/actions" "$W/rules" "$W/services" "$W/system.d" "$W/gate"
chmod 1777 "$W/gate"  # polkitd's rule marks it, as its own user
mkfifo -m 666 "$W/gate/fifo"
mount --make-rprivate /
mount -t tmpfs -o mode=755 lp-dbus /run/dbus 2>/dev/null || { mkdir -p /run/dbus && mount -t tmpfs -o mode=755 lp-dbus /run/dbus; }

# The test users: one that owns the targets, and one caller per answer.
cp /etc/passwd "$W/passwd"
cp /etc/group "$W/group"
for entry in owner:61010 yes:61011 no:61012 asks:61013 slow:61014 keeps:61015; do
  name=lp-${entry%%:*} id=${entry##*:}
  echo "$name:x:$id:$id::/nonexistent:/usr/sbin/nologin" >> "$W/passwd"
  echo "$name:x:$id:" >> "$W/group"
done
# The helper's own system user, as the package makes it.
echo "listprocesses-helper:x:61020:61020:listprocesses consent helper:/nonexistent:/usr/sbin/nologin" >> "$W/passwd"
echo "listprocesses-helper:x:61020:" >> "$W/group"
mount --bind "$W/passwd" /etc/passwd
mount --bind "$W/group" /etc/group

# The administrator's password that a prompt answered through pkttyagent
# gives: "secret", root's in a private shadow file, checked by pam_unix.
hash=$(python3 -W ignore -c 'import crypt; print(crypt.crypt("secret", "$6$lpconsent$"))')
cp /etc/shadow "$W/shadow"
sed -i "s|^root:[^:]*:|root:$hash:|" "$W/shadow"
mount --bind "$W/shadow" /etc/shadow
cp -a /etc/pam.d "$W/pam.d"
printf 'auth required pam_unix.so\naccount required pam_permit.so\n' > "$W/pam.d/polkit-1"
mount --bind "$W/pam.d" /etc/pam.d

# polkit: only this program's actions, and only the test's rules.
cp "$data/io.github.listprocesses.policy" "$W/actions/"
mount --bind "$W/actions" /usr/share/polkit-1/actions
cp "$(dirname "$0")/consent_rules.js" "$W/rules/50-listprocesses-test.rules"
sed -i "s|@GATE@|$W/gate|g" "$W/rules/50-listprocesses-test.rules"
mount --bind "$W/rules" /etc/polkit-1/rules.d
mount -t tmpfs lp-rules /usr/share/polkit-1/rules.d

# The bus: the default policy of Debian's system bus, polkit's and the helper's.
cp /usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf "$data/io.github.listprocesses.Helper.conf" "$W/system.d/"
# As the bus starts it (as root, to become its user), or, with
# LP_TEST_HELPER_AS_SYSTEMD=1, as systemd's unit does: already its user, with
# the two capabilities as ambient ones, the bounding set cut, no new privileges.
start=$helper
if [ "${LP_TEST_HELPER_AS_SYSTEMD:-0}" = 1 ]; then
  start="/usr/bin/setpriv --reuid=61020 --regid=61020 --clear-groups --inh-caps=+kill,+sys_nice"
  start="$start --ambient-caps=+kill,+sys_nice --bounding-set=-all,+kill,+sys_nice --no-new-privs $helper"
fi
sed "s|@LP_HELPER_PATH@|$start|" "$data/io.github.listprocesses.Helper.service.in" > "$W/services/io.github.listprocesses.Helper.service"
cat > "$W/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$W/services</servicedir>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <includedir>$W/system.d</includedir>
</busconfig>
CONF
# What the tests' build of the helper reads: where its log lines go (there is
# no system log here), and a deadline for consent a test may set.
export LP_TEST_LOG_FILE=$W/helper.log LP_TEST_CONSENT_WITHIN_MS_FILE=$W/consent-within-ms
# Written by the helper as its own user, not as root.
install -m 600 -o 61020 -g 61020 /dev/null "$W/helper.log"
# A system bus started by systemd hands the services it starts the soft
# descriptor limit of 1024 (dbus-daemon gives them the limit it was started with).
ulimit -Sn 1024
dbus-daemon --config-file="$W/bus.conf" --fork --nopidfile --print-address=1 > "$W/bus.address"
/usr/lib/polkit-1/polkitd > "$W/polkitd.log" 2>&1 &
for _ in $(seq 600); do
  busctl --system status org.freedesktop.PolicyKit1 > /dev/null 2>&1 && break
  sleep 0.1
done
busctl --system status org.freedesktop.PolicyKit1 > /dev/null || { echo "polkitd did not come up:"; cat "$W/polkitd.log"; exit 1; }

export LP_CONSENT_DIR=$W
status=0
"$@" || status=$?
[ $status -eq 0 ] || { echo "--- polkitd said:"; tail -20 "$W/polkitd.log"; }
exit $status
