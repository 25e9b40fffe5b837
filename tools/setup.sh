#!/usr/bin/env bash
# Installs what the build and the program need on a Debian 12 machine (and,
# for ./test, what the tests need), and configures and builds in build/.
# Sourced by ./run and ./test, which choose the packages in LP_PACKAGES.
set -euo pipefail

# What building and running the program needs: ./run installs only these.
LP_RUN_PACKAGES=(
  cmake g++ make pkg-config dpkg-dev
  qt6-base-dev libgl-dev libxcb1-dev libwayland-dev   # the component layer, on X11 and Wayland
  libsystemd-dev                               # consent: the services and their helper speak D-Bus (sd-bus)
  fonts-wine                                   # the window's font face
  librsvg2-bin                                 # the desktop icons, rendered at build time
)
# ./run without a display: the program in an Xvfb of its own, its window saved.
LP_HEADLESS_PACKAGES=(xvfb xauth openbox xdotool x11-utils imagemagick python3)
# What the tests need besides: ./test installs these too.
LP_TEST_PACKAGES=(
  "${LP_HEADLESS_PACKAGES[@]}"
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev                     # the parser's fuzzer, the sanitizers' soak
  procps util-linux desktop-file-utils file strace
  lintian man-db appstream                     # the package as a distribution and a software centre check it
  dbus at-spi2-core python3-pyatspi            # reading the window as a screen reader does
  dbus-x11                                     # dbus-launch, which a program without a session bus could start
  orca speech-dispatcher                       # ... and hearing it as a screen reader user does
  adwaita-qt6 x11-xserver-utils                # the desktop's own styles, light and dark; Xft.dpi for HiDPI
  polkitd dbus-daemon                          # consent, tested against a real polkitd on a private system bus
  weston qt6-wayland                           # a real Wayland compositor, and Qt's Wayland platform
)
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
