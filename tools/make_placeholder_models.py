#!/usr/bin/python3
"""Writes the five placeholder preamp models (one per sample rate) to resources/models/.

Small deterministic random weights stand in until the trained networks arrive. Whatever the input,
each hidden value of an LSTM lies in [-1, 1], so the network's output never exceeds the sum of the
dense layer's absolute weights plus its bias; the script prints that bound for every file.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_export import HIDDEN_SIZE, write_model_file  # noqa: E402

SAMPLE_RATES = (44100, 48000, 88200, 96000, 192000)
RECURRENT_RANGE = 0.2
BIAS_RANGE = 0.1
DENSE_RANGE = 0.02
GATE_ROWS = 4 * HIDDEN_SIZE


def placeholder_state_dict(seed):
    rng = random.Random(seed)

    def uniform(limit, count):
        return [rng.uniform(-limit, limit) for _ in range(count)]

    return {
        "rec.weight_ih_l0": [uniform(RECURRENT_RANGE, 1) for _ in range(GATE_ROWS)],
        "rec.weight_hh_l0": [uniform(RECURRENT_RANGE, HIDDEN_SIZE) for _ in range(GATE_ROWS)],
        "rec.bias_ih_l0": uniform(BIAS_RANGE, GATE_ROWS),
        "rec.bias_hh_l0": uniform(BIAS_RANGE, GATE_ROWS),
        "lin.weight": [uniform(DENSE_RANGE, HIDDEN_SIZE)],
        "lin.bias": [0.0],
    }


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "models")
    os.makedirs(folder, exist_ok=True)

    for rate in SAMPLE_RATES:
        state_dict = placeholder_state_dict(seed=rate)
        path = os.path.join(folder, f"preamp-{rate}.json")
        write_model_file(path, state_dict, input_size=1)
        bound = sum(abs(w) for w in state_dict["lin.weight"][0]) + abs(state_dict["lin.bias"][0])
        print(f"{os.path.relpath(path)}: |network output| <= {bound:.3f} for any input")


if __name__ == "__main__":
    main()
