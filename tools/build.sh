#!/usr/bin/env bash
# Configures and builds QV7R (plug-ins, renderer, tests, benchmarks) into build/, installing what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh

configureAndBuild()
{
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build --parallel "$(nproc)" "$@"
}

stage "install deps" tools/install-deps.sh
stage "build" configureAndBuild "$@"
