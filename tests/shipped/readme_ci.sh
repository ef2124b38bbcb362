#!/bin/bash
# The README opens with two commands, the main job and the tests; CI must
# run exactly those two, in that order, before anything else.
# usage: readme_ci.sh SOURCE_DIR
set -u
src=$1
readme=$(sed -n '/^```sh$/,/^```$/{/^```/d; s/[[:space:]]*#.*$//; p}' "$src/README.md" | head -2)
ci=$(grep -E '^bash ' "$src/.ci/run" | head -2)
if [ "$(printf '%s\n' "$readme" | wc -l)" != 2 ] || [ "$readme" != "$ci" ]; then
    printf 'README commands:\n%s\n.ci/run commands:\n%s\n' "$readme" "$ci"
    echo "FAIL: .ci/run does not open with the README's two commands"
    exit 1
fi
echo "ok: .ci/run opens with the README's two commands"
