#!/usr/bin/env bash
# Builds the tool for the simulated board, writes a sample file into the
# board's SDRAM at an offset (verified), reads the same range back into a new
# file, compares the file with SDRAM, and compares the two files; each command
# is printed before it runs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages cmake make g++

build="$top/build-demo"
cmake -S "$top" -B "$build" -DQZ_BUILD_TESTS=OFF -DQZ_WITH_LIBFTDI=OFF >/dev/null
cmake --build "$build" -j2 --target qz4826s1-sim >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZ4826_SIM_SDRAM="$work/sdram.bin"   # a board of its own for the demo
head -c 100000 /dev/urandom >"$work/sample.bin"

# Each command is shown before its output, as it would be typed in the build
# folder, so that the demo teaches the syntax. The counter redraws itself with
# backspaces; on a terminal it stays on one line.
show() {
    printf '\n$ %s\n' "$*"
}

cd "$work"
show qz4826s1-sim --verify -w sample.bin 1000
echo "# 100000 bytes into SDRAM at 0x1000, read back and compared (numbers are hexadecimal)"
"$build/qz4826s1-sim" --verify -w sample.bin 1000
show qz4826s1-sim -r back.bin 186A0 1000
echo "# 0x186A0 (100000) bytes from 0x1000 into back.bin"
"$build/qz4826s1-sim" -r back.bin 186A0 1000 </dev/null
show qz4826s1-sim --compare sample.bin 1000
echo "# is sample.bin in SDRAM at 0x1000? nothing is written"
"$build/qz4826s1-sim" --compare sample.bin 1000
show cmp sample.bin back.bin
if cmp -s sample.bin back.bin; then
    echo "Read back 100000 bytes from address 0x1000: identical to the sample."
else
    echo "Read back differs from the sample." >&2
    exit 1
fi
echo
echo "The simulator is $build/qz4826s1-sim: try it the same way with files of your own."
