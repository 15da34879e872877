#!/usr/bin/env bash
# Debian's Audacity (3.2) scans the LV2 and registers it as a valid effect. (Its block lengths arrive as
# 8-byte atom:Ints, which JUCE's wrapper alone refuses; Audacity then marked QV7R incompatible.)
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
bundle="$build_dir/QV7R_artefacts/Release/LV2/QV7R.lv2"

fail() { echo "FAIL: $*" >&2; exit 1; }

command -v audacity >/dev/null || fail "audacity is not installed (tools/install-deps.sh installs it)"
[ -n "${DISPLAY:-}" ] || fail "needs a display: run under xvfb-run"
[ -d "$bundle" ] || fail "no LV2 bundle at $bundle"

work="$(mktemp -d)"
audacity_pid=""
cleanup()
{
    if [ -n "$audacity_pid" ]; then
        kill -KILL "$audacity_pid" 2>/dev/null || true
        wait "$audacity_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
config="$XDG_CONFIG_HOME/audacity"
mkdir -p "$HOME/.lv2" "$config" "$work/tmp"
cp -r "$bundle" "$HOME/.lv2/"
export LV2_PATH="$HOME/.lv2"

# A user who has run this version before (no welcome dialog), with Audacity's scratch folder in the test's home.
printf 'PrefsVersion=1.1.1r1\n[GUI]\nShowSplashScreen=0\n[Version]\nMajor=3\nMinor=2\nMicro=4\n[Directories]\nTempDir=%s\n' \
    "$work/tmp" >"$config/audacity.cfg"

audacity >"$work/audacity.log" 2>&1 &
audacity_pid=$!

# Audacity writes its plug-in registry once the scan at start-up is done.
entry=""
for _ in $(seq 90); do
    entry="$(grep -s -A12 "^Path=https://marrowtone.audio/plugins/qv7r$" "$config/pluginregistry.cfg" || true)"
    [ -n "$entry" ] && break
    kill -0 "$audacity_pid" 2>/dev/null || fail "Audacity quit during its scan; its log: $(tail -5 "$work/audacity.log")"
    sleep 1
done

[ -n "$entry" ] || fail "Audacity did not register the plug-in within 90 s"
grep -q "^EffectFamily=LV2$" <<<"$entry" || fail "the registered entry is not the LV2"
grep -q "^Valid=1$" <<<"$entry" || fail "Audacity marked the plug-in incompatible"
