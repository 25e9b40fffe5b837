#!/usr/bin/env bash
# The program as it ships: the desktop entry validates, `cmake --install` lays
# out the expected files, and the Debian package holds them, names its real
# dependencies, passes lintian with no error or warning, and its program
# starts, answers --help and --version, and has its manual page.
#   ship_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

desktop-file-validate "$src/src/resources/desktop/listprocesses.desktop" || fail "desktop entry"
# Software centres list it from its AppStream metadata; no warning either.
metainfo=share/metainfo/io.github.listprocesses.metainfo.xml
appstreamcli validate --no-net --pedantic "$src/src/resources/desktop/io.github.listprocesses.metainfo.xml" ||
  fail "the AppStream metadata"

sizes="16 24 32 48 64 128 256"
shipped="bin/listprocesses share/applications/listprocesses.desktop share/icons/hicolor/scalable/apps/listprocesses.svg
  share/man/man1/listprocesses.1.gz share/doc/listprocesses/copyright
  libexec/listprocesses/listprocesses-helper $metainfo"
for size in $sizes; do shipped="$shipped share/icons/hicolor/${size}x${size}/apps/listprocesses.png"; done
# Read by the system's own dbus and polkit, from their folders whatever the prefix.
service=/usr/share/dbus-1/system-services/io.github.listprocesses.Helper.service
unit=/lib/systemd/system/listprocesses-helper.service
system_files="$service /usr/share/dbus-1/system.d/io.github.listprocesses.Helper.conf
  /usr/share/polkit-1/actions/io.github.listprocesses.policy $unit /usr/lib/sysusers.d/listprocesses.conf"

debian_only="share/doc/listprocesses/changelog.Debian.gz share/lintian/overrides/listprocesses"
# As `sudo cmake --install build` does, with the default prefix, staged.
DESTDIR="$work/root" cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr/local ] || fail "the build's prefix is $prefix, not the default"
for f in $shipped; do
  [ -f "$work/root$prefix/$f" ] || fail "cmake --install did not put $prefix/$f"
done
for f in $system_files; do
  [ -f "$work/root$f" ] || fail "cmake --install did not put $f, where the system's dbus and polkit read it"
done
for f in $debian_only; do
  [ ! -e "$work/root$prefix/$f" ] || fail "cmake --install put the package's own $f"
done
appstreamcli validate-tree --no-net "$work/root$prefix" >/dev/null 2>&1 ||
  fail "the installed metadata: $(appstreamcli validate-tree --no-net "$work/root$prefix" 2>&1)"
# The bus starts the helper where it is installed, and polkit can read its actions.
grep -qx "Exec=$prefix/libexec/listprocesses/listprocesses-helper" "$work/root$service" ||
  fail "the bus service does not start the installed helper: $(cat "$work/root$service")"
# Where systemd runs the bus, it starts the helper as a unit that keeps it to its two capabilities.
grep -qx "SystemdService=listprocesses-helper.service" "$work/root$service" || fail "the bus service names no unit"
grep -qx "ExecStart=$prefix/libexec/listprocesses/listprocesses-helper" "$work/root$unit" ||
  fail "the unit does not start the installed helper"
for line in "CapabilityBoundingSet=CAP_KILL CAP_SYS_NICE" "AmbientCapabilities=CAP_KILL CAP_SYS_NICE" \
            User=listprocesses-helper NoNewPrivileges=yes ProtectSystem=strict PrivateNetwork=yes \
            SystemCallFilter=@system-service; do
  grep -qx "$line" "$work/root$unit" || fail "the unit lacks $line"
done
# Real-time is one of the four classes: nothing in the unit may refuse it.
! grep -q "^RestrictRealtime=yes" "$work/root$unit" || fail "the unit refuses the Real-time class"
# As systemd rates a unit's exposure: at most 2.0 (systemd's own timedated is 2.4).
if command -v systemd-analyze >/dev/null; then
  score=$(systemd-analyze security --offline=true "$work/root$unit" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$score" ] || fail "systemd-analyze gave no score for the unit"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "the unit's exposure is $score, above 2.0"
  echo "the unit's exposure: $score"
fi
# The helper's own user: declared where systemd-sysusers reads it, owning the
# bus name in place of root.
sysusers=/usr/lib/sysusers.d/listprocesses.conf
grep -q "^u listprocesses-helper " "$work/root$sysusers" || fail "no sysusers entry for the helper's user"
grep -q '<policy user="listprocesses-helper">' "$work/root/usr/share/dbus-1/system.d/io.github.listprocesses.Helper.conf" ||
  fail "the bus policy does not let the helper's user own its name"
! grep -q '<policy user="root">' "$work/root/usr/share/dbus-1/system.d/io.github.listprocesses.Helper.conf" ||
  fail "the bus policy still lets root own the helper's name"
# Each consent is for one act: nothing is kept for the next.
[ "$(grep -c "<allow_active>auth_admin</allow_active>" "$work/root/usr/share/polkit-1/actions/io.github.listprocesses.policy")" = 2 ] ||
  fail "an action keeps its authorization"
for f in /usr/share/polkit-1/actions/io.github.listprocesses.policy \
         /usr/share/dbus-1/system.d/io.github.listprocesses.Helper.conf; do
  python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$work/root$f" || fail "$f is not XML"
done
for size in $sizes; do
  file "$work/root$prefix/share/icons/hicolor/${size}x${size}/apps/listprocesses.png" | grep -q "$size x $size" ||
    fail "the ${size}x${size} icon is not of that size"
done
# Every size but the designed 32 x 32 is rendered from the scalable picture:
# smooth edges and gradients, never the 16 colours of the window's icon enlarged.
for size in 16 24 48 64 128 256; do
  colours=$(identify -format %k "$work/root$prefix/share/icons/hicolor/${size}x${size}/apps/listprocesses.png")
  [ "$colours" -gt 64 ] || fail "the ${size}x${size} icon has $colours colours: not a rendering"
done

(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack"
deb=$(ls "$work"/pkg/listprocesses_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in $shipped $debian_only; do
  grep -q " ./usr/$f\$" <<<"$contents" || fail "package lacks /usr/$f"
done
for f in $system_files; do
  grep -q " .$f\$" <<<"$contents" || fail "package lacks $f"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ".$service" | grep -qx "Exec=/usr/libexec/listprocesses/listprocesses-helper" ||
  fail "the package's bus service does not start its helper"
grep -q " .$sysusers\$" <<<"$contents" || fail "package lacks $sysusers"
dpkg-deb -I "$deb" postinst | grep -q "listprocesses-helper" || fail "the package's postinst makes no user for the helper"
lintian --fail-on error,warning --suppress-tags-from-file /dev/null "$deb" || fail "lintian: $(lintian "$deb" 2>&1)"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6 libsystemd0 fonts-wine; do
  grep -q "$d" <<<"$depends" || fail "package does not depend on $d: $depends"
done

dpkg-deb -x "$deb" "$work/unpacked"
program="$work/unpacked/usr/bin/listprocesses"

# A Linux program's command line and manual, without touching the display.
env -u DISPLAY -u WAYLAND_DISPLAY "$program" --help | grep -q "^Usage: listprocesses" || fail "--help"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version)" = "listprocesses 1.0.0" ] || fail "--version"
man -l "$work/unpacked/usr/share/man/man1/listprocesses.1.gz" 2>/dev/null | grep -q "EXIT STATUS" || fail "man page"

# Runs a command that must end by itself with STATUS, saying every TEXT.
#   ends_with STATUS WHAT TEXT... -- COMMAND...
ends_with() {
  local status=$1 what=$2 texts=() message got text
  shift 2
  while [ "$1" != "--" ]; do texts+=("$1"); shift; done
  shift
  set +e
  message=$("$@" 2>&1)
  got=$?
  set -e
  [ "$got" = "$status" ] || fail "$what ended with $got"
  for text in "${texts[@]}"; do
    grep -qF -- "$text" <<<"$message" || fail "$what says: $message"
  done
}

# An argument it does not know is said, with exit code 2, and opens no window.
for arg in --hlep stray; do
  ends_with 2 "the argument $arg" "'$arg'" "--help" -- env QT_QPA_PLATFORM=offscreen "$program" "$arg"
  # ... also with no display to open: the argument is the mistake to name.
  ends_with 2 "the argument $arg without a display" "'$arg'" -- \
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" "$arg"
done

# A display that cannot be opened is said as such, with exit code 1.
ends_with 1 "a stale DISPLAY" "cannot open the display" -- env QT_QPA_PLATFORM=xcb DISPLAY=:987 "$program"
ends_with 1 "no display at all" "neither DISPLAY nor WAYLAND_DISPLAY is set" -- \
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program"

# It starts: unpacked, the program runs until it is ended, Qt's own options
# taken as Qt's.
# Root's session has no runtime directory: nothing is said that a user could not act on.
env -u XDG_RUNTIME_DIR "$program" -platform offscreen -style Fusion -reverse >"$work/said" 2>&1 &
pid=$!
for _ in $(seq 600); do  # until its window exists: Qt's offscreen platform then says so
  grep -q "does not support" "$work/said" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null || fail "the packaged program did not keep running: $(cat "$work/said")"
kill "$pid"
wait "$pid" 2>/dev/null || true
! grep -q "XDG_RUNTIME_DIR" "$work/said" || fail "a start says: $(cat "$work/said")"
echo "1 passed, 0 failed"
