#!/usr/bin/python3
"""Turns the preamp networks that were trained on the stage's unity-gain voice with all 40 units into
networks that carry the stage's output gain and inversion (reference_stage.OUTPUT_GAIN), without
training them again:

    /usr/bin/python3 tools/carry_stage_gain.py [--revision f7c5d04] [--rates 48000 ...]

For each rate the unit that matters least is given up: among the units whose output varies least,
the one whose removal leaves the best validation score of the trainer (the audio's ESR plus the
tones' harmonic-level error). Its output, wherever it was read, is replaced by its mean over the
training material. The remaining 39 units are the voice; model_export.fold_output_gain makes the freed unit carry
the input for the gain, and the output is settled at rest as the trainer does.
"""

import argparse
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_stage  # noqa: E402
import training_data  # noqa: E402
from model_export import HIDDEN_SIZE, fold_output_gain, write_model_file  # noqa: E402
from network_inference import esr, pre_emphasised_esr, run_network  # noqa: E402
from train_models import (HARMONIC_WEIGHT, MODEL_FOLDER, RATES, ROOT, VALIDATION_TONES,  # noqa: E402
                          WORK_FOLDER, ToneTargets, settle_at_rest)

CANDIDATES = 8


def hidden_states(voice, x):
    """Hidden vectors (samples x clips x units) of a unity-gain 40-unit network, float32 as the
    trainer's inference."""
    n = HIDDEN_SIZE
    w_in = voice["rec.weight_ih_l0"][:, 0]
    w_rec = voice["rec.weight_hh_l0"].T.copy()
    bias = voice["rec.bias_ih_l0"] + voice["rec.bias_hh_l0"]
    h = np.zeros((len(x), n), np.float32)
    c = np.zeros_like(h)
    hidden = np.empty((x.shape[1], len(x), n), np.float32)
    for t in range(x.shape[1]):
        z = h @ w_rec + np.outer(x[:, t], w_in) + bias
        gates = 1.0 / (1.0 + np.exp(-z))
        c = gates[:, n:2 * n] * c + gates[:, :n] * np.tanh(z[:, 2 * n:3 * n])
        h = gates[:, 3 * n:] * np.tanh(c)
        hidden[t] = h
    return hidden


def without_unit(voice, unit, mean_output):
    """The 39-unit voice: the unit's gate rows removed, and its output, wherever it was read (the
    other units' gates and the dense layer), replaced by its mean over the training material."""
    n = HIDDEN_SIZE
    rows = [gate * n + k for gate in range(4) for k in range(n) if k != unit]
    kept = [k for k in range(n) if k != unit]
    recurrent = voice["rec.weight_hh_l0"].astype(np.float64)
    return {"rec.weight_ih_l0": voice["rec.weight_ih_l0"][rows],
            "rec.weight_hh_l0": voice["rec.weight_hh_l0"][rows][:, kept],
            "rec.bias_ih_l0": (voice["rec.bias_ih_l0"] + recurrent[:, unit] * mean_output)[rows],
            "rec.bias_hh_l0": voice["rec.bias_hh_l0"][rows],
            "lin.weight": voice["lin.weight"][:, kept],
            "lin.bias": voice["lin.bias"] + voice["lin.weight"][:, unit] * mean_output}


def carry(rate, revision, log):
    text = subprocess.run(["git", "-C", ROOT, "show", f"{revision}:resources/models/preamp-{rate}.json"],
                          check=True, capture_output=True, text=True).stdout
    voice = {k: np.asarray(v, np.float32) for k, v in json.loads(text)["state_dict"].items()}
    data = os.path.join(WORK_FOLDER, "data")
    sets = {name: training_data.load_set(name, rate, data) for name in ("train", "validation", "test")}
    tones = ToneTargets(VALIDATION_TONES, rate)

    def score(network):
        """The trainer's validation score: the audio's ESR plus the tones' weighted level error."""
        inputs, targets = sets["validation"]
        return esr(run_network(network, inputs), targets) + HARMONIC_WEIGHT * tones.error_of_network(network)

    hidden = hidden_states(voice, sets["train"][0]).reshape(-1, HIDDEN_SIZE)
    spread = hidden.std(axis=0)
    reach = spread * (np.abs(voice["lin.weight"][0]) + np.abs(voice["rec.weight_hh_l0"]).sum(axis=0))
    candidates = sorted(set(np.argsort(reach)[:CANDIDATES]) | set(np.argsort(spread)[:CANDIDATES // 2]))
    best = None
    for unit in candidates:
        folded = fold_output_gain(without_unit(voice, int(unit), float(hidden[:, unit].mean())),
                                  reference_stage.OUTPUT_GAIN)
        value = score(folded)
        log(f"{rate} Hz: without unit {unit:2d} (spread {spread[unit]:.1e}) validation score {value:.5f}")
        if best is None or value < best[0]:
            best = (value, int(unit), folded)

    settled, offset, _ = settle_at_rest(best[2], rate)
    write_model_file(os.path.join(MODEL_FOLDER, f"preamp-{rate}.json"), settled, input_size=1)
    inputs, targets = sets["test"]
    old_output = reference_stage.OUTPUT_GAIN * run_network(voice, inputs)
    new_output = run_network(settled, inputs)
    log(f"{rate} Hz: gave up unit {best[1]}; test ESR {100 * esr(old_output, targets):.3f} % -> "
        f"{100 * esr(new_output, targets):.3f} %, pre-emphasised {100 * pre_emphasised_esr(old_output, targets):.3f} % "
        f"-> {100 * pre_emphasised_esr(new_output, targets):.3f} %; rest offset {offset:+.1e} removed")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--revision", default="f7c5d04", help="the commit holding the unity-gain networks")
    parser.add_argument("--rates", type=int, nargs="+", default=list(RATES))
    args = parser.parse_args()
    os.makedirs(WORK_FOLDER, exist_ok=True)

    def log(text):
        print(text, flush=True)
        with open(os.path.join(WORK_FOLDER, "carry_stage_gain.log"), "a", encoding="utf-8") as file:
            file.write(text + "\n")

    for rate in args.rates:
        carry(rate, args.revision, log)


if __name__ == "__main__":
    main()
