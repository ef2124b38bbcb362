#!/bin/bash
# Installs what the tests need, builds, and runs every test.
#   scripts/test.sh             the whole suite, the QEMU guests included
#   scripts/test.sh --sanitize  the suite built with AddressSanitizer and
#                               UndefinedBehaviorSanitizer (no QEMU guests,
#                               no DOS emulators, no fuzzing: the fuzz
#                               targets run sanitized already)
set -e
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
if [ "${1:-}" = "--sanitize" ]; then
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    cmake -S . -B build-asan -DZOBRIX_TESTS=ON -DZOBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=Debug -DZOBRIX_STATIC=OFF \
        -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
    cmake --build build-asan -j"$(nproc)" >/dev/null
    cd build-asan && exec ctest --no-tests=error --output-on-failure -j"$(nproc)" -LE '^(qemu|dos|efi|boot|fuzz)$'
fi
bash tests/qemu/install-deps.sh || echo "QEMU guest packages missing: the QEMU tests will say they are skipped"
need_packages "${FUZZ_PACKAGES[@]}" || echo "clang's libFuzzer missing: the fuzz tests will say they are skipped"
# ZOBRIX_TESTS=ON, and warnings as errors, whatever an earlier configure
# (scripts/run-sim.sh) left in the cache; and a run that finds no test is a
# failure, not a pass.
cmake -S . -B build -DZOBRIX_TESTS=ON -DZOBRIX_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
cd build && exec ctest --no-tests=error --output-on-failure -j"$(nproc)"
