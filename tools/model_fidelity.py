#!/usr/bin/python3
"""How closely each shipped preamp network follows the reference stage, measured where users hear it:

- small-signal response: a -40 dBFS sine from 20 Hz to 0.45 x the rate, gain and phase against the
  stage's;
- harmonics: H2 and H3 of 100 Hz and 1 kHz sines at peaks 0.15, 0.5 and 1.0 (the drive's range);
- held-out real recordings (the test set's drum kits and instruments, never heard in training) at
  peaks 0.15, 0.5 and 1.0: the error-to-signal ratio, plain and pre-emphasised; and the same
  recordings as the preamp meets them after the reducer, at the host rate and at half of it;
- the stage's memory: H2 of a quiet 1 kHz tone at moments after a loud passage of it, while the
  stage's bias envelope falls back.

    /usr/bin/python3 tools/model_fidelity.py [--rates 44100 ...] [--models resources/models]
    /usr/bin/python3 tools/model_fidelity.py --host-rates [22050 ...]

The second form measures the held-out recordings at host rates, each through the network the plug-in
runs there (the one trained nearest in ratio), as the chain feeds it.

The networks run from their rest state as the plug-in runs them: through the plug-in's own inference
when QV7R_PLAY_NETWORK names the built qv7r_play_network program (build/tests/qv7r_play_network), else
in float32 NumPy with the plug-in's approximated nonlinearities (network_inference), whose figures are
the plug-in's to about 1e-6 but take many times as long.
"""

import argparse
import functools
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_export  # noqa: E402
import reference_stage  # noqa: E402
import training_data  # noqa: E402
from network_inference import PLUGIN, esr, pre_emphasised_esr, run_from_rest  # noqa: E402

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
MODEL_FOLDER = os.path.join(ROOT, "resources", "models")
# The rates the shipped networks were trained at.
RATES = (22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000, 384000)
# The host rates the recordings' goal covers, each through the network the plug-in picks there. Every
# rate plays every held-out recording, whole and from rest: their first moments weigh most (on the
# first half second of each alone, the 88.2 to 192 kHz networks' error came out twice what it is on the
# whole recordings), and on a third of them, once played above 200 kHz to save time, one loud passage
# decided the figure.
HOST_RATES = (22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000)
PLAYER_VARIABLE = "QV7R_PLAY_NETWORK"

SMALL_SIGNAL_PEAK = 0.01   # -40 dBFS
# Log-spaced below a tenth of the rate and evenly spaced above, closer than the training's tones and
# mostly between them, so a network that rippled between the tones it was taught shows it.
RESPONSE_LOW_POINTS = 16
RESPONSE_HIGH_POINTS = 36
RESPONSE_KNEE = 0.1        # of the rate
RESPONSE_TOP = 0.45        # of the rate
# Above the goals' band the stage's resampling filter cuts steeply and without phase, which a network
# cannot follow; there it should at least not rise above the stage's level at the top of the band.
TOP_BAND = (0.46, 0.498)   # of the rate
TOP_BAND_POINTS = 8
# The audible band on its own: at 88.2 kHz and up the top of the band is ultrasonic, and there the
# stage's zero-phase resampling is out of a causal network's reach (tools/causal_limit.py).
AUDIBLE_TOP_HZ = 20000.0
RESPONSE_SECONDS = 1.2     # the stage's coupling has settled to well below 0.01 degrees by the end
PHASE_FROM_HZ = 40.0
HARMONIC_TONES_HZ = (100.0, 1000.0)
PEAKS = (0.15, 0.5, 1.0)
TONE_SECONDS = 0.8         # the stage's bias envelope has settled within this
# The reducer holds each sample for a while and smooths the steps with a first-order low-pass at a
# third of the reduced rate, before the preamp. At the host rate only the smoothing acts; at half of
# it the held steps' images fill the top octave, where a network that lifted what lies above its
# band would lift them.
REDUCER_HOLDS = (1, 2)
# After a loud passage the stage's bias stays raised for a few envelope time constants, and with it
# the second harmonic of what follows.
MEMORY_TONE_HZ = 1000.0
MEMORY_PEAKS = (1.0, 0.15)                    # loud, then quiet
MEMORY_LOUD_SECONDS = 0.3
MEMORY_AFTER_SECONDS = (0.01, 0.06, 0.15, 0.3)
MEMORY_WINDOW_SECONDS = 0.02


def load_network(rate, folder=MODEL_FOLDER):
    with open(os.path.join(folder, f"preamp-{rate}.json"), encoding="utf-8") as file:
        return {name: np.asarray(value, np.float32) for name, value in json.load(file)["state_dict"].items()}


def run(network, x):
    """The network's output for each row of x, each from the network's rest state, through the
    program PLAYER_VARIABLE names or else in NumPy."""
    x = np.ascontiguousarray(np.atleast_2d(x), np.float32)
    player = os.environ.get(PLAYER_VARIABLE)
    if not player:
        return run_from_rest(network, x, PLUGIN)
    with tempfile.TemporaryDirectory() as folder:
        model, played, output = (os.path.join(folder, name) for name in ("model.json", "input.f32", "output.f32"))
        # Written as the shipped files are, so the plug-in's loader reads back the very same floats.
        model_export.write_model_file(model, network, 1)
        x.tofile(played)
        subprocess.run([player, model, str(x.shape[1]), played, output], check=True)
        return np.fromfile(output, np.float32).reshape(x.shape)


def network_rate_for(host_rate):
    """The training rate of the network the plug-in runs at host_rate: the plug-in's own answer
    through the player when there is one, else the same rule (the rate nearest in ratio)."""
    player = os.environ.get(PLAYER_VARIABLE)
    if not player:
        return min(RATES, key=lambda rate: abs(math.log(host_rate / rate)))
    answer = subprocess.run([player, "--network-rate", str(host_rate)], check=True, capture_output=True, text=True)
    return int(float(answer.stdout))


def stage(x, rate):
    return np.stack([reference_stage.process(row, rate) for row in np.atleast_2d(x)])


def response_frequencies(rate):
    return reference_stage.log_then_even(20.0, RESPONSE_KNEE * rate, RESPONSE_TOP * rate,
                                         RESPONSE_LOW_POINTS, RESPONSE_HIGH_POINTS)


def sine_fit(y, hz, rate, seconds):
    """Complex amplitude of the hz component over the last seconds of each row (least squares with
    a constant, so a whole number of periods is not needed)."""
    length = int(seconds * rate)
    t = np.arange(len(y[0]) - length, len(y[0])) / rate
    amplitudes = []
    for row, f in zip(y, hz):
        basis = np.stack([np.cos(2 * np.pi * f * t), np.sin(2 * np.pi * f * t), np.ones_like(t)], axis=1)
        (a, b, _), *_ = np.linalg.lstsq(basis, np.asarray(row[-length:], np.float64), rcond=None)
        amplitudes.append(complex(a, -b))
    return np.array(amplitudes)


def small_signal_response(network, rate, hz=None):
    """(frequencies, network response, stage response): complex gains relative to the input sine."""
    hz = response_frequencies(rate) if hz is None else hz
    n = np.arange(int(RESPONSE_SECONDS * rate))
    x = np.stack([SMALL_SIGNAL_PEAK * np.sin(2 * np.pi * f * n / rate) for f in hz]).astype(np.float32)
    reference = sine_fit(x, hz, rate, 0.1)
    return hz, sine_fit(run(network, x), hz, rate, 0.1) / reference, sine_fit(stage(x, rate), hz, rate, 0.1) / reference


def response_difference(network_response, stage_response):
    """(gain dB, phase degrees) of the network against the stage."""
    ratio = network_response / stage_response
    return 20 * np.log10(np.abs(ratio)), np.degrees(np.angle(ratio))


def top_band_rise(network, rate):
    """How far the network lifts a quiet tone above the goals' band over the stage's level at the
    band's top, dB."""
    hz = np.append(np.linspace(*TOP_BAND, TOP_BAND_POINTS), RESPONSE_TOP) * rate
    _, network_response, stage_response = small_signal_response(network, rate, hz)
    return float(20 * np.log10(np.abs(network_response[:-1]).max() / np.abs(stage_response[-1])))


def harmonics(network, rate):
    """{(hz, peak): (network [H2, H3], stage [H2, H3])} in dB re the fundamental."""
    table = {}
    for hz in HARMONIC_TONES_HZ:
        x = np.stack([reference_stage.sine(rate, peak, hz, TONE_SECONDS) for peak in PEAKS])
        for peak, net, ref in zip(PEAKS, run(network, x), stage(x, rate)):
            table[(hz, peak)] = (reference_stage.harmonic_levels(net, rate, hz, 2),
                                 reference_stage.harmonic_levels(ref, rate, hz, 2))
    return table


def bias_memory(network, rate):
    """(network, stage): H2 in dB re the fundamental of the quiet tone over a short window at each of
    MEMORY_AFTER_SECONDS after the loud passage ends."""
    n = np.arange(int((MEMORY_LOUD_SECONDS + max(MEMORY_AFTER_SECONDS) + MEMORY_WINDOW_SECONDS) * rate))
    peak = np.where(n < MEMORY_LOUD_SECONDS * rate, *MEMORY_PEAKS)
    x = (peak * np.sin(2 * np.pi * MEMORY_TONE_HZ * n / rate)).astype(np.float32)
    periods = round(MEMORY_WINDOW_SECONDS * MEMORY_TONE_HZ)
    window_end = lambda after: int((MEMORY_LOUD_SECONDS + after + MEMORY_WINDOW_SECONDS) * rate)
    return tuple([reference_stage.harmonic_levels(y[:window_end(after)], rate, MEMORY_TONE_HZ, 1, periods)[0]
                  for after in MEMORY_AFTER_SECONDS]
                 for y in (run(network, x)[0], stage(x, rate)[0]))


def through_reducer(x, rate, hold):
    """x held for hold samples at a time and smoothed as the reducer does, at peak 1 again."""
    held = np.repeat(x[:, ::hold], hold, axis=1)[:, :x.shape[1]]
    smoothed = training_data.reducer_smoothing(held, rate, hold)
    return smoothed / np.abs(smoothed).max()


@functools.lru_cache(maxsize=None)
def held_out_recordings(rate):
    """The test set's recordings, made once per rate (read-only: they are shared)."""
    recordings = training_data.recordings("test", rate)
    recordings.flags.writeable = False
    return recordings


def held_out_errors(network, rate, hold=None):
    """{peak: (ESR, pre-emphasised ESR)} over the test set's real recordings at that peak, after the
    reducer holding each sample for hold samples if hold is given."""
    recordings = held_out_recordings(rate)
    if hold is not None:
        recordings = through_reducer(recordings, rate, hold)
    table = {}
    for peak in PEAKS:
        x = (peak * recordings).astype(np.float32)
        target, output = stage(x, rate), run(network, x)
        table[peak] = (esr(output, target), pre_emphasised_esr(output, target))
    return table


def report(rate, folder=MODEL_FOLDER):
    network = load_network(rate, folder)
    hz, network_response, stage_response = small_signal_response(network, rate)
    gain, phase = response_difference(network_response, stage_response)
    audible = hz <= AUDIBLE_TOP_HZ
    lines = [f"{rate} Hz",
             f"  small signal: gain within {np.abs(gain).max():.2f} dB (worst at {hz[np.argmax(np.abs(gain))]:.0f} Hz), "
             f"phase from {PHASE_FROM_HZ:.0f} Hz within {np.abs(phase[hz >= PHASE_FROM_HZ]).max():.2f} degrees "
             f"(at 20 Hz {phase[0]:+.2f}); above {TOP_BAND[0]} x rate at most {top_band_rise(network, rate):+.1f} dB "
             f"over the stage's level at {RESPONSE_TOP} x rate",
             f"  up to {AUDIBLE_TOP_HZ / 1000:.0f} kHz: gain within {np.abs(gain[audible]).max():.2f} dB, "
             f"phase from {PHASE_FROM_HZ:.0f} Hz within {np.abs(phase[audible & (hz >= PHASE_FROM_HZ)]).max():.2f} degrees"]
    for (tone, peak), (net, ref) in harmonics(network, rate).items():
        lines.append(f"  {tone:6.0f} Hz at {peak:4.2f}: H2 {net[0]:6.1f} (stage {ref[0]:6.1f})  "
                     f"H3 {net[1]:6.1f} (stage {ref[1]:6.1f}) dB")
    network_memory, stage_memory = bias_memory(network, rate)
    lines.append(f"  H2 of a quiet {MEMORY_TONE_HZ:.0f} Hz tone after a loud one: " + ", ".join(
        f"{1000 * after:.0f} ms {net:.1f} (stage {ref:.1f})"
        for after, net, ref in zip(MEMORY_AFTER_SECONDS, network_memory, stage_memory)) + " dB")
    for peak, (plain, emphasised) in held_out_errors(network, rate).items():
        lines.append(f"  recordings at {peak:4.2f}: ESR {100 * plain:.3f} %, pre-emphasised {100 * emphasised:.3f} %")
    for hold in REDUCER_HOLDS:
        lines.append(f"  after the reducer at 1/{hold} of the rate, pre-emphasised ESR at " + " / ".join(
            f"{100 * emphasised:.3f}" for _, emphasised in held_out_errors(network, rate, hold).values()) + " %")
    return "\n".join(lines)


def host_rate_errors(host_rate, folder=MODEL_FOLDER):
    """(network rate, {peak: (ESR, pre-emphasised ESR)}): the held-out recordings as the chain feeds
    them at host_rate (through the reducer's smoothing), through the network the plug-in runs there."""
    network_rate = network_rate_for(host_rate)
    return network_rate, held_out_errors(load_network(network_rate, folder), host_rate, 1)


def host_rate_report(host_rate, folder=MODEL_FOLDER):
    network_rate, errors = host_rate_errors(host_rate, folder)
    return (f"{host_rate} Hz through the {network_rate} Hz network, as the chain feeds it, ESR / pre-emphasised "
            f"ESR at peaks " + ", ".join(f"{peak}: {100 * plain:.3f} / {100 * emphasised:.3f} %"
                                         for peak, (plain, emphasised) in errors.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rates", type=int, nargs="+", default=list(RATES))
    parser.add_argument("--host-rates", type=int, nargs="*", help="host rates to measure (default: HOST_RATES)")
    parser.add_argument("--models", default=MODEL_FOLDER)
    args = parser.parse_args()
    if args.host_rates is not None:
        for host_rate in args.host_rates or HOST_RATES:
            print(host_rate_report(host_rate, args.models), flush=True)
        return
    for rate in args.rates:
        print(report(rate, args.models), flush=True)


if __name__ == "__main__":
    main()
