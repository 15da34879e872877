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
exporter=/usr/lib/ardour7/utils/ardour7-export
take_seconds=4.5
# Each Ardour step gets this long; a Lua step that hung or crashed gets one more try.
step_seconds=90
# Ardour 7.3's exporter corrupts its heap now and then as it tears an export down, with no plug-in in the
# session too (free() aborts in ARDOUR::PortExportChannel::~PortExportChannel under main(); about one export
# in six on a loaded machine). A crash of an export is forgiven only when gdb's backtrace of the crashing
# thread names Ardour's code and none of ours, and then up to this many times (with the cores loaded, two
# crashes running of one snapshot were seen).
export_tries=6

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in ardour7-lua ardour7-export gdb; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh installs it)"
done
for program in "$vst3_scanner" "$exporter"; do
    [ -x "$program" ] || fail "no $program (Debian's ardour package has it)"
done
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

# Runs Ardour's exporter under gdb, which prints the crashing thread's backtrace after CRASHED-THREAD. The
# ardour7-export on the PATH is a wrapper script: gdb runs the program itself, with the paths the script sets.
export_under_gdb()
{
    local output=$1 snapshot=$2
    ( eval "$(grep '^export ' "$(command -v ardour7-export)")"
    exec timeout -k 10 "$step_seconds" gdb -q -batch -nx \
        -ex "set startup-with-shell off" -ex "handle SIGPIPE SIGUSR1 SIGUSR2 nostop noprint pass" \
        -ex run -ex "echo CRASHED-THREAD\\n" -ex bt -ex "echo ALL-THREADS\\n" -ex "thread apply all bt" \
        --args "$exporter" -b float -o "$output" "$session" "$snapshot" )
}

# True when the log shows a crash in Ardour's own code: the crashing thread's backtrace names ARDOUR:: or
# Ardour's libraries, and no frame of the plug-in (its bundle or JUCE).
crashed_in_ardour()
{
    local log=$1 backtrace
    grep -q "received signal SIG" "$log" || return 1
    backtrace=$(sed -n '/^CRASHED-THREAD$/,/^ALL-THREADS$/p' "$log")
    grep -q "ARDOUR::\|/usr/lib/ardour7/" <<<"$backtrace" || return 1
    ! grep -qi "qv7r\|juce" <<<"$backtrace"
}

# Ardour compensates the plug-in's latency. Each instance glides up to its gains from the load (the
# make-up over 1 s): compare after that. A failed comparison is never tried again.
export_and_compare()
{
    local format=$1 log="$work/export-$format.log" try
    for try in $(seq "$export_tries"); do
        rm -f "$work/$format.wav"
        export_under_gdb "$work/$format.wav" "$format" >"$log" 2>&1 || true
        if crashed_in_ardour "$log"; then
            cp "$log" "$work/export-$format-crash-$try.log"
            echo "Ardour's exporter crashed in its own code ($format, try $try of $export_tries):" >&2
            sed -n '/^CRASHED-THREAD$/,/^ALL-THREADS$/p' "$log" | grep "^#" | head -12 >&2
            continue
        fi
        grep -q "received signal SIG" "$log" \
            && fail "Ardour's export through the $format crashed outside Ardour's own code:
$(sed -n '/^CRASHED-THREAD$/,/^ALL-THREADS$/p' "$log" | grep "^#" | head -20)"
        grep -q "exited normally" "$log" && [ -s "$work/$format.wav" ] \
            || fail "Ardour's export through the $format did not finish: $(tail -5 "$log")"
        echo -n "$format: "
        /usr/bin/python3 "$here/compare_takes.py" "$work/$format.wav" "$work/render.wav" --skip-seconds 1.5 \
            --seconds 2.5 || fail "Ardour's export through the $format against qv7r-render"
        return 0
    done
    fail "Ardour's exporter crashed in its own code $export_tries times running ($format)"
}
for format in lv2 vst3; do
    export_and_compare "$format"
done
