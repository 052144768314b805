#!/usr/bin/env bash
# Builds the tool for the simulated board, writes a sample file into the
# board's SDRAM at an offset (verified), reads the same range back into a new
# file and compares.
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

# the counter redraws itself with backspaces; on a terminal it stays on one line;
# --verify reads the range back after the write and compares it with the file
"$build/qz4826s1-sim" --verify -w "$work/sample.bin" 1000
"$build/qz4826s1-sim" -r "$work/back.bin" 186A0 1000 </dev/null
if cmp -s "$work/sample.bin" "$work/back.bin"; then
    echo "Read back 100000 bytes from address 0x1000: identical to the sample."
else
    echo "Read back differs from the sample." >&2
    exit 1
fi
