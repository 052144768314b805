#!/bin/sh
# A write run and read runs (also reading ahead) under valgrind's memcheck: any
# invalid access or leak fails, and the data must come back unchanged. On the
# simulated board also a read that stalls part way: it must fail and keep
# what arrived.
# Usage: valgrind-roundtrip.sh TOOL                  qz4826s1-sim, its board's memory in a file
#        valgrind-roundtrip.sh TOOL QZ-USB-EMULATE   qz4826s1 (libftdi1) against one emulated chip
set -eu
tool=$1
emulate=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "$emulate" ] && [ -z "${UMOCKDEV_DIR:-}" ]; then
    # both runs against one chip, whose board keeps the memory: the whole script runs under it
    exec "$emulate" ft232h -- sh "$here/valgrind-roundtrip.sh" "$tool" "$emulate"
fi

vg() {
    valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
             --suppressions="$here/valgrind.supp" "$@"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QZ4826_SIM_SDRAM="$work/sdram.bin"  # the simulated board's memory; the emulated chip has its own
head -c 100000 /dev/urandom >"$work/in.bin"
vg "$tool" -w "$work/in.bin" 123 >/dev/null
vg "$tool" -r "$work/out.bin" 186A0 123 </dev/null >/dev/null
cmp "$work/in.bin" "$work/out.bin"
vg "$tool" --read-ahead -r "$work/ahead.bin" 186A0 123 </dev/null >/dev/null
cmp "$work/in.bin" "$work/ahead.bin"
if [ -z "$emulate" ]; then
    status=0
    QZ4826_SIM_FAULT=stall:40000 vg "$tool" -r "$work/part.bin" 186A0 123 </dev/null >/dev/null || status=$?
    if [ "$status" -ne 255 ]; then
        echo "a stalled read ended with status $status instead of 255" >&2
        exit 1
    fi
    cmp -n 40000 "$work/in.bin" "$work/part.bin"
fi
echo "valgrind: clean"
