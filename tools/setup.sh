#!/usr/bin/env bash
# Installs what the build, the program and the tests need on a Debian 12
# machine, and configures and builds in build/. Sourced by ./run and ./test.
set -euo pipefail

LP_PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev libxcb1-dev           # the component layer
  fonts-wine                                   # the window's font face
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev                     # the parser's fuzzer
  xvfb xauth openbox xdotool x11-utils imagemagick   # the real desktop of end-to-end tests
  python3 procps util-linux desktop-file-utils dpkg-dev file
  librsvg2-bin lintian man-db                  # desktop icons, and the package as a distribution checks it
  dbus at-spi2-core python3-pyatspi            # reading the window as a screen reader does
  orca speech-dispatcher                       # ... and hearing it as a screen reader user does
  adwaita-qt6 x11-xserver-utils                # the desktop's own styles, light and dark; Xft.dpi for HiDPI
  libsystemd-dev                               # consent: the services and their helper speak D-Bus (sd-bus)
  polkitd dbus-daemon                          # ... tested against a real polkitd on a private system bus
)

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

# lp_build DIR [TARGET...]: configures DIR and builds the targets named, or everything.
lp_build() {
  local dir=${1:-build}
  shift || true
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build "$dir" -j"$(nproc)" --target "$@"
  else
    cmake --build "$dir" -j"$(nproc)"
  fi
}
