#!/usr/bin/env bash
# Builds and runs every test: the normal build (round trips under valgrind
# included), then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (without valgrind, which does not mix with
# them), then the normal build's tool in a Linux guest against QEMU's FTDI
# chip, then the Windows build's tests under wine.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages cmake make g++ googletest valgrind groff-base pkg-config libftdi1-dev libusb-1.0-0-dev umockdev libumockdev-dev

jobs=$(nproc)
run_suite() {  # build dir, extra cmake arguments...
    local build=$1
    shift
    echo "== $(basename "$build")"
    cmake -S "$top" -B "$build" "$@" >/dev/null
    cmake --build "$build" -j"$jobs"
    (cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 300)
}

# ON: a machine without GoogleTest stops here instead of passing with no tests
run_suite "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQZ_BUILD_TESTS=ON
run_suite "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQZ_SANITIZE=ON -DQZ_BUILD_TESTS=ON

echo "== Linux guest"
"$top/scripts/vm-test.sh" "$top/build"

echo "== Windows"
"$top/scripts/windows-tests.sh"
echo "All tests passed."
