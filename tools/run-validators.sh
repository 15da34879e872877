#!/usr/bin/env bash
# Runs the host validators on the Linux plug-ins in build/: Steinberg's VST3 validator (-e) on the
# VST3, and pluginval at strictness 10 on the VST3 and the LV2. Fails on any failure. The validators
# are prebuilt in shared/tools beside the checkout (as in CI); where that folder is absent, as in a
# user's clone, the step says so and is skipped. Full logs go to build/validators/.
set -euo pipefail
cd "$(dirname "$0")/.."

tools_dir="$(dirname "$PWD")/shared/tools"
if [[ ! -d $tools_dir ]]; then
    echo "run-validators: no $tools_dir beside the checkout; host validators skipped"
    exit 0
fi

artefacts=build/QV7R_artefacts/Release
logs=build/validators
mkdir -p "$logs"

# Runs one validator with its output in a log, then prints the log's last line and the time taken.
validate() {
    local name=$1; shift
    local log="$logs/$name.log" start=$SECONDS status=0
    "$@" >"$log" 2>&1 || status=$?
    echo "run-validators: $name: $(grep -v '^[-[:space:]]*$' "$log" | tail -n 1) ($((SECONDS - start)) s)"
    if [[ $status -ne 0 ]]; then
        tail -n 40 "$log"
        echo "run-validators: $name failed (exit $status); full log in $log" >&2
        exit 1
    fi
}

validate vst3-validator "$tools_dir/vst3-validator/validator" -e "$artefacts/VST3/QV7R.vst3"
grep -q ", 0 tests failed" "$logs/vst3-validator.log" || { echo "run-validators: the VST3 validator reports failures" >&2; exit 1; }

# pluginval scans ~/.lv2 before the path it is given: a fresh HOME keeps an installed copy out.
for format in VST3 LV2; do
    home=$(mktemp -d)
    validate "pluginval-$format" env HOME="$home" xvfb-run -a "$tools_dir/pluginval/pluginval" \
        --strictness-level 10 --validate-in-process --validate "$artefacts/$format/QV7R.${format,,}"
    rm -rf "$home"
done
