#!/usr/bin/env bash
# The Windows stage of the test command. Builds the Windows zip (tools/build-windows.sh), checks that
# the wide kernels keep no aligned vector on the stack, then under Wine, headless on its own Xvfb and
# in one fresh prefix for the whole stage:
#   - qv7r_vst3_conformance.exe, our own host, drives the Windows VST3 as hosts do (life cycle, buses,
#     blocks, rates, state, parameters, automation, the editor on a window while audio plays); a VST3
#     validator.exe found on PATH runs after it as an extra;
#   - qv7r-render.exe renders two clips, which must match the Linux renderer's (build/qv7r-render)
#     to the rounding of the two C maths libraries; both name the preamp kernel they run;
#   - the Standalone opens its window, which must have the editor's size and be drawn.
# Needs the Linux build (build/qv7r-render). Logs and the screenshot go to build-windows/wine-tests/.
set -euo pipefail
cd "$(dirname "$0")/.."

say() { echo "run-windows-tests: $*"; }
fail() { echo "run-windows-tests: FAIL: $*" >&2; exit 1; }
timed_from() { echo "($((SECONDS - $1)) s)"; }

start=$SECONDS
tools/build-windows.sh
say "Windows build and zip $(timed_from "$start")"

build=build-windows
stage=$(find "$PWD/$build/package" -mindepth 1 -maxdepth 1 -type d -name 'qv7r-*-windows-x64')
linux_render=build/qv7r-render
[[ -x $linux_render ]] || fail "no Linux renderer at $linux_render: build it first (tools/build.sh)"
out="$PWD/$build/wine-tests"
rm -rf "$out" && mkdir -p "$out"

# ---- Wide kernels: no aligned vector move on the stack -------------------------------------------
# Windows guarantees the stack only 16-byte alignment, so an aligned 32- or 64-byte move relative to
# rsp or rbp can fault there alone (GCC bug 54412).
kernel_objects=("$build"/plugin/neural/CMakeFiles/qv7r_neural.dir/KernelAvx*.obj)
[[ ${#kernel_objects[@]} -eq 2 && -f ${kernel_objects[0]} ]] || fail "the AVX2 and AVX-512 kernel objects are missing"
x86_64-w64-mingw32-objdump -d --no-show-raw-insn "${kernel_objects[@]}" > "$out/kernels.asm"
wide_stack_moves() { grep -E '\s(v)?mov[a-z0-9]*\s.*%[yz]mm' "$out/kernels.asm" | grep -E '\(%r[sb]p' || true; }
aligned=$(wide_stack_moves | grep -cE '\svmov(ap[sd]|dqa(32|64)?|ntp[sd]|ntdqa?)\s' || true)
say "wide kernels: $(wide_stack_moves | wc -l) wide vector moves on the stack, $aligned of them aligned"
[[ $aligned -eq 0 ]] || { wide_stack_moves | grep -E 'vmov(ap|dqa|nt)' | head >&2; fail "aligned wide vector moves on the stack"; }

# ---- Wine, on its own display and prefix ----------------------------------------------------------
export WINEPREFIX="$out/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid="" standalone_pid=""
cleanup() {
    wineserver -k || true   # ends the processes of this stage's own prefix only
    [[ -n $standalone_pid ]] && wait "$standalone_pid" || true
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap 'cleanup 2>/dev/null' EXIT   # quiet about the Standalone it ends

exec 3>"$out/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 50); do [[ -s $out/display ]] && break; sleep 0.1; done
export DISPLAY=":$(cat "$out/display")"

start=$SECONDS
wine wineboot --init >/dev/null 2>&1
wineserver -w
say "Wine prefix made $(timed_from "$start")"

# ---- Our VST3 conformance host ------------------------------------------------------------------
start=$SECONDS
status=0
log="$out/vst3-conformance.log"
wine "$build/tests/vst3_conformance/qv7r_vst3_conformance.exe" "$(winepath -w "$stage/QV7R.vst3")" > "$log" 2>&1 || status=$?
result=$(tr -d '\r' < "$log" | tail -n 1)
say "VST3 conformance under Wine: ${result:-no result} $(timed_from "$start")"
[[ $status -eq 0 && $result =~ ^[0-9]+\ passed,\ 0\ failed$ ]] \
    || { tr -d '\r' < "$log" | grep -aE 'breach|FAIL|failed' | head -n 40 >&2; fail "the VST3 conformance checks under Wine (exit $status; $log)"; }

# A third-party validator is never needed; one on PATH runs as an extra.
if validator=$(command -v validator.exe); then
    start=$SECONDS
    status=0
    wine "$validator" -e "$(winepath -w "$stage/QV7R.vst3")" > "$out/vst3-validator.log" 2>&1 || status=$?
    say "$validator under Wine: exit $status $(timed_from "$start")"
    [[ $status -eq 0 ]] || { tail -n 40 "$out/vst3-validator.log" >&2; fail "$validator under Wine (exit $status)"; }
fi

# ---- Renderer: the Windows build sounds as the Linux one --------------------------------------------
start=$SECONDS
linux_kernel=$("$linux_render" --version)
wine_kernel=$(cd "$out" && wine "$stage/qv7r-render.exe" --version | tr -d '\r')
say "Linux:  $linux_kernel"
say "Wine:   $wine_kernel"
[[ ${linux_kernel##* } == "${wine_kernel##* }" ]] \
    || fail "the two renderers run different preamp kernels, so their samples may differ in rounding"

# The same kernel does the same arithmetic on both, but the filter designs and gains call the C
# library's tan, pow, log10 and exp once a block, and Windows' (here Wine's) rounds some of them one
# unit in the last place apart from glibc's: the renders differ by a few float units in the last
# place (measured: at most 4.8e-7, -126 dBFS). A wrong kernel, network, filter or alignment would
# differ by orders of magnitude more.
render_tolerance=2e-6   # -114 dBFS

sox -q -R -n -r 48000 -b 24 -c 2 "$out/clip.wav" synth 3 sine 55-7000 pluck 220 whitenoise remix 1,3v0.2 2,3v0.2 gain -n -6
renders=(
    "default:"
    "crushed:--set driveKnob=0.9 --set distruktSlider=0.12 --set monoButton=0 --set drymixKnob=60 --set lpKnob=9000 --set autoGainButton=1"
)
for render in "${renders[@]}"; do
    name=${render%%:*}
    read -ra settings <<< "${render#*:}"
    "$linux_render" "$out/clip.wav" "$out/$name-linux.wav" "${settings[@]}"
    (cd "$out" && wine "$stage/qv7r-render.exe" clip.wav "$name-wine.wav" "${settings[@]}")
    comparison=$(tools/compare_renders.py "$out/$name-linux.wav" "$out/$name-wine.wav" --max-difference "$render_tolerance") \
        || fail "the $name render under Wine is not the Linux one: $comparison"
    say "$name render, Wine against Linux: $comparison"
done
say "renders $(timed_from "$start")"

# ---- Standalone: its window opens and is drawn ----------------------------------------------------
start=$SECONDS
shot="$out/standalone.png"
(cd "$out" && exec wine "$stage/QV7R.exe" >"$out/standalone.log" 2>&1) &
standalone_pid=$!
# The editor opens at 0.55 of its 999 x 848 artwork; the Standalone's window adds its border, title
# bar and the muted-input notice.
editor_width=549 editor_height=466
# Prints the geometry (WxH+X+Y) of the widest top-level window named QV7R.
window_geometry() {
    xwininfo -root -tree | grep '"QV7R":' | grep -oE '[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+' | sort -t x -k 1 -n | tail -n 1 || true
}
geometry=""
for _ in $(seq 1 60); do
    sleep 1
    geometry=$(window_geometry)
    [[ -n $geometry && ${geometry%%x*} -ge $editor_width ]] && break
done
sleep 3   # let it finish painting
geometry=$(window_geometry)
[[ -n $geometry ]] || fail "the Standalone's window did not appear under Wine"
import -window root -crop "$geometry" +repage "$shot"
read -r width height <<< "$(identify -format '%w %h' "$shot")"
colours=$(identify -format '%k' "$shot")
# The sample-rate display's light-blue digits show that the knobs are attached and the fonts drawn.
lcd=$(convert "$shot" -fuzz 4% -fill white -opaque '#ADD8E6' -fill black +opaque white -format '%[fx:round(mean*w*h)]' info:)
say "Standalone under Wine: window ${width}x${height} for a ${editor_width}x${editor_height} editor, $colours colours, $lcd display pixels; $shot $(timed_from "$start")"
((width >= editor_width && width <= editor_width + 20 && height >= editor_height && height <= editor_height + 100)) \
    || fail "the window is ${width}x${height}, not the size of the ${editor_width}x${editor_height} editor with its frame"
((colours > 1000)) || fail "the window is blank ($colours colours)"
((lcd > 200)) || fail "the sample-rate display shows nothing ($lcd light-blue pixels)"
say "all Windows checks passed"
