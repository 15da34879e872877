#!/usr/bin/env bash
# Builds the unit tests with clang under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/, with the
# libFuzzer programs) and under ThreadSanitizer (build-tsan/), then runs: the unit tests and the host simulation
# under ASan+UBSan, the host simulation under TSan, and each fuzz target for a bounded time on its seed corpus.
#   QV7R_FUZZ_SECONDS   seconds per fuzz target (default 60)
#   QV7R_ASAN_DIR, QV7R_TSAN_DIR   the two build folders (default build-asan, build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh
root="$PWD"

fuzzSeconds="${QV7R_FUZZ_SECONDS:-60}"
asan="${QV7R_ASAN_DIR:-build-asan}"
tsan="${QV7R_TSAN_DIR:-build-tsan}"
jobs="$(nproc)"
clangFlags=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DQV7R_BUILD_BENCHMARKS=OFF)

# The plug-in formats are not needed here: build the shared code, then the test program alone ("/fast" skips
# the formats the normal test build adds as dependencies, and the header scan, which is run first by hand).
buildTests()
{
    cmake --build "$1" --parallel "$jobs" --target QV7R qv7r_render qv7r_assets "${@:2}"
    make -C "$1" --no-print-directory -f tests/CMakeFiles/qv7r_tests.dir/build.make tests/CMakeFiles/qv7r_tests.dir/depend >/dev/null
    make -C "$1" --no-print-directory -j "$jobs" qv7r_tests/fast
}

runUnderXvfb() { xvfb-run -a -s "-screen 0 1280x1024x24" "$@"; }

export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$root/tools/ubsan.supp"
export ASAN_OPTIONS="detect_leaks=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

buildAsan()
{
    cmake -S . -B "$asan" "${clangFlags[@]}" "-DQV7R_SANITIZERS=address;undefined" -DQV7R_BUILD_FUZZERS=ON >/dev/null
    buildTests "$asan" qv7r_fuzz_StateFuzzer qv7r_fuzz_ModelFuzzer qv7r_fuzz_PresetFuzzer
}

buildTsan()
{
    cmake -S . -B "$tsan" "${clangFlags[@]}" -DQV7R_SANITIZERS=thread >/dev/null
    buildTests "$tsan"
}

fuzzTargets()
{
    local target program work
    for target in state model preset; do
        program="$asan/fuzz/qv7r_fuzz_${target^}Fuzzer"
        work="$(mktemp -d)"
        cp -r "fuzz/corpus/$target/." "$work/"
        mkdir -p "$asan"/fuzz-findings
        if ! "$program" -max_total_time="$fuzzSeconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
               -artifact_prefix="$asan/fuzz-findings/$target-" "$work" >"$work.log" 2>&1; then
            tail -n 60 "$work.log"
            echo "fuzz target $target found a fault; the input is in $asan/fuzz-findings/"
            exit 1
        fi
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$work.log" | sed "s/^/$target: /"
        rm -rf "$work" "$work.log"
    done
}

stage "ASan+UBSan build" buildAsan
stage "ASan+UBSan run" runUnderXvfb "$asan"/tests/qv7r_tests --gtest_filter='-Lv2Host*:Vst3Host*' --gtest_brief=1
stage "fuzzing (${fuzzSeconds} s a target)" fuzzTargets
stage "TSan build" buildTsan
stage "TSan run" runUnderXvfb "$tsan"/tests/qv7r_tests --gtest_filter='HostSimulation*'
