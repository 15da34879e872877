#!/usr/bin/env bash
# A real LV2 host (lilv) finds and loads the built bundle, and its Turtle declares the nine parameters.
set -euo pipefail

build_dir="$1"
bundle_parent="$build_dir/QV7R_artefacts/Release/LV2"
uri="https://marrowtone.audio/plugins/qv7r"
export LV2_PATH="$bundle_parent"

fail() { echo "FAIL: $*" >&2; exit 1; }

lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"

info=$(lv2info "$uri") || fail "lv2info cannot load $uri"
grep -q "Name: *QV7R" <<<"$info" || fail "lv2info does not name the plug-in QV7R"
[ "$(grep -c "lv2core#AudioPort" <<<"$info")" -eq 4 ] || fail "expected two audio inputs and two audio outputs"
grep -q "Author Email: *mailto:info@marrowtone.audio$" <<<"$info" || fail "the author's e-mail is not a mailto: address"
grep -q "Author Homepage: *https://marrowtone.audio$" <<<"$info" || fail "the author's homepage is missing"
grep -A1 "Presets:" <<<"$info" | grep -q "^[[:space:]]*Default$" || fail "the one program is not listed as the preset Default"

# id | label | default | minimum | maximum, as JUCE's wrapper writes them into dsp.ttl
expected_parameters='driveKnob|Drive|0.1507|0.15|1
distruktSlider|distrukt|1|0|1
intrimKnob|Input Adj|0|-12|12
outtrimKnob|Output Adj|0|-12|12
drymixKnob|Mix|100|0|100
lpKnob|Low Pass|20000|100|20000
hpKnob|High Pass|20|20|500
autoGainButton|AutoGain|0|0|1
monoButton|Stereo|1|0|1'

ttl="$bundle_parent/QV7R.lv2/dsp.ttl"
while IFS='|' read -r id label default minimum maximum; do
    block=$(awk -v id="plug:$id" '$0 == id { found = 1 } found { print } found && /\.$/ { exit }' "$ttl")
    [ -n "$block" ] || fail "$id is not declared"
    grep -q "a lv2:Parameter" <<<"$block" || fail "$id is not an lv2:Parameter"
    grep -q "rdfs:label \"$label\"" <<<"$block" || fail "$id is not labelled $label"
    grep -q "lv2:default $default ;" <<<"$block" || fail "$id default is not $default"
    grep -q "lv2:minimum $minimum ;" <<<"$block" || fail "$id minimum is not $minimum"
    grep -Eq "lv2:maximum $maximum[[:space:]]*[.;]" <<<"$block" || fail "$id maximum is not $maximum"
done <<<"$expected_parameters"


# lv2_validate finds only what JUCE's Turtle writer puts there and we cannot change: doap:maintainer and
# doap:release on a plug-in not typed doap:Project; ui:noUserResize and opts:interface listed as extension
# data and feature of the UI; lv2:portProperty on the two boolean parameters (JUCE's way of marking toggles,
# though the property belongs to ports); and the program preset's state key, which no vocabulary defines.
known_errors='      2 error: Subject not in domain <http://usefulinc.com/ns/doap#Project>
      4 error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>
      1 error: Object not in range <http://lv2plug.in/ns/lv2core#ExtensionData>
      1 error: Object not in range <http://lv2plug.in/ns/lv2core#Feature>
      1 error: Use of undefined property
      1 error: Property <'"$uri"':Program> has no label'
command -v sord_validate >/dev/null || fail "lv2_validate needs sord_validate (Debian's sordi, installed by tools/install-deps.sh)"
errors=$(lv2_validate "$bundle_parent"/QV7R.lv2/*.ttl 2>&1 | grep "^error:" | sort | uniq -c || true)
[ "$(sort <<<"$errors")" = "$(sort <<<"$known_errors")" ] \
    || fail "lv2_validate reports errors beyond JUCE's known ones:"$'\n'"$errors"
echo "lv2_validate finds no errors beyond the known ones; lv2ls and lv2info find the plug-in and its nine parameters"
