#!/usr/bin/env bash
# Debian's Ardour (7.3), headless on its dummy audio backend, finds the built LV2 and VST3; the values set through
# its controls survive a save and reload (in the VST3's controls, and in the sound of both); and its exports of a
# real clip through each sound as qv7r-render renders it. The Lua half (ardour_host.lua) drives Ardour; this half
# prepares the home, feeds the clip and compares. KEEP_WORK=1 keeps the session and the logs for a look.
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
artefacts="$build_dir/QV7R_artefacts/Release"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/.." && pwd)"
vst3_scanner=/usr/lib/ardour7/ardour-vst3-scanner
take_seconds=4.5
# Ardour's exporter hangs or crashes now and then even without plug-ins: each Ardour step gets this long and
# one more try.
step_seconds=90

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in ardour7-lua ardour7-export; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh installs Debian's ardour)"
done
[ -x "$vst3_scanner" ] || fail "no $vst3_scanner (Debian's ardour package has it)"
[ -d "$artefacts/LV2/QV7R.lv2" ] || fail "no LV2 bundle in $artefacts"
[ -d "$artefacts/VST3/QV7R.vst3" ] || fail "no VST3 bundle in $artefacts"

work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

# Ardour sees the freshly built bundles only: its LV2 path and its VST3 folder (~/.vst3) are in a fresh home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" \
       XDG_CACHE_HOME="$work/home/.cache"
mkdir -p "$HOME/.lv2" "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
cp -r "$artefacts/LV2/QV7R.lv2" "$HOME/.lv2/"
cp -r "$artefacts/VST3/QV7R.vst3" "$HOME/.vst3/"
export LV2_PATH="$HOME/.lv2"

# Ardour indexes a VST3 in a scanner process of its own, as it does when it scans in its window. The index
# holds the module's time in whole seconds and counts as stale when the module is newer, so the copy gets a
# whole second.
find "$HOME/.vst3" -exec touch -d "@$(( $(date +%s) - 1 ))" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 "$vst3_scanner" -q "$HOME/.vst3/QV7R.vst3" >"$work/scan.log" 2>&1 \
    || fail "Ardour's VST3 scanner refused the plug-in: $(tail -5 "$work/scan.log")"

session="$work/session"

# Runs the Lua half; its faults are FAIL lines, and it prints DONE when it got to the end.
lua_step()
{
    local log="$work/lua-$1.log"
    timeout "$step_seconds" ardour7-lua "$here/ardour_host.lua" "$@" >"$log" 2>&1 || true
    grep "^FAIL: " "$log" >&2 && return 2
    grep -q "^DONE$" "$log"
}

# A step that failed (Ardour hung or crashed, or its export came out wrong) gets one more try; a fault the Lua
# half found in Ardour's controls does not.
with_retry()
{
    local name=$1; shift
    local status=0
    "$@" || status=$?
    [ "$status" -eq 2 ] && fail "$name"
    [ "$status" -eq 0 ] && return 0
    echo "$name failed, trying once more" >&2
    "$@" || fail "$name failed twice"
}

create() { rm -rf "$session"; lua_step create "$session" "$take_seconds"; }
with_retry "creating the session" create

# Ardour records silence from the dummy backend; the takes then become the clip, a channel per file.
/usr/bin/python3 "$source_dir/tools/make_music_clip.py" "$work/clip.wav" --rate 48000 >/dev/null
take_frames=""
for take in "$session"/interchange/*/audiofiles/*.wav; do
    frames=$(soxi -V1 -s "$take")
    [ -z "$take_frames" ] || [ "$frames" -eq "$take_frames" ] || fail "the takes differ in length"
    take_frames=$frames
    case "$take" in
        *%L.wav) channel=1 ;;
        *%R.wav) channel=2 ;;
        *) fail "a take that is not one side of a stereo track: $take" ;;
    esac
    sox -V1 "$work/clip.wav" -b 32 -e floating-point "$work/take.wav" remix "$channel" trim 0 "${take_frames}s"
    mv "$work/take.wav" "$take"
done
[ -n "$take_frames" ] || fail "Ardour recorded no takes"
[ "$(grep -c "^take .* start 0 length $take_frames$" "$work/lua-create.log")" -eq 2 ] \
    || fail "the regions are not the whole takes from their start: $(grep '^take' "$work/lua-create.log")"
rm -rf "$session/peaks"

with_retry "checking the reloaded session" lua_step check "$session"
grep "^shown " "$work/lua-check.log"

# The exports play the session from its start, where the take starts.
sox -V1 "$work/clip.wav" "$work/in.wav" trim 0 "${take_frames}s"
settings=()
while read -r _ id value; do settings+=(--set "$id=$value"); done < <(grep "^set " "$work/lua-create.log")
[ ${#settings[@]} -gt 0 ] || fail "the Lua half set no parameters"
"$build_dir/qv7r-render" "$work/in.wav" "$work/render.wav" "${settings[@]}" >/dev/null
# Ardour compensates the plug-in's latency. Each instance glides up to its gains from the load (the
# make-up over 1 s): compare after that.
export_and_compare()
{
    local format=$1
    rm -f "$work/$format.wav"
    timeout "$step_seconds" ardour7-export -b float -o "$work/$format.wav" "$session" "$format" \
        >"$work/export-$format.log" 2>&1 && [ -s "$work/$format.wav" ] || return 1
    echo -n "$format: "
    /usr/bin/python3 "$here/compare_takes.py" "$work/$format.wav" "$work/render.wav" --skip-seconds 1.5 --seconds 2.5
}
for format in lv2 vst3; do
    with_retry "Ardour's export through the $format against qv7r-render" export_and_compare "$format"
done
