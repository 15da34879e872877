#!/usr/bin/env bash
# The host checks on the Linux plug-ins in build/, each timed; fails on any failure. Needs the build
# (tools/build.sh); full logs go to build/validators/.
#   - vst3-conformance: our own VST3 host (build/tests/vst3_conformance/qv7r_vst3_conformance) drives the VST3 as hosts
#     do, under Xvfb for its editor;
#   - lv2-turtle: the LV2 bundle's Turtle against the LV2 schemas of Debian's lv2-dev (lv2_validate),
#     and lilv's tools find the plug-in and its parameters (tests/lv2_discovery.sh);
#   - lv2-lilv: a host on lilv instantiates the bundle with the features it declares and runs it at
#     rates from 22050 to 384000 Hz in blocks from 1 sample to the largest, its parameters set by
#     message and its state saved and restored (the Lv2Host tests of qv7r_tests);
#   - lv2-jalv: Debian's jalv on a JACK dummy server sounds as qv7r-render (tests/jalv_host.sh).
# Third-party validators are extras, run only when they are on PATH: pluginval (on the VST3 and the
# LV2) and Steinberg's VST3 validator (as vst3-validator or validator).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
artefacts=$build/QV7R_artefacts/Release
logs=$build/validators
mkdir -p "$logs"

# Runs one check with its output in a log, in a fresh home of its own, then prints the log's last line
# and the time taken.
validate() {
    local name=$1; shift
    local log="$logs/$name.log" start=$SECONDS status=0 home
    home=$(mktemp -d)
    env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
        "$@" >"$log" 2>&1 || status=$?
    rm -rf "$home"
    echo "run-validators: $name: $(grep -v '^[-[:space:]]*$' "$log" | tail -n 1) ($((SECONDS - start)) s)"
    if [[ $status -ne 0 ]]; then
        tail -n 40 "$log"
        echo "run-validators: $name failed (exit $status); full log in $log" >&2
        exit 1
    fi
}

conformance=$build/tests/vst3_conformance/qv7r_vst3_conformance
[[ -x $conformance ]] || { echo "run-validators: no $conformance in this build (tools/build.sh makes it)" >&2; exit 1; }
validate vst3-conformance xvfb-run -a "$conformance" "$artefacts/VST3/QV7R.vst3"

validate lv2-turtle bash tests/lv2_discovery.sh "$PWD/$build"
validate lv2-lilv "$build/tests/qv7r_tests" --gtest_filter='Lv2Host*' --gtest_brief=1
validate lv2-jalv bash tests/jalv_host.sh "$PWD/$build"

# ---- Optional third-party validators ----------------------------------------------------------------

if command -v pluginval >/dev/null; then
    for format in VST3 LV2; do
        validate "pluginval-$format" xvfb-run -a pluginval --strictness-level 10 --validate-in-process \
            --validate "$artefacts/$format/QV7R.${format,,}"
    done
else
    echo "run-validators: pluginval is not on PATH; skipped (optional)"
fi

steinberg_validator=$(command -v vst3-validator || command -v validator || true)
if [[ -n $steinberg_validator ]]; then
    validate vst3-validator "$steinberg_validator" -e "$artefacts/VST3/QV7R.vst3"
    grep -q ", 0 tests failed" "$logs/vst3-validator.log" || { echo "run-validators: the VST3 validator reports failures" >&2; exit 1; }
else
    echo "run-validators: Steinberg's VST3 validator is not on PATH; skipped (optional)"
fi
