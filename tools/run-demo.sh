#!/usr/bin/env bash
# Installs what is missing, builds QV7R and installs the VST3 and LV2 bundles into the user's plug-in folders.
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
