#!/usr/bin/python3
"""Writes a short stereo clip of music made of real recordings, for the level and phase tests and for
listening: an acoustic drum kit from Debian's hydrogen-drumkits (kick, snare, hi-hats, crash) playing
a rock groove, and a bass line and piano chords played by fluidsynth from the sampled instruments of
fluid-soundfont-gm. Four bars at 120 BPM (8 s), scaled to a given RMS level.

    /usr/bin/python3 tools/make_music_clip.py OUTPUT.wav [--rate 48000] [--rms-db -18]

Everything is deterministic; the output is a 32-bit float WAV.
"""

import argparse
import functools
import os
import struct
import subprocess
import tempfile

import numpy as np

KIT = "/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit"
DRUMS = {"kick": "bassdrum-4mics-br-stereo-normal3.flac", "snare": "snare-opaque-normal-mic-normal_shot2.flac",
         "hat": "hihat-closed-4.flac", "open": "hihat-open-1.flac", "crash": "crash16i__crash1.flac"}
SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
BPM = 120.0
BARS = 4
SECONDS = BARS * 4 * 60.0 / BPM
# (sixteenth within the bar, drum, velocity 0..1)
GROOVE = [(0, "kick", 1.0), (4, "snare", 0.9), (6, "kick", 0.7), (8, "kick", 0.9), (10, "kick", 0.6),
          (12, "snare", 0.95), (15, "open", 0.5)] + [(s, "hat", 0.55 if s % 4 else 0.75) for s in range(0, 16, 2)]
CHORDS = [(48, (60, 64, 67)), (45, (57, 60, 64)), (41, (57, 60, 65)), (43, (55, 59, 62))]  # C Am F G
BASS_PROGRAM, PIANO_PROGRAM = 33, 0


def read_audio(path, rate):
    """Any file sox reads, as stereo float64 at rate."""
    raw = subprocess.run(["sox", path, "-t", "f32", "-r", str(rate), "-c", "2", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, np.float32).reshape(-1, 2).astype(np.float64)


def drums(rate):
    out = np.zeros((int(SECONDS * rate) + rate, 2))
    samples = {name: read_audio(os.path.join(KIT, file), rate) for name, file in DRUMS.items()}
    sixteenth = 60.0 / BPM / 4
    for bar in range(BARS):
        hits = GROOVE + ([(0, "crash", 0.8)] if bar == 0 else [])
        for step, name, velocity in hits:
            start = int(round((bar * 16 + step) * sixteenth * rate))
            sound = samples[name][: len(out) - start]
            out[start:start + len(sound)] += velocity * sound
    return out


def variable_length(value):
    data = [value & 0x7F]
    while value > 0x7F:
        value >>= 7
        data.insert(0, (value & 0x7F) | 0x80)
    return bytes(data)


def midi_file(events, bpm=BPM, ticks=480):
    """A one-track MIDI file of (tick, message bytes) events, at ticks a beat."""
    events = sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90))
    track, now = b"", 0
    tempo = int(60e6 / bpm)
    track += b"\x00\xff\x51\x03" + tempo.to_bytes(3, "big")
    for time, message in events:
        track += variable_length(time - now) + message
        now = time
    track += b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks) + b"MTrk" + struct.pack(">I", len(track)) + track


def band_events(ticks=480):
    """Bass on channel 0, piano chords on channel 1."""
    events = [(0, bytes([0xC0, BASS_PROGRAM])), (0, bytes([0xC1, PIANO_PROGRAM]))]
    for bar, (bass, chord) in enumerate(CHORDS):
        start = bar * 4 * ticks
        for beat, offset in ((0, 0), (1.5, 0), (2, 12), (3, 7)):
            on = start + int(beat * ticks)
            events += [(on, bytes([0x90, bass + offset, 100])), (on + ticks // 2 - 20, bytes([0x80, bass + offset, 0]))]
        for beat in (0, 2.5):
            on = start + int(beat * ticks)
            for note in chord:
                events += [(on, bytes([0x91, note, 78])), (on + int(1.4 * ticks), bytes([0x81, note, 0]))]
    return events


@functools.lru_cache(maxsize=None)
def soundfont_rendering(midi):
    """fluidsynth's rendering of a MIDI file at 48 kHz (it goes no higher than 96 kHz), as WAV bytes.
    It is the same at every rate the clip is then read at, so it is made once: loading the soundfont
    takes most of the time."""
    with tempfile.TemporaryDirectory() as folder:
        midi_path, wav = os.path.join(folder, "clip.mid"), os.path.join(folder, "instruments.wav")
        with open(midi_path, "wb") as file:
            file.write(midi)
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.6", "-R", "0", "-C", "0", "-r", "48000", "-F", wav,
                        SOUNDFONT, midi_path], check=True, capture_output=True)
        with open(wav, "rb") as file:
            return file.read()


def play_midi(midi, rate, folder):
    """The sampled instruments of the soundfont playing a MIDI file, resampled by sox to rate."""
    wav = os.path.join(folder, "instruments.wav")
    with open(wav, "wb") as file:
        file.write(soundfont_rendering(midi))
    return read_audio(wav, rate)


def write_float_wav(path, audio, rate):
    data = audio.astype("<f4").tobytes()
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, audio.shape[1], rate, rate * 4 * audio.shape[1],
                                    4 * audio.shape[1], 32)
    # Written aside under a name of this process's own and moved into place whole: test processes
    # running side by side may make the same clip at once, and a reader never sees half of it.
    partial = f"{path}.{os.getpid()}.tmp"
    with open(partial, "wb") as file:
        file.write(header + b"data" + struct.pack("<I", len(data)) + data)
    os.replace(partial, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("output")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--rms-db", type=float, default=-18.0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        band = play_midi(midi_file(band_events()), args.rate, folder)
    kit = drums(args.rate)
    length = int(SECONDS * args.rate)
    mix = 0.4 * kit[:length] + np.pad(band, ((0, max(0, length - len(band))), (0, 0)))[:length]
    rms = np.sqrt(np.mean(mix ** 2))
    write_float_wav(args.output, mix * 10 ** (args.rms_db / 20) / rms, args.rate)


if __name__ == "__main__":
    main()
