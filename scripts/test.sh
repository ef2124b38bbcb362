#!/bin/bash
# Installs what the tests need, builds, and runs every test.
#   scripts/test.sh             the whole suite, the QEMU guests included
#   scripts/test.sh --sanitize  the suite built with AddressSanitizer and
#                               UndefinedBehaviorSanitizer (no QEMU guests,
#                               no DOS emulators, no fuzzing: the fuzz
#                               targets run sanitized already; no second
#                               clang build of zobrix-sim)
set -e
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if [ "${1:-}" = "--sanitize" ]; then
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    cmake -S . -B build-asan -DZOBRIX_TESTS=ON -DZOBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DZOBRIX_STATIC=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build build-asan -j"$(nproc)" >/dev/null
    cd build-asan && exec ctest --no-tests=error --output-on-failure -j"$(nproc)" -LE '^(qemu|dos|efi|boot|fuzz)$' \
        -E '^build\.clang$'
fi
# The emulators' and the fuzzers' packages, and the guests' kernel, arrive
# while the build runs (one apt-get, with a single update); the tests wait
# for them.
installing=$(mktemp)
trap 'rm -f "$installing"' EXIT
(
    status=0
    need_packages "${GUEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" "${DOS_PACKAGES[@]}" || status=1
    fetch_guest_kernel || status=1
    exit $status
) >"$installing" 2>&1 &
installer=$!
# ZOBRIX_TESTS=ON, and warnings as errors, whatever an earlier configure
# (scripts/run-sim.sh) left in the cache; and a run that finds no test is a
# failure, not a pass.
cmake -S . -B build -DZOBRIX_TESTS=ON -DZOBRIX_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
status=0
wait $installer || status=$?
cat "$installing"
rm -f "$installing"
[ $status = 0 ] || echo "emulator or fuzzer packages missing: those tests will say they are skipped"
cd build && exec ctest --no-tests=error --output-on-failure -j"$(nproc)"
