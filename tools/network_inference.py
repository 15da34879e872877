"""The preamp networks run as the plug-in runs them, in float32 NumPy (no PyTorch needed), and the
error measures used to judge them against the reference stage."""

import numpy as np

from model_export import HIDDEN_SIZE

# First-order high-pass (1 - PRE_EMPHASIS z^-1) on the error, so the treble and the harmonics count.
PRE_EMPHASIS = 0.85


# The plug-in's approximations of the two nonlinearities (f = offset + scale * s / sqrt(1 + s^2), s a
# polynomial in z, gate inputs clamped to +-20), in float32 with an exact 1 / sqrt.
PLUGIN_TANH = np.float32([1.0, 0.16676994, 0.008181999, 0.00024315329])
PLUGIN_SIGMOID = np.float32([0.5, 0.020850368, 0.0002551745, 1.9080537e-06])


def plugin_shape(z, c):
    z = np.clip(z, np.float32(-20.0), np.float32(20.0))
    z2 = z * z
    s = z * (((c[3] * z2 + c[2]) * z2 + c[1]) * z2 + c[0])
    return s / np.sqrt(np.float32(1.0) + s * s)


EXACT = (lambda z: 1.0 / (1.0 + np.exp(-z)), np.tanh)
PLUGIN = (lambda z: np.float32(0.5) + np.float32(0.5) * plugin_shape(z, PLUGIN_SIGMOID),
          lambda z: plugin_shape(z, PLUGIN_TANH))


# The plug-in's rule for a network's rest state: silence from an all-zero state until the state
# moves by less than REST_TOLERANCE in REST_CHECK_STEPS steps, for at most MAX_REST_STEPS steps.
REST_TOLERANCE = 0.5e-6
REST_CHECK_STEPS = 256
MAX_REST_STEPS = 1 << 16


def run_network(state_dict, x, activations=EXACT, start=None):
    """Float32 inference in NumPy, all clips at once with the state carried through each clip:
    x is clips x samples; returns the output with the input added back. With PLUGIN the
    nonlinearities are the plug-in's approximations. The state starts at start (a pair of hidden
    and cell vectors, as rest_state gives) or at zero."""
    output, _ = run_with_state(state_dict, x, activations, start)
    return output


def run_with_state(state_dict, x, activations=EXACT, start=None):
    """run_network, also returning the final state of the first clip."""
    sd = {name: np.asarray(value, dtype=np.float32) for name, value in state_dict.items()}
    w_in = sd["rec.weight_ih_l0"][:, 0]
    w_rec = sd["rec.weight_hh_l0"].T.copy()
    bias = sd["rec.bias_ih_l0"] + sd["rec.bias_hh_l0"]
    w_out, b_out = sd["lin.weight"][0], sd["lin.bias"][0]
    sigmoid, tanh = activations
    n = HIDDEN_SIZE
    x = np.asarray(x, dtype=np.float32)
    h = np.zeros((len(x), n), np.float32)
    c = np.zeros_like(h)
    if start is not None:
        h[:], c[:] = start
    hidden = np.empty((x.shape[1], len(x), n), np.float32)
    for t in range(x.shape[1]):
        z = h @ w_rec + np.outer(x[:, t], w_in) + bias
        gates = sigmoid(z)
        c = gates[:, n:2 * n] * c + gates[:, :n] * tanh(z[:, 2 * n:3 * n])
        h = gates[:, 3 * n:] * tanh(c)
        hidden[t] = h
    return (hidden @ w_out + b_out).T + x, (h[0].copy(), c[0].copy())


def rest_state(state_dict, activations=EXACT):
    """The state the network settles to in silence, found as the plug-in finds it, where the plug-in
    starts every network: a network run from an all-zero state instead first sounds a short
    transient of its own (up to 0.6 at the output), which no listener ever hears."""
    silence = np.zeros((1, REST_CHECK_STEPS), np.float32)
    state = (np.zeros(HIDDEN_SIZE, np.float32), np.zeros(HIDDEN_SIZE, np.float32))
    for _ in range(MAX_REST_STEPS // REST_CHECK_STEPS):
        _, settled = run_with_state(state_dict, silence, activations, state)
        moved = max(np.abs(settled[0] - state[0]).max(), np.abs(settled[1] - state[1]).max())
        state = settled
        if moved <= REST_TOLERANCE:
            break
    return state


def run_from_rest(state_dict, x, activations=EXACT):
    """run_network from the network's rest state, as the plug-in runs it."""
    return run_network(state_dict, x, activations, rest_state(state_dict, activations))


def esr(output, target):
    return float(np.sum((target - output) ** 2) / np.sum(target.astype(np.float64) ** 2))


def pre_emphasised(x):
    x = np.asarray(x, dtype=np.float64)
    return x[..., 1:] - PRE_EMPHASIS * x[..., :-1]


def pre_emphasised_esr(output, target):
    return esr(pre_emphasised(output), pre_emphasised(target))
