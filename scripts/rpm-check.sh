#!/usr/bin/env bash
# Builds the .rpm, checks it with rpmlint, checks that it lists every file
# it should and no other, that rpmbuild found its library dependencies, then
# unpacks it into a temporary folder and runs the tool from there: --version,
# and a verified write and a read back on the simulated board. Installs
# nothing: the checks need no rpm database.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages rpm rpm2cpio rpmlint cpio
rpm=$("$top/scripts/package.sh" linux | grep '\.rpm$')
failed=0

# no error but the missing signature: the package is built unsigned
echo "== rpmlint $(basename "$rpm")"
set +e
out=$(rpmlint -c "$top/cmake/rpm/rpmlint.toml" "$rpm" 2>&1)
set -e
printf '%s\n' "$out" | grep ': [EW]: ' || true
if printf '%s\n' "$out" | grep ': E: ' | grep -qv ': E: no-signature$'; then
    echo "rpmlint finds errors in the .rpm."
    failed=1
fi

echo "== rpm -qpl $(basename "$rpm")"
listed=$(rpm -qpl "$rpm")
printf '%s\n' "$listed"
# rpmbuild's links from build ids to the programs aside
expected="/usr/bin/qz4826s1
/usr/bin/qz4826s1-sim
/usr/lib/udev/rules.d/60-qz4826s1.rules
/usr/share/bash-completion/completions/qz4826s1
/usr/share/bash-completion/completions/qz4826s1-sim
/usr/share/doc/qz4826s1
/usr/share/doc/qz4826s1/LICENSE
/usr/share/doc/qz4826s1/README.md
/usr/share/doc/qz4826s1/changelog.gz
/usr/share/doc/qz4826s1/copyright
/usr/share/doc/qz4826s1/docs
/usr/share/doc/qz4826s1/docs/hardware.md
/usr/share/doc/qz4826s1/docs/performance.md
/usr/share/doc/qz4826s1/docs/protocol.md
/usr/share/doc/qz4826s1/docs/simulator.md
/usr/share/doc/qz4826s1/docs/windows.md
/usr/share/man/man1/qz4826s1-sim.1.gz
/usr/share/man/man1/qz4826s1.1.gz"
got=$(printf '%s\n' "$listed" | grep -v '^/usr/lib/\.build-id' | sort)
if [ "$got" != "$(printf '%s\n' "$expected" | sort)" ]; then
    echo "the .rpm's files differ from those expected (< expected, > in the .rpm):"
    diff <(printf '%s\n' "$expected" | sort) <(printf '%s\n' "$got") || true
    failed=1
fi
rpm -qpR "$rpm" | grep -q '^libftdi1\.so\.2()' ||
    { echo "the .rpm does not require libftdi1.so.2"; failed=1; }
rpm -qpL "$rpm" | grep -qx /usr/share/doc/qz4826s1/LICENSE ||
    { echo "the .rpm does not mark LICENSE as its license"; failed=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && rpm2cpio "$rpm" | cpio -idm --quiet)
echo "== the unpacked tool"
version=$(rpm -qp --qf '%{VERSION}' "$rpm")
out=$("$work/usr/bin/qz4826s1" --version) || failed=1
case "$out" in
"qz4826s1 $version (libftdi1 "*")") echo "$out" ;;
*) echo "qz4826s1 --version printed: $out (the .rpm's version is $version)"; failed=1 ;;
esac
# a board of its own in the temporary folder
export QZ4826_SIM_SDRAM=$work/sdram.bin
head -c 100000 /dev/urandom >"$work/sample.bin"
sim=$work/usr/bin/qz4826s1-sim
if out=$("$sim" --quiet --verify -w "$work/sample.bin" 1000 </dev/null) &&
   "$sim" --quiet -r "$work/back.bin" 186A0 1000 </dev/null >/dev/null &&
   cmp -s "$work/sample.bin" "$work/back.bin"; then
    printf '%s\n' "$out" | tail -n 1
    echo "read back 100000 bytes from address 0x1000: identical"
else
    printf '%s\n' "$out"
    echo "the unpacked qz4826s1-sim failed the round trip"
    failed=1
fi

if [ "$failed" -ne 0 ]; then
    echo "The .rpm check failed."
    exit 1
fi
echo "The .rpm passes rpmlint (but for its missing signature), lists its files, needs libftdi1.so.2, and its tool runs (--version, a round trip on the simulated board)."
