#!/bin/bash
# zobrix-sim built by clang in a build of its own, warnings as errors, and
# its full dump of the built-in PC against the golden output: the program a
# user builds with either compiler.
# usage: clang_build.sh SOURCE_DIR BUILD_DIR CLANGXX
set -u
src=$1 out=$2 clang=${3:-}
if [ -z "$clang" ] || ! command -v "$clang" >/dev/null; then
    echo "SKIPPED: no clang++ (apt-get install clang)"
    exit 77
fi
# Debug: the quickest compile; the optimiser's warnings are the GCC build's.
cmake -S "$src" -B "$out" -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=Debug -DZOBRIX_TESTS=OFF \
    -DZOBRIX_EFI=OFF -DZOBRIX_WERROR=ON >"$out.log" 2>&1 &&
    cmake --build "$out" --target zobrix-sim -j2 >>"$out.log" 2>&1 || {
    cat "$out.log"
    echo "FAIL: clang++ does not build zobrix-sim"
    exit 1
}
if ! "$out/zobrix-sim" FFFE | diff "$src/tests/data/golden/fffe.out" - >"$out.diff"; then
    head -40 "$out.diff"
    echo "FAIL: zobrix-sim built by clang++ prints another full dump"
    exit 1
fi
echo "ok: zobrix-sim built by $clang prints the full dump"
