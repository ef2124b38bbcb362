#!/bin/bash
# The fuzz targets' own clang build, and a bounded run of one of them.
#   fuzz.sh build SOURCE_DIR BUILD_DIR CLANGXX
#   fuzz.sh run BUILD_DIR TARGET [SEED_DIR | -libfuzzer_flag=...]...
# A run lasts $ZOBRIX_FUZZ_SECONDS seconds (by default those set below: the
# suite's share; a hunt for faults sets an hour), keeps what it learns in
# BUILD_DIR/runs/TARGET/corpus, so that each run starts where the last
# ended, and fails on the first finding,
# which it leaves in BUILD_DIR/runs/TARGET/found. Skipped, loudly, when
# clang or the fuzzer runtime of its version is missing (scripts/test.sh
# installs them).
set -u
seconds=${ZOBRIX_FUZZ_SECONDS:-10}
skip() {
    echo "SKIPPED: $*"
    exit 77
}

# The folder of the LLVM that CLANGXX belongs to (llvm-symbolizer).
llvm_bin() {
    dirname "$(readlink -f "$(command -v "$1")")"
}

build() {
    local src=$1 out=$2 clang=${3:-} missing version
    [ -n "$clang" ] && command -v "$clang" >/dev/null || skip "no clang++"
    version=$("$clang" -dumpversion)
    . deps.sh
    missing=$(missing_packages "libclang-rt-${version%%.*}-dev" "llvm-${version%%.*}")
    [ -z "$missing" ] || skip "no libFuzzer for clang $version; missing packages:" $missing
    local flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    cmake -S "$src" -B "$out" -DZOBRIX_FUZZ=ON -DZOBRIX_TESTS=OFF -DZOBRIX_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_CXX_FLAGS="$flags" >/dev/null &&
        cmake --build "$out" -j2
}

run() {
    local out=$1 target=$2
    shift 2
    local fuzzer=$out/tests/fuzz/fuzz-$target work=$out/runs/$target
    [ -x "$fuzzer" ] || skip "fuzz-$target is not built (fuzz.build)"
    mkdir -p "$work/corpus" "$work/found"
    local clang
    clang=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$out/CMakeCache.txt")
    PATH=$(llvm_bin "$clang"):$PATH  # llvm-symbolizer
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -print_coverage=1 -artifact_prefix="$work/found/" "$work/corpus" "$@" >"$work/log" 2>&1
    local status=$?
    # The figures: executions, their rate, and the edges covered of all the
    # instrumented ones, in the whole program and in each of our sources
    # that the target reaches (edges as compiled: -O2 leaves some that no
    # input can take).
    grep -E '^INFO: Loaded .* counters|^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|average_exec_per_sec)' \
        "$work/log"
    awk '/^(UN)?COVERED_FUNC:/ && match($NF, /(PCI|sim)\/[A-Za-z_]+\.cpp/) {
             file = substr($NF, RSTART, RLENGTH); split($5, e, "/"); hit[file] += e[1]; all[file] += e[2] }
         END { for (f in all) if (hit[f]) printf "edges covered in %s: %d of %d\n", f, hit[f], all[f] }' \
        "$work/log" | sort
    if [ $status -ne 0 ]; then
        echo "FAIL: fuzz-$target found a fault; the input is in $work/found:"
        grep -v -E '^[[:space:]]*(UN)?COVERED_(FUNC|PC)|^COVERAGE:' "$work/log" | tail -50
        return 1
    fi
}

"$@"
