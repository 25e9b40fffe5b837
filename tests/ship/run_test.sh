#!/usr/bin/env bash
# ./run as a newcomer meets it, on a fresh clone: as a user without the
# packages it asks only for what building and running the program needs;
# without a display it builds the program alone and saves its window.
#   run_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

git clone -q "$src" "$work/clone"

# A machine where nothing is installed, as a normal user: the exact line to run.
mkdir "$work/bin"
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho 1000\n' >"$work/bin/id"
chmod +x "$work/bin/dpkg-query" "$work/bin/id"
set +e
said=$(cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin:$PATH" ./run 2>&1)
status=$?
set -e
[ "$status" = 1 ] || fail "./run without its packages ended with $status: $said"
line=$(grep "apt-get install" <<<"$said") || fail "no install line: $said"
for wanted in qt6-base-dev fonts-wine xvfb; do
  grep -qw -- "$wanted" <<<"$line" || fail "./run does not ask for $wanted: $line"
done
for bench in orca speech-dispatcher clang libclang-rt-14-dev lintian libgtest-dev googletest libbenchmark-dev \
             weston qt6-wayland polkitd appstream; do
  ! grep -qw -- "$bench" <<<"$line" || fail "./run asks for $bench, which only the tests need: $line"
done

# Headless, it builds what it runs and saves the window, not the screen. As
# root, it is run as a newcomer runs it, through sudo: the packages as root,
# the build and the program as the user, who owns all the clone holds.
if [ "$(id -u)" = 0 ]; then
  user=nobody uid=$(id -u nobody) gid=$(id -g nobody)
  chmod 755 "$work"
  chown -R "$uid:$gid" "$work/clone"
  (cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY SUDO_USER=$user SUDO_UID=$uid SUDO_GID=$gid ./run) \
    >"$work/run.out" 2>&1 || fail "sudo ./run: $(tail -20 "$work/run.out")"
  grep -q "as $user\.$" "$work/run.out" || fail "sudo ./run does not say it goes on as $user: $(head -5 "$work/run.out")"
  owned=$(find "$work/clone" ! -uid "$uid" -print -quit)
  [ -z "$owned" ] || fail "sudo ./run left files of another user in the clone: $owned ($(stat -c %U "$owned"))"
  ! grep -q "running as root" "$work/run.out" || fail "sudo ./run says it runs as root"
else
  (cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY ./run) >"$work/run.out" 2>&1 ||
    fail "./run: $(tail -20 "$work/run.out")"
fi
shot="$work/clone/build/screenshot.png"
[ -f "$shot" ] || fail "no screenshot"
read -r w h < <(identify -format "%w %h\n" "$shot")
[ "$w" -ge 540 ] && [ "$w" -le 600 ] && [ "$h" -ge 314 ] && [ "$h" -le 380 ] ||
  fail "the picture is ${w}x${h}: not the window in its frame"
# It says how to start the program again, and how consent comes to work.
again=$(grep -o "To start it again: [^ ]*" "$work/run.out") || fail "./run never says how to start it again"
[ -x "$work/clone/${again#To start it again: }" ] || fail "./run names a program that is not there: $again"
grep -q "sudo cmake --install build" "$work/run.out" || fail "./run does not say how to install the helper"
[ ! -e "$work/clone/build/tests" ] || fail "./run built the tests"
[ ! -e "$work/clone/build/bench" ] || fail "./run built the benchmarks"
# Started by root itself, it starts the program and says it is meant to run as a user.
if [ "$(id -u)" = 0 ]; then
  (cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY -u SUDO_USER -u SUDO_UID -u SUDO_GID ./run) \
    >"$work/root.out" 2>&1 || fail "./run as root: $(tail -20 "$work/root.out")"
  grep -q "meant to run as a user" "$work/root.out" || fail "./run as root does not say it is meant to run as a user"
fi
echo "1 passed, 0 failed"
