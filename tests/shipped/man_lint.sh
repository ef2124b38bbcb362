#!/bin/bash
# The manual pages, as both formatters read them: mandoc's lint and groff
# with every warning on must have nothing to say.
# usage: man_lint.sh PAGE...
set -u
for tool in mandoc groff; do
    if ! command -v $tool >/dev/null; then
        echo "SKIP: $tool is missing (Debian: mandoc, groff-base)"
        exit 77
    fi
done
failures=0
for page in "$@"; do
    # Every message down to style, save the two that tell which other
    # manual pages this machine has installed.
    lint=$(mandoc -T lint -W style "$page" 2>&1 | grep -v -e 'referenced manual not found' -e 'mandoc\.db')
    warnings=$(groff -ww -z -mandoc "$page" 2>&1)
    if [ -n "$lint$warnings" ]; then
        printf 'FAIL: %s\n%s\n%s\n' "$page" "$lint" "$warnings"
        failures=$((failures + 1))
    else
        echo "ok: $page"
    fi
done
[ $failures -eq 0 ]
