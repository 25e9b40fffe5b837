#!/usr/bin/env bash
# Installs what the build and the program need on a Debian 12 machine (and,
# for ./test, what the tests need), and configures and builds in build/.
# Sourced by ./run and ./test, which choose the packages in LP_PACKAGES.
set -euo pipefail

# What building and running the program needs: ./run installs only these.
LP_RUN_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev libxcb1-dev libwayland-dev   # the component layer, on X11 and Wayland
  libsystemd-dev                               # consent: the services and their helper speak D-Bus (sd-bus)
  fonts-wine                                   # the window's font face
)
# ./run without a display: the program in an Xvfb of its own, its window saved.
LP_HEADLESS_PACKAGES=(xvfb xauth openbox xdotool x11-utils imagemagick python3)
# What each kind of test needs besides (the test presets of the same names).
LP_UNIT_PACKAGES=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev                     # the parser's fuzzer
  clang-format                                 # the tree's declared format
  procps util-linux
)
LP_SYSTEM_PACKAGES=(
  "${LP_UNIT_PACKAGES[@]}"
  polkitd dbus dbus-daemon                     # consent, against a real polkitd on a private system bus
)
LP_DESKTOP_PACKAGES=(
  "${LP_UNIT_PACKAGES[@]}" "${LP_HEADLESS_PACKAGES[@]}" strace
  dbus at-spi2-core python3-pyatspi            # reading the window as a screen reader does
  dbus-x11                                     # dbus-launch, which a program without a session bus could start
  orca speech-dispatcher                       # ... and hearing it as a screen reader user does
  adwaita-qt6 x11-xserver-utils                # the desktop's own styles, light and dark; Xft.dpi for HiDPI
  polkitd dbus-daemon                          # the window asking consent, in a desktop
  weston qt6-wayland                           # a real Wayland compositor, and Qt's Wayland platform
)
LP_PACKAGE_PACKAGES=(
  "${LP_UNIT_PACKAGES[@]}" "${LP_HEADLESS_PACKAGES[@]}"
  dpkg-dev librsvg2-bin                        # the package's build flags, its icons rendered at every size
  desktop-file-utils file lintian man-db appstream  # the package as a distribution and a software centre check it
)
# The sanitizers' soak: GCC's own AddressSanitizer and ThreadSanitizer.
LP_ASAN_PACKAGES=()
LP_TSAN_PACKAGES=()
LP_PACKAGES=("${LP_RUN_PACKAGES[@]}")

lp_missing_packages() {
  local p missing=()
  for p in "${LP_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  echo "${missing[@]:-}"
}

lp_install() {
  local missing
  missing=$(lp_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
    exit 1
  fi
  echo "Installing: $missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# What a newcomer needs after the first ./run: how to start it again, and
# that consent (another user's process, a raise) needs the helper installed.
lp_say_how_to_start() {
  cat <<EOF
To start it again: build/src/listprocesses (as yourself, not root).
To install it, with the helper that asks an administrator's consent where the
system refuses a right (another user's process, a raise):
  sudo cmake --install build    or    cd build && cpack -G DEB && sudo apt install ./listprocesses_*.deb
Without the helper installed, such a command is refused as the system refuses it.
EOF
}

# Run through sudo by a user (not root): true, with SUDO_USER, SUDO_UID and
# SUDO_GID naming that user.
lp_sudo_user() {
  [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ] && [ -n "${SUDO_UID:-}" ] && [ "${SUDO_UID}" != 0 ]
}

# Runs the rest of the script again as the user who ran sudo, in the
# environment that user's desktop gave: what root needed (the packages) is
# done, and nothing in the clone is left owned by root. A build folder an
# earlier run as root left behind is handed to the user first.
lp_as_sudo_user() {
  local dir
  for dir in build; do
    if [ -d "$dir" ] && [ -n "$(find "$dir" -maxdepth 3 ! -uid "$SUDO_UID" -print -quit)" ]; then
      chown -R "$SUDO_UID:$SUDO_GID" "$dir"
    fi
  done
  local runtime=()
  [ -d "/run/user/$SUDO_UID" ] && runtime=("XDG_RUNTIME_DIR=/run/user/$SUDO_UID")
  echo "Packages installed as root; building and starting listprocesses as $SUDO_USER."
  exec setpriv --reuid="$SUDO_UID" --regid="$SUDO_GID" --init-groups --reset-env -- \
    env ${DISPLAY:+DISPLAY="$DISPLAY"} ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    ${WAYLAND_DISPLAY:+WAYLAND_DISPLAY="$WAYLAND_DISPLAY"} "${runtime[@]}" "$@"
}

# Said when root itself starts the program: it works, but is not how it is meant to run.
lp_say_if_root() {
  [ "$(id -u)" -eq 0 ] || return 0
  cat <<EOM
listprocesses is running as root. It is meant to run as a user: as yourself it
ends and lowers your own processes, and asks an administrator's consent for the
rest. Started with sudo ./run, it installs as root and runs as you.
EOM
}

# lp_build DIR [TARGET...]: configures DIR (with the options in LP_CONFIGURE)
# and builds the targets named, or everything.
LP_CONFIGURE=()
lp_build() {
  local dir=${1:-build}
  shift || true
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LP_CONFIGURE[@]}" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j"$(nproc)" --target "$@"
  else
    cmake --build "$dir" -j"$(nproc)"
  fi
}
