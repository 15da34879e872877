#!/usr/bin/env bash
# Installs what is missing, builds QV7R, installs the VST3 and LV2 bundles into the user's plug-in
# folders, and renders a short demo clip dry and wet through the plug-in's processor.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/build.sh
artefacts=build/QV7R_artefacts/Release

mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/QV7R.vst3" "$HOME/.lv2/QV7R.lv2"
cp -r "$artefacts/VST3/QV7R.vst3" "$HOME/.vst3/"
cp -r "$artefacts/LV2/QV7R.lv2" "$HOME/.lv2/"
echo "Installed $HOME/.vst3/QV7R.vst3 and $HOME/.lv2/QV7R.lv2"
echo "Standalone: $artefacts/Standalone/QV7R"

# Four bars of plucked chords with a noise hat on every eighth, synthesised so nothing is downloaded.
demo=build/demo
mkdir -p "$demo"
chords=("C2 E3 G3 C4" "A1 E3 A3 C4" "F1 C3 F3 A3" "G1 D3 G3 B3")
bars=()
for index in "${!chords[@]}"; do
    notes=()
    for note in ${chords[$index]}; do notes+=(pluck "$note"); done
    sox -q -R -r 48000 -c 4 -n -b 24 -c 2 "$demo/bar$index.wav" synth 2 "${notes[@]}" remix 1,3v0.6,4 2,3v0.6,4v0.8 gain -n -9
    bars+=("$demo/bar$index.wav")
done
sox -q -R "${bars[@]}" "$demo/chords.wav"
sox -q -R -n -r 48000 -b 24 -c 2 "$demo/hats.wav" synth 0.03 whitenoise fade 0 0.03 0.028 pad 0 0.22 gain -n -26 repeat 31
sox -q -R -m -v 1 "$demo/chords.wav" -v 1 "$demo/hats.wav" "$demo/qv7r-demo-dry.wav" trim 0 8 gain -n -6
rm -f "${bars[@]}" "$demo/chords.wav" "$demo/hats.wav"

settings=(--set driveKnob=0.6 --set distruktSlider=0.35 --set drymixKnob=100 --set lpKnob=12000)
build/qv7r-render "$demo/qv7r-demo-dry.wav" "$demo/qv7r-demo-wet.wav" "${settings[@]}"
echo "Demo: $demo/qv7r-demo-dry.wav (dry) and $demo/qv7r-demo-wet.wav (wet), rendered with ${settings[*]}"
rms_of() { sox "$1" -n stats 2>&1 | awk '/^RMS lev dB/ { print $4 }'; }
echo "RMS levels: dry $(rms_of "$demo/qv7r-demo-dry.wav") dBFS, wet $(rms_of "$demo/qv7r-demo-wet.wav") dBFS"

# Each factory preset over the same clip (the clip is at 48 kHz, the rate the presets' SAMPLE RATE names).
for preset in resources/presets/*.rcp; do
    name=$(basename "$preset" .rcp)
    build/qv7r-render "$demo/qv7r-demo-dry.wav" "$demo/qv7r-demo-preset-$name.wav" --preset "$preset"
done
echo "Factory presets: $demo/qv7r-demo-preset-*.wav"
