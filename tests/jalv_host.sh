#!/usr/bin/env bash
# Debian's jalv runs the built LV2 on a JACK server of this test's own (the dummy backend, so no sound card),
# with its parameters set on jalv's command line; a clip played through it sounds as qv7r-render renders
# the same clip with the same settings. qv7r_jack_take plays the clip and records jalv's answer in the same
# JACK cycles, so the take lines up with the clip to the sample. KEEP_WORK=1 keeps the files for a look.
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
bundle_parent="$build_dir/QV7R_artefacts/Release/LV2"
take_program="$build_dir/tests/qv7r_jack_take"
uri="https://marrowtone.audio/plugins/qv7r"
rate=48000 period=256
# jalv starts the plug-in before the clip arrives; a second and a half of silence first lets the start-up
# glides (a second at most) end, as qv7r-render lets them end before its first sample. A whole number of
# periods, so that the clip meets the same block boundaries as qv7r-render's blocks of one period.
lead_in=$((rate * 3 / 2 / period * period))
tail_frames=$((4 * period))

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in jackd jack_wait jalv sox; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh installs it)"
done
[ -x "$take_program" ] || fail "no $take_program (built with the tests when JACK's headers are installed)"
[ -d "$bundle_parent/QV7R.lv2" ] || fail "no LV2 bundle in $bundle_parent"

work="$(mktemp -d)"
jackd_pid="" jalv_pid=""
cleanup()
{
    exec 3>&- 2>/dev/null || true   # jalv ends when its input does
    [ -n "$jalv_pid" ] && { timeout 5 tail --pid="$jalv_pid" -f /dev/null || kill "$jalv_pid"; } 2>/dev/null
    [ -n "$jackd_pid" ] && { kill "$jackd_pid"; wait "$jackd_pid"; } 2>/dev/null
    [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The plug-in writes its factory presets into the home it finds.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
export LV2_PATH="$bundle_parent"

# A server of our own name, so that another JACK on the machine is neither used nor disturbed. Not real-time,
# and patient with late clients; the take itself freewheels (see JackTake.cpp), so it does not hang on the
# dummy backend's clock.
export JACK_DEFAULT_SERVER="qv7r-jalv-$$"
jackd --no-realtime --sync --timeout 10000 --name "$JACK_DEFAULT_SERVER" -d dummy --rate "$rate" --period "$period" \
    >"$work/jackd.log" 2>&1 &
jackd_pid=$!
jack_wait --wait --timeout 10 >/dev/null 2>&1 || fail "the JACK server did not start: $(tail -3 "$work/jackd.log")"

# Driven, mixed, filtered and trimmed, in stereo so that the channels cannot stand in for each other. The reducer
# stays at its top: its sample-and-hold's phase counts the samples since the instance started, which jalv (running
# long before the take) and qv7r-render (starting with the file) reach differently, and it would part the two by
# its whole effect.
settings=(driveKnob=0.9 drymixKnob=60 lpKnob=9000 hpKnob=40 autoGainButton=1 outtrimKnob=-2)
render_settings=()
for setting in "${settings[@]}"; do
    render_settings+=(--set "$setting")
done

# jalv 1.6 sends the values of -c options to a plug-in's parameters only when it shows the plug-in's own window
# (it drops them headless), so the settings reach it as a saved session does: a state directory holding the
# plug-in's state blob as its LV2 wrapper stores it, as text under its StateString key. qv7r-render writes the
# blob as a preset file; the text is JUCE's own base64: the length, a dot, then 6 bits a character, lowest first.
"$build_dir/qv7r-render" "${render_settings[@]}" --save-preset "$work/settings.rcp" >/dev/null
state_text=$(/usr/bin/python3 -c '
import sys
data = open(sys.argv[1], "rb").read()
bits = int.from_bytes(data, "little")
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
print(f"{len(data)}." + "".join(alphabet[(bits >> (6 * i)) & 63] for i in range((8 * len(data) + 5) // 6)))
' "$work/settings.rcp")
mkdir "$work/state"
cat >"$work/state/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<> a pset:Preset ;
    lv2:appliesTo <$uri> ;
    state:state [ <$uri:StateString> "$state_text" ] .
EOF

# jalv reads commands on its input and ends when it closes: a FIFO, held open on descriptor 3 until the end.
mkfifo "$work/jalv-input"
jalv -x -n qv7r -l "$work/state" "$uri" <"$work/jalv-input" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$work/jalv-input"

sox -q -R -n -r "$rate" -b 32 -e floating-point -c 2 "$work/clip.wav" synth 2 sine 55-7000 pluck 220 whitenoise \
    remix 1,3v0.2 2,3v0.2 gain -n -6
sox "$work/clip.wav" -t f32 "$work/clip.f32"
"$take_program" qv7r "$work/clip.f32" "$work/take.f32" "$lead_in" "$tail_frames" >"$work/take.log" 2>&1 \
    || fail "the take through jalv failed: $(cat "$work/take.log"; tail -5 "$work/jalv.log")"
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended before the take was over: $(tail -5 "$work/jalv.log")"

# The take from the clip's first sample on, beside qv7r-render's at the same block size, with the plug-in's
# latency kept in it as jalv (like any JACK client) keeps it.
sox -r "$rate" -c 2 -t f32 "$work/take.f32" "$work/take.wav" trim "${lead_in}s"
"$build_dir/qv7r-render" "$work/clip.wav" "$work/render.wav" --block "$period" --keep-latency "${render_settings[@]}" >/dev/null

# Both run the same code on the same samples in the same blocks, and the states they reach in their different
# lengths of silence before the clip are the same: measured, the take is the render to the bit. The limit leaves
# room for rounding alone; a parameter that did not arrive, a block run twice or dropped, or a sample out of place
# is above -40 dB.
/usr/bin/python3 "$here/compare_takes.py" "$work/take.wav" "$work/render.wav" --rate "$rate" --skip-seconds 0 --seconds 1.9 \
    --max-db -100 || fail "jalv's take is not qv7r-render's render (files in $work with KEEP_WORK=1)"
