#!/usr/bin/env bash
# Every relative link in the README and docs/ reaches an existing file, and a
# link with #anchor an existing heading of that file (anchors as GitHub makes
# them: lowercase, blanks to '-', punctuation dropped, -1, -2 ... for repeats).
# Code blocks and `code` are not looked at.
# Usage: docs_links.sh SOURCE_DIR
set -eu
top=$1
cd "$top"

# the text outside fenced code blocks, with `code` spans taken out
prose() {
    awk '/^[ \t]*```/ { fence = !fence; next } !fence { gsub(/`[^`]*`/, ""); print }' "$1"
}

# the anchors of a Markdown file's headings, one a line
anchors() {
    awk '/^[ \t]*```/ { fence = !fence; next }
         !fence && /^#+ / {
             h = $0; sub(/^#+ +/, "", h); sub(/ +#* *$/, "", h)
             h = tolower(h); gsub(/[^a-z0-9 _-]/, "", h); gsub(/ /, "-", h)
             n = seen[h]++
             print (n ? h "-" n : h)
         }' "$1"
}

status=0 checked=0
for file in README.md docs/*.md; do
    dir=$(dirname "$file")
    if prose "$file" | grep -q '](\s*$'; then
        echo "$file: a link target begins on the next line; keep '](target)' on one line"
        status=1
    fi
    for link in $(prose "$file" | grep -o '](\([^) ]*\))' | sed 's/^](//; s/)$//'); do
        case $link in
            *://*|mailto:*) continue ;;
        esac
        checked=$((checked + 1))
        path=${link%%#*} anchor=
        case $link in *'#'*) anchor=${link#*#} ;; esac
        if [ -z "$path" ]; then
            target=$file
        else
            target=$dir/$path
        fi
        if [ ! -e "$target" ]; then
            echo "$file: ($link): no file $target"
            status=1
            continue
        fi
        if [ -n "$anchor" ] && ! anchors "$target" | grep -qxF -- "$anchor"; then
            echo "$file: ($link): $target has no heading with the anchor #$anchor"
            status=1
        fi
    done
done
[ "$checked" -gt 0 ] || { echo "no relative links found: the check itself is broken"; exit 1; }
exit $status
