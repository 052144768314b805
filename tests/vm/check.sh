#!/usr/bin/env bash
# qz4826s1 in a Linux guest, through the real kernel's USB stack (xHCI,
# usbcore and usbfs, ftdi_sio bound to the chip), against QEMU's own FTDI
# chip (-device usb-serial, an FT232BM) with the project's board model behind
# it (qz-vm-board on the chip's serial side). Three boots, one board each:
# the normal runs; a board that stops answering; a board unplugged mid-read.
# Each run's exact output and exit status, and the board's memory or the
# file read, are checked here on the host. Ends with "N passed, M failed".
# The guest consoles, board logs and results of the last run stay in
# BUILD_DIR/vm-check/.
#
#   tests/vm/check.sh BUILD_DIR KERNEL_DIR    (scripts/vm-test.sh prepares both)
#
# KERNEL_DIR holds Debian's kernel as an ELF vmlinux and the six modules in
# modules/. The guest runs under QEMU's software emulation (TCG): a nested
# hypervisor's /dev/kvm may hang a stock kernel's boot.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: check.sh BUILD_DIR KERNEL_DIR}" && pwd)
kernel=$(cd "${2:?usage: check.sh BUILD_DIR KERNEL_DIR}" && pwd)
tool=$build/qz4826s1
board=$build/tests/vm/qz-vm-board
logs=$build/vm-check
for f in "$tool" "$board" "$kernel/vmlinux"; do
    [ -f "$f" ] || { echo "check.sh: $f is missing"; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$logs"

# 16 characters, one more than the vendor's DLL keeps: listed and chosen whole
serial=QZ4826VM00000001
qemu_limit=120  # seconds for one boot, its runs included

# --- test data: random, kept on the host for the checks
root=$work/root
mkdir -p "$root"/{bin,usr/bin,lib/modules,sessions,data,proc,sys,dev}
data=$root/data
head -c 102400 /dev/urandom >"$data/w100k.bin"
head -c 1048576 /dev/urandom >"$data/w1m.bin"
head -c 1048576 /dev/urandom >"$work/board.bin"  # the memory of the faulty boards
# c100k.bin: w100k.bin with the byte at 0xC351 inverted
changed_at=50001
was=$(od -An -tu1 -j $changed_at -N 1 "$data/w100k.bin" | tr -d ' ')
now=$((255 - was))
cp "$data/w100k.bin" "$data/c100k.bin"
printf '%b' "\\0$(printf %o $now)" | dd of="$data/c100k.bin" bs=1 seek=$changed_at conv=notrunc status=none

# --- the guest's sessions: init's run, sum, driver and unplugged (tests/vm/init)
cat >"$root/sessions/main" <<EOF
run list --list
run test --test 100000
run write --verify -w w100k.bin 100
run read --serial $serial -r r100k.bin 19000 100
sum r100k.bin
run compare --compare w100k.bin 100
run compare-changed --compare c100k.bin 100
run write-1m -w w1m.bin 200000
run read-ahead --read-ahead -r ra1m.bin 100000 200000
sum ra1m.bin
driver driver-again
EOF
cat >"$root/sessions/stall" <<'EOF'
run stall -r s.bin 186A0
sum s.bin
driver stall
EOF
cat >"$root/sessions/unplug" <<'EOF'
run unplug -r u.bin 100000
sum u.bin
unplugged list-after-unplug
run list-after-unplug --list
EOF

# --- the initramfs: busybox, the tool and its libraries, the modules, the data
cp /bin/busybox "$root/bin/busybox"
cp "$here/init" "$root/init"
chmod 755 "$root/init"
cp "$kernel"/modules/*.ko "$root/lib/modules/"
cp "$tool" "$root/usr/bin/qz4826s1"
for lib in $(ldd "$tool" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
done
# uncompressed: the kernel unpacks it faster than it would inflate it under TCG
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd.cpio"

# --- boot SESSION [BOARD OPTIONS]: a board on a socket, the guest, its results
boot() {
    local session=$1
    shift
    local dir=$work/$session
    mkdir -p "$dir/results"
    [ -f "$dir/sdram" ] || : >"$dir/sdram"
    timeout $((qemu_limit + 10)) "$board" "$dir/board.sock" "$dir/sdram" "$dir/board.log" "$@" \
        2>"$dir/board.err" &
    local board_pid=$!
    # QEMU connects once, at its start: the board must be listening by then
    for _ in $(seq 600); do
        grep -q listening "$dir/board.log" 2>/dev/null && break
        sleep 0.05
    done
    local status=0
    timeout $qemu_limit qemu-system-x86_64 -accel tcg -cpu max -m 256 -smp 1 \
        -nodefaults -display none -no-reboot \
        -serial "file:$dir/console.log" -serial "file:$dir/results.tar" \
        -kernel "$kernel/vmlinux" -initrd "$work/initrd.cpio" \
        -append "console=ttyS0 quiet panic=-1 qzvm.session=$session" \
        -chardev "socket,id=board,path=$dir/board.sock" \
        -device qemu-xhci,id=xhci -device "usb-serial,chardev=board,bus=xhci.0,serial=$serial" \
        >"$dir/qemu.out" 2>&1 || status=$?
    wait "$board_pid" || true
    echo $status >"$dir/qemu.status"
    tar -xf "$dir/results.tar" -C "$dir/results" 2>/dev/null || true
}

# the faulty boards start with board.bin in their memory
for s in stall unplug; do
    mkdir -p "$work/$s"
    cp "$work/board.bin" "$work/$s/sdram"
done
start=$(date +%s%N)
boot main
boot stall --stall-after 40000
boot unplug --unplug-at-read 5
qemu_ms=$((($(date +%s%N) - start) / 1000000))

# --- what the tool prints
bs=$(printf '\b%.0s' $(seq 70))
banner() { printf '\nQZ4826 USB=>SDRAM test program Version 1.1 (c) the qz4826s1 developers\n'; }
opened() { printf 'FT_ListDevices OK, number of devices is 1. \nFT_Open OK, use ftHandle to access device\n'; }
# pass TOTAL VERB [UNTIL]: the progress line of a pass over TOTAL bytes, block
# by block, up to UNTIL bytes
pass() {
    local verb=$2 until=${3:-$1} done=0
    while [ "$done" -lt "$until" ]; do
        done=$((done + 32768))
        [ "$done" -gt "$until" ] && done=$until
        printf '%s%d Bytes %s' "$bs" "$done" "$verb"
    done
}
list_head() { banner; printf 'index  serial           location      description\n'; }

# --- checks: each prints what is wrong, nothing when all is right
# ran SESSION NAME STATUS EXPECTED: the run's exit status, nothing on standard
# error, and its exact output, which the function EXPECTED prints
ran() {
    local r=$work/$1/results/$2
    if [ ! -f "$r.status" ]; then
        echo "no result: the guest did not get to this run"
        return
    fi
    [ "$(cat "$r.status")" = "$3" ] || echo "exit status $(cat "$r.status"), expected $3"
    [ ! -s "$r.err" ] || echo "standard error: $(cat -v "$r.err")"
    if ! cmp -s <("$4") "$r.out"; then
        echo "output differs (< expected, > printed; each run of backspaces a |):"
        diff <("$4" | visible) <(visible <"$r.out") | sed -n '2,30p'
    fi
}
visible() { tr -s '\b' '|' | cat -v; }

# file_is SESSION FILE SHA256: the file the guest's tool made
file_is() {
    local got
    got=$(cat "$work/$1/results/$2.sha256" 2>/dev/null || true)
    [ "$got" = "$3" ] || echo "$2 is not what the board holds (sha256 ${got:-missing})"
}
sha() { sha256sum | cut -d' ' -f1; }

# memory_is SESSION ADDRESS FILE: the board's memory from ADDRESS holds FILE
memory_is() {
    local size
    size=$(stat -c %s "$3")
    cmp -s -n "$size" -i "$(($2)):0" "$work/$1/sdram" "$3" ||
        echo "the board's memory at $2 does not hold $(basename "$3")"
}

# run_log SESSION K: the board's commands of the Kth run that opened the
# chip; each begins with the idle fill
run_log() {
    awk -v k="$2" '/ idle 65600$/ { n++ } n == k { $1 = ""; print substr($0, 2) }' "$work/$1/board.log"
}
# reads_only SESSION K: the board was read in that run, and not written
reads_only() {
    local commands
    commands=$(run_log "$1" "$2")
    if ! grep -q '^read' <<<"$commands"; then
        echo "the board's log has no read in run $2 of the session"
    elif grep -q '^write' <<<"$commands"; then
        echo "the board got write commands during the run"
    fi
}

ms_between() {  # SESSION NAME LOW HIGH: the run's wall time in the guest
    local ms
    ms=$(cat "$work/$1/results/$2.ms" 2>/dev/null || echo 0)
    [ "$ms" -ge "$3" ] && [ "$ms" -lt "$4" ] || echo "took $ms ms, expected $3 to $4 ms"
}

guest_ran() {  # SESSION: QEMU ended by the guest's power-off, results sent
    local dir=$work/$1 status
    status=$(cat "$dir/qemu.status")
    grep -q listening "$dir/board.log" 2>/dev/null || echo "the board did not listen within 30 s"
    [ ! -s "$dir/board.err" ] || echo "board: $(cat "$dir/board.err")"
    if [ "$status" != 0 ]; then
        echo "QEMU ended with $status$([ "$status" = 124 ] && echo ": time limit of $qemu_limit s")"
        [ ! -s "$dir/qemu.out" ] || echo "QEMU: $(cat "$dir/qemu.out")"
    fi
    [ -s "$dir/results.tar" ] || echo "no results came from the guest"
}

passed=0
failed=0
# check NAME COMMAND...: one check; it passes when COMMAND prints nothing
check() {
    local name=$1 problems
    shift
    problems=$("$@" 2>&1 || true)
    if [ -z "$problems" ]; then
        passed=$((passed + 1))
        printf 'ok      %s\n' "$name"
    else
        failed=$((failed + 1))
        printf 'FAILED  %s\n' "$name"
        printf '%s\n' "$problems" | sed 's/^/        /'
    fi
}

# --- the normal runs
expect_list() { list_head; printf '%-5s  %-15s  %-12s  %s\n' 0 "$serial" 1-1 "QEMU USB SERIAL"; }
check_list() { ran main list 0 expect_list; }

# pass 2 leaves each word inverted: the last one of the range, ~fmix32(0xFFFFC / 4)
printf '\xdc\x0d\x06\x80' >"$work/test-last-word.bin"
expect_test() {
    banner
    printf 'Testing 0x100000 bytes of SDRAM from 0x00000000 ...\n'
    opened
    for _ in 1 2; do
        pass 1048576 send
        printf '\n'
        pass 1048576 verified
        printf '\n'
    done
    printf 'SDRAM test OK: 1048576 bytes, 2 patterns.\n'
}
check_test() {
    ran main test 0 expect_test
    memory_is main 0xFFFFC "$work/test-last-word.bin"
}

expect_write() {
    banner
    printf 'send data from file w100k.bin to SDRAM ...\nMemory address offset : 0x00000100\n'
    opened
    pass 102400 send
    printf '\n'
    pass 102400 verified
    printf '\nVerify OK: 102400 bytes match.\n'
}
check_write() {
    ran main write 0 expect_write
    memory_is main 0x100 "$data/w100k.bin"
}

expect_read() {
    banner
    printf 'Receive 102400 bytes data from SDRAM to file r100k.bin ...\nMemory address offset : 00000100\n'
    opened
    pass 102400 received
    printf '\n'
}
check_read() {
    ran main read 0 expect_read
    file_is main r100k.bin "$(sha <"$data/w100k.bin")"
    reads_only main 3
}

compare_head() {
    banner
    printf 'Compare file %s with SDRAM ...\nMemory address offset : 0x00000100\n' "$1"
    opened
}
expect_compare() {
    compare_head w100k.bin
    pass 102400 verified
    printf '\nVerify OK: 102400 bytes match.\n'
}
expect_compare_changed() {
    compare_head c100k.bin
    pass 102400 verified 32768
    printf '\nVerify failed at byte 0xC351 of the file, SDRAM address 0x0000C451: file has 0x%02X, board has 0x%02X.\n' $now "$was"
}
check_compare() {
    ran main compare 0 expect_compare
    reads_only main 4
}
check_compare_changed() {
    ran main compare-changed 255 expect_compare_changed
    reads_only main 5
    memory_is main 0x100 "$data/w100k.bin"
}

expect_write_1m() {
    banner
    printf 'send data from file w1m.bin to SDRAM ...\nMemory address offset : 0x00200000\n'
    opened
    pass 1048576 send
    printf '\n'
}
check_write_1m() {
    ran main write-1m 0 expect_write_1m
    memory_is main 0x200000 "$data/w1m.bin"
}

expect_read_ahead() {
    banner
    printf 'Receive 1048576 bytes data from SDRAM to file ra1m.bin ...\nMemory address offset : 00200000\n'
    opened
    pass 1048576 received
    printf '\n'
}
check_read_ahead() {
    ran main read-ahead 0 expect_read_ahead
    file_is main ra1m.bin "$(sha <"$data/w1m.bin")"
    reads_only main 7
}

# the runs took the chip from the kernel's serial driver, and gave it back
driver_is() {
    local d
    grep -q 'now disconnected from ttyUSB0' "$work/$1/results/dmesg.txt" 2>/dev/null ||
        echo "no run took the chip from ftdi_sio"
    d=$(cat "$work/$1/results/$2.driver" 2>/dev/null || echo unknown)
    [ "$d" = ftdi_sio ] || echo "the chip's driver is $d, not ftdi_sio"
}

# --- the board stops answering after 40000 bytes: the read gives up after
# 2 s without data
expect_stall() {
    banner
    printf 'Receive 100000 bytes data from SDRAM to file s.bin ...\n'
    opened
    pass 100000 received 40000
    printf '\nNo data from the device for 2000 ms: 40000 of 100000 bytes received.\n'
}
check_stall() {
    ran stall stall 255 expect_stall
    file_is stall s.bin "$(head -c 40000 "$work/board.bin" | sha)"
    ms_between stall stall 2000 10000
    driver_is stall stall
}

# --- the board closes its socket at the 5th read command: QEMU unplugs the
# chip, the guest's kernel sees a real disconnect
expect_unplug() {
    banner
    printf 'Receive 1048576 bytes data from SDRAM to file u.bin ...\n'
    opened
    pass 1048576 received 131072
    printf '\nDevice read failed: 131072 of 1048576 bytes received.\n'
}
check_unplug() {
    ran unplug unplug 255 expect_unplug
    file_is unplug u.bin "$(head -c 131072 "$work/board.bin" | sha)"
    grep -q 'unplugged at read command 5' "$work/unplug/board.log" || echo "the board did not unplug"
}
expect_no_device() { banner; printf 'No FTDI devices found.\nCheck that the board is plugged in and powered.\n'; }
check_list_after_unplug() {
    [ "$(cat "$work/unplug/results/list-after-unplug.gone" 2>/dev/null)" = yes ] ||
        echo "the kernel still had the chip 3 s after the unplug"
    ran unplug list-after-unplug 0 expect_no_device
}

check "guest main" guest_ran main
check list check_list
check "test (--test)" check_test
check "write (--verify -w at 0x100)" check_write
check "read back (--serial)" check_read
check "compare, equal" check_compare
check "compare, a byte changed" check_compare_changed
check "write 1 MiB" check_write_1m
check "read back with --read-ahead" check_read_ahead
check "ftdi_sio has the chip again" driver_is main driver-again
check "guest stall" guest_ran stall
check "stalled board" check_stall
check "guest unplug" guest_ran unplug
check "unplug mid-read" check_unplug
check "--list after the unplug" check_list_after_unplug

printf 'QEMU ran %d.%d s (three boots, TCG)\n' $((qemu_ms / 1000)) $((qemu_ms % 1000 / 100))
# the last run's logs stay, for a failure above all
mkdir -p "$logs"
for s in main stall unplug; do
    for f in console.log board.log qemu.out; do
        [ ! -f "$work/$s/$f" ] || cp "$work/$s/$f" "$logs/$s-$f"
    done
    [ ! -d "$work/$s/results" ] || cp -r "$work/$s/results" "$logs/$s-results"
done
if [ $failed -gt 0 ]; then
    # here too, for CI, whose build folder goes with its clone
    for s in main stall unplug; do
        echo "--- guest console, $s"
        cat "$logs/$s-console.log" 2>/dev/null || true
        echo "--- the end of the board's log, $s"
        tail -n 5 "$logs/$s-board.log" 2>/dev/null || true
    done
    echo "The guest consoles, board logs and the runs' results are in $logs/."
fi

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
