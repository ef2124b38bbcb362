#!/bin/bash
# The port operations a run makes, counted from zobrix-sim --trace, beside
# the count that the access sequences imply, for every command form on each
# machine given. Exit status 1 when any count differs: a port operation too
# many or too few is a fault.
#   port_ops.sh SIM MACHINE.pci...
#
# The expected count comes from the machine file's own card list, read here,
# and the cost of each access: under mechanism #1 a read or a write is 3
# operations (address, data, address cleared); under mechanism #2 a read is
# 8 (enable, forward, four bytes, enable and forward cleared) and a write 7
# (enable, forward, four bytes, enable cleared). Every run probes 32 slots
# under #1 and 16 under #2, whatever answers.
set -u
sim=$1
shift

# The mechanism of each card in scan order, one a line: the function-0
# devices on bus 0 whose identification dword is not ffffffff, devices
# 00-1f under #1 if the bridge speaks it, then devices 00-0f under #2.
cards() {
    awk '
    BEGIN { m1 = 1; m2 = 0; x = "[0-9a-f]" }
    function flush() { if (dev != "" && id != "ffffffff") present[dev] = 1; dev = "" }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    $1 == "mechanisms" { m1 = m2 = 0; for (i = 2; i <= NF; i++) { if ($i == 1) m1 = 1; if ($i == 2) m2 = 1 } next }
    tolower($1) ~ "^(" x x x x ":)?" x x ":" x x "[.][0-7]$" {
        flush(); loc = tolower($1); if (length(loc) == 12) loc = substr(loc, 6)
        if (substr(loc, 1, 2) == "00" && substr(loc, 7, 1) == "0") { dev = substr(loc, 4, 2); id = "00000000" }
        next
    }
    $1 == "00:" && dev != "" { id = tolower($5 $4 $3 $2); while (length(id) < 8) id = "0" id }
    END {
        flush()
        for (d = 0; d < 32; d++) if (m1 && (sprintf("%02x", d) in present)) print 1
        for (d = 0; d < 16; d++) if (m2 && (sprintf("%02x", d) in present)) print 2
    }' "$1"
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
    mechs=$(cards "$file" | tr '\n' ' ')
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
