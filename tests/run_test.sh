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

# Headless, it builds what it runs and saves the window, not the screen.
(cd "$work/clone" && env -u DISPLAY -u WAYLAND_DISPLAY ./run) >"$work/run.out" 2>&1 ||
  fail "./run: $(tail -20 "$work/run.out")"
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
echo "1 passed, 0 failed"
