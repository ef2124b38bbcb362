#!/bin/bash
# A report that cannot be written in full: zobrix-sim to /dev/full runs the
# whole scan, every port operation of an ordinary run, then says so on
# stderr and exits 1. A reader that goes away early is no error and gets
# no message. SIM may be zobrix-sim-freestanding, whose lines end in CR LF.
# usage: write_error.sh SIM
set -u
sim=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
message="$(basename "$sim"): write error on standard output: the report is incomplete"

# The window listing sizes every register: its trace shows whether the scan
# went on to put each one back. FFFE writes more than one buffer's worth.
trace='^(in|out)[bl] '
for args in '' FFFE; do
    "$sim" --trace $args >"$tmp/out" 2>"$tmp/trace"
    "$sim" --trace $args >/dev/full 2>"$tmp/err"
    status=$?
    grep -E "$trace" "$tmp/err" >"$tmp/full-trace"
    said=$(grep -Ev "$trace" "$tmp/err" | tr -d '\r')
    if [ $status -ne 1 ]; then echo "'$args' to /dev/full: exit status $status, want 1"; fail=1; fi
    if [ "$said" != "$message" ]; then
        echo "'$args' to /dev/full: stderr \"$said\", want \"$message\""
        fail=1
    fi
    if ! cmp -s "$tmp/trace" "$tmp/full-trace"; then
        echo "'$args' to /dev/full: the port operations differ from an ordinary run's:"
        diff "$tmp/trace" "$tmp/full-trace" | head -n 5
        fail=1
    fi
done

"$sim" FFFE 2>"$tmp/pipe-err" | true
if [ -s "$tmp/pipe-err" ]; then echo "a closed pipe is not quiet: $(cat "$tmp/pipe-err")"; fail=1; fi
[ $fail = 0 ] && echo "all runs as expected"
exit $fail
