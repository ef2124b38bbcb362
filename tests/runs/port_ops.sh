#!/bin/bash
# The port operations a run makes, counted from zobrix-sim --trace, beside
# the count that the access sequences imply, for every command form on each
# machine given. Exit status 1 when any count differs: a port operation too
# many or too few is a fault.
#   port_ops.sh SIM MACHINE.pci...
#
# The expected count comes from the cards zobrix-sim lists for the machine
# and the cost of each access: under mechanism #1 a read or a write is 3
# operations (address, data, address cleared); under mechanism #2 a read is
# 8 (enable, forward, four bytes, enable and forward cleared) and a write 7
# (enable, forward, four bytes, enable cleared). Every run probes 32 slots
# under #1 and 16 under #2, whatever answers.
set -u -o pipefail
sim=$1
shift

# The mechanism of each card in scan order, one a line, from the card lines
# of a run with one argument (which lists the cards and touches none).
cards() {
    "$sim" --machine "$1" 1 | sed -n 's/^CARD #[0-9]*  :  METHOD=\([12]\) .*/\1/p'
}

# expected MECHS FORM: the count for one command form, MECHS the cards'
# mechanisms, FORM one of the names the table prints.
expected() {
    local -a mech=($1)
    local form=$2 total=$((32 * 3 + 16 * 8)) m r w sel
    sel=${mech[*]: -1}  # the selected card: the last one
    for m in "${mech[@]}"; do
        r=$((m == 1 ? 3 : 8)) w=$((m == 1 ? 3 : 7))
        case $form in
        none) total=$((total + 7 * (2 * r + 2 * w))) ;;  # save, all ones, read back, restore
        FFFF) total=$((total + 16 * r)) ;;
        FFFE) total=$((total + 64 * r)) ;;
        esac
    done
    if [ -n "$sel" ]; then
        r=$((sel == 1 ? 3 : 8)) w=$((sel == 1 ? 3 : 7))
        case $form in
        "n r" | "n r d x") total=$((total + r)) ;;
        "n FFFF") total=$((total + 16 * r)) ;;
        "n r d") total=$((total + 2 * r + w)) ;;  # read, write, read back
        esac
    fi
    echo $total
}

# The arguments of each form; n is the last card, in hexadecimal.
arguments() {
    local form=$1 n=$2
    case $form in
    none) ;;
    FFFF | FFFE) echo "$form" ;;
    n) echo "$n" ;;
    "n r") echo "$n 3C" ;;
    "n FFFF") echo "$n FFFF" ;;
    "n r d") echo "$n 3C 0B" ;;
    "n r d x") echo "$n 3C 0B 0" ;;
    esac
}

forms=(none FFFF FFFE n "n r" "n FFFF" "n r d" "n r d x")
differ=0
printf '%-10s %-8s %-14s %8s %8s\n' machine form arguments traced expected
for file in "$@"; do
    machine=$(basename "$file" .pci)
    if ! mechs=$(cards "$file" | tr '\n' ' '); then
        echo "$machine: zobrix-sim lists no cards"
        differ=$((differ + 1))
        continue
    fi
    count=$(wc -w <<<"$mechs")
    n=$(printf '%X' $((count > 0 ? count : 1)))
    for form in "${forms[@]}"; do
        args=$(arguments "$form" "$n")
        # shellcheck disable=SC2086  # the arguments are words
        traced=$("$sim" --machine "$file" --trace $args 2>&1 >/dev/null | grep -cE '^(in|out)[bl] ')
        want=$(expected "$mechs" "$form")
        note=
        if [ "$traced" != "$want" ]; then
            note="  DIFFERS by $((traced - want))"
            differ=$((differ + 1))
        fi
        printf '%-10s %-8s %-14s %8s %8s%s\n' "$machine" "$form" "${args:-(none)}" "$traced" "$want" "$note"
    done
done
echo "$((${#forms[@]} * $#)) runs, $differ differ"
[ $differ -eq 0 ]
