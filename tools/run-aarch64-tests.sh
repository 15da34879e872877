#!/usr/bin/env bash
# Cross-builds the neural layers, the model loader and their tests for 64-bit ARM (the NEON kernel
# of Apple Silicon and ARM Linux) into build-aarch64/ and runs them under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S tests/aarch64 -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE="$PWD/tests/aarch64/toolchain.cmake" >/dev/null
cmake --build build-aarch64 --target qv7r_neural_tests --parallel "$(nproc)"
qemu-aarch64 build-aarch64/qv7r_neural_tests "$@"
