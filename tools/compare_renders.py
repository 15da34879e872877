#!/usr/bin/python3
"""Compares two renders of the same clip sample for sample: same rate, channels and length, and no
sample further apart than the limit. Prints the largest and the RMS difference; exits 1 when they
differ by more.

    tools/compare_renders.py REFERENCE.wav OTHER.wav --max-difference 2e-6
"""
import argparse
import sys

import numpy as np
from scipy.io import wavfile


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference")
    parser.add_argument("other")
    parser.add_argument("--max-difference", type=float, default=0.0, help="largest difference allowed per sample")
    args = parser.parse_args()

    reference_rate, reference = wavfile.read(args.reference)
    other_rate, other = wavfile.read(args.other)
    if reference_rate != other_rate or reference.shape != other.shape:
        print(f"{args.other}: {other_rate} Hz {other.shape}, not {reference_rate} Hz {reference.shape} as {args.reference}")
        return 1

    difference = np.abs(reference.astype(np.float64) - other.astype(np.float64))
    largest = difference.max(initial=0.0)
    rms = np.sqrt(np.mean(difference ** 2)) if difference.size else 0.0
    decibels = lambda value: f"{20 * np.log10(value):.1f} dBFS" if value > 0 else "none"
    print(f"largest difference {largest:.3g} ({decibels(largest)}), RMS {decibels(rms)}, "
          f"{np.count_nonzero(difference)} of {difference.size} samples differ")
    return 0 if largest <= args.max_difference else 1


if __name__ == "__main__":
    sys.exit(main())
