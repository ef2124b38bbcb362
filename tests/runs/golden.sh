#!/bin/bash
# One whole run of zobrix-sim: standard output byte for byte against the
# hand-written golden file, exit status 0 and nothing on stderr but the
# loader's warnings of the machine that OUTPUT.err holds, if there is one
# (the machine's path shown from its folder).  LINE_ENDS
# crlf expects every line to end with CR LF, as the DOS and UEFI runtime
# writes them.
# usage: golden.sh SIM MACHINES_DIR CASES_FILE NAME [LINE_ENDS]
set -u
sim=$1 machines=$2 table=$3 name=$4 line_ends=${5:-lf}
. case_line.sh
case_line "$table" "$name"
eval "set -- $CASE_LINE"
output=$2 machine=$3
shift 3
opts=()
[ "$machine" != "-" ] && opts=(--machine "$machines/$machine")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
with_line_ends "$line_ends" <"$(dirname "$table")/$output.out" >"$tmp/expected"
"$sim" "${opts[@]}" -- "$@" >"$tmp/out" 2>"$tmp/err"
status=$?
fail=0
if [ $status -ne 0 ]; then echo "exit status $status, expected 0"; fail=1; fi
warnings=$(dirname "$table")/$output.err
if [ -f "$warnings" ]; then cp "$warnings" "$tmp/want-err"; else : >"$tmp/want-err"; fi
if ! sed "s|^$machines/||" "$tmp/err" | cmp -s "$tmp/want-err" -; then
    echo "stderr differs from $(basename "$warnings"):"
    sed "s|^$machines/||" "$tmp/err" | diff -u "$tmp/want-err" -
    fail=1
fi
if ! cmp -s "$tmp/expected" "$tmp/out"; then
    echo "stdout differs from $output.out ($line_ends line ends):"
    diff -u "$tmp/expected" "$tmp/out" | cat -A | head -60
    fail=1
fi
exit $fail
