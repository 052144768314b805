#!/usr/bin/env bash
# Benchmark of the real USB path without hardware: qz4826s1 (libftdi1 build)
# against an FTDI chip emulated with umockdev that runs at the chip's real
# pace (tests/usb/timingmodel.cpp). For each chip type: write runs and read
# runs of two sizes, read runs also with --read-ahead, best of REPEAT; the
# rates come from the slope between the two sizes. Ends with two lines per
# chip type:
#   CHIP write W MB/s P% read R MB/s Q% cpu C ms/MiB
#   CHIP read-ahead A MB/s S% cpu D ms/MiB
# (P, Q, S: share of the modeled board-side rate; C: the tool's CPU per MiB,
# write and read runs; D: that of the read-ahead runs.)
#
# Usage: scripts/usb-bench.sh [HS_SMALL HS_LARGE [FS_SMALL FS_LARGE [REPEAT]]]
#   sizes in MiB for the high-speed chips (FT232H, FT2232H; default 4 16) and
#   the full-speed FT232R (default 1 4); REPEAT default 3.
#        scripts/usb-bench.sh --untimed [MiB] [ft232h|ft2232h|ft232r]
#   one round trip as fast as the emulation goes (default 64 ft232h), with
#   the bulk transfers per block.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages cmake make g++ googletest pkg-config libftdi1-dev libusb-1.0-0-dev umockdev libumockdev-dev

build="$top/build-usbbench"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target qz4826s1 qz-usb-bench >/dev/null
bench="$build/tests/usb/qz-usb-bench"

if [ "${1:-}" = "--untimed" ]; then
    "$bench" --untimed "${2:-64}" "${3:-ft232h}"
    exit
fi

hs_small=${1:-4} hs_large=${2:-16} fs_small=${3:-1} fs_large=${4:-4} repeat=${5:-3}
summary=()
for chip in ft232h ft2232h ft232r; do
    if [ "$chip" = ft232r ]; then sizes="$fs_small $fs_large"; else sizes="$hs_small $hs_large"; fi
    # shellcheck disable=SC2086
    out=$("$bench" "$chip" $sizes "$repeat")
    printf '%s\n' "$out"
    summary+=("$(printf '%s\n' "$out" | tail -n 2)")
done
echo
printf '%s\n' "${summary[@]}"
