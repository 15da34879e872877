#!/usr/bin/python3
"""Draws the figures of docs/models.md from the shipped networks and the training record in
build-training/, and prints the tables that the report quotes:

    nice -n 15 /usr/bin/python3 tools/make_model_report.py

Network outputs come from the float32 NumPy inference of train_models.py, loaded from the shipped
model files, so the figures show exactly what the plug-in embeds.
"""

import json
import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_fidelity  # noqa: E402
import reference_stage  # noqa: E402
import training_data  # noqa: E402
from train_models import MODEL_FOLDER, RATES, ROOT, WORK_FOLDER, run_from_rest  # noqa: E402

DOCS = os.path.join(ROOT, "docs")
DRIVES = (0.15, 0.5, 1.0)   # a full-scale sine at the lowest, a middle and the highest drive
TONE_HZ = 1000.0
UNSEEN_TONES_HZ = (150.0, 700.0, 1500.0)   # in neither the training nor the validation tones
HARMONICS = 5               # the 2nd to the 6th
AUDIBLE_DB = -60.0          # harmonics the stage puts above this are compared across the networks
SORTED_RATES = sorted(RATES)


def shipped(rate):
    return model_fidelity.load_network(rate, MODEL_FOLDER)


def tones(rate, hz=TONE_HZ):
    return np.stack([reference_stage.sine(rate, drive, hz) for drive in DRIVES])


def spectrum(y, rate):
    """Level in dB relative to the fundamental over the last 0.1 s, and the frequency axis."""
    length = int(0.1 * rate)
    tail = y[-length:] - y[-length:].mean()
    magnitude = np.abs(np.fft.rfft(tail * np.blackman(length)))
    fundamental = magnitude[int(round(TONE_HZ * length / rate))]
    return np.fft.rfftfreq(length, 1.0 / rate), 20 * np.log10(np.maximum(magnitude / fundamental, 1e-9))


def harmonic_table(hz=TONE_HZ):
    """Harmonic levels (dB re fundamental) of the stage at 48 kHz and of every network."""
    table = {"stage": [reference_stage.harmonic_levels(y, 48000, hz, HARMONICS)
                       for y in np.stack([reference_stage.process(x, 48000) for x in tones(48000, hz)])]}
    outputs = {}
    for rate in SORTED_RATES:
        out = run_from_rest(shipped(rate), tones(rate, hz))
        outputs[rate] = out
        table[rate] = [reference_stage.harmonic_levels(y, rate, hz, HARMONICS) for y in out]
    return table, outputs


def print_agreement(table, hz):
    """Per drive: the largest spread across the networks and the largest distance from the stage,
    for each harmonic the stage puts above AUDIBLE_DB."""
    print(f"\n{hz:g} Hz: spread across the five networks / largest distance of a network from the stage (dB)")
    for row, drive in enumerate(DRIVES):
        cells = []
        for h in range(HARMONICS):
            stage = table["stage"][row][h]
            if stage > AUDIBLE_DB:
                levels = np.array([table[rate][row][h] for rate in SORTED_RATES])
                cells.append(f"H{h + 2} {np.ptp(levels):.2f} / {np.abs(levels - stage).max():.2f}")
        print(f"  drive {drive}: " + ", ".join(cells))


def plot_harmonics(outputs):
    figure, axes = plt.subplots(len(DRIVES), 1, figsize=(9, 9), sharex=True)
    stage = [reference_stage.process(x, 48000) for x in tones(48000)]
    for row, drive in enumerate(DRIVES):
        axis = axes[row]
        freq, level = spectrum(stage[row], 48000)
        axis.plot(freq, level, color="black", linewidth=2.2, label="reference stage (48 kHz)")
        for rate in SORTED_RATES:
            freq, level = spectrum(outputs[rate][row], rate)
            axis.plot(freq, level, linewidth=0.9, alpha=0.8, label=f"network {rate / 1000:g} kHz")
        axis.set_ylim(-120, 5)
        axis.set_xlim(0, 8000)
        axis.set_ylabel("dB re fundamental")
        axis.set_title(f"1 kHz sine, peak {drive} (drive {drive})")
        axis.grid(alpha=0.3)
    axes[0].legend(fontsize=8, loc="upper right")
    axes[-1].set_xlabel("Hz")
    figure.tight_layout()
    figure.savefig(os.path.join(DOCS, "models-harmonics.png"), dpi=90)
    plt.close(figure)


def plot_response():
    """Each network's small-signal gain and phase against the stage's (a -40 dBFS sine)."""
    figure, (gain_axis, phase_axis) = plt.subplots(2, 1, figsize=(9, 7), sharex=True)
    for rate in SORTED_RATES:
        hz, network_response, stage_response = model_fidelity.small_signal_response(shipped(rate), rate)
        gain, phase = model_fidelity.response_difference(network_response, stage_response)
        line, = gain_axis.semilogx(hz, gain, marker=".", label=f"{rate / 1000:g} kHz")
        phase_axis.semilogx(hz, phase, marker=".", color=line.get_color())
    for axis, bound, unit in ((gain_axis, 0.5, "gain (dB)"), (phase_axis, 1.0, "phase (degrees)")):
        for sign in (-1, 1):
            axis.axhline(sign * bound, color="grey", linestyle="--", linewidth=0.8)
        axis.set_ylabel("network - stage, " + unit)
        axis.grid(alpha=0.3, which="both")
    phase_axis.axvline(model_fidelity.PHASE_FROM_HZ, color="grey", linestyle=":", linewidth=0.8)
    gain_axis.legend(fontsize=8)
    gain_axis.set_title("Small-signal response (-40 dBFS sine, 20 Hz to 0.45 x the rate) against the stage's")
    phase_axis.set_xlabel("Hz")
    figure.tight_layout()
    figure.savefig(os.path.join(DOCS, "models-response.png"), dpi=90)
    plt.close(figure)


def plot_curves(summary):
    """Validation ESR over the whole training, and the tones' level error over the epochs that
    trained with the tones."""
    figure, (audio, levels) = plt.subplots(2, 1, figsize=(8, 7), sharex=True)
    for rate in SORTED_RATES:
        history = summary.get(str(rate), {}).get("history", [])
        if history:
            line, = audio.semilogy([h["seconds"] / 60 for h in history], [100 * h["validation_esr"] for h in history],
                                   marker=".", label=f"{rate / 1000:g} kHz")
            toned = [h for h in history if "validation_levels_db" in h]
            levels.plot([h["seconds"] / 60 for h in toned], [h["validation_levels_db"] for h in toned],
                        marker=".", color=line.get_color(), label=f"{rate / 1000:g} kHz")
    audio.axhline(0.5, color="grey", linestyle="--", linewidth=0.8)
    audio.set_ylabel("validation ESR (%)")
    audio.set_title("Validation error during training (48 kHz from random weights, the others fine-tuned)")
    levels.set_ylabel("tone levels, rms error (dB)")
    levels.set_xlabel("training time (minutes, one thread)")
    levels.set_title("Harmonic levels of the validation tones against the stage's (with the tone loss)")
    for axis in (audio, levels):
        axis.grid(alpha=0.3, which="both")
        axis.legend(fontsize=8)
    figure.tight_layout()
    figure.savefig(os.path.join(DOCS, "models-training.png"), dpi=90)
    plt.close(figure)


def plot_waveform():
    """The loudest hit of the loudest test-set drum clip at 48 kHz: input, stage, network, error."""
    rate = 48000
    inputs, targets = training_data.load_set("test", rate, os.path.join(WORK_FOLDER, "data"))
    drums = [i for i in range(len(inputs)) if training_data.KINDS[i % len(training_data.KINDS)] == "drums"]
    clip = max(drums, key=lambda i: np.abs(inputs[i]).max())
    output = run_from_rest(shipped(rate), inputs[clip:clip + 1])[0]
    start = max(int(np.argmax(np.abs(inputs[clip]))) - int(0.004 * rate), 0)
    window = slice(start, start + int(0.03 * rate))
    t = 1000 * np.arange(window.stop - window.start) / rate
    figure, axes = plt.subplots(2, 1, figsize=(9, 6), sharex=True, gridspec_kw={"height_ratios": [3, 1]})
    axes[0].plot(t, inputs[clip, window], color="0.65", label="input")
    axes[0].plot(t, targets[clip, window], color="black", linewidth=1.6, label="reference stage")
    axes[0].plot(t, output[window], color="tab:red", linewidth=0.9, linestyle="--", label="network (48 kHz)")
    axes[0].set_ylabel("level")
    axes[0].legend(fontsize=8)
    axes[0].set_title("Loudest hit of a test-set drum clip (peak %.2f)" % np.abs(inputs[clip]).max())
    axes[1].plot(t, output[window] - targets[clip, window], color="tab:red", linewidth=0.8)
    axes[1].set_ylabel("network - stage")
    axes[1].set_xlabel("ms")
    for axis in axes:
        axis.grid(alpha=0.3)
    figure.tight_layout()
    figure.savefig(os.path.join(DOCS, "models-waveform.png"), dpi=90)
    plt.close(figure)


def test_table():
    """Per-clip test ESR (%) of every network, the whole set's, and the set's without the noise
    bursts; plus what resampling alone costs the noise clips (the stage's interpolation and
    decimation filters lose the last few hundred hertz below the Nyquist frequency)."""
    from scipy import signal
    rows = {}
    for rate in SORTED_RATES:
        inputs, targets = training_data.load_set("test", rate, os.path.join(WORK_FOLDER, "data"))
        out = run_from_rest(shipped(rate), inputs)
        kinds = [training_data.KINDS[i % len(training_data.KINDS)] for i in range(len(inputs))]
        error = ((out - targets) ** 2).sum(axis=1)
        energy = (targets.astype(np.float64) ** 2).sum(axis=1)
        keep = np.array([kind != "noise" for kind in kinds])
        noise = inputs[~keep].astype(np.float64)
        resampled = np.stack([signal.resample_poly(signal.resample_poly(x, 8, 1), 1, 8) for x in noise])
        rows[rate] = {"kinds": kinds, "clips": 100 * error / energy, "all": 100 * error.sum() / energy.sum(),
                      "without_noise": 100 * error[keep].sum() / energy[keep].sum(),
                      "resampling_floor": 100 * ((resampled - noise) ** 2).sum() / (noise ** 2).sum()}
    return rows


def main():
    os.makedirs(DOCS, exist_ok=True)
    with open(os.path.join(WORK_FOLDER, "summary.json"), encoding="utf-8") as file:
        summary = json.load(file)
    plot_curves(summary)
    plot_waveform()
    table, outputs = harmonic_table()
    plot_harmonics(outputs)
    plot_response()
    for rate in SORTED_RATES:
        print(model_fidelity.report(rate, MODEL_FOLDER))

    print("| rate | epochs | minutes | validation ESR | test ESR (PyTorch) | test ESR of the input alone |")
    print("|---|---|---|---|---|---|")
    for rate in SORTED_RATES:
        s = summary[str(rate)]
        print(f"| {rate} | {s['epochs']} | {s['minutes']:.1f} | {100 * s['validation_esr']:.3f} % | "
              f"{100 * s['test_esr']:.3f} % | {100 * s['passthrough_esr']:.2f} % |")

    rows = test_table()
    kinds = rows[SORTED_RATES[0]]["kinds"]
    print("\n| rate | " + " | ".join(kinds) + " | whole set | without the noise clip | noise clip through resampling alone |")
    print("|---|" + "---|" * (len(kinds) + 3))
    for rate in SORTED_RATES:
        r = rows[rate]
        print(f"| {rate} | " + " | ".join(f"{v:.3f}" for v in r["clips"])
              + f" | {r['all']:.3f} | {r['without_noise']:.3f} | {r['resampling_floor']:.2f} |")

    print("\n| drive | source | " + " | ".join(f"H{h}" for h in range(2, HARMONICS + 2)) + " |")
    print("|---|---|" + "---|" * HARMONICS)
    for row, drive in enumerate(DRIVES):
        for source in ["stage"] + SORTED_RATES:
            name = "stage (48 kHz)" if source == "stage" else f"network {source}"
            print(f"| {drive} | {name} | " + " | ".join(f"{v:.1f}" for v in table[source][row]) + " |")

    print_agreement(table, TONE_HZ)
    for hz in UNSEEN_TONES_HZ:
        print_agreement(harmonic_table(hz)[0], hz)


if __name__ == "__main__":
    main()
