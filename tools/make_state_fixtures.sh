#!/usr/bin/env bash
# Writes this version's saved states (state blob, preset file, VST3 component state, LV2 state as lilv
# saves it, and the values in them) into tests/fixtures/states/VERSION/, VERSION being the project's
# version in CMakeLists.txt. Run it once per release, and commit the folder: the tests then load every
# set there, through every format, on every build. A set already there is the reference for that
# version and is never written again; the script refuses.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(QV7R VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
target="tests/fixtures/states/$version"
if [ -e "$target" ]; then
    echo "$target exists: the states of $version are written already, and stay as they are" >&2
    exit 1
fi

tools/build.sh --target qv7r_make_state_fixtures

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/tests/qv7r_make_state_fixtures "$work/states"
mkdir -p "$(dirname "$target")"
cp -r "$work/states" "$target"
echo "wrote $target"
