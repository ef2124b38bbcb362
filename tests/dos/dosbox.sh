#!/bin/bash
# ZOBRIX.COM under a DOS: DOSBox's shell builds the program segment prefix
# with the command tail, redirects standard output and sets ERRORLEVEL.
# DOSBox has no PCI bus, so every slot reads all ones and every run prints
# the banner and the usage lines alone; what differs is the exit status
# and, for refused arguments, the message on standard error.  DOSBox's
# shell cannot redirect standard error: those runs go through the fixture
# STDERR.COM, which runs ZOBRIX.COM with handle 2 on the file ERR.TXT.
# Drive A: is a floppy with no room left (harness/full_fat.py): a run whose report
# is appended to its file cannot write it, and must say so.
#
#   dosbox.sh ZOBRIX.COM STDERR.COM EMPTY_OUT
#
# EMPTY_OUT is the golden output of a PC with no card (data/golden/empty.out).
#
# Exit status 0 when every run is as expected, 1 otherwise, 77 skipped
# (DOSBox missing and not root to install it).
set -euo pipefail
com=$1 stderr_com=$2 empty_out=$3

. deps.sh
if [ -n "$(missing_packages "${DOS_PACKAGES[@]}")" ]; then
    if [ "$(id -u)" != 0 ]; then
        echo "*** SKIPPED: DOSBox is not installed; as root, apt-get install ${DOS_PACKAGES[*]}"
        exit 77
    fi
    # one apt-get at a time: the QEMU tests install under the same lock
    exec 9<"$(command -v install-deps.sh)"
    flock 9
    need_packages "${DOS_PACKAGES[@]}"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zobrix-dosbox.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/c"
cp "$com" "$work/c/ZOBRIX.COM"
cp "$stderr_com" "$work/c/STDERR.COM"
python3 -m harness.full_fat "$work/full.img"

# program|command tail (\t a tab)|ERRORLEVEL|standard error (STDERR only)|
# standard output's redirection, when not to the file On.TXT whose banner
# is checked
cases=(
    'ZOBRIX||0'
    'ZOBRIX| FFFF|0'
    'ZOBRIX| FFFE|0'
    'ZOBRIX| 5|0'
    'ZOBRIX| 3 10|0'
    'ZOBRIX| 3 FFFE|0'
    'ZOBRIX| 3 3C 0B|0'
    'ZOBRIX| 1 2 3 4 5|0'
    # one word "10 x", the offset 10; split at the blank, x would be refused
    'ZOBRIX| 3 "10 x"|0'
    'ZOBRIX|\t3\t10\t|0'
    'STDERR| 3 10|0|'
    'STDERR| xyz|2|ZOBRIX.COM: argument 1 "xyz" holds no hexadecimal number'
    'STDERR| 3 100|2|ZOBRIX.COM: argument 2 "100": register offset 100 is above FC, the last dword of the 256-byte configuration space'
    'STDERR| 1 83C 5A|2|ZOBRIX.COM: argument 2 "83C": register offset 83C is above FC, the last dword of the 256-byte configuration space'
    'STDERR| 3 "x y"|2|ZOBRIX.COM: argument 2 "x y" holds no hexadecimal number'
    'STDERR| 3 ""\t5|2|ZOBRIX.COM: argument 2 "" holds no hexadecimal number'
    'STDERR| 0x 1|2|ZOBRIX.COM: argument 1 "0x" holds no hexadecimal number'
    'STDERR| FFFE|1|ZOBRIX.COM: write error on standard output: the report is incomplete|>> A:\CARDS.TXT'
)

# Each run's ERRORLEVEL lands in a variable Ln, which SET lists at the end:
# IF ERRORLEVEL n holds for n and above.
{
    printf '[cpu]\ncycles=max\n[mixer]\nnosound=true\n[autoexec]\n'
    printf 'mount c "%s"\nimgmount a "%s" -t floppy\nc:\n' "$work/c" "$work/full.img"
    n=0
    for c in "${cases[@]}"; do
        n=$((n + 1))
        IFS='|' read -r prog tail level err out <<<"$c"
        redirect=${out:-"> O$n.TXT"}
        printf '%b %s\n' "$prog$tail" "$redirect"
        printf 'IF NOT ERRORLEVEL 1 SET L%d=0\n' $n
        for l in 1 2 3; do printf 'IF ERRORLEVEL %d SET L%d=%d\n' $l $n $l; done
        if [ "$prog" = STDERR ]; then printf 'REN ERR.TXT E%d.TXT\n' $n; fi
    done
    printf 'SET > LEVELS.TXT\nexit\n'
} >"$work/dosbox.conf"

start=$SECONDS
HOME=$work SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
    timeout 60 dosbox -conf "$work/dosbox.conf" -exit >"$work/dosbox.log" 2>&1 ||
    { echo "DOSBox failed (exit status $?):"; tail -n 20 "$work/dosbox.log"; exit 1; }
echo "DOSBox ran ${#cases[@]} command lines in $((SECONDS - start)) s"

# With no card the tool prints the banner and the usage lines alone.
sed 's/$/\r/' "$empty_out" >"$work/banner"

failed=0
n=0
for c in "${cases[@]}"; do
    n=$((n + 1))
    IFS='|' read -r prog tail level err out <<<"$c"
    problems=()
    [ -n "$out" ] || cmp -s "$work/banner" "$work/c/O$n.TXT" ||
        problems+=("standard output is not banner and usage with CR LF: $(od -c "$work/c/O$n.TXT" 2>&1 | head -n 3)")
    got=$(tr -d '\r' <"$work/c/LEVELS.TXT" | sed -n "s/^L$n=//p")
    [ "$got" = "$level" ] || problems+=("ERRORLEVEL ${got:-unknown}, want $level")
    if [ "$prog" = STDERR ]; then
        want=$(if [ -n "$err" ]; then printf '%s\r\n' "$err"; fi | od -c)
        have=$(od -c <"$work/c/E$n.TXT" 2>&1)
        [ "$have" = "$want" ] || problems+=("standard error: $(tr -d '\r' <"$work/c/E$n.TXT" 2>&1), want: $err")
    fi
    if [ ${#problems[@]} = 0 ]; then
        printf 'PASS  %-8s%s\n' "$prog" "$(printf '%b' "$tail" | tr '\t' '~')"
    else
        failed=1
        printf 'FAIL  %-8s%s\n' "$prog" "$(printf '%b' "$tail" | tr '\t' '~')"
        printf '      %s\n' "${problems[@]}"
    fi
done
exit $failed
