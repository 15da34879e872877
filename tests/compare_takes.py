"""Compares a host's take of the plug-in with qv7r-render's: aligns them within a few samples, skips the
start (where the gains still ramp up from the instance's construction, and a host may have run blocks of
its own first) and checks the error against the rendered level. Exits non-zero when they differ."""

import argparse
import subprocess
import sys

import numpy as np


def read(path):
    """Any WAV sox reads, as float frames (samples x channels)."""
    channels = int(subprocess.run(["soxi", "-c", path], check=True, capture_output=True, text=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").reshape(-1, channels).astype(np.float64)


def error_db(take, reference):
    with np.errstate(divide="ignore"):  # identical takes: -inf dB
        return 10.0 * np.log10(np.sum((take - reference) ** 2) / np.sum(reference ** 2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("take")
    parser.add_argument("reference")
    parser.add_argument("--rate", type=float, default=48000.0)
    parser.add_argument("--skip-seconds", type=float, default=0.75)
    parser.add_argument("--seconds", type=float, default=1.0, help="length compared after the skip")
    parser.add_argument("--max-lag", type=int, default=4, help="samples the take may be early or late")
    # A 16-bit take of a signal near -22 dBFS carries quantisation noise about 70 dB below it.
    parser.add_argument("--max-db", type=float, default=-45.0)
    args = parser.parse_args()

    take, reference = read(args.take), read(args.reference)
    if take.shape[1] != reference.shape[1]:
        sys.exit(f"channel counts differ: {take.shape[1]} and {reference.shape[1]}")

    start = int(args.skip_seconds * args.rate)
    length = int(args.seconds * args.rate)
    if start + length + args.max_lag > min(len(take), len(reference)):
        sys.exit(f"takes too short: {len(take)} and {len(reference)} frames")

    window = reference[start:start + length]
    if np.max(np.abs(window)) < 1.0e-4:
        sys.exit("the reference is silent where it is compared")

    errors = {lag: error_db(take[start + lag:start + lag + length], window)
              for lag in range(-min(args.max_lag, start), args.max_lag + 1)}
    lag = min(errors, key=errors.get)
    print(f"best lag {lag} samples, error {errors[lag]:.1f} dB against the rendered level (limit {args.max_db} dB)")
    if errors[lag] > args.max_db:
        sys.exit(1)


if __name__ == "__main__":
    main()
