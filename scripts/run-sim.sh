#!/bin/bash
# Builds zobrix-sim and runs it; arguments go to zobrix-sim (none: the
# window listing of the built-in PC) and mean what they mean in the folder
# it is called from.
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/deps.sh"
need_packages "${BUILD_PACKAGES[@]}"
cmake -S "$src" -B "$src/build" -DZOBRIX_TESTS=OFF >/dev/null
cmake --build "$src/build" --target zobrix-sim -j"$(nproc)" >/dev/null
exec "$src/build/zobrix-sim" "$@"
