"""Writes preamp networks as model files: the trainer's description plus a PyTorch state dictionary
(an LSTM named "rec" and a dense layer named "lin") in JSON, as the plug-in loads them.

Numbers are written as the shortest decimal text that reads back as the same 32-bit float, so a file
reloads exactly and stays as small as the weights allow.
"""

import json
import struct

HIDDEN_SIZE = 40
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
