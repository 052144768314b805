#!/usr/bin/env bash
# Builds the .deb, installs it with apt as a user would, runs the installed
# tool once, checks where its files went, and purges it again. Needs root
# (CI runs as root); leaves the system as it found it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

if dpkg-query -W -f='${Status}' qz4826s1 2>/dev/null | grep -q "install ok installed"; then
    echo "qz4826s1 is installed already: remove it first (apt-get remove qz4826s1)" >&2
    exit 1
fi
deb=$("$top/scripts/package.sh" linux | grep '\.deb$')
echo "== installing $(basename "$deb")"
# apt-get needs the ./ or an absolute path to take a file for a package name
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
removed=0
remove() {
    [ "$removed" -eq 1 ] && return
    removed=1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq qz4826s1 >/dev/null
}
trap remove EXIT

failed=0
for f in /usr/bin/qz4826s1 /usr/bin/qz4826s1-sim /usr/lib/udev/rules.d/60-qz4826s1.rules \
         /usr/share/doc/qz4826s1/README.md /usr/share/doc/qz4826s1/LICENSE \
         /usr/share/man/man1/qz4826s1.1; do
    [ -e "$f" ] || { echo "not installed: $f"; failed=1; }
done

# without arguments: the banner and the usage, exit status 255
set +e
out=$(cd / && qz4826s1; echo "status $?")
set -e
expected=$(printf '\nQZ4826 USB=>SDRAM test program Version 1.1 (c) the qz4826s1 developers\n%s\n%s\n%s\n%s\n\nstatus 255' \
    'usage:qz4826s1 -w filename [offset_address] ' \
    '      qz4826s1 -r filename length [offset_address] ' \
    '-r : read from SDRAM to file' \
    '-w : write to SDRAM from file')
if [ "$out" != "$expected" ]; then
    echo "the installed qz4826s1 printed:"
    printf '%s\n' "$out"
    failed=1
fi
version=$(qz4826s1 --version) || failed=1
case "$version" in
"qz4826s1 "*" (libftdi1 "*")") ;;
*) echo "qz4826s1 --version printed: $version"; failed=1 ;;
esac

remove
for f in /usr/bin/qz4826s1 /usr/bin/qz4826s1-sim /usr/lib/udev/rules.d/60-qz4826s1.rules; do
    [ ! -e "$f" ] || { echo "left behind after removal: $f"; failed=1; }
done
if [ "$failed" -ne 0 ]; then
    echo "The .deb check failed."
    exit 1
fi
echo "The .deb installs, runs (usage with exit status 255, --version) and purges cleanly."
