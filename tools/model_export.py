"""Writes preamp networks as model files: the trainer's description plus a PyTorch state dictionary
(an LSTM named "rec" and a dense layer named "lin") in JSON, as the plug-in loads them.

Numbers are written as the shortest decimal text that reads back as the same 32-bit float, so a file
reloads exactly and stays as small as the weights allow.
"""

import json
import struct

import numpy as np

HIDDEN_SIZE = 40
# The trained voice uses all units but the last; the last carries the input through linearly, so the
# exported network can give the stage's gain and inversion although the plug-in always adds the
# input back to its output.
VOICE_UNITS = HIDDEN_SIZE - 1
LINEAR_UNIT = HIDDEN_SIZE - 1
# The linear unit's candidate weight: its output is tanh(tanh(a * x)), whose cubic term stays below
# -110 dB of the output for the peaks the networks see (a power of two keeps the weights exact).
LINEAR_UNIT_SCALE = 1.0 / 1024.0
# Gate pre-activations that saturate the sigmoid in float32 (the plug-in clamps at +-20 as well).
GATE_OPEN = 20.0
PARAMETER_NAMES = ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0",
                   "lin.weight", "lin.bias")


def to_float32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


def float32_text(value):
    """The shortest decimal text that reads back as the same 32-bit float."""
    target = to_float32(value)
    if target != target or target in (float("inf"), float("-inf")):
        raise ValueError(f"{value} has no JSON form")
    for digits in range(1, 10):
        text = f"{target:.{digits}g}"
        if to_float32(float(text)) == target:
            return text
    raise AssertionError("nine significant digits always round-trip a float32")


def to_json(value, indent=""):
    """JSON text with float32 numbers; objects one member a line, matrices and lists of objects one
    row a line."""
    if isinstance(value, dict):
        inner = indent + "  "
        members = (f"{inner}{json.dumps(key)}: {to_json(item, inner)}" for key, item in value.items())
        return "{\n" + ",\n".join(members) + "\n" + indent + "}"
    if isinstance(value, (list, tuple)):
        if value and isinstance(value[0], dict):
            rows = ("{" + ", ".join(f"{json.dumps(k)}: {to_json(v)}" for k, v in row.items()) + "}" for row in value)
            return "[" + (",\n" + indent + " ").join(rows) + "]"
        if value and isinstance(value[0], (list, tuple)):
            return "[" + (",\n" + indent + " ").join(to_json(row, indent) for row in value) + "]"
        return "[" + ", ".join(to_json(item, indent) for item in value) + "]"
    if isinstance(value, float):
        return float32_text(value)
    return json.dumps(value)


def fold_output_gain(voice, gain):
    """The exported network for a trained voice of VOICE_UNITS units whose output, with the input added
    back, is then scaled by gain: run with the input added back, it gives gain * (voice + input).

    The voice's dense weights and bias are scaled by gain, and the last unit, with its gates held
    open and no recurrence, carries a * input so that the dense layer can add (gain - 1) * input."""
    v = {name: np.asarray(value, dtype=np.float64) for name, value in voice.items()}
    n, m = HIDDEN_SIZE, VOICE_UNITS
    inputs = v["rec.weight_ih_l0"].shape[1]
    w_ih = np.zeros((4 * n, inputs))
    w_hh = np.zeros((4 * n, n))
    b_ih = np.zeros(4 * n)
    b_hh = np.zeros(4 * n)
    for gate in range(4):
        rows, voice_rows = slice(gate * n, gate * n + m), slice(gate * m, (gate + 1) * m)
        w_ih[rows] = v["rec.weight_ih_l0"][voice_rows]
        w_hh[rows, :m] = v["rec.weight_hh_l0"][voice_rows]
        b_ih[rows] = v["rec.bias_ih_l0"][voice_rows]
        b_hh[rows] = v["rec.bias_hh_l0"][voice_rows]
    input_gate, forget_gate, candidate, output_gate = (gate * n + LINEAR_UNIT for gate in range(4))
    b_ih[[input_gate, forget_gate, output_gate]] = GATE_OPEN, -GATE_OPEN, GATE_OPEN
    w_ih[candidate, 0] = LINEAR_UNIT_SCALE
    lin_weight = np.zeros((1, n))
    lin_weight[0, :m] = gain * v["lin.weight"][0]
    lin_weight[0, LINEAR_UNIT] = (gain - 1.0) / LINEAR_UNIT_SCALE
    folded = {"rec.weight_ih_l0": w_ih, "rec.weight_hh_l0": w_hh, "rec.bias_ih_l0": b_ih,
              "rec.bias_hh_l0": b_hh, "lin.weight": lin_weight, "lin.bias": gain * v["lin.bias"]}
    return {name: value.astype(np.float32) for name, value in folded.items()}


def unfold_output_gain(network, gain):
    """The trained voice inside an exported network (the inverse of fold_output_gain), so training can
    go on from a shipped network."""
    n, m = HIDDEN_SIZE, VOICE_UNITS
    rows = [gate * n + k for gate in range(4) for k in range(m)]
    w = {name: np.asarray(value, dtype=np.float64) for name, value in network.items()}
    voice = {"rec.weight_ih_l0": w["rec.weight_ih_l0"][rows], "rec.weight_hh_l0": w["rec.weight_hh_l0"][rows][:, :m],
             "rec.bias_ih_l0": w["rec.bias_ih_l0"][rows], "rec.bias_hh_l0": w["rec.bias_hh_l0"][rows],
             "lin.weight": w["lin.weight"][:, :m] / gain, "lin.bias": w["lin.bias"] / gain}
    return {name: value.astype(np.float32) for name, value in voice.items()}


def carries_output_gain(network, gain):
    """Whether an exported network's last unit carries the input for gain, as fold_output_gain makes it."""
    linear_weight = float(np.asarray(network["lin.weight"], dtype=np.float64)[0][LINEAR_UNIT])
    return len(network["lin.weight"][0]) == HIDDEN_SIZE and \
        abs(linear_weight - (gain - 1.0) / LINEAR_UNIT_SCALE) < 1e-3 * abs(linear_weight)


def model_document(state_dict, input_size):
    """The model file's content; state_dict maps the six parameter names to nested lists or tensors."""
    def as_lists(values):
        return values.tolist() if hasattr(values, "tolist") else values

    return {
        "model_data": {
            "model": "SimpleRNN",
            "input_size": input_size,
            "skip": 1,
            "output_size": 1,
            "unit_type": "LSTM",
            "num_layers": 1,
            "hidden_size": HIDDEN_SIZE,
            "bias_fl": True,
        },
        "state_dict": {name: as_lists(state_dict[name]) for name in PARAMETER_NAMES},
    }


def write_json(path, document):
    with open(path, "w", encoding="utf-8") as file:
        file.write(to_json(document) + "\n")


def write_model_file(path, state_dict, input_size):
    write_json(path, model_document(state_dict, input_size))
