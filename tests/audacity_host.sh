#!/usr/bin/env bash
# Debian's Audacity (3.2) registers the LV2 as a valid effect, lists it to its script pipe and applies it:
# the result matches qv7r-render once the gains have ramped up from the instance's start. (Audacity passes
# its block lengths as 8-byte atom:Ints, which JUCE's wrapper alone refuses; it then marked QV7R incompatible.)
set -euo pipefail

build_dir="$(cd "$1" && pwd)"
bundle="$build_dir/QV7R_artefacts/Release/LV2/QV7R.lv2"
here="$(cd "$(dirname "$0")" && pwd)"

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

start_audacity()
{
    audacity >>"$work/audacity.log" 2>&1 &
    audacity_pid=$!
}

stop_audacity()
{
    kill "$audacity_pid" 2>/dev/null || true
    wait "$audacity_pid" 2>/dev/null || true
    audacity_pid=""
}

# Within a time limit, until the condition holds; false if it never does.
within() { local seconds=$1; shift; for _ in $(seq "$seconds"); do "$@" && return 0; sleep 1; done; "$@"; }

registered() { grep -s -A12 "^Path=https://marrowtone.audio/plugins/qv7r$" "$config/pluginregistry.cfg" >"$work/registry.txt"; }
settled() { registered && grep -qs "^PrefsVersion=" "$config/audacity.cfg" && grep -qs "^mod-script-pipe=" "$config/audacity.cfg"; }

# A first start scans the plug-ins, writes the settings of a first run (after which no welcome dialog holds
# the script commands back) and meets the script module as new, which leaves it off.
printf '[Module]\nmod-script-pipe=1\n' >"$config/audacity.cfg"
start_audacity
within 90 settled || fail "Audacity did not finish its first start; its log: $(tail -5 "$work/audacity.log")"
sleep 2
stop_audacity
grep -q "^EffectFamily=LV2$" "$work/registry.txt" || fail "the registered QV7R is not the LV2"
grep -q "^Valid=1$" "$work/registry.txt" || fail "Audacity marked the plug-in incompatible"

# The second start opens the pipe, with Audacity's scratch folder in the test's home.
sed -i -e 's/^mod-script-pipe=[0-9]*$/mod-script-pipe=1/' -e "s|^TempDir=.*|TempDir=$work/tmp|" "$config/audacity.cfg"
pipe_to="/tmp/audacity_script_pipe.to.$(id -u)"
pipe_from="/tmp/audacity_script_pipe.from.$(id -u)"
rm -f "$pipe_to" "$pipe_from"
start_audacity
within 60 test -p "$pipe_from" || fail "Audacity's script pipe did not open; its log: $(tail -5 "$work/audacity.log")"
# The pipe opens while Audacity is still starting; a command sent before its window is up is never answered.
sleep 15

script()
{
    timeout 120 /usr/bin/python3 - "$pipe_to" "$pipe_from" "$@" <<'PYTHON'
import sys
to_pipe, from_pipe, commands = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(to_pipe, "w") as to, open(from_pipe) as answers:
    for command in commands:
        to.write(command + "\n")
        to.flush()
        reply = []
        while not (reply and reply[-1].startswith("BatchCommand finished")):
            line = answers.readline()
            if not line:
                sys.exit("the pipe closed while running: " + command)
            if line.strip():
                reply.append(line.rstrip("\n"))
        print("\n".join(reply))
        if not reply[-1].endswith("OK"):
            sys.exit("failed: " + command)
PYTHON
}

script "GetInfo: Type=Commands Format=Brief" >"$work/commands.txt" || fail "GetInfo failed"
grep -q '"Qv7r" "QV7R"' "$work/commands.txt" || fail "GetInfo does not list the QV7R effect"

sox -q -n -r 48000 -b 32 -e floating-point -c 2 "$work/in.wav" synth 3 sine 220 sine 330 gain -6
script "Import2: Filename=$work/in.wav" "SelectAll:" "Qv7r:" "Export2: Filename=$work/audacity.wav NumChannels=2" \
    >"$work/apply.txt" || fail "applying QV7R failed: $(tail -3 "$work/apply.txt")"
stop_audacity

# Audacity leaves the two samples of latency in, as --keep-latency does.
"$build_dir/qv7r-render" "$work/in.wav" "$work/render.wav" --keep-latency >/dev/null
# qv7r-render starts at the steady level while Audacity's instance glides up from silence (the make-up
# over 1 s): compare after that.
/usr/bin/python3 "$here/compare_takes.py" "$work/audacity.wav" "$work/render.wav" --skip-seconds 1.5 || fail "Audacity's result differs from qv7r-render"
