#!/usr/bin/env bash
# Checks the shape of the udev rule file: every rule is a comma-separated list
# of KEY==value / KEY=value / KEY+="value" pairs, the uaccess tag stands in a
# rule without GROUP (udev drops a rule whose group does not exist), the
# plugdev group has a rule of its own, both rules match the same chips, and
# the file is read before the seat rules (73-seat-late.rules).
#
#   udev_rules_test.sh udev/60-qz4826s1.rules
set -uo pipefail
file=$1
failures=0
fail() {
    echo "$file: $*"
    failures=$((failures + 1))
}

pair='^[[:space:]]*([A-Z_]+(\{[^}]+\})?)[[:space:]]*(==|!=|\+=|-=|:=|=)[[:space:]]*"([^"]*)"[[:space:]]*(,|$)'
uaccess=0
plugdev=0
first_matches=""
n=0
while IFS= read -r line || [ -n "$line" ]; do
    n=$((n + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    rest=$line
    keys=()
    matches=""
    while [ -n "$rest" ]; do
        if ! [[ $rest =~ $pair ]]; then
            fail "line $n: cannot parse at: $rest"
            continue 2
        fi
        key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]}
        keys+=("$key")
        case $op in
            ==|!=) matches+="$key$op\"$value\"," ;;
        esac
        rest=${rest:${#BASH_REMATCH[0]}}
        if [[ ${BASH_REMATCH[5]} == "," && ! $rest =~ [^[:space:]] ]]; then
            fail "line $n: ends in a comma"
        fi
    done
    [ -n "$matches" ] || fail "line $n: matches nothing, so it would apply to every device"
    if [ -z "$first_matches" ]; then
        first_matches=$matches
    elif [ "$matches" != "$first_matches" ]; then
        fail "line $n: matches other devices than the first rule"
    fi
    if [[ $line == *'TAG+="uaccess"'* ]]; then
        uaccess=$((uaccess + 1))
        for key in "${keys[@]}"; do
            [ "$key" != GROUP ] || fail "line $n: GROUP beside the uaccess tag: where the group is unknown the tag is lost"
        done
    fi
    [[ $line == *'GROUP="plugdev"'* ]] && plugdev=$((plugdev + 1))
done <"$file"

[ "$uaccess" -eq 1 ] || fail "$uaccess rules with TAG+=\"uaccess\", expected 1"
[ "$plugdev" -eq 1 ] || fail "$plugdev rules with GROUP=\"plugdev\", expected 1"
name=$(basename "$file")
if ! [[ $name =~ ^([0-9]+)-.*\.rules$ ]]; then
    fail "the name does not start with a number"
elif [ $((10#${BASH_REMATCH[1]})) -ge 73 ]; then
    fail "read after 73-seat-late.rules, which acts on the uaccess tag"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures problems in $file"
    exit 1
fi
echo "$file: rules well-formed, uaccess without GROUP, plugdev on its own line"
