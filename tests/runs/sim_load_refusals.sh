#!/bin/bash
# Input in which nothing is understood is not an empty PC: zobrix-sim
# refuses it with exit 2 and --save leaves the file it names as it was;
# a file that says "mechanisms 1" and holds no device is an empty PC.
# usage: sim_load_refusals.sh SIM
set -u
sim=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. cli_checks.sh

refused() {  # refused NAME: exit 2, nothing on stdout, one line on stderr, mine.pci untouched
    status_is "$1" 2 && empty "$1.out" && [ "$(wc -l <"$tmp/$1.err")" -ge 1 ] &&
        [ "$(cat "$tmp/mine.pci")" = "my machine" ]
}
echo "my machine" >"$tmp/mine.pci"

run empty-stdin --machine - --save "$tmp/mine.pci" </dev/null
check "empty standard input is refused and saves nothing" refused empty-stdin
check "... saying there is nothing to load" grep -q '^stdin: no device line and no mechanisms line' \
    "$tmp/empty-stdin.err"

run dir-stdin --machine - --save "$tmp/mine.pci" <"$tmp"
check "unreadable standard input is refused and saves nothing" refused dir-stdin
check "... with the system's error" grep -qx 'stdin: read error: Is a directory' "$tmp/dir-stdin.err"

printf 'Hi, my PC:\n> 00:00.0 Host bridge: x\n> 00: 86 80 34 12 00 00 00 00 00 00 00 06 00 00 00 00\n' \
    >"$tmp/reply.txt"
run reply --machine "$tmp/reply.txt" --save "$tmp/mine.pci"
check "a capture quoted in a mail reply is refused and saves nothing" refused reply
check "... saying so" grep -q "lines start with '>', as a mail reply quotes them" "$tmp/reply.err"

echo "mechanisms 1" >"$tmp/bare.pci"
run bare --machine "$tmp/bare.pci" --save "$tmp/saved.pci"
check "a mechanisms line alone is an empty PC" bash -c "[ \$(cat '$tmp/bare.status') = 0 ] && grep -qx 'mechanisms 1' '$tmp/saved.pci'"

[ "$failures" = 0 ]
