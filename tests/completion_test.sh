#!/usr/bin/env bash
# Drives the bash completion as bash does on Tab, for a few command lines:
# options and the mode, file names where a file goes, and the devices that
# the program itself lists for --serial, --location and --index. Once with
# plain bash (compgen -f for files), once with bash-completion if installed.
#
#   completion_test.sh completion/qz4826s1 build/qz4826s1-sim
set -uo pipefail
script=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
sim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch alpha.bin alpha.txt beta.bin
# a program that lists devices whose serial or location can't be read
cat >fake-qz4826s1 <<'LIST'
#!/bin/sh
printf '\nbanner\nindex  serial           location      description\n'
printf '0      -                1-4           FT232R USB UART\n'
printf '1      QZ48A017         -             QZ4826 board  [open in another program]\n'
LIST
chmod +x fake-qz4826s1
export QZ4826_SIM_DEVICES=3

all="--compare --help --index --list --location --quiet --read-ahead --serial --test --verify --version --yes -r -w"
# command line (@ is qz4826s1-sim; the last word is the one being completed) | expected, sorted
cases=(
    "@ |$all"
    "@ --ser|--serial"
    "@ --yes --quiet -|$all"
    "@ --serial |QZSIM000 QZSIM001 QZSIM002"
    "@ --serial QZSIM001|QZSIM001"
    "@ --location |1-1 1-2 1-3"
    "@ --index |0 1 2"
    "@ --index 1 |$all"
    "./fake-qz4826s1 --serial |QZ48A017"
    "./fake-qz4826s1 --location |1-4"
    "./fake-qz4826s1 --index |0 1"
    "@ -w al|alpha.bin alpha.txt"
    "@ --verify -w b|beta.bin"
    "@ -w alpha.bin |"
    "@ --yes -r be|beta.bin"
    "@ -r beta.bin |"
    "@ -R beta.bin 100 |"
    "@ --compare alpha.b|alpha.bin"
    "@ --test |"
    "@ --test 200000 |"
    "@ --quiet --compare alpha.bin |"
    "@ --list |"
    "@ --help |"
)

failures=0
run_cases() {
    local how=$1 function line expected words got
    function=$(complete -p qz4826s1-sim | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    [ "$(complete -p qz4826s1 | sed -n 's/.*-F \([^ ]*\) .*/\1/p')" = "$function" ] ||
        { echo "$how: qz4826s1 and qz4826s1-sim complete differently"; failures=$((failures + 1)); }
    for c in "${cases[@]}"; do
        line=${c%%|*} expected=${c#*|}
        line=${line/#@/$sim}
        read -ra words <<<"$line"
        [[ $line == *" " ]] && words+=("")
        COMP_WORDS=("${words[@]}")
        COMP_CWORD=$((${#words[@]} - 1))
        COMP_LINE=$line
        COMP_POINT=${#line}
        COMPREPLY=()
        "$function" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD-1]}"
        got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')
        got=${got% }
        if [ "$got" != "$expected" ]; then
            echo "$how: '${c%%|*}': expected '$expected', got '$got'"
            failures=$((failures + 1))
        fi
    done
}

# shellcheck source=/dev/null
. "$script"
run_cases "plain bash"
if [ -r /usr/share/bash-completion/bash_completion ]; then
    # shellcheck source=/dev/null
    . /usr/share/bash-completion/bash_completion
    # shellcheck source=/dev/null
    . "$script"
    run_cases "bash-completion"
else
    echo "bash-completion not installed: checked with plain bash only"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures completions wrong"
    exit 1
fi
echo "completion: options, modes, files and listed devices as expected"
