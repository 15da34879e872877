#!/usr/bin/env bash
# Writes the factory presets into resources/presets/ from the settings below, through qv7r-render's
# --save-preset (so each file is exactly the state the plug-in saves); rebuild afterwards to embed them.
# The SAMPLE RATE values name rates at 48 kHz: the knob spans 2000 Hz to the host's rate.
set -euo pipefail
cd "$(dirname "$0")/.."

render=build/qv7r-render
[ -x "$render" ] || tools/build.sh --target qv7r-render

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The plug-in seeds its preset folder in the user's Documents: keep that away from the real home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DOCUMENTS_DIR="$work/home/Documents"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DOCUMENTS_DIR"

# file | name in the menu | settings (parameters not named keep their defaults). Each output trim brings the
# preset's RMS on the demo clip to within 0.1 dB of the input's (tools/measure_factory_presets.py).
while IFS='|' read -r file name settings; do
    arguments=()
    for setting in $settings; do arguments+=(--set "$setting"); done
    "$render" "${arguments[@]}" --save-preset "$work/$name.rcp"
    cp "$work/$name.rcp" "resources/presets/$file.rcp"
    echo "resources/presets/$file.rcp: $name: $settings"
done <<'PRESETS'
mix_bus_glue|Mix Bus Glue|driveKnob=0.25 drymixKnob=60 hpKnob=30 outtrimKnob=0.2
warm_vocals|Warm Vocals|driveKnob=0.35 lpKnob=14000 hpKnob=80 outtrimKnob=0.5
crunchy_drums|Crunchy Drums|driveKnob=0.7 distruktSlider=0.5217 hpKnob=40 intrimKnob=6 outtrimKnob=-5.6
grain_26k|26k Grain|driveKnob=0.3 distruktSlider=0.5217 outtrimKnob=0.2
sampler_12k|12k Sampler|driveKnob=0.4 distruktSlider=0.2174 outtrimKnob=0.5
dark_lo_fi|Dark Lo-Fi|driveKnob=0.5 distruktSlider=0.15 lpKnob=4000 hpKnob=60 outtrimKnob=1
parallel_drum_crush|Parallel Drum Crush|driveKnob=1 distruktSlider=0.3 drymixKnob=40 intrimKnob=6 outtrimKnob=-2.6
mono_8k_telephone|Mono 8k Telephone|driveKnob=0.6 distruktSlider=0.1304 monoButton=0 lpKnob=3400 hpKnob=300 outtrimKnob=3.2
PRESETS
