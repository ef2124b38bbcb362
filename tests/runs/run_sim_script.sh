#!/bin/bash
# scripts/run-sim.sh called from another folder: its arguments name files
# there. It runs in a stand-in tree (the script, deps.sh, and a CMake
# project whose zobrix-sim target copies the one built), so that the
# build folder under test is not reconfigured.
# usage: run_sim_script.sh SIM SOURCE_DIR
set -u
sim=$1 src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. cli_checks.sh

mkdir -p "$tmp/tree/scripts" "$tmp/caller"
cp "$src/scripts/run-sim.sh" "$src/scripts/deps.sh" "$tmp/tree/scripts/"
cat >"$tmp/tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(stand_in NONE)
option(ZOBRIX_TESTS "unused" OFF)
add_custom_target(zobrix-sim COMMAND \${CMAKE_COMMAND} -E copy "$sim" \${CMAKE_BINARY_DIR}/zobrix-sim)
CMAKE
cp "$src/machines/many.pci" "$tmp/caller/readme.pci"

sim=$tmp/caller/run-sim
printf '#!/bin/sh\ncd %q && exec bash %q "$@"\n' "$tmp/caller" "$tmp/tree/scripts/run-sim.sh" >"$sim"
chmod +x "$sim"
run machine --machine readme.pci A 0
check "--machine FILE names the caller's file" \
    bash -c "[ \$(cat '$tmp/machine.status') = 0 ] && grep -q '^CARD #10 ' '$tmp/machine.out' && grep -q 'Reg 00' '$tmp/machine.out'"
run save --save mine.pci 1 3C 0B
check "--save FILE writes into the caller's folder, not the tree" \
    bash -c "grep -q '^mechanisms' '$tmp/caller/mine.pci' && [ ! -e '$tmp/tree/mine.pci' ]"

echo "$failures failed"
[ $failures -eq 0 ]
