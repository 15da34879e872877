#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite (GUI tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh
cd build
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure --timeout 600 "$@"

# The neural layers and the model loader cross-built for 64-bit ARM and run under qemu.
../tools/run-aarch64-tests.sh

# The same tests under AddressSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer, and the fuzz targets.
../tools/run-sanitizers.sh

# Steinberg's VST3 validator and pluginval on the Linux plug-ins, where ../shared/tools is beside the checkout.
../tools/run-validators.sh

# The Windows build, cross-built with MinGW-w64 and checked under Wine.
../tools/run-windows-tests.sh
