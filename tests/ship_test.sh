#!/usr/bin/env bash
# The program as it ships: the desktop entry validates, `cmake --install` lays
# out the expected files, and the Debian package holds them, names its real
# dependencies, and its program starts.
#   ship_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

desktop-file-validate "$src/src/resources/desktop/listprocesses.desktop" || fail "desktop entry"

cmake --install "$build" --prefix "$work/root" >/dev/null
for f in bin/listprocesses share/applications/listprocesses.desktop \
         share/icons/hicolor/32x32/apps/listprocesses.png share/icons/hicolor/128x128/apps/listprocesses.png; do
  [ -f "$work/root/$f" ] || fail "cmake --install did not put $f"
done
file "$work/root/share/icons/hicolor/32x32/apps/listprocesses.png" | grep -q "32 x 32" || fail "32x32 icon size"
file "$work/root/share/icons/hicolor/128x128/apps/listprocesses.png" | grep -q "128 x 128" || fail "128x128 icon size"

(cd "$work" && cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack"
deb=$(ls "$work"/pkg/listprocesses_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/listprocesses ./usr/share/applications/listprocesses.desktop \
         ./usr/share/icons/hicolor/32x32/apps/listprocesses.png ./usr/share/icons/hicolor/128x128/apps/listprocesses.png; do
  grep -q " $f\$" <<<"$contents" || fail "package lacks $f"
done
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 libqt6gui6 libqt6core6 libc6 libstdc++6 fonts-wine; do
  grep -q "$d" <<<"$depends" || fail "package does not depend on $d: $depends"
done

# It starts: unpacked, the program runs until it is ended.
dpkg-deb -x "$deb" "$work/unpacked"
QT_QPA_PLATFORM=offscreen "$work/unpacked/usr/bin/listprocesses" >/dev/null 2>&1 &
pid=$!
sleep 2
kill -0 "$pid" 2>/dev/null || fail "the packaged program did not keep running"
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "1 passed, 0 failed"
