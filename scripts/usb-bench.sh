#!/usr/bin/env bash
# Benchmark of the real USB path without hardware: qz4826s1 (libftdi1 build)
# against an FTDI chip emulated with umockdev that runs at the chip's real
# pace (tests/usb/timingmodel.cpp). For each chip type: write runs and read
# runs of two sizes, read runs also with --read-ahead, best of REPEAT; the
# rates come from the slope between the two sizes. Ends with two lines per
# chip type (and tool, with --ab):
#   CHIP write W MB/s P% read R MB/s Q% cpu C ms/MiB
#   CHIP read-ahead A MB/s S% cpu D ms/MiB
# (P, Q, S: share of the modeled board-side rate; C: the tool's CPU per MiB,
# write and read runs; D: that of the read-ahead runs.) Then the machine's
# steal time over the benchmark: on a shared virtual machine the host may
# take the CPU away, and a run that lost much of its time that way says its
# figures are unreliable.
#
# Usage: scripts/usb-bench.sh [--dilate K] [--ab TOOL] [HS_SMALL HS_LARGE [FS_SMALL FS_LARGE [REPEAT]]]
#   sizes in MiB for the high-speed chips (FT232H, FT2232H; default 4 16) and
#   the full-speed FT232R (default 1 4); REPEAT default 3.
#   --dilate K  board-side rate divided by K, latency time multiplied by K:
#               the emulation's own cost per call becomes small beside the
#               chip's times (the README's figures use K = 8)
#   --ab TOOL   also runs TOOL (another build's qz4826s1, libftdi1 layer), in
#               turn with this tree's: A, B, A, B, ... under the same emulator,
#               so that a change is judged against its base in the same minutes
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

dilate=()
while [ $# -gt 0 ]; do
    case "$1" in
    --dilate) dilate=(--dilate "$2"); shift 2 ;;
    --ab)
        [ -x "$2" ] || { echo "usb-bench: $2 is not an executable" >&2; exit 2; }
        export QZ_USB_BENCH_TOOL_B
        QZ_USB_BENCH_TOOL_B=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
        shift 2 ;;
    *) break ;;
    esac
done

# The cpu line of /proc/stat: user nice system idle iowait irq softirq steal ...
steal_ticks() { awk '/^cpu / { print $9 }' /proc/stat; }

hs_small=${1:-4} hs_large=${2:-16} fs_small=${3:-1} fs_large=${4:-4} repeat=${5:-3}
summary=()
steal_before=$(steal_ticks)
start=$(date +%s.%N)
for chip in ft232h ft2232h ft232r; do
    if [ "$chip" = ft232r ]; then sizes="$fs_small $fs_large"; else sizes="$hs_small $hs_large"; fi
    # shellcheck disable=SC2086
    out=$("$bench" "${dilate[@]}" "$chip" $sizes "$repeat")
    printf '%s\n' "$out"
    summary+=("$(printf '%s\n' "$out" | grep -E '^(A |B )?FT[0-9A-Z]+ (write|read-ahead) ')")
done
end=$(date +%s.%N)
steal_after=$(steal_ticks)
echo
printf '%s\n' "${summary[@]}"
# steal is counted over all CPUs: its share is of the wall time times their number
awk -v ticks=$((steal_after - steal_before)) -v hz="$(getconf CLK_TCK)" -v cpus="$(nproc)" \
    -v start="$start" -v end="$end" 'BEGIN {
    wall = end - start; steal = ticks / hz; share = 100 * steal / (wall * cpus)
    printf "steal time %.1f s of %.0f s x %d CPUs (%.1f%%)\n", steal, wall, cpus, share
    if (share > 5)
        printf "warning: the machine lost %.1f%% of its time to steal: these figures are unreliable, run again\n", share
}'
