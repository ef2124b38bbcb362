# Sourced by the table-driven tests: sets the positional parameters to the
# words of the line of TABLE that starts with NAME, quotes honoured.
case_line() {
    local table=$1 name=$2 line
    line=$(grep -E "^$name([[:space:]]|\$)" "$table" | head -1)
    if [ -z "$line" ]; then
        echo "no case $name in $table" >&2
        exit 1
    fi
    CASE_LINE=$line
}

# Standard input as a program prints it with line ends LINE_ENDS: lf
# unchanged, crlf with a CR before each LF (DOS and UEFI).
with_line_ends() {
    if [ "$1" = crlf ]; then sed 's/$/\r/'; else cat; fi
}
