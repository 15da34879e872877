#!/usr/bin/env bash
# The Standalone opens its window on the test display: the panel is drawn and the sample-rate display
# shows its reading (so the knobs are attached); then it quits cleanly when asked.
set -euo pipefail

build_dir="$1"
app="$build_dir/QV7R_artefacts/Release/Standalone/QV7R"

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$app" ] || fail "no Standalone at $app"
[ -n "${DISPLAY:-}" ] || fail "needs a display: run under xvfb-run"

work=$(mktemp -d)
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
mkdir -p "$home"
shot="$build_dir/snapshots/standalone.png"
mkdir -p "$(dirname "$shot")"

# The editor's all-users settings file is /var/.QV7R/QV7R.settings on Linux: writable by root, and read
# by everyone as the fallback of their own file. As root, run the app as nobody, like an ordinary user,
# in a mount namespace where an empty read-only folder hides any /var/.QV7R left by a root build (the
# LV2 build step opens the editor once). The window then opens at the default scale and keeps it in the
# per-user file inside the temporary home.
launch=()
expected_ratio="0.549549"
if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$work"
    if [ -n "${XAUTHORITY:-}" ]; then
        cp "$XAUTHORITY" "$work/Xauthority"
        export XAUTHORITY="$work/Xauthority"
    fi
    chown -R nobody:nogroup "$work"
    if unshare --mount --propagation private true 2>/dev/null; then
        launch=(unshare --mount --propagation private -- sh -c \
                'if [ -d /var/.QV7R ]; then mount -t tmpfs -o ro,size=4k tmpfs /var/.QV7R; fi; exec "$@"' sh)
    fi
    launch+=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
# Without a namespace a leftover all-users file still sets the first size; only its storing is checked then.
if [ -d /var/.QV7R ] && [ "${launch[0]:-}" != unshare ]; then
    expected_ratio=""
fi

env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} \
    "${launch[@]}" "$app" >"$work/out.log" 2>&1 &
app_pid=$!

# Pixels of the LCD digits' light blue (#ADD8E6) on the screen.
lcd_pixels() {
    convert "$shot" -fuzz 4% -fill white -opaque '#ADD8E6' -fill black +opaque white \
        -format '%[fx:round(mean*w*h)]' info:
}

shown=0
for _ in $(seq 1 40); do
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/out.log" >&2; fail "the Standalone exited while opening"; }
    import -window root "$shot"
    shown=$(lcd_pixels)
    [ "$shown" -gt 200 ] && break
done

colours=$(identify -format '%k' "$shot")
[ "$colours" -gt 1000 ] || fail "the screen is blank ($colours colours): the window was not drawn"
[ "$shown" -gt 200 ] || fail "the sample-rate display shows nothing ($shown light-blue pixels)"

kill -INT "$app_pid"
for _ in $(seq 1 40); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.25
done
kill -0 "$app_pid" 2>/dev/null && fail "the Standalone did not quit when asked"
wait "$app_pid" || fail "the Standalone quit with an error"
app_pid=""

# The default window is 549 pixels wide: 549 / 999 in single precision.
grep -q "name=\"sizeRatio\" val=\"$expected_ratio" "$home/.QV7R/QV7R.settings" \
    || fail "the default window's scale was not stored in the home: $(cat "$home/.QV7R/QV7R.settings" 2>&1)"
echo "Standalone drew $colours colours and $shown display pixels; screenshot in $shot"
