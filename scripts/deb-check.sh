#!/usr/bin/env bash
# Builds the .deb, checks it with lintian, installs it with apt as a user
# would, runs the installed tool once, checks where its files went, and
# purges it again. Needs root (CI runs as root); leaves the system as it
# found it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages lintian
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

if dpkg-query -W -f='${Status}' qz4826s1 2>/dev/null | grep -q "install ok installed"; then
    echo "qz4826s1 is installed already: remove it first (apt-get remove qz4826s1)" >&2
    exit 1
fi
deb=$("$top/scripts/package.sh" linux | grep '\.deb$')

# no error, no warning, and none of the hardening notes among the infos
echo "== lintian $(basename "$deb")"
set +e
tags=$(lintian --display-info --fail-on error,warning "$deb" 2>&1)
status=$?
set -e
tags=$(printf '%s\n' "$tags" | grep -v '^running with root privileges' || true)
[ -z "$tags" ] || printf '%s\n' "$tags"
if [ "$status" -ne 0 ] || printf '%s\n' "$tags" | grep -q ' hardening-'; then
    echo "lintian finds fault with the .deb."
    exit 1
fi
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
         /usr/share/doc/qz4826s1/README.md /usr/share/doc/qz4826s1/copyright \
         /usr/share/doc/qz4826s1/changelog.gz /usr/share/doc/qz4826s1/docs/hardware.md \
         /usr/share/doc/qz4826s1/docs/simulator.md /usr/share/doc/qz4826s1/docs/windows.md \
         /usr/share/doc/qz4826s1/docs/performance.md /usr/share/doc/qz4826s1/docs/protocol.md \
         /usr/share/man/man1/qz4826s1.1.gz /usr/share/man/man1/qz4826s1-sim.1.gz \
         /usr/share/bash-completion/completions/qz4826s1 \
         /usr/share/bash-completion/completions/qz4826s1-sim; do
    [ -e "$f" ] || { echo "not installed: $f"; failed=1; }
done
# the user's documents only: the developers' page is about the source tree
[ ! -e /usr/share/doc/qz4826s1/docs/development.md ] ||
    { echo "installed, but for developers only: docs/development.md"; failed=1; }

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
# the completion bash-completion loads for qz4826s1-sim (a link) registers both programs
loaded=$(bash -c '. /usr/share/bash-completion/completions/qz4826s1-sim && complete -p qz4826s1 qz4826s1-sim' 2>&1) ||
    { echo "the installed completion does not load: $loaded"; failed=1; }

remove
for f in /usr/bin/qz4826s1 /usr/bin/qz4826s1-sim /usr/lib/udev/rules.d/60-qz4826s1.rules \
         /usr/share/bash-completion/completions/qz4826s1; do
    [ ! -e "$f" ] || { echo "left behind after removal: $f"; failed=1; }
done
if [ "$failed" -ne 0 ]; then
    echo "The .deb check failed."
    exit 1
fi
echo "The .deb passes lintian, installs, runs (usage with exit status 255, --version), completes and purges cleanly."
