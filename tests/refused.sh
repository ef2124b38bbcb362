#!/bin/bash
# A refused command line: banner and usage only on stdout, one line on
# stderr, exit status 2, and not one port operation in the trace.
# usage: refused.sh SIM MACHINES_DIR TABLE NAME
set -u
sim=$1 table=$3 name=$4
. "$(dirname "$0")/case_line.sh"
case_line "$table" "$name"
eval "set -- $CASE_LINE"
shift

expected=$'\nZOBRIX (V1.00)\n\n'
expected+=$'  ZOBRIX         -> List Memory and IO space of all cards\n'
expected+=$'  ZOBRIX n r     -> Display value of register r of card n\n'
expected+=$'  ZOBRIX n r d   -> Write value d to register r of card n\n\n'

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$sim" --trace -- "$@" >"$tmp/out" 2>"$tmp/err"
status=$?
fail=0
if [ $status -ne 2 ]; then echo "exit status $status, expected 2"; fail=1; fi
printf '%s' "$expected" | cmp -s - "$tmp/out" || { echo "stdout is not banner and usage alone:"; cat -A "$tmp/out"; fail=1; }
if grep -Eq '^(outb|inb|outl|inl) ' "$tmp/err"; then echo "ports were touched:"; head "$tmp/err"; fail=1; fi
lines=$(wc -l <"$tmp/err")
if [ "$lines" -ne 1 ]; then echo "expected one line on stderr, got $lines:"; cat "$tmp/err"; fail=1; fi
echo "stderr: $(cat "$tmp/err")"
exit $fail
