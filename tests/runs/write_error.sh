#!/bin/bash
# A report that cannot be written in full: zobrix-sim to /dev/full runs the
# whole scan, every port operation of an ordinary run, then says so on
# stderr and exits 1; so do --help, --version and --list-machines. A reader
# that goes away early is no error and gets no message, even where the
# caller ignored SIGPIPE. SIM may be zobrix-sim-freestanding, whose lines end in CR LF.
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

# zobrix-sim's own answers follow the same rule.
for args in --help --version --list-machines; do
    "$sim" $args >/dev/full 2>"$tmp/err"
    status=$? said=$(cat "$tmp/err")
    if [ $status -ne 1 ] || [ "$said" != "$message" ]; then
        echo "$args to /dev/full: exit status $status, stderr \"$said\"; want 1, \"$message\""
        fail=1
    fi
done

"$sim" FFFE 2>"$tmp/pipe-err" | true
if [ -s "$tmp/pipe-err" ]; then echo "a closed pipe is not quiet: $(cat "$tmp/pipe-err")"; fail=1; fi
# The same where the caller left SIGPIPE ignored (some shells, services and
# Python's subprocesses do): a pipe whose reader is gone before the run.
python3 -c '
import os, signal, subprocess, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
r, w = os.pipe()
os.close(r)
run = subprocess.run(sys.argv[1:], stdout=w, stderr=subprocess.PIPE, restore_signals=False)
if run.stderr or run.returncode != -signal.SIGPIPE:
    sys.exit(f"SIGPIPE ignored, a closed pipe: exit status {run.returncode}, stderr {run.stderr}; "
             "want the end by SIGPIPE, nothing on stderr")
' "$sim" FFFE || fail=1
[ $fail = 0 ] && echo "all runs as expected"
exit $fail
