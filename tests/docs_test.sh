#!/bin/sh
# The man page renders without a single warning, and --help, the man page and
# the README name the same options, and all three describe "-".
# Usage: docs_test.sh TOOL MANPAGE README
set -eu
tool=$1 manpage=$2 readme=$3
warnings=$(groff -man -ww -z "$manpage" 2>&1)
if [ -n "$warnings" ]; then
    echo "groff warns about $manpage:"
    echo "$warnings"
    exit 1
fi
options=$("$tool" --help | sed -n 's/^  \(--[a-z-]*\).*/\1/p')
[ -n "$options" ] || { echo "--help lists no options"; exit 1; }
status=0
for option in $options; do
    roff=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
    grep -q -- "^\.B $roff" "$manpage" || { echo "man page: no entry for $option"; status=1; }
    grep -q -- "\`$option" "$readme" || { echo "README: $option not described"; status=1; }
done
# and no option described in the man page that the tool doesn't know
for option in $(sed -n 's/^\.B \\-\\-\([a-z\\-]*\).*/--\1/p' "$manpage" | tr -d '\\' | sort -u); do
    printf '%s\n' $options | grep -qx -- "$option" || { echo "man page describes unknown $option"; status=1; }
done
# "-" for standard input and output: in --help, the man page and the README
"$tool" --help | grep -q '^a filename of - is standard input' || { echo "--help: no word on -"; status=1; }
grep -q -- '^\.BR "\\-r \\-"' "$manpage" || { echo "man page: -r - not described"; status=1; }
grep -q -- '`-r -`' "$readme" || { echo "README: -r - not described"; status=1; }
exit $status
