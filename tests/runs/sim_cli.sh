#!/bin/bash
# zobrix-sim's own command line: options, --trace, --save, warnings.
# usage: sim_cli.sh SIM MACHINES_DIR
set -u
sim=$1 machines=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. cli_checks.sh

# Tool arguments may start with '-'; "--" ends the options too.
run minus -1
run dashdash -- -1
run ffff FFFF
check "-1 and -- -1 run the tool alike" cmp -s "$tmp/minus.out" "$tmp/dashdash.out"
check "-1 is the header dump, as FFFF" cmp -s "$tmp/minus.out" "$tmp/ffff.out"
check "-1 shows dump rows" grep -q $'^\t\\[3C\\] = 0x' "$tmp/minus.out"

run help --help
check "--help exits 0 with usage" bash -c "grep -q '^usage: zobrix-sim' '$tmp/help.out' && [ \$(cat '$tmp/help.status') = 0 ]"
# The GNU forms people type: -h, --machine=FILE, --save=FILE.
run help-h -h
check "-h is --help" bash -c "cmp -s '$tmp/help.out' '$tmp/help-h.out' && [ \$(cat '$tmp/help-h.status') = 0 ]"
run machine-space --machine "$machines/many.pci" A 0
run machine-equals --machine="$machines/many.pci" A 0
check "--machine=FILE is --machine FILE" \
    bash -c "grep -q 'Reg 00' '$tmp/machine-equals.out' && cmp -s '$tmp/machine-space.out' '$tmp/machine-equals.out'"
run save-equals --save="$tmp/equals.pci" 1 3C 0B
check "--save=FILE saves to FILE" grep -q '^mechanisms' "$tmp/equals.pci"
run version --version
check "--version exits 0" status_is version 0

for bad in "--bogus" "--machine" "--save" "--save -" "--save=-" "--machine=" "--trace=1"; do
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
# Stdout and the trace in one file: each printed line stands after the
# port operations that made it, before the next ones.
"$sim" --trace 1 0 >"$tmp/mixed.out" 2>&1
printf '%s\n' "" "ZOBRIX (V1.00)" "" \
    "  ZOBRIX         -> List Memory and IO space of all cards" \
    "  ZOBRIX n r     -> Display value of register r of card n" \
    "  ZOBRIX n r d   -> Write value d to register r of card n" "" \
    "outl 0cf8 80000000" "inl 0cfc -> 12378086" "outl 0cf8 00000000" \
    "CARD #1  :  METHOD=1 BUS=00 DEV=00 ID=12378086" \
    "outl 0cf8 80000000" "inl 0cfc -> 12378086" "outl 0cf8 00000000" \
    "" "       >>>> Reg 00 = 12378086" "" "outl 0cf8 80000800" >"$tmp/mixed.want"
check "--trace into the file that holds stdout: lines in their places" \
    bash -c "head -18 '$tmp/mixed.out' | diff '$tmp/mixed.want' -"

# A window listing writes all ones into every window register and puts the
# saved values back: the saved machine dumps exactly as the original.
for m in "$machines"/*.pci; do
    name=$(basename "$m" .pci)
    run "before-$name" --machine "$m" FFFE
    run "window-$name" --machine "$m" --save "$tmp/$name.saved"
    run "after-$name" --machine "$tmp/$name.saved" FFFE
    check "$name: every device byte-identical after the window listing" \
        cmp -s "$tmp/before-$name.out" "$tmp/after-$name.out"
    check "$name: the saved file warns of nothing the original did not" \
        bash -c "[ -z \"\$(comm -13 <(sed 's/^[^:]*:[0-9]*: //' '$tmp/window-$name.err' | sort) \
                                  <(sed 's/^[^:]*:[0-9]*: //' '$tmp/after-$name.err' | sort))\" ]"
done
check "--save leaves no temporary file behind" \
    bash -c "[ -z \"\$(ls '$tmp' | grep -E '\\.saved\\.')\" ]"

# A register write lands in the saved machine; its neighbours do not change.
run write --save "$tmp/written.pci" 1 3C 0B
run reread --machine "$tmp/written.pci" 1 3C
check "a register write survives --save" grep -q '>>>> Reg 3C = 0000000B$' "$tmp/reread.out"

# A BAR with an address but no size: one warning naming device and register.
printf 'mechanisms 1\n00:04.0 Ethernet controller: no size lines\n10: 01 c0 00 00 00 00 bf fe\n' >"$tmp/nosize.pci"
run nosize --machine "$tmp/nosize.pci"
check "unsized BARs warn once each, naming device and register" \
    bash -c "[ \$(wc -l <'$tmp/nosize.err') = 2 ] && grep -q '00:04.0.* 0x10 ' '$tmp/nosize.err' && grep -q '00:04.0.* 0x14 ' '$tmp/nosize.err'"
check "an unsized BAR ignores the all-ones write" grep -q 'I/O BASE=0000C000 SIZE=00004000' "$tmp/nosize.out"

# A wmask row that makes a base address register with an address
# read-only: the file loads silently, and so does its saved copy.
printf 'mechanisms 1\n00:04.0 x\n10: 01 c0 00 00 00 00 00 00 00 00 00 00 00 00 00 00\nwmask 10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n' >"$tmp/ro-bar.pci"
run ro-bar --machine "$tmp/ro-bar.pci" --save "$tmp/ro-bar.saved"
run ro-bar-again --machine "$tmp/ro-bar.saved"
check "a read-only BAR given by a wmask row: no warning, before or after --save" \
    bash -c "[ ! -s '$tmp/ro-bar.err' ] && [ ! -s '$tmp/ro-bar-again.err' ] && cmp -s '$tmp/ro-bar.out' '$tmp/ro-bar-again.out'"

# A refused run saves nothing: FILE as it was (even when the machine came
# from it), or still absent.
echo "my capture" >"$tmp/mine.pci"
cp "$machines/many.pci" "$tmp/same.pci"
for args in "--save $tmp/mine.pci xyz" "--save $tmp/absent.pci 1 100" "--machine $tmp/same.pci --save $tmp/same.pci xyz"; do
    run refused-save $args
    check "$args: exit 2, nothing saved" \
        bash -c "[ \$(cat '$tmp/refused-save.status') = 2 ] && [ ! -e '$tmp/absent.pci' ] &&
                 [ \"\$(cat '$tmp/mine.pci')\" = 'my capture' ] && cmp -s '$machines/many.pci' '$tmp/same.pci'"
done
# A save that cannot happen is refused before any output.
mkdir "$tmp/folder.pci"
for file in "$tmp/no-folder/m.pci" "$tmp/folder.pci" "$tmp/mine.pci/m.pci"; do
    for args in "1" "xyz"; do
        run cannot-save --save "$file" $args
        check "--save $file $args: exit 2 before any output, the cause" \
            bash -c "[ \$(cat '$tmp/cannot-save.status') = 2 ] && [ ! -s '$tmp/cannot-save.out' ] &&
                     grep -q '^zobrix-sim: cannot save the machine: $file: ' '$tmp/cannot-save.err'"
    done
done
# A FILE of 255 characters, the longest most file systems take, saves
# where touch makes it.
long=$tmp/$(printf 'a%.0s' {1..251}).pci
touch "$long"
run long --save "$long" 1 3C 0B
check "a 255-character FILE saves, nothing left beside it" \
    bash -c "[ \$(cat '$tmp/long.status') = 0 ] && grep -q '^mechanisms' '$long' && [ \$(ls '$tmp' | grep -c '^aaaa') = 1 ]"

# Control characters in arguments and file names are shown escaped:
# every message stays one line.
cp "$tmp/nosize.pci" "$tmp/no"$'\n'"size.pci"
printf '00:04.0 x\n00: zz\n' >"$tmp/bad"$'\t'"byte.pci"
run nl-arg $'x\ny'
run nl-option $'--x\ny'
run nl-missing --machine $'no\nsuch'
run nl-bad-file --machine "$tmp/bad"$'\t'"byte.pci"
run nl-warning --machine "$tmp/no"$'\n'"size.pci"
run nl-save --save "$tmp/no"$'\n'"folder/m.pci" 1
check "an unknown option with a line feed: one line" \
    grep -qxF 'zobrix-sim: unknown option --x\ny' "$tmp/nl-option.err"
# NAME LINES TEXT: stderr holds LINES lines, each showing TEXT.
while read -r name lines text; do
    check "$name: $lines line(s) on stderr, each showing $text" \
        bash -c "[ \$(wc -l <'$tmp/$name.err') = $lines ] && [ \$(grep -cF -e '$text' '$tmp/$name.err') = $lines ]"
done <<'EOF'
nl-arg 1 argument 1 "x\ny"
nl-missing 1 no\nsuch:
nl-bad-file 1 bad\tbyte.pci:2:
nl-warning 2 no\nsize.pci:
nl-save 1 no\nfolder/m.pci:
EOF

# A file that cannot be read says why; an unknown machine name points at
# the list of those there are.
run read-dir --machine - <"$tmp"
run read-mem --machine /proc/self/mem
run unknown-name --machine qemu-q53
while read -r name line; do
    check "$name: exit 2, \"$line\"" bash -c "[ \$(cat '$tmp/$name.status') = 2 ] && grep -qxF '$line' '$tmp/$name.err'"
done <<EOF
read-dir stdin: read error: Is a directory
read-mem /proc/self/mem: read error: Input/output error
unknown-name qemu-q53: No such file or directory, nor a bundled machine in $machines (zobrix-sim --list-machines lists them)
EOF

# Every message, warning and trace line reaches stderr in a write of its
# own, so that two runs sharing a terminal or a log cannot tear each
# other's lines: here stderr is a socket that keeps the bounds of each write.
whole_writes() {  # whole_writes ARGS...: zobrix-sim's every write to stderr ends a line
    python3 -c '
import socket, subprocess, sys
ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
run = subprocess.Popen(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=theirs)
theirs.close()
writes = list(iter(lambda: ours.recv(1 << 20), b""))
run.wait()
torn = [w for w in writes if not w.endswith(b"\n")]
if not writes or torn:
    sys.exit(f"{len(writes)} writes, {len(torn)} not ending a line: {torn[:3]}")
' "$sim" "$@"
}
check "whole lines on stderr: a refused argument" whole_writes $'x\ny'
check "whole lines on stderr: a refused offset" whole_writes 1 100
check "whole lines on stderr: an unknown option and the usage" whole_writes $'--x\ny'
check "whole lines on stderr: a missing machine" whole_writes --machine $'no\nsuch'
check "whole lines on stderr: the loader's warnings" whole_writes --machine "$tmp/nosize.pci"
check "whole lines on stderr: a bad machine file" whole_writes --machine "$tmp/bad"$'\t'"byte.pci"
check "whole lines on stderr: a save that cannot happen" whole_writes --save "$tmp/no-folder/m.pci" 1
check "whole lines on stderr: the trace" whole_writes --trace 1 0

# The bundled machines: each first comment line a whole description that
# makes sense where the machines are installed.
run list --list-machines
check "--list-machines: every description ends a sentence and names no source file" \
    bash -c "[ -s '$tmp/list.out' ] && ! grep -v '\.$' '$tmp/list.out' && ! grep -E 'tests/|\.py|\.sh' '$tmp/list.out'"
# A copy of zobrix-sim with no bundled machines beside it says where it looked.
mkdir -p "$tmp/copy/bin"
cp "$sim" "$tmp/copy/bin/zobrix-sim"
sim=$tmp/copy/bin/zobrix-sim run copy-list --list-machines
sim=$tmp/copy/bin/zobrix-sim run copy-machine --machine qemu-q35
check "a copied zobrix-sim: --list-machines names the folder it looked in" \
    bash -c "[ \$(cat '$tmp/copy-list.status') = 1 ] &&
             grep -qxF 'zobrix-sim: no folder of bundled machines at $tmp/copy/share/zobrix/machines' '$tmp/copy-list.err'"
check "a copied zobrix-sim: --machine NAME names the folder it looked in" \
    bash -c "[ \$(cat '$tmp/copy-machine.status') = 2 ] &&
             grep -qF 'no folder of bundled machines at $tmp/copy/share/zobrix/machines' '$tmp/copy-machine.err'"

echo "$failures failed"
[ $failures -eq 0 ]
