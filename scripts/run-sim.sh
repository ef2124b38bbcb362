#!/bin/bash
# Builds zobrix-sim and runs it; arguments go to zobrix-sim (none: the
# window listing of the built-in PC).
set -e
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}"
cmake -S . -B build -DZOBRIX_TESTS=OFF >/dev/null
cmake --build build --target zobrix-sim -j"$(nproc)" >/dev/null
exec build/zobrix-sim "$@"
