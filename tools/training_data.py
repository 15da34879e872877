"""Training, validation and test audio for the preamp networks.

Each set is a list of clips of CLIP_SECONDS at a peak level between 0.1 and 1.5 (what the networks
see once the plug-in's drive has scaled the input); the target is the reference stage's output for
each clip, starting from rest. Two kinds of material:
- made by this script: synthesised drums (kick, snare, hats), bass lines, chords, sine sweeps, noise
  bursts, silence and speech from espeak-ng. Each clip is band-limited somewhere between 16 kHz and
  just below the rate's Nyquist frequency, so every network learns its whole band, the top octave
  included, which real recordings at 44.1 and 48 kHz fill;
- real recordings from Debian's packages: drum kits of hydrogen-drumkits and the sampled instruments
  of fluid-soundfont-gm (played by fluidsynth), each set with its own kits and instruments.
A set's clips come from its own seed, sentences, kits and instruments, so validation and test audio
are never heard in training. The clips are written in seconds and hertz, not samples, so every
training rate gets the same material.
"""

import hashlib
import os
import subprocess
import tempfile
from fractions import Fraction

import numpy as np
from scipy import signal
from scipy.io import wavfile

import make_music_clip
import reference_stage

CLIP_SECONDS = 1.5
PEAK_RANGE = (0.1, 1.5)
# Generated material is band-limited at a corner drawn between these (log-uniform), the top one a
# fraction of the rate's Nyquist frequency.
LOWEST_BAND_LIMIT_HZ = 16000.0
HIGHEST_BAND_LIMIT = 0.95
KINDS = ("drums", "bass", "chords", "sweep", "noise", "speech", "mix")
# The plug-in's reducer smooths everything before the preamp with a first-order low-pass at a third of
# the reduced rate (bilinear, so it has a zero at the Nyquist frequency); at its default the reduced
# rate is the host rate.
REDUCER_SMOOTHING = 1 / 3
# The networks of the rates added later learn the material as the chain hands it to the preamp,
# through that smoothing, and their small-signal response counts as much as the smoothing lets it
# through (train_models.ResponseGoal): the top of the band, which no causal network follows closely
# and the chain takes down (by 11.5 dB at 0.45 x the rate), no longer costs them the rest of it.
SMOOTHED_RATES = (22050, 24000, 32000, 352800, 384000)

DRUMKITS = "/usr/share/hydrogen/data/drumkits"
# Real recordings: each set's own drum kits and General MIDI instruments (the test music clip of the
# level tests plays the Colombo kit, bass and piano, so those are the test set's).
RECORDINGS = {
    "train": {"clips": 14, "kits": ("ForzeeStereo", "The Black Pearl 1.0", "Millo_MultiLayered3", "circAfrique v4",
                                    "ElectricEmpireKit"),
              "programs": (4, 16, 24, 40, 48, 56, 73)},
    "validation": {"clips": 4, "kits": ("Millo_MultiLayered2", "Gimme A Hand 1.0"), "programs": (25, 42, 65)},
    "test": {"clips": 6, "kits": ("ColomboAcousticDrumkit", "Millo-Drums_v.1", "Audiophob"),
             "programs": (0, 33, 46, 60, 71)},
}

SETS = {
    "train": {"seed": 11, "clips": 20, "sentences": (
        "The quick brown fox jumps over the lazy dog, twice, and then sits down.",
        "Sampling is the art of catching a sound and playing it back on your own terms.",
        "Seven silver bells rang softly through the foggy harbour at dawn.",
        "Check one two, check one two, louder please, that is much better.",
        "Rhythm and bass are the floor; the melody is the window.")},
    "validation": {"seed": 23, "clips": 6, "sentences": (
        "A warm input stage rounds the edges of every drum hit.",
        "Please keep the levels moderate during the first take.")},
    "test": {"seed": 37, "clips": 8, "sentences": (
        "Vintage machines had character because their electronics were imperfect.",
        "Turn the knob slowly and listen to the snare change its colour.",
        "Four bars of silence, then the whole band comes in.")},
}


def white_noise(rng, n):
    """White noise from its own generator, so the draws that follow do not depend on the rate."""
    return np.random.default_rng(rng.integers(1 << 31)).standard_normal(n)


def envelope(t, attack, decay):
    return (1.0 - np.exp(-t / attack)) * np.exp(-t / decay)


def kick(t):
    pitch = 50.0 + 100.0 * np.exp(-t / 0.03)
    phase = 2 * np.pi * np.cumsum(pitch) * (t[1] - t[0])
    return np.sin(phase) * envelope(t, 0.001, 0.25)


def snare(t, rng, rate):
    hiss = signal.lfilter(*signal.butter(2, [1500 / (rate / 2), min(9000 / (rate / 2), 0.95)], "band"),
                           white_noise(rng, len(t)))
    return (0.7 * hiss * envelope(t, 0.0005, 0.12) / 0.3
            + 0.5 * np.sin(2 * np.pi * 185 * t) * envelope(t, 0.001, 0.08))


def hat(t, rng, rate):
    hiss = signal.lfilter(*signal.butter(2, min(7000 / (rate / 2), 0.95), "high"), white_noise(rng, len(t)))
    return 0.4 * hiss * envelope(t, 0.0003, 0.03)


def place(out, sound, start, rate):
    begin = int(start * rate)
    end = min(len(out), begin + len(sound))
    if begin < end:
        out[begin:end] += sound[: end - begin]


def drums(rng, rate, n):
    out = np.zeros(n)
    step = 60.0 / rng.uniform(85, 150) / 4
    hit = np.arange(int(0.4 * rate)) / rate
    for i in range(int(CLIP_SECONDS / step)):
        if i % 4 == 0 or rng.random() < 0.15:
            place(out, kick(hit), i * step, rate)
        if i % 8 == 4 or rng.random() < 0.08:
            place(out, snare(hit, rng, rate), i * step, rate)
        if rng.random() < 0.7:
            place(out, rng.uniform(0.3, 1.0) * hat(hit, rng, rate), i * step, rate)
    return out


def notes(rng, rate, n, low_hz, high_hz, voices, attack, decay):
    """Detuned saw voices through a low-pass, retriggered on a random rhythm."""
    out = np.zeros(n)
    t_all = np.arange(n) / rate
    start = 0.0
    while start < CLIP_SECONDS:
        length = rng.uniform(0.12, 0.6)
        t = t_all[: int(length * rate)]
        root = low_hz * (high_hz / low_hz) ** rng.random()
        chord = [1.0, 1.26, 1.5, 2.0][:voices]
        sound = np.zeros(len(t))
        for ratio in chord:
            hz = root * ratio * (1 + 0.002 * rng.standard_normal())
            sound += 2.0 * ((hz * t + rng.random()) % 1.0) - 1.0
        cutoff = min(rng.uniform(600, 6000) / (rate / 2), 0.95)
        sound = signal.lfilter(*signal.butter(2, cutoff), sound) * envelope(t, attack, decay)
        place(out, sound, start, rate)
        start += length
    return out


def sweep(rng, rate, n):
    t = np.arange(n) / rate
    top = 0.47 * rate
    low = rng.uniform(20, 60)
    k = np.log(top / low) / CLIP_SECONDS
    phase = 2 * np.pi * low * (np.exp(k * t) - 1) / k
    return np.sin(phase) if rng.random() < 0.5 else np.sin(phase[::-1])


def noise_bursts(rng, rate, n):
    out = np.zeros(n)
    for _ in range(rng.integers(2, 5)):
        length = int(rng.uniform(0.05, 0.5) * rate)
        burst = white_noise(rng, length)
        if rng.random() < 0.5:
            burst = signal.lfilter([1.0], [1.0, -0.98], burst) * 0.15
        place(out, burst * np.hanning(length), rng.uniform(0, CLIP_SECONDS), rate)
    return out


def speech(text, rate, n):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "speech.wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "165", "-w", path, text], check=True)
        source_rate, samples = wavfile.read(path)
    ratio = Fraction(rate, source_rate)
    voice = signal.resample_poly(samples.astype(np.float64), ratio.numerator, ratio.denominator)
    out = np.zeros(n)
    place(out, voice[: n], 0.0, rate)
    return out


def clip(kind, rng, rate, sentence):
    n = int(CLIP_SECONDS * rate)
    if kind == "drums":
        x = drums(rng, rate, n)
    elif kind == "bass":
        x = notes(rng, rate, n, 40, 160, 1, 0.003, 0.4)
    elif kind == "chords":
        x = notes(rng, rate, n, 130, 520, 4, 0.02, 0.8)
    elif kind == "sweep":
        x = sweep(rng, rate, n)
    elif kind == "noise":
        x = noise_bursts(rng, rate, n)
    elif kind == "speech":
        x = speech(sentence, rate, n)
    else:
        x = (drums(rng, rate, n) + notes(rng, rate, n, 40, 160, 1, 0.003, 0.4)
             + 0.5 * notes(rng, rate, n, 130, 520, 3, 0.02, 0.8))
    # Full-band noise at 192 kHz would put most of its power where no one hears, so the corner varies:
    # some clips stop near 16 kHz as many recordings do, others reach the top of the rate's band.
    top = HIGHEST_BAND_LIMIT * rate / 2
    corner = np.exp(rng.uniform(np.log(LOWEST_BAND_LIMIT_HZ), np.log(max(top, LOWEST_BAND_LIMIT_HZ))))
    x = signal.sosfilt(signal.butter(8, min(corner / (rate / 2), HIGHEST_BAND_LIMIT), output="sos"), x)
    peak = np.exp(rng.uniform(*np.log(PEAK_RANGE)))
    x = peak * x / max(np.abs(x).max(), 1e-9)
    if kind != "noise" and rng.random() < 0.3:
        # A stretch of silence: the network must settle back to exactly nothing.
        x[int(rng.uniform(0.5, 1.0) * n):] = 0.0
    return x


def kit_sounds(kit):
    folder = os.path.join(DRUMKITS, kit)
    return sorted(os.path.join(folder, name) for name in os.listdir(folder)
                  if name.lower().endswith((".flac", ".wav")))


def phrase(rng, program, n_beats, ticks=480):
    """A phrase of single notes and chords for one instrument, as MIDI events."""
    events = [(0, bytes([0xC0, program]))]
    low = 36 if program in (32, 33, 42, 43) else 52
    tick = 0
    while tick < n_beats * ticks:
        length = int(ticks * rng.choice([0.5, 1.0, 1.5, 2.0]))
        root = int(rng.integers(low, low + 24))
        chord = [root] if rng.random() < 0.6 else [root, root + 4, root + 7]
        velocity = int(rng.integers(50, 120))
        for note in chord:
            events += [(tick, bytes([0x90, note, velocity])), (tick + length - 10, bytes([0x80, note, 0]))]
        tick += length
    return events


def recording(rng, rate, kits, programs):
    """Real recorded drum hits on a random rhythm over a phrase of one sampled instrument, mono."""
    n = int(CLIP_SECONDS * rate)
    out = np.zeros(n)
    sounds = [path for kit in kits for path in kit_sounds(kit)]
    step = 60.0 / rng.uniform(85, 150) / 4
    for i in range(int(CLIP_SECONDS / step)):
        if rng.random() < 0.5:
            hit = make_music_clip.read_audio(sounds[rng.integers(len(sounds))], rate).mean(axis=1)
            place(out, rng.uniform(0.3, 1.0) * hit, i * step, rate)
    with tempfile.TemporaryDirectory() as folder:
        beats = int(np.ceil(CLIP_SECONDS * make_music_clip.BPM / 60.0))
        midi = make_music_clip.midi_file(phrase(rng, int(rng.choice(programs)), beats))
        band = make_music_clip.play_midi(midi, rate, folder).mean(axis=1)
    place(out, rng.uniform(0.5, 2.0) * band[:n], 0.0, rate)
    return out / max(np.abs(out).max(), 1e-9)


def recordings(name, rate, clips=None):
    """The set's real recordings at peak 1, clips x samples, float64; with clips, that many of its
    kits and instruments (the set's own come first)."""
    spec = RECORDINGS[name]
    rng = np.random.default_rng(SETS[name]["seed"] + 1)
    return np.stack([recording(np.random.default_rng(rng.integers(1 << 31)), rate, spec["kits"], spec["programs"])
                     for _ in range(clips or spec["clips"])])


def reducer_smoothing_filter(rate, hold=1):
    """The reducer's smoothing at rate / hold, as the coefficients (b, a) of a filter at rate."""
    return signal.butter(1, REDUCER_SMOOTHING * rate / hold, fs=rate)


def reducer_smoothing(x, rate, hold=1):
    """x (clips x samples) through the reducer's smoothing at rate / hold."""
    return signal.lfilter(*reducer_smoothing_filter(rate, hold), x, axis=-1)


def render_set(name, rate, smoothed=False):
    """(inputs, targets): float32 arrays of shape clips x samples for one set at one rate; smoothed,
    the inputs as the reducer at its default hands them to the preamp."""
    spec = SETS[name]
    rng = np.random.default_rng(spec["seed"])
    inputs = []
    for index in range(spec["clips"]):
        kind = KINDS[index % len(KINDS)]
        sentence = spec["sentences"][(index // len(KINDS)) % len(spec["sentences"])]
        # One generator per clip, seeded from the set's, so a clip is the same at every rate.
        inputs.append(clip(kind, np.random.default_rng(rng.integers(1 << 31)), rate, sentence))
    for recorded in recordings(name, rate):
        inputs.append(recorded * np.exp(rng.uniform(*np.log(PEAK_RANGE))))
    inputs = np.stack(inputs)
    if smoothed:
        fed = reducer_smoothing(inputs, rate)
        inputs = fed * np.abs(inputs).max(axis=1, keepdims=True) / np.maximum(np.abs(fed).max(axis=1, keepdims=True), 1e-12)
    inputs = inputs.astype(np.float32)
    targets = np.stack([reference_stage.process(x, rate) for x in inputs])
    return inputs, targets


def material_version():
    """A digest of the code that makes the material and its targets, so a changed clip or stage is
    never read from an old cache."""
    digest = hashlib.sha1()
    for module in (__file__, reference_stage.__file__, make_music_clip.__file__):
        with open(module, "rb") as file:
            digest.update(file.read())
    return digest.hexdigest()[:10]


def load_set(name, rate, cache_folder, smoothed=False):
    """The rendered set (render_set), cached as a .npz in cache_folder."""
    kind = "-smoothed" if smoothed else ""
    path = os.path.join(cache_folder, f"{name}-{rate}{kind}-{material_version()}.npz")
    if not os.path.exists(path):
        inputs, targets = render_set(name, rate, smoothed)
        os.makedirs(cache_folder, exist_ok=True)
        np.savez(path, inputs=inputs, targets=targets)
    data = np.load(path)
    return data["inputs"], data["targets"]
