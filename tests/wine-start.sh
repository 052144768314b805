#!/bin/sh
# ctest's launcher for the Windows test programs under wine.
# Usage: wine-start.sh WINE PROGRAM.exe ARGUMENTS...
#
# Now and then wine fails to set a process up and ends it with status 1 before
# the program runs ("failed to map the shared user data", said only when
# WINEDEBUG allows it): about one start in 600 with both cores busy. A test
# program always prints before it ends, so a start with status 1 and nothing
# on standard output is such a failure, and is tried again, openly.
set -u
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2 3; do
    "$@" >"$out" 2>"$err"
    status=$?
    if [ "$status" -ne 1 ] || [ -s "$out" ] || [ "$attempt" -eq 3 ]; then
        break
    fi
    echo "note: $2 ended with status 1 before it printed anything (wine could not start it); starting it again" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
