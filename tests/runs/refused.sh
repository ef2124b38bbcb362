#!/bin/bash
# A refused command line: banner and usage only on stdout (all that a run
# on a machine with no cards prints, golden/empty.out), one line on stderr,
# exit status 2, and not one port operation in the trace.  LINE_ENDS as in
# golden.sh.
# usage: refused.sh SIM MACHINES_DIR TABLE NAME [LINE_ENDS]
set -u
sim=$1 table=$3 name=$4 line_ends=${5:-lf}
. case_line.sh
case_line "$table" "$name"
eval "set -- $CASE_LINE"
shift

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
with_line_ends "$line_ends" <"$(dirname "$table")/empty.out" >"$tmp/expected"
"$sim" --trace -- "$@" >"$tmp/out" 2>"$tmp/err"
status=$?
fail=0
if [ $status -ne 2 ]; then echo "exit status $status, expected 2"; fail=1; fi
cmp -s "$tmp/expected" "$tmp/out" || { echo "stdout is not banner and usage alone:"; cat -A "$tmp/out"; fail=1; }
if grep -Eq '^(outb|inb|outl|inl) ' "$tmp/err"; then echo "ports were touched:"; head "$tmp/err"; fail=1; fi
lines=$(wc -l <"$tmp/err")
if [ "$lines" -ne 1 ]; then echo "expected one line on stderr, got $lines:"; cat "$tmp/err"; fail=1; fi
if [ "$line_ends" = crlf ] && ! grep -q $'\r$' "$tmp/err"; then echo "stderr's line does not end with CR LF"; fail=1; fi
echo "stderr: $(cat "$tmp/err")"
exit $fail
