#!/bin/bash
# zobrix-sim's own command line: options, --trace, --save, warnings.
# usage: sim_cli.sh SIM MACHINES_DIR
set -u
sim=$1 machines=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/cli_checks.sh"

# Tool arguments may start with '-'; "--" ends the options too.
run minus -1
run dashdash -- -1
run ffff FFFF
check "-1 and -- -1 run the tool alike" cmp -s "$tmp/minus.out" "$tmp/dashdash.out"
check "-1 is the header dump, as FFFF" cmp -s "$tmp/minus.out" "$tmp/ffff.out"
check "-1 shows dump rows" grep -q $'^\t\\[3C\\] = 0x' "$tmp/minus.out"

run help --help
check "--help exits 0 with usage" bash -c "grep -q '^usage: zobrix-sim' '$tmp/help.out' && [ \$(cat '$tmp/help.status') = 0 ]"
run version --version
check "--version exits 0" status_is version 0

for bad in "--bogus" "--machine" "--save" "--save -"; do
    run bad $bad
    check "$bad: exit 2, nothing on stdout, a message" \
        bash -c "[ \$(cat '$tmp/bad.status') = 2 ] && [ ! -s '$tmp/bad.out' ] && grep -q 'zobrix-sim: ' '$tmp/bad.err'"
done

run missing --machine "$tmp/no-such.pci"
check "a missing machine file: exit 2, the system's error" \
    bash -c "[ \$(cat '$tmp/missing.status') = 2 ] && [ ! -s '$tmp/missing.out' ] && grep -q 'no-such.pci: No such file' '$tmp/missing.err'"

# "--machine -" reads standard input, named stdin in messages.
run from-file --machine "$machines/mech1-pc.pci" FFFE
run from-stdin --machine - FFFE <"$machines/mech1-pc.pci"
check "--machine - runs the machine on standard input" cmp -s "$tmp/from-file.out" "$tmp/from-stdin.out"
printf '# piped\n00:03.0 x\n00: zz\n' | run stdin-bad --machine -
check "a bad line on standard input is refused at stdin:LINE" \
    bash -c "[ \$(cat '$tmp/stdin-bad.status') = 2 ] && grep -qx \"stdin:3: byte 'zz' is not two hexadecimal digits\" '$tmp/stdin-bad.err'"

# A line with no end, endless or merely huge, is refused as soon as it is
# longer than 4096 characters: within 10 seconds and with the memory of an
# ordinary run (the peak resident size of the process, AddressSanitizer's
# own included).
bounded() {  # bounded NAME ARGS...: as run, and the peak memory in KiB into $tmp/NAME.kib
    python3 -c '
import resource, subprocess, sys
name = sys.argv[1]
try:
    status = subprocess.run(sys.argv[2:], stdout=open(name + ".out", "w"),
                            stderr=open(name + ".err", "w"), timeout=10).returncode
except subprocess.TimeoutExpired:
    status = "timeout"
print(status, file=open(name + ".status", "w"))
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=open(name + ".kib", "w"))
' "$tmp/$1" "$sim" "${@:2}"
}
mkfifo "$tmp/fifo"
{ printf '# fed without end\n'; timeout 20 tr '\0' a </dev/zero; } >"$tmp/fifo" 2>/dev/null &
truncate -s 256M "$tmp/huge.pci"
bounded zero --machine /dev/zero
bounded fifo --machine "$tmp/fifo"
bounded huge --machine "$tmp/huge.pci"
timeout 20 tr '\0' a </dev/zero 2>/dev/null | bounded pipe --machine -
for name_where in "zero /dev/zero:1" "fifo $tmp/fifo:2" "huge $tmp/huge.pci:1" "pipe stdin:1"; do
    name=${name_where%% *} where=${name_where#* }
    check "$name: refused at $where within the time bound" \
        bash -c "[ \$(cat '$tmp/$name.status') = 2 ] && grep -qx '$where: line longer than 4096 characters' '$tmp/$name.err'"
    check "$name: within 100 MiB ($(cat "$tmp/$name.kib") KiB)" [ "$(cat "$tmp/$name.kib")" -lt 102400 ]
done
wait

# The trace: one line per port operation, in the order the tool made them.
run trace --trace 1 0
check "--trace shows the first probe of mechanism #1" \
    bash -c "head -3 '$tmp/trace.err' | diff - <(printf 'outl 0cf8 80000000\ninl 0cfc -> 12378086\noutl 0cf8 00000000\n')"

# A window listing writes all ones into every window register and puts the
# saved values back: the saved machine dumps exactly as the original.
for m in "$machines"/*.pci; do
    name=$(basename "$m" .pci)
    run "before-$name" --machine "$m" FFFE
    run "window-$name" --machine "$m" --save "$tmp/$name.saved"
    run "after-$name" --machine "$tmp/$name.saved" FFFE
    check "$name: every device byte-identical after the window listing" \
        cmp -s "$tmp/before-$name.out" "$tmp/after-$name.out"
    check "$name: the saved file loads without warnings" empty "after-$name.err"
done
check "--save leaves no temporary file behind" \
    bash -c "[ -z \"\$(ls '$tmp' | grep -E '\\.saved\\.')\" ]"

# A register write lands in the saved machine; its neighbours do not change.
run write --save "$tmp/written.pci" 1 3C 0B
run reread --machine "$tmp/written.pci" 1 3C
check "a register write survives --save" grep -q '>>>> Reg 3C = 0000000B$' "$tmp/reread.out"

# A BAR with an address but no size: one warning naming device and register.
printf '00:04.0 Ethernet controller: no size lines\n10: 01 c0 00 00 00 00 bf fe\n' >"$tmp/nosize.pci"
run nosize --machine "$tmp/nosize.pci"
check "unsized BARs warn once each, naming device and register" \
    bash -c "[ \$(wc -l <'$tmp/nosize.err') = 2 ] && grep -q '00:04.0.* 0x10 ' '$tmp/nosize.err' && grep -q '00:04.0.* 0x14 ' '$tmp/nosize.err'"
check "an unsized BAR ignores the all-ones write" grep -q 'I/O BASE=0000C000 SIZE=00004000' "$tmp/nosize.out"

echo "$failures failed"
[ $failures -eq 0 ]
