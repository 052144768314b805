#!/usr/bin/env bash
# The check in a Linux guest against QEMU's FTDI chip (tests/vm/check.sh):
# installs QEMU, busybox and cpio if missing, takes the guest's kernel from
# Debian's kernel package (downloaded and unpacked, never installed; kept in
# BUILD_DIR/vm-kernel/ for the next run), builds the tool and the board
# program in BUILD_DIR, and runs the check.
#
#   scripts/vm-test.sh BUILD_DIR    a build folder configured with cmake
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/vm-test.sh BUILD_DIR}" && pwd)

# a stuck package archive must not hang CI (the inner shell expands $1)
# shellcheck disable=SC2016
timeout 900 bash -c '. "$1/scripts/packages.sh" && need_packages qemu-system-x86 busybox-static cpio xz-utils' \
    _ "$top"
if ! cmake --build "$build" -j"$(nproc)" --target qz4826s1 qz-vm-board >"$build/vm-build.log" 2>&1; then
    cat "$build/vm-build.log"
    exit 1
fi

kernel=$build/vm-kernel
modules="usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio"

# Debian's current kernel: the vmlinux and the six USB modules into
# $kernel, through a temporary folder beside it, so that a broken download
# leaves no half cache behind.
tmp=""
trap '[ -z "$tmp" ] || rm -rf "$tmp"' EXIT
fetch_kernel() {
    local package version image at m found
    tmp=$(mktemp -d "$build/vm-kernel.XXXXXX")
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ && !n++ { print $2 }')
    if [ -z "$package" ]; then  # no package lists yet
        timeout 300 apt-get update -qq
        package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-[0-9]/ && !n++ { print $2 }')
    fi
    echo "Downloading the guest's kernel: $package"
    # as root into a folder the _apt user may not reach
    (cd "$tmp" && timeout 600 apt-get download -qq -o APT::Sandbox::User=root "$package")
    timeout 300 dpkg-deb -x "$tmp"/*.deb "$tmp/package"
    version=$(ls "$tmp/package/lib/modules")
    image=$tmp/package/boot/vmlinuz-$version
    # The bzImage carries the kernel as an xz-compressed ELF vmlinux, which
    # QEMU boots directly: no real-mode setup and no decompression under TCG.
    at=$(LC_ALL=C grep -obUaP -m 1 '\xFD7zXZ\x00' "$image" | awk -F: 'NR == 1 { print $1 }')
    [ -n "$at" ] || { echo "vm-test.sh: no xz-compressed kernel in $image"; exit 1; }
    tail -c +$((at + 1)) "$image" >"$tmp/vmlinux.xz"
    xz -dc --single-stream "$tmp/vmlinux.xz" >"$tmp/vmlinux"
    mkdir "$tmp/modules"
    for m in $modules; do
        found=$(find "$tmp/package/lib/modules/$version" -name "$m.ko*" | awk 'NR == 1')
        case $found in
        *.ko) cp "$found" "$tmp/modules/$m.ko" ;;
        *.ko.xz) xz -dc "$found" >"$tmp/modules/$m.ko" ;;
        *) echo "vm-test.sh: no usable $m module in $package"; exit 1 ;;
        esac
    done
    echo "$package" >"$tmp/package-name"
    rm -rf "$tmp/package" "$tmp"/*.deb "$tmp/vmlinux.xz"
    rm -rf "$kernel"
    mv "$tmp" "$kernel"
    tmp=""
}

[ -f "$kernel/vmlinux" ] || fetch_kernel
exec "$top/tests/vm/check.sh" "$build" "$kernel"
