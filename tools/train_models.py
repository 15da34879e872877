#!/usr/bin/python3
"""Trains the five preamp networks (one per sample rate) on the reference stage and writes them to
resources/models/. Rerunning continues from the checkpoints in build-training/ (git-ignored); a
rate whose budget is spent is only re-exported.

    nice -n 15 /usr/bin/python3 tools/train_models.py [--rates 48000 44100 ...] [--minutes M] [--fresh]

Without a checkpoint, a rate starts from its shipped network when that carries the stage's gain (the
voice inside it is taken out again), so a change to the material or the loss fine-tunes today's
networks. With --fresh, or without a shipped network, the 48 kHz network is trained from random
weights and every other rate starts from the network of a related rate trained before it
(PARENT_RATE), which needs far fewer steps than starting afresh. The two families can then train
side by side once 48 kHz is done: --rates 44100 88200 and --rates 96000 192000. MINUTES is each
rate's budget of wall-clock training time. A rate without a shipped network or a checkpoint of its own
or its parent's starts from the parent's shipped network (e.g. --rates 22050, from 44.1 kHz).
"""

import argparse
import hashlib
import json
import math
import os
import sys
import time

import numpy as np
import torch
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_fidelity  # noqa: E402
import reference_stage  # noqa: E402
import training_data  # noqa: E402
from network_inference import (EXACT, PLUGIN, PRE_EMPHASIS, esr, pre_emphasised_esr, run_from_rest,  # noqa: E402,F401
                               run_network)
from model_export import (HIDDEN_SIZE, VOICE_UNITS, carries_output_gain, fold_output_gain,  # noqa: E402
                          unfold_output_gain, write_model_file)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
WORK_FOLDER = os.path.join(ROOT, "build-training")
MODEL_FOLDER = os.path.join(ROOT, "resources", "models")

RATES = (48000, 44100, 88200, 96000, 192000)
# Rates far from the first five, trained on request (--rates) from the nearest shipped network: run at
# a rate far from its own, a network misses the stage's treble (pre-emphasised ESR 1.4 % at 32 kHz and
# 5 % at 22.05 kHz with the 44.1 kHz network, 0.4 % at 384 kHz with the 192 kHz one).
PARENT_RATE = {48000: None, 44100: 48000, 88200: 44100, 96000: 48000, 192000: 96000,
               22050: 44100, 24000: 22050, 32000: 44100, 352800: 192000, 384000: 192000}
MINUTES = {48000: 64.0, 44100: 54.3, 88200: 61.4, 96000: 78.9, 192000: 191.8,
           22050: 70.0, 24000: 45.0, 32000: 60.0, 352800: 120.0, 384000: 120.0}
MAX_EPOCHS = 200

SEGMENT_SECONDS = 0.5
BATCH_SEGMENTS = 12
# Truncated back-propagation spans the same time at every rate (1024 samples at 48 kHz), so at the
# high rates the gradient still reaches across a whole tone window and the bias envelope's attack.
CHUNK_SECONDS = 1024 / 48000
WARMUP_SECONDS = 1024 / 48000   # run before the first update of a segment so the state is not cold
# Fine-tuning starts gently: at 5e-4 a new loss term shook a settled network out of its
# low-frequency gain (0.2 dB) while it learnt the new term.
# A shipped network taken over for a rate added later has every time constant off by the rates' ratio:
# it has more to relearn than a settled one, and starts faster.
LEARNING_RATE = {"fresh": 3e-3, "fine_tune": 2.5e-4, "other_rate": 5e-4}
DC_WEIGHT = 1.0
REST_SECONDS = 0.5

# Steady sines that train alongside the audio, so the networks match the stage's harmonic levels
# and not only its waveform: an error-to-signal ratio barely sees a -45 dB harmonic that is 3 dB
# off, and that is what makes one rate's network sound unlike another's. Every tone is a multiple of
# TONE_GRID_HZ, so one period of the grid holds whole cycles of it and of its harmonics and a plain
# FFT over that window reads the levels exactly. The validation tones include frequencies the
# training never sees.
TONE_GRID_HZ = 50.0
TRAINING_TONES = [(hz, peak) for hz in (100.0, 150.0, 200.0, 400.0, 800.0, 1000.0, 1600.0, 3000.0)
                  for peak in (0.1, 0.25, 0.5, 0.7, 1.0, 1.5)]
# 100 Hz joins the validation tones: its second harmonic at full drive is the one the networks miss
# most, so the best epoch must see it.
VALIDATION_TONES = [(hz, peak) for hz in (100.0, 300.0, 1000.0, 2000.0) for peak in (0.15, 0.5, 1.0)]
TONE_PARTIALS = 6          # the fundamental and the 2nd to the 6th harmonic
TONE_FLOOR_DB = -65.0      # partials the stage puts lower than this (re the fundamental) do not count
TONE_SETTLE_SECONDS = 0.6  # the stage's slowest memory (the bias envelope) settles well within this
HARMONIC_WEIGHT = 5e-3     # per dB squared: a 1 dB average error weighs like an ESR of 0.5 %
# The mean alone let one partial sit far off while the rest were close (H2 of 100 Hz at full drive,
# 1.5 dB above the stage, beside 0.2 dB at 1 kHz): every harmonic from H2 to H5 further off than the
# margin also pays for its excess, squared and summed, so the worst one is pulled in. (With H2 and H3
# alone, H4 and H5 drifted by up to 2 dB while H2 came in.)
HARMONIC_MARGIN_DB = 0.6
HARMONIC_EXCESS_WEIGHT = 1.0
EXCESS_HARMONICS = slice(1, 5)  # H2 to H5; partial 0 is the fundamental

# The small-signal response (level and phase of a quiet sine) must match the stage's across each
# rate's whole band: the audio's error hardly sees a quiet signal's top octave or a degree of phase.
# It is computed from the network linearised at its rest state, exactly and at every update, on
# frequencies log-spaced up to a tenth of the rate and evenly spaced above, closer than any ripple
# the network could make between them (quiet steady tones beside the batches, as before, cost more
# and saw the response only through one back-propagation span).
# Above RESPONSE_TOP the stage falls steeply with the filter that brings it down from its
# oversampled rate (reference_stage.RESAMPLING_PASS): zero-phase, which no causal network can follow
# (asked to, the networks bent their whole band to a compromise: 0.15 dB of gain at the bass, 5
# degrees in the treble). There, the network only must not rise above its level at RESPONSE_TOP.
RESPONSE_LOW_HZ = 50.0
RESPONSE_LOW_POINTS = 24   # log-spaced, RESPONSE_LOW_HZ to RESPONSE_KNEE
RESPONSE_HIGH_POINTS = 96  # evenly spaced, RESPONSE_KNEE to RESPONSE_TOP
RESPONSE_KNEE = 0.1        # of the rate
RESPONSE_TOP = 0.45        # of the rate
CEILING_POINTS = 12        # evenly spaced above RESPONSE_TOP, up to CEILING_TOP
CEILING_TOP = 0.499        # of the rate
RESPONSE_WEIGHT = 10.0     # per squared relative error of the gain: 1 degree weighs like an ESR of 0.3 %
# Below 44.1 kHz, where the chain's smoothing takes the top of the band down before the network, the
# audio's own error leads: with the weight above, the 22.05 and 24 kHz networks' error on the
# validation recordings (as the chain feeds them) stayed at 0.065-0.084 %, with this one it came to
# 0.056-0.075 %.
LOW_RATE_RESPONSE_WEIGHT = 1.0
# The rest state is carried from update to update and brought up to date by this many steps of
# silence, through which the gradient also reaches the rest state itself.
REST_STEPS = 32


# At 352.8 and 384 kHz the pre-emphasis puts the whole audible band 14 dB or more below the top of the
# band, so the audio's error there is mostly what lies above it. The plain error, added at this
# weight, keeps the audible band in view.
PLAIN_ESR_WEIGHT = 1.0
PLAIN_ESR_RATES = (352800, 384000)

# At 24 kHz the error lies in the top octave of bright, loud passages, and with each segment weighed
# against its own level the dull and quiet ones count as much. There the audio's error is pooled over
# the batch, each segment weighed by its power, as the goal pools it over whole recordings; the best
# epoch is the one whose pre-emphasised ESR, the worst of the goal's peaks, is least on
# VALIDATION_RECORDINGS recordings of the validation kits and instruments as the chain feeds them;
# and the learning rate halves only after POOLED_PATIENCE epochs without a better score, whose tone
# term grows a little (the upper partials) while the recordings' error still falls.
POOLED_ESR_RATES = (24000,)
POOLED_PATIENCE = 20
VALIDATION_RECORDINGS = 48
# There the DC term weighs a tenth: a chunk's mean error is mostly the stage's bias, raised for tenths
# of a second after a loud passage, which no network follows and the DC blocker after it removes.
POOLED_DC_WEIGHT = 0.1
# With the patient learning rate the best epoch sits on a noisy step: ANNEAL_EPOCHS more from it, at a
# rate falling exponentially from the first of ANNEAL_LEARNING_RATES to the last, let the weights come
# to rest, and those are exported.
ANNEAL_EPOCHS = 25
ANNEAL_LEARNING_RATES = (1.25e-4, 2e-6)


def response_weight(rate):
    return LOW_RATE_RESPONSE_WEIGHT if rate < 44100 else RESPONSE_WEIGHT


def plain_weight(rate):
    return PLAIN_ESR_WEIGHT if rate in PLAIN_ESR_RATES else 0.0


class Preamp(torch.nn.Module):
    """The stage's voice (an LSTM of all units but one and a dense output, with the input added
    back) followed by the stage's output gain; exported, the spare unit carries that gain
    (model_export.fold_output_gain)."""

    def __init__(self):
        super().__init__()
        self.rec = torch.nn.LSTM(1, VOICE_UNITS, batch_first=True)
        self.lin = torch.nn.Linear(VOICE_UNITS, 1)

    def forward(self, x, state=None):
        """x: batch x samples; returns (batch x samples, state)."""
        hidden, state = self.rec(x.unsqueeze(2), state)
        return reference_stage.OUTPUT_GAIN * (self.lin(hidden).squeeze(2) + x), state


def pre_emphasis(x):
    return torch.cat([x[:, :1], x[:, 1:] - PRE_EMPHASIS * x[:, :-1]], dim=1)


def segment_esr(error, reference, pooled=False):
    """Each segment's error counts against its own level, so a quiet passage weighs as much as a loud
    one; a silent one counts against a hundredth of the batch's level. Pooled, each segment's ratio
    weighs by its power, as over one long recording."""
    error, power = error.pow(2).mean(dim=1), reference.pow(2).mean(dim=1)
    ratio = error / (power + 1e-2 * power.mean() + 1e-10)
    return (ratio * power).sum() / (power.sum() + 1e-20) if pooled else ratio.mean()


def loss_function(output, target, plain=0.0, pooled=False):
    """Error-to-signal ratio of the pre-emphasised signals (plus that of the plain ones at weight
    plain) plus the DC error against the power."""
    esr = segment_esr(pre_emphasis(target - output), pre_emphasis(target), pooled)
    if plain:
        esr = esr + plain * segment_esr(target - output, target, pooled)
    dc = (target - output).mean(dim=1).pow(2).mean() / (target.pow(2).mean() + 1e-8)
    return esr + (POOLED_DC_WEIGHT if pooled else DC_WEIGHT) * dc


def partial_levels(window, tones, rate):
    """Levels in dB re the input amplitude of each tone's partials (fundamental first), from a
    window of one grid period at the tones' steady state: tones x samples in, tones x partials out."""
    spectrum = torch.fft.rfft(window.double(), dim=1)
    length = window.shape[1]
    # Partials above the Nyquist frequency read the top bin; they never count (ToneTargets.counts).
    bins = torch.tensor([[min(round(k * hz * length / rate), length // 2) for k in range(1, TONE_PARTIALS + 1)]
                         for hz, _ in tones])
    peaks = torch.tensor([peak for _, peak in tones], dtype=torch.float64)
    magnitude = torch.gather(spectrum, 1, bins).abs() * (2.0 / length) / peaks[:, None]
    return 20.0 * torch.log10(magnitude.clamp_min(1e-10))


def tone_inputs(tones, rate, first, count):
    n = torch.arange(first, first + count, dtype=torch.float64)
    return torch.stack([peak * torch.sin(2.0 * math.pi * hz * n / rate) for hz, peak in tones]).float()


class ToneTargets:
    """The stage's partial levels for a set of steady tones, and which of them count."""

    def __init__(self, tones, rate):
        self.tones, self.rate = tones, rate
        self.window = int(round(rate / TONE_GRID_HZ))
        settle = int(TONE_SETTLE_SECONDS * rate)
        staged = np.stack([reference_stage.process(x, rate) for x in tone_inputs(tones, rate, 0, settle).numpy()])
        self.levels = partial_levels(torch.from_numpy(staged[:, -self.window:]), tones, rate)
        nyquist = torch.tensor([[k * hz < 0.45 * rate for k in range(1, TONE_PARTIALS + 1)] for hz, _ in tones])
        self.counts = (self.levels - self.levels[:, :1] > TONE_FLOOR_DB) & nyquist

    def error(self, window):
        """Mean squared level error in dB over the partials that count, plus the squared excess
        over HARMONIC_MARGIN_DB of every harmonic from H2 to H5 that counts."""
        difference = partial_levels(window, self.tones, self.rate) - self.levels
        low_harmonics = difference[:, EXCESS_HARMONICS][self.counts[:, EXCESS_HARMONICS]].abs()
        excess = torch.relu(low_harmonics - HARMONIC_MARGIN_DB).pow(2).sum()
        return difference[self.counts].pow(2).mean() + HARMONIC_EXCESS_WEIGHT * excess

    def error_of_network(self, state_dict):
        """The same error for a network run in float32 NumPy from rest, as the plug-in runs it."""
        x = tone_inputs(self.tones, self.rate, 0, int(TONE_SETTLE_SECONDS * self.rate)).numpy()
        with torch.no_grad():
            return float(self.error(torch.from_numpy(run_network(state_dict, x)[:, -self.window:])))


def rest_of(model, rate):
    """The network's state after REST_SECONDS of silence from zero: its rest, for a settled network."""
    with torch.no_grad():
        _, (h, c) = model.rec(torch.zeros(1, int(REST_SECONDS * rate), 1))
    return h[0, 0], c[0, 0]


def small_signal_gain(model, hz, rate, rest):
    """The complex gain of model for a quiet sine at each of hz, from the network linearised at rest
    (the pair h, c, as rest_of gives), and the rest state again after REST_STEPS steps of silence.

    About rest, a change dx of the input and dh of the previous output move the gates' inputs by
    dz = w_ih dx + W_hh dh, so the cell moves by dc' = f dc + Q dh + q dx and the output by
    dh' = k dc' + a_o (W_o dh + w_o dx); in z, with dc eliminated, one n x n system per frequency."""
    rec = model.rec
    _, (h, c) = rec(torch.zeros(1, REST_STEPS, 1), tuple(s[None, None] for s in rest))
    h, c = h[0, 0], c[0, 0]
    i, f, g, o = (h @ rec.weight_hh_l0.T + rec.bias_ih_l0 + rec.bias_hh_l0).chunk(4)
    i, f, g, o = torch.sigmoid(i), torch.sigmoid(f), torch.tanh(g), torch.sigmoid(o)
    w_i, w_f, w_g, w_o = rec.weight_ih_l0[:, 0].chunk(4)
    W_i, W_f, W_g, W_o = rec.weight_hh_l0.chunk(4)
    a_i, a_f, a_g = g * i * (1 - i), c * f * (1 - f), i * (1 - g * g)
    a_o, k = torch.tanh(c) * o * (1 - o), o * (1 - torch.tanh(c) ** 2)
    Q = a_i[:, None] * W_i + a_f[:, None] * W_f + a_g[:, None] * W_g
    q = a_i * w_i + a_f * w_f + a_g * w_g
    delay = torch.exp(-2j * math.pi * torch.as_tensor(hz, dtype=torch.float64) / rate)[:, None]
    cell = k.double() / (1 - delay * f.double())                               # frequencies x n
    system = torch.eye(len(k), dtype=torch.complex128) - delay[:, :, None] * (
        cell[:, :, None] * Q.double() + (a_o[:, None] * W_o).double())
    drive = cell * q.double() + (a_o * w_o).double()
    dh = torch.linalg.solve(system, drive.unsqueeze(2)).squeeze(2)
    gain = reference_stage.OUTPUT_GAIN * (1 + dh @ model.lin.weight[0].double().to(torch.complex128))
    return gain, (h.detach(), c.detach())


class ResponseGoal:
    """The stage's small-signal response across the band, and the network's error against it."""

    def __init__(self, rate):
        self.rate = rate
        self.matched = reference_stage.log_then_even(RESPONSE_LOW_HZ, RESPONSE_KNEE * rate, RESPONSE_TOP * rate,
                                                     RESPONSE_LOW_POINTS, RESPONSE_HIGH_POINTS)
        self.ceiling = np.linspace(RESPONSE_TOP * rate, CEILING_TOP * rate, CEILING_POINTS + 1)[1:]
        self.hz = np.concatenate([self.matched, self.ceiling])
        self.gain = torch.from_numpy(reference_stage.small_signal_gain(self.hz, rate))
        self.weight = torch.ones(len(self.hz), dtype=torch.float64)
        if rate in training_data.SMOOTHED_RATES:
            smoothing = signal.freqz(*training_data.reducer_smoothing_filter(rate), worN=self.hz, fs=rate)[1]
            self.weight = torch.from_numpy(np.abs(smoothing) ** 2)
        self.rest = None

    def error(self, model):
        """The error of gain_error for the network's response about its rest state, which is
        carried from call to call."""
        if self.rest is None:
            self.rest = rest_of(model, self.rate)
        gain, self.rest = small_signal_gain(model, self.hz, self.rate, self.rest)
        return self.gain_error(gain)

    def error_of_model(self, model):
        """The same error from the network's own rest, leaving the carried one alone."""
        with torch.no_grad():
            gain, _ = small_signal_gain(model, self.hz, self.rate, rest_of(model, self.rate))
        return float(self.gain_error(gain))

    def gain_error(self, gain):
        """Mean squared relative error of the gain (0.0003 is a degree of phase, 0.0035 half a dB);
        above the matched band, only a gain above the stage's at the band's top counts."""
        count = len(self.matched)
        matched = (gain[:count] / self.gain[:count] - 1.0).abs().pow(2)
        rise = (gain[count:].abs() / self.gain[count - 1].abs() - 1.0).clamp_min(0.0).pow(2)
        return (self.weight * torch.cat([matched, rise])).mean()


class SteadyTones:
    """The training tones, running on and on beside the audio batches with their state carried, so
    every update sees them settled; their errors are read over the last grid period. Each update
    also weighs the small-signal response."""

    def __init__(self, model, rate):
        self.levels, self.response = ToneTargets(TRAINING_TONES, rate), ResponseGoal(rate)
        self.tones, self.rate, self.position = TRAINING_TONES, rate, 0
        with torch.no_grad():
            self.recent, self.state = model(self.next_input(int(TONE_SETTLE_SECONDS * rate)))

    def next_input(self, count):
        x = tone_inputs(self.tones, self.rate, self.position, count)
        self.position += count
        return x

    def advance(self, model, output, state):
        """Takes the tones' part of a run; returns their weighted error over the latest window and
        the response's."""
        window = torch.cat([self.recent.detach(), output], dim=1)[:, -self.levels.window:]
        self.recent, self.state = window.detach(), tuple(s.detach() for s in state)
        return HARMONIC_WEIGHT * self.levels.error(window) + response_weight(self.rate) * self.response.error(model)


def segments(inputs, targets, length):
    cut = lambda a: a[:, : a.shape[1] // length * length].reshape(-1, length)
    return torch.from_numpy(cut(inputs)), torch.from_numpy(cut(targets))


def train_epoch(model, optimiser, inputs, targets, rate, generator, tones=None):
    """One pass over the segments. With tones, each run carries them as extra rows of the batch
    (their own state, carried from run to run) and adds their level error to the loss."""
    order = torch.randperm(len(inputs), generator=generator)
    plain, pooled = plain_weight(rate), rate in POOLED_ESR_RATES
    warmup, chunk = round(WARMUP_SECONDS * rate), round(CHUNK_SECONDS * rate)
    total, count = 0.0, 0

    def run(x, state):
        if tones is None:
            return model(x, state), None
        rows = len(x)
        x = torch.cat([x, tones.next_input(x.shape[1])])
        if state is None:
            state = tuple(torch.zeros(1, rows, VOICE_UNITS) for _ in tones.state)
        state = tuple(torch.cat(pair, dim=1) for pair in zip(state, tones.state))
        output, state = model(x, state)
        tone_error = tones.advance(model, output[rows:], tuple(s[:, rows:] for s in state))
        return (output[:rows], tuple(s[:, :rows] for s in state)), tone_error

    for first in range(0, len(order), BATCH_SEGMENTS):
        batch = order[first:first + BATCH_SEGMENTS]
        x, y = inputs[batch], targets[batch]
        with torch.no_grad():
            (_, state), _ = run(x[:, :warmup], None)
        for start in range(warmup, x.shape[1], chunk):
            end = start + chunk
            (output, state), tone_error = run(x[:, start:end], state)
            loss = loss_function(output, y[:, start:end], plain, pooled)
            if tone_error is not None:
                loss = loss + tone_error
            optimiser.zero_grad()
            loss.backward()
            optimiser.step()
            state = tuple(s.detach() for s in state)
            total += float(loss)
            count += 1
    return total / max(count, 1)


def validation_recordings(rate, cache_folder):
    """[(input, target)] at each of the goal's peaks: VALIDATION_RECORDINGS recordings of the validation
    kits and instruments as the chain feeds them, and the stage's output for them, cached."""
    path = os.path.join(cache_folder, f"validation-recordings-{rate}-{VALIDATION_RECORDINGS}-"
                                      f"{training_data.material_version()}.npz")
    if not os.path.exists(path):
        played = model_fidelity.through_reducer(training_data.recordings("validation", rate, VALIDATION_RECORDINGS),
                                                rate, 1)
        sets = {}
        for index, peak in enumerate(model_fidelity.PEAKS):
            sets[f"input{index}"] = (peak * played).astype(np.float32)
            sets[f"target{index}"] = model_fidelity.stage(sets[f"input{index}"], rate)
        os.makedirs(cache_folder, exist_ok=True)
        np.savez(path, **sets)
    data = np.load(path)
    return [(data[f"input{index}"], data[f"target{index}"]) for index in range(len(model_fidelity.PEAKS))]


def fingerprint(*arrays):
    digest = hashlib.sha1()
    for array in arrays:
        digest.update(np.ascontiguousarray(array).tobytes())
    return digest.hexdigest()


def checkpoint_path(rate):
    return os.path.join(WORK_FOLDER, f"checkpoint-{rate}.pt")


def save_checkpoint(rate, checkpoint):
    """Whole or not at all: a session stopped mid-write leaves the previous checkpoint."""
    path = checkpoint_path(rate)
    torch.save(checkpoint, path + ".tmp")
    os.replace(path + ".tmp", path)


def state_as_lists(state_dict):
    return {name: value.detach().cpu().numpy().copy() for name, value in state_dict.items()}


def exported(state_dict):
    """The network as the plug-in runs it, from the training module's weights."""
    return fold_output_gain(state_as_lists(state_dict), reference_stage.OUTPUT_GAIN)


def shipped_voice(rate):
    """The voice of the shipped network for rate, if it is one that carries the stage's gain."""
    path = os.path.join(MODEL_FOLDER, f"preamp-{rate}.json")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as file:
        network = {name: np.asarray(value, np.float32) for name, value in json.load(file)["state_dict"].items()}
    if not carries_output_gain(network, reference_stage.OUTPUT_GAIN):
        return None
    voice = unfold_output_gain(network, reference_stage.OUTPUT_GAIN)
    # PyTorch keeps the biases of the two halves apart; the sum is what counts.
    return {name: value.reshape(Preamp().state_dict()[name].shape) for name, value in voice.items()}


def train_rate(rate, minutes, fresh, log, seed=None, learning_rate=None, start_from=None):
    seed = rate if seed is None else seed
    torch.manual_seed(seed)
    generator = torch.Generator().manual_seed(seed)
    data_folder = os.path.join(WORK_FOLDER, "data")
    smoothed = rate in training_data.SMOOTHED_RATES
    train_inputs, train_targets = training_data.load_set("train", rate, data_folder, smoothed)
    val_inputs, val_targets = training_data.load_set("validation", rate, data_folder, smoothed)
    inputs, targets = segments(train_inputs, train_targets, int(SEGMENT_SECONDS * rate))

    val_tones, response = ToneTargets(VALIDATION_TONES, rate), ResponseGoal(rate)
    plain, pooled = plain_weight(rate), rate in POOLED_ESR_RATES
    data_print = fingerprint(train_targets, val_targets, ToneTargets(TRAINING_TONES, rate).levels.numpy(),
                             val_tones.levels.numpy(), response.gain.numpy(), response.weight.numpy(),
                             np.float64([HARMONIC_WEIGHT, response_weight(rate), CHUNK_SECONDS, WARMUP_SECONDS,
                                         HARMONIC_MARGIN_DB, HARMONIC_EXCESS_WEIGHT]),
                             # only where they count, so the other rates' checkpoints stay their own
                             *([np.float64(plain)] if plain else []),
                             *([np.float64([POOLED_PATIENCE, VALIDATION_RECORDINGS, POOLED_DC_WEIGHT])] if pooled else []))
    recordings = validation_recordings(rate, data_folder) if pooled else None

    def validate(model):
        """The validation score that picks the best epoch (where the error is pooled, it only
        drives the learning rate): the audio's pre-emphasised ESR (the training loss's measure,
        which hears the treble) plus the tones' level error and the small-signal response's,
        weighted as in training. Also returns the plain ESR."""
        weights = exported(model.state_dict())
        output = run_from_rest(weights, val_inputs)
        audio, emphasised = esr(output, val_targets), pre_emphasised_esr(output, val_targets)
        levels, gain = val_tones.error_of_network(weights), response.error_of_model(model)
        return emphasised + HARMONIC_WEIGHT * levels + response_weight(rate) * gain, audio, emphasised, levels, gain

    def recordings_error(model):
        """The worst over the peaks of the validation recordings' pre-emphasised ESR, played as the
        plug-in plays the exported network."""
        weights = settle_at_rest(exported(model.state_dict()), rate)[0]
        return max(pre_emphasised_esr(model_fidelity.run(weights, x), target) for x, target in recordings)

    model = Preamp()
    path = checkpoint_path(rate)
    parent = PARENT_RATE[rate]
    if os.path.exists(path) and not fresh:
        checkpoint = torch.load(path)
        model.load_state_dict(checkpoint["model"])
        start_rate = checkpoint["learning_rate"]
        if checkpoint.get("data") != data_print:
            # The stage, the material, the loss or its chunking changed: fine-tune from the best
            # weights so far (the last ones may sit on a noisy epoch), and judge the best epoch afresh.
            log(f"{rate} Hz: the data changed since the checkpoint; fine-tuning on the new data")
            model.load_state_dict(checkpoint["best"])
            for key in ("optimiser", "scheduler"):
                checkpoint.pop(key, None)
            checkpoint.update(best=None, annealing=None, annealed=None)
            start_rate = LEARNING_RATE["fine_tune"]
    else:
        checkpoint = {"epoch": 0, "seconds": 0.0, "history": [], "best": None}
        shipped = None if fresh else shipped_voice(start_from or rate)
        shipped_parent = None if fresh or parent is None else shipped_voice(parent)
        if shipped is not None:
            model.load_state_dict({name: torch.from_numpy(value) for name, value in shipped.items()})
            start_rate = LEARNING_RATE["fine_tune"]
            log(f"{rate} Hz: starting from the shipped {start_from or rate} Hz network")
        elif parent is not None and os.path.exists(checkpoint_path(parent)):
            model.load_state_dict(torch.load(checkpoint_path(parent))["best"])
            start_rate = LEARNING_RATE["fine_tune"]
            log(f"{rate} Hz: starting from the {parent} Hz network")
        elif shipped_parent is not None:
            # A rate added later: the shipped network of its parent rate is as good a start.
            model.load_state_dict({name: torch.from_numpy(value) for name, value in shipped_parent.items()})
            start_rate = LEARNING_RATE["other_rate"]
            log(f"{rate} Hz: starting from the shipped {parent} Hz network")
        else:
            start_rate = LEARNING_RATE["fresh"]
    optimiser = torch.optim.Adam(model.parameters(), lr=start_rate)
    if "optimiser" in checkpoint:
        optimiser.load_state_dict(checkpoint["optimiser"])
    if learning_rate is not None:
        for group in optimiser.param_groups:
            group["lr"] = learning_rate
    scheduler = torch.optim.lr_scheduler.ReduceLROnPlateau(optimiser, factor=0.5,
                                                           patience=POOLED_PATIENCE if pooled else 2)
    if "scheduler" in checkpoint:
        scheduler.load_state_dict(checkpoint["scheduler"])

    def chooser(score):
        """What picks the best epoch: the recordings' error where it is pooled, else the score."""
        return recordings_error(model) if pooled else score

    if checkpoint["best"] is None:
        score, audio, emphasised, levels, gain = validate(model)
        checkpoint["best_score"], checkpoint["best_esr"], checkpoint["best_levels"] = chooser(score), audio, levels
        checkpoint["best"] = {k: v.clone() for k, v in model.state_dict().items()}
        log(f"{rate} Hz: before training, validation ESR {100 * audio:.3f} % (pre-emphasised {100 * emphasised:.3f} %), "
            f"tone levels off by {math.sqrt(levels):.2f} dB rms, small-signal gain by {100 * math.sqrt(gain):.2f} % rms")

    tones = SteadyTones(model, rate)
    while checkpoint["seconds"] < 60 * minutes and checkpoint["epoch"] < MAX_EPOCHS:
        began = time.time()
        train_loss = train_epoch(model, optimiser, inputs, targets, rate, generator, tones)
        score, validation, emphasised, levels, gain = validate(model)
        scheduler.step(score)
        checkpoint["seconds"] += time.time() - began
        checkpoint["epoch"] += 1
        checkpoint["history"].append({"epoch": checkpoint["epoch"], "seconds": checkpoint["seconds"],
                                      "train_loss": train_loss, "validation_esr": validation,
                                      "validation_pre_emphasised_esr": emphasised,
                                      "validation_levels_db": math.sqrt(levels),
                                      "validation_response": math.sqrt(gain)})
        chosen = chooser(score)
        if chosen < checkpoint["best_score"]:
            checkpoint["best_score"], checkpoint["best_esr"], checkpoint["best_levels"] = chosen, validation, levels
            checkpoint["best"] = {k: v.clone() for k, v in model.state_dict().items()}
        checkpoint.update(model=model.state_dict(), optimiser=optimiser.state_dict(), data=data_print,
                          scheduler=scheduler.state_dict(), learning_rate=optimiser.param_groups[0]["lr"])
        save_checkpoint(rate, checkpoint)
        log(f"{rate} Hz epoch {checkpoint['epoch']:3d}  {checkpoint['seconds'] / 60:5.1f} min  "
            f"train loss {train_loss:.5f}  validation ESR {100 * validation:.3f} % "
            f"({100 * emphasised:.3f} % pre-emphasised), levels "
            f"{math.sqrt(levels):.2f} dB, response {100 * math.sqrt(gain):.2f} %  (best {100 * checkpoint['best_esr']:.3f} %, "
            f"{math.sqrt(checkpoint['best_levels']):.2f} dB)  lr {optimiser.param_groups[0]['lr']:.1e}"
            + (f"  recordings {100 * chosen:.4f} % (best {100 * checkpoint['best_score']:.4f} %)" if pooled else ""))
    if pooled:
        # A model of its own, so the checkpoint's last weights stay those of the training proper.
        annealed = Preamp()
        def annealing_epoch(optimiser, tones):
            return train_epoch(annealed, optimiser, inputs, targets, rate, generator, tones)
        anneal_weights(rate, checkpoint, annealed, annealing_epoch, lambda: recordings_error(annealed), log)
    return checkpoint


def anneal_weights(rate, checkpoint, model, run_epoch, score, log):
    """ANNEAL_EPOCHS epochs from the best weights at a falling learning rate; the annealed weights
    go to checkpoint["annealed"]. The phase resumes from the checkpoint, and starts over when the
    training went on after it."""
    annealing = checkpoint.get("annealing")
    if annealing is None or annealing["after_epoch"] != checkpoint["epoch"]:
        annealing = {"after_epoch": checkpoint["epoch"], "epoch": 0, "model": checkpoint["best"], "optimiser": None}
    model.load_state_dict(annealing["model"])
    optimiser = torch.optim.Adam(model.parameters())
    if annealing["optimiser"] is not None:
        optimiser.load_state_dict(annealing["optimiser"])
    tones = SteadyTones(model, rate)
    first, last = ANNEAL_LEARNING_RATES
    while annealing["epoch"] < ANNEAL_EPOCHS:
        learning_rate = first * (last / first) ** (annealing["epoch"] / (ANNEAL_EPOCHS - 1))
        for group in optimiser.param_groups:
            group["lr"] = learning_rate
        train_loss = run_epoch(optimiser, tones)
        annealing.update(epoch=annealing["epoch"] + 1, optimiser=optimiser.state_dict(),
                        model={k: v.clone() for k, v in model.state_dict().items()})
        checkpoint.update(annealing=annealing)
        save_checkpoint(rate, checkpoint)
        log(f"{rate} Hz annealing {annealing['epoch']:2d}/{ANNEAL_EPOCHS}  train loss {train_loss:.5f}  "
            f"lr {learning_rate:.1e}  recordings {100 * score():.4f} %")
    checkpoint["annealed"] = annealing["model"]


def settle_at_rest(state_dict, rate):
    """Shifts the output bias so that silence in gives exactly silence out: with zero input the state
    settles to a fixed point that the output bias does not influence, so subtracting the output
    there removes the rest offset and changes nothing else. The rest is found with the plug-in's
    own nonlinearities, whose rest differs from the exact functions' by up to 1e-5 after the gain."""
    rest = run_network(state_dict, np.zeros((1, int(REST_SECONDS * rate)), np.float32), PLUGIN)[0]
    settled = dict(state_dict)
    settled["lin.bias"] = state_dict["lin.bias"] - rest[-1]
    return settled, float(rest[-1]), float(np.ptp(rest[-int(0.05 * rate):]))


def export_and_test(rate, checkpoint, log):
    best, offset, ripple = settle_at_rest(exported(checkpoint.get("annealed") or checkpoint["best"]), rate)
    log(f"{rate} Hz: output at rest was {offset:+.2e} (ripple {ripple:.1e}), now removed")
    write_model_file(os.path.join(MODEL_FOLDER, f"preamp-{rate}.json"), best, input_size=1)
    test_inputs, test_targets = training_data.load_set("test", rate, os.path.join(WORK_FOLDER, "data"),
                                                       rate in training_data.SMOOTHED_RATES)
    test_esr = esr(run_from_rest(best, test_inputs), test_targets)
    passthrough = esr(test_inputs, test_targets)
    with open(os.path.join(WORK_FOLDER, f"test-{rate}.f32"), "wb") as file:
        np.array(test_inputs.shape, np.int32).tofile(file)
        test_inputs.astype(np.float32).tofile(file)
        test_targets.astype(np.float32).tofile(file)
    log(f"{rate} Hz: test ESR {100 * test_esr:.3f} % (input alone {100 * passthrough:.2f} %)")
    return {"rate": rate, "epochs": checkpoint["epoch"], "minutes": checkpoint["seconds"] / 60,
            "validation_esr": checkpoint["best_esr"], "test_esr": test_esr, "passthrough_esr": passthrough,
            "history": checkpoint["history"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rates", type=int, nargs="+", default=list(RATES))
    parser.add_argument("--minutes", type=float, help="training budget per rate (default: per-rate table)")
    parser.add_argument("--extra-minutes", type=float, default=0.0,
                        help="minutes on top of the budget, to continue a finished rate")
    parser.add_argument("--fresh", action="store_true", help="ignore existing checkpoints")
    parser.add_argument("--seed", type=int, help="seed of the weights and the batches' order (default: the rate)")
    parser.add_argument("--learning-rate", type=float, help="go on at this learning rate (default: the checkpoint's)")
    parser.add_argument("--start-from", type=int, metavar="RATE",
                        help="without a checkpoint, start from that rate's shipped network (default: the rate's own)")
    args = parser.parse_args()

    torch.set_num_threads(1)
    os.makedirs(WORK_FOLDER, exist_ok=True)
    log_path = os.path.join(WORK_FOLDER, "training.log")

    def log(text):
        print(text, flush=True)
        with open(log_path, "a", encoding="utf-8") as file:
            file.write(text + "\n")

    summary_path = os.path.join(WORK_FOLDER, "summary.json")
    for rate in args.rates:
        checkpoint = train_rate(rate, (args.minutes or MINUTES[rate]) + args.extra_minutes, args.fresh, log, args.seed,
                                args.learning_rate, args.start_from)
        result = export_and_test(rate, checkpoint, log)
        # Read just before writing: another family of rates may be training side by side.
        summary = json.load(open(summary_path)) if os.path.exists(summary_path) else {}
        summary[str(rate)] = result
        with open(summary_path + f".{rate}", "w", encoding="utf-8") as file:
            json.dump(summary, file, indent=1)
        os.replace(summary_path + f".{rate}", summary_path)


if __name__ == "__main__":
    main()
