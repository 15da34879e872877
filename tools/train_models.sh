#!/usr/bin/env bash
# Reruns the whole preamp-model pipeline: trains (or resumes) the five networks and exports them to
# resources/models/, measures them through the plug-in's C++ inference and redraws docs/models-*.png.
# Arguments go to train_models.py (e.g. --rates 48000 --minutes 20). QV7R_BUILD_DIR picks the build
# folder for the C++ measurement (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."

nice -n 15 /usr/bin/python3 tools/train_models.py "$@"

build="${QV7R_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
nice -n 10 cmake --build "$build" --target qv7r_tests --parallel 2 >/dev/null
# The report is drawn even when a check fails, so the figures show what went wrong; the script
# still ends with the checks' status.
status=0
"$build/tests/qv7r_tests" --gtest_also_run_disabled_tests \
    --gtest_filter='TrainedModelFigures.*:EverySampleRate/TrainedModels.*:TrainedModelsAlike.*' \
    > build-training/cpp-figures.txt || status=$?
cat build-training/cpp-figures.txt

nice -n 15 /usr/bin/python3 tools/make_model_report.py
exit "$status"
