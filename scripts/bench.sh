#!/bin/bash
# A benchmark users can run: builds (in build/, or the folder given), then
# prints for every bundled machine
#   - the port operations of every command form, counted from the trace,
#     beside the count the access sequences imply (tests/runs/port_ops.sh);
#   - the time of `zobrix-sim --machine F FFFE` beside `lspci -F F -xxx`
#     on the same file: the median of repeated runs, and their ratio; and
#     the same for the largest real capture in tests/data/captures, the
#     loader's heaviest file;
# and the size of the static zobrix and of ZOBRIX.COM and ZOBRIX.EFI.
# Times are printed, never judged: they depend on the machine and its load.
#   scripts/bench.sh [BUILD_DIR]
set -e
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" pciutils
build=${1:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
sim=$build/zobrix-sim
runs=21

echo "Port operations per run"
status=0
bash tests/runs/port_ops.sh "$sim" machines/*.pci || status=$?

# median_ms COMMAND...: the median wall time of $runs runs, in milliseconds.
median_ms() {
    local i start end
    local -a times=()
    for ((i = 0; i < runs; i++)); do
        start=${EPOCHREALTIME/[.,]/}
        "$@" >/dev/null 2>&1
        end=${EPOCHREALTIME/[.,]/}
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p" |
        awk '{ printf "%.2f", $1 / 1000 }'
}

echo
echo "Whole-space dump, median of $runs runs (milliseconds)"
printf '%-24s %14s %14s %7s\n' machine "zobrix-sim" "lspci -xxx" ratio
largest=$(ls -S tests/data/captures/*.txt | head -n 1)
for file in machines/*.pci "$largest"; do
    sim_ms=$(median_ms "$sim" --machine "$file" FFFE)
    lspci_ms=$(median_ms lspci -F "$file" -xxx)
    ratio=$(awk -v a="$sim_ms" -v b="$lspci_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    name=$(basename "$file")
    name=${name%.*}
    printf '%-24s %14s %14s %7s\n' "${name:0:24}" "$sim_ms" "$lspci_ms" "$ratio"
done

echo
echo "Program sizes (bytes; zobrix also without its symbols and debug information)"
printf '%-12s %10s %10s\n' program file stripped
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
for program in zobrix ZOBRIX.COM ZOBRIX.EFI; do
    file=$build/$program
    [ -f "$file" ] || continue
    size=-
    [ "$program" = zobrix ] && strip -o "$stripped" "$file" && size=$(stat -c %s "$stripped")
    printf '%-12s %10s %10s\n' "$program" "$(stat -c %s "$file")" "$size"
done
exit $status
