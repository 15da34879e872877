#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite (GUI tests under Xvfb),
# timing each stage and listing the times at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stages.sh

tools/build.sh
# Two at a time: every test has a home and scratch folders of its own, and the two that show an
# application's window take turns on the display.
stage "ctest" xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir build --output-on-failure --timeout 600 --parallel 2 "$@"

# The neural layers and the model loader cross-built for 64-bit ARM and run under qemu.
stage "aarch64" tools/run-aarch64-tests.sh

# The same tests under AddressSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer, and the fuzz targets.
tools/run-sanitizers.sh

# Our own host checks on the Linux VST3 and LV2 (and third-party validators where they are on PATH).
stage "validators" tools/run-validators.sh

# The Windows build, cross-built with MinGW-w64 and checked under Wine.
stage "windows" tools/run-windows-tests.sh
