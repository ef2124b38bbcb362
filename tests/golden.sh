#!/bin/bash
# One whole run of zobrix-sim: standard output byte for byte against the
# hand-written golden file, exit status 0 and nothing on stderr.
# usage: golden.sh SIM MACHINES_DIR CASES_FILE NAME
set -u
sim=$1 machines=$2 table=$3 name=$4
. "$(dirname "$0")/case_line.sh"
case_line "$table" "$name"
eval "set -- $CASE_LINE"
shift
machine=$1
shift
opts=()
[ "$machine" != "-" ] && opts=(--machine "$machines/$machine")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$sim" "${opts[@]}" -- "$@" >"$tmp/out" 2>"$tmp/err"
status=$?
fail=0
if [ $status -ne 0 ]; then echo "exit status $status, expected 0"; fail=1; fi
if [ -s "$tmp/err" ]; then echo "unexpected stderr:"; cat "$tmp/err"; fail=1; fi
if ! cmp -s "$(dirname "$table")/$name.out" "$tmp/out"; then
    echo "stdout differs from $name.out:"
    diff -u "$(dirname "$table")/$name.out" "$tmp/out" | cat -A | head -60
    fail=1
fi
exit $fail
