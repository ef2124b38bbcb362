#!/bin/bash
# The README and the guides point at files of the tree in two ways: links
# ([text](path), from the page's folder) and paths in backticks (from the
# top of the tree). Each must lead to a file, so that a file moved or
# renamed leaves no page pointing into nothing.
# usage: docs_links.sh SOURCE_DIR
set -u
src=$1
failures=0
missing() {
    echo "FAIL: ${1#"$src"/} names $2, which does not exist"
    failures=$((failures + 1))
}
for page in "$src"/README.md "$src"/docs/*.md; do
    while read -r target; do
        [ -e "$(dirname "$page")/${target%%#*}" ] || missing "$page" "$target"
    done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//' | grep -v -e '^[a-z]*:' -e '^#')
    # A path may hold a wildcard (tests/reports/NAME-*.txt): some file fits.
    while read -r path; do
        compgen -G "$src/$path" >/dev/null || missing "$page" "$path"
    done < <(grep -o '`[^` ]*`' "$page" | tr -d '`' |
             grep -E '^(\.ci|PCI|docs|machines|man|packaging|platform|scripts|sim|tests)/')
done
echo "$failures failed"
[ $failures -eq 0 ]
