# Sourced by the tests of zobrix-sim's command line: checks counted in
# $failures, runs of $sim recorded in $tmp.
failures=0
check() {  # check WHAT COMMAND...: the command must succeed
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
run() {  # run NAME ARGS...: stdout, stderr and status into $tmp/NAME.*
    local name=$1
    shift
    "$sim" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err"
    echo $? >"$tmp/$name.status"
}
status_is() { [ "$(cat "$tmp/$1.status")" = "$2" ]; }
empty() { [ ! -s "$tmp/$1" ]; }
