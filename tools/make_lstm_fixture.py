#!/usr/bin/python3
"""Writes the PyTorch reference fixtures for the preamp network tests to tests/fixtures/.

For 1 and 2 inputs: torch.nn.LSTM(N, 40) named "rec" and torch.nn.Linear(40, 1) named "lin" with
fixed random weights, large enough that the network is far from linear on the test signal. Each
gets a model file, as the plug-in loads it, and a signal file with the blocks the test processes,
the input, for N = 2 the conditioning values, and PyTorch's output with the input added back.

The conditioned signal follows the plug-in's ramp, computed in 32-bit floats as the plug-in does:
a block whose parameter differs from the previous block's moves linearly from the old value
(exclusive) to the new one over its samples, and a block with an unchanged parameter feeds it as is.
The reference runs in double precision, so it is PyTorch's exact LSTM rather than a float32 one.
"""

import math
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model_export import HIDDEN_SIZE, model_document, write_json  # noqa: E402

SEED = 7
RECURRENT_RANGE = 0.6
INPUT_RANGE = 1.5
BIAS_RANGE = 0.5
DENSE_RANGE = 1.0

# Two blocks in a row; for the conditioned network the first ramps from 0 (where the plug-in's
# conditioning starts) to 0.8 and the second holds 0.8.
BLOCKS = ({"length": 160, "param": 0.8}, {"length": 224, "param": 0.8})


class Network(torch.nn.Module):
    def __init__(self, input_size):
        super().__init__()
        self.rec = torch.nn.LSTM(input_size, HIDDEN_SIZE)
        self.lin = torch.nn.Linear(HIDDEN_SIZE, 1)

        with torch.no_grad():
            self.rec.weight_ih_l0.uniform_(-INPUT_RANGE, INPUT_RANGE)
            self.rec.weight_hh_l0.uniform_(-RECURRENT_RANGE, RECURRENT_RANGE)
            self.rec.bias_ih_l0.uniform_(-BIAS_RANGE, BIAS_RANGE)
            self.rec.bias_hh_l0.uniform_(-BIAS_RANGE, BIAS_RANGE)
            self.lin.weight.uniform_(-DENSE_RANGE, DENSE_RANGE)
            self.lin.bias.uniform_(-DENSE_RANGE, DENSE_RANGE)

    def forward(self, frames):
        """frames: samples x inputs; returns the network's output alone, one value a sample."""
        hidden, _ = self.rec(frames.unsqueeze(1))
        return self.lin(hidden).squeeze(2).squeeze(1)


def test_signal(num_samples):
    """A rising sine sweep under a slow swell, plus a little seeded noise: level up to about 1.6."""
    rng = np.random.default_rng(SEED)
    n = np.arange(num_samples)
    phase = 2 * math.pi * (0.004 * n + 0.00006 * n * n)
    swell = 0.3 + 1.2 * np.sin(math.pi * n / num_samples)
    return (swell * np.sin(phase) + 0.05 * rng.standard_normal(num_samples)).astype(np.float32)


def conditioning_ramp(blocks):
    """The second input per sample, in float32 arithmetic exactly as the plug-in forms it."""
    values = []
    last = np.float32(0.0)
    for block in blocks:
        param = np.float32(block["param"])
        length = block["length"]
        if param != last:
            step = (param - last) / np.float32(length)
            values += [last + np.float32(i + 1) * step for i in range(length)]
        else:
            values += [param] * length
        last = param
    return np.array(values, dtype=np.float32)


def describe_nonlinearity(network, frames):
    """How far the network is from linear: halving the input should halve the change it makes."""
    with torch.no_grad():
        silence = network(torch.zeros_like(frames))
        full = network(frames) - silence
        halved = frames.clone()
        halved[:, 0] *= 0.5
        half = network(halved) - silence
    return float(torch.linalg.norm(half - 0.5 * full) / torch.linalg.norm(0.5 * full))


def write_fixture(folder, input_size):
    torch.manual_seed(SEED + input_size)
    network = Network(input_size)

    num_samples = sum(block["length"] for block in BLOCKS)
    audio = test_signal(num_samples)
    columns = [audio]
    if input_size == 2:
        conditioning = conditioning_ramp(BLOCKS)
        columns.append(conditioning)

    reference = Network(input_size).double()
    reference.load_state_dict(network.state_dict())
    frames = torch.from_numpy(np.stack(columns, axis=1).astype(np.float64))
    with torch.no_grad():
        output = reference(frames) + frames[:, 0]

    name = f"torch-lstm{input_size}"
    state_dict = {key: value.tolist() for key, value in network.state_dict().items()}
    write_json(os.path.join(folder, f"{name}-model.json"), model_document(state_dict, input_size))

    signal = {"blocks": [dict(block) for block in BLOCKS] if input_size == 2
                        else [{"length": block["length"]} for block in BLOCKS],
              "input": audio.tolist()}
    if input_size == 2:
        signal["conditioning"] = conditioning.tolist()
    signal["output"] = output.tolist()
    write_json(os.path.join(folder, f"{name}-signal.json"), signal)

    print(f"{name}: {num_samples} samples, output level up to {float(output.abs().max()):.2f}, "
          f"deviation from linear {100 * describe_nonlinearity(reference, frames):.0f} %")


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")
    os.makedirs(folder, exist_ok=True)
    for input_size in (1, 2):
        write_fixture(folder, input_size)


if __name__ == "__main__":
    main()
