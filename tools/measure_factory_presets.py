#!/usr/bin/python3
"""Measures each factory preset through qv7r-render: the level change on the demo clip and on pink
noise, the harmonic distortion of a 1 kHz tone at -12 dBFS, and the share of the noise's energy
above 5 kHz that survives (how dark the preset is). Figures for designing the presets by level.

    tools/measure_factory_presets.py [DEMO_CLIP.wav]   (needs build/qv7r-render and sox)
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RENDER = os.path.join(ROOT, "build", "qv7r-render")
PRESETS = os.path.join(ROOT, "resources", "presets")
RATE = 48000


def read(path):
    raw = subprocess.run(["sox", path, "-t", "f32", "-c", "1", "-"], check=True, capture_output=True).stdout
    return struct.unpack(f"{len(raw) // 4}f", raw)


def rms_db(samples):
    return 10 * math.log10(max(sum(x * x for x in samples) / len(samples), 1e-30))


def amplitude_at(samples, frequency):
    """Goertzel amplitude of one frequency over the whole (windowless, whole-cycle) signal."""
    w = 2 * math.pi * frequency / RATE
    c = 2 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s1, s2 = x + c * s1 - s2, s1
    return 2 * math.sqrt(max(s1 * s1 + s2 * s2 - c * s1 * s2, 0.0)) / len(samples)


def high_share(samples):
    """Energy share above about 5 kHz: the input minus a one-pole low-pass at 5 kHz."""
    a = math.exp(-2 * math.pi * 5000 / RATE)
    low = 0.0
    high_energy = total = 0.0
    for x in samples:
        low = (1 - a) * x + a * low
        high_energy += (x - low) ** 2
        total += x * x
    return high_energy / max(total, 1e-30)


def main():
    work = tempfile.mkdtemp()
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, ".config"))
    tone = os.path.join(work, "tone.wav")
    noise = os.path.join(work, "noise.wav")
    # Whole cycles of 1 kHz: one second at 48 kHz; the noise is seeded so every run measures the same.
    subprocess.run(["sox", "-n", "-r", str(RATE), "-b", "32", "-e", "float", "-c", "2", tone,
                    "synth", "1", "sine", "1000", "gain", "-12"], check=True)
    subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-b", "32", "-e", "float", "-c", "2", noise,
                    "synth", "1", "pinknoise", "gain", "-n", "-18"], check=True)
    sources = {"tone": tone, "noise": noise}
    if len(sys.argv) > 1:
        sources["demo"] = sys.argv[1]

    dry = {name: read(path) for name, path in sources.items()}
    print(f"{'preset':<22} {'demo dB':>8} {'noise dB':>9} {'THD 1k %':>9} {'H2 dB':>7} {'H3 dB':>7} {'>5k share':>10}")
    presets = [None] + sorted(f for f in os.listdir(PRESETS) if f.endswith(".rcp"))
    for preset in presets:
        wet = {}
        for name, path in sources.items():
            out = os.path.join(work, f"{name}-out.wav")
            arguments = [RENDER, path, out] + (["--preset", os.path.join(PRESETS, preset)] if preset else [])
            subprocess.run(arguments, check=True, env=env, capture_output=True)
            wet[name] = read(out)
        fundamental = amplitude_at(wet["tone"], 1000)
        harmonics = [amplitude_at(wet["tone"], 1000 * k) for k in range(2, 10)]
        thd = 100 * math.sqrt(sum(h * h for h in harmonics)) / max(fundamental, 1e-30)
        h2, h3 = (20 * math.log10(max(h, 1e-12) / max(fundamental, 1e-30)) for h in harmonics[:2])
        demo = f"{rms_db(wet['demo']) - rms_db(dry['demo']):8.2f}" if "demo" in wet else f"{'-':>8}"
        print(f"{(preset or '(defaults)')[:-4] if preset else '(defaults)':<22} {demo} "
              f"{rms_db(wet['noise']) - rms_db(dry['noise']):9.2f} {thd:9.2f} {h2:7.1f} {h3:7.1f} "
              f"{high_share(wet['noise']) / high_share(dry['noise']):10.2f}")


if __name__ == "__main__":
    main()
