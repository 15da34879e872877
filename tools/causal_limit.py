#!/usr/bin/python3
"""How close any causal filter of a given length can come to the reference stage's small-signal
response, which the stage reaches through zero-phase resampling filters that see the future.

    /usr/bin/python3 tools/causal_limit.py [--rates 44100 ...] [--taps 64] [--recordings]

For each band top (a fraction of the rate) and each allowed rise above the band, it finds the FIR
filter whose worst error against the stage up to the top is least, while its level from the top to
the Nyquist frequency stays within the allowed rise over the stage's level at the top, and prints
that filter's worst gain and phase error. A causal response is real at the Nyquist frequency and the
stage's is not, so the filter must turn its phase back above the band; how sharply it can is what
limits it. About a minute per rate.

With --recordings it asks the same of the held-out recordings instead (quiet, at peak 0.15, where the
stage is nearly linear): the pre-emphasised error of the best causal linear filter of RECORDING_TAPS
taps, fitted by least squares to the stage's output on those very recordings, beside the best
two-sided filter of the same length. No causal network can be expected to do much better than that
causal filter there.
"""

import argparse
import os
import sys

import numpy as np
import torch
from scipy import linalg, signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_fidelity  # noqa: E402
import reference_stage  # noqa: E402
import training_data  # noqa: E402
from network_inference import pre_emphasised  # noqa: E402

LOW_HZ = 40.0
TOPS = (0.35, 0.40, 0.45)      # of the rate
RISES_DB = (0.0, 6.0, 12.0)
NORM = 8                       # an L8 norm of the relative error stands in for its worst case
RISE_PENALTY = 100.0
RECORDING_PEAK = 0.15
RECORDING_TAPS = 512


def best_causal_filter(rate, top, rise_db, taps):
    """(worst gain error dB, worst phase error degrees, highest level above the band dB re the
    stage's at the top) of the best causal FIR filter."""
    band = np.linspace(LOW_HZ, top * rate, 600)
    above = np.linspace(top * rate, rate / 2, 200)
    stage = torch.from_numpy(reference_stage.small_signal_gain(band, rate))
    level_at_top = float(abs(stage[-1]))
    ceiling = level_at_top * 10 ** (rise_db / 20)
    delays = torch.arange(taps, dtype=torch.float64)
    in_band = torch.exp(-2j * np.pi * torch.outer(torch.from_numpy(band), delays) / rate)
    out_of_band = torch.exp(-2j * np.pi * torch.outer(torch.from_numpy(above), delays) / rate)
    h = torch.zeros(taps, dtype=torch.float64)
    h[0] = reference_stage.OUTPUT_GAIN
    h.requires_grad_(True)
    optimiser = torch.optim.LBFGS([h], max_iter=2000, line_search_fn="strong_wolfe",
                                  tolerance_grad=1e-12, tolerance_change=1e-15)

    def closure():
        optimiser.zero_grad()
        error = (in_band @ h.to(torch.complex128)) / stage - 1.0
        rise = (out_of_band @ h.to(torch.complex128)).abs() / ceiling - 1.0
        loss = error.abs().pow(NORM).mean() ** (1 / NORM) + RISE_PENALTY * rise.clamp_min(0.0).pow(2).mean()
        loss.backward()
        return loss

    for _ in range(3):
        optimiser.step(closure)
    with torch.no_grad():
        ratio = ((in_band @ h.to(torch.complex128)) / stage).numpy()
        highest = float((out_of_band @ h.to(torch.complex128)).abs().max()) / level_at_top
    return np.abs(20 * np.log10(np.abs(ratio))).max(), np.abs(np.degrees(np.angle(ratio))).max(), 20 * np.log10(highest)


def quiet_recordings(rate):
    """The held-out recordings at RECORDING_PEAK and the stage's output for them, pre-emphasised."""
    x = (RECORDING_PEAK * training_data.recordings("test", rate)).astype(np.float32)
    return pre_emphasised(x), pre_emphasised(model_fidelity.stage(x, rate))


def best_linear_filter_error(x, target, lead, taps=RECORDING_TAPS):
    """ESR of the least-squares FIR filter from the rows of x to those of target,
    y[n] = sum_k h[k] x[n + lead - k]: causal for lead 0, two-sided for lead taps / 2."""
    mid = x.shape[1] - 1
    auto = sum(signal.correlate(row, row, method="fft")[mid:mid + taps] for row in x)
    cross = sum(signal.correlate(t, row, method="fft")[mid - lead:mid - lead + taps] for t, row in zip(target, x))
    h = linalg.solve_toeplitz(auto, cross)
    output = np.stack([signal.lfilter(h, 1.0, np.append(row, np.zeros(lead)))[lead:] for row in x])
    return ((target - output) ** 2).sum() / (target ** 2).sum()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rates", type=int, nargs="+", default=[44100, 48000, 96000, 192000])
    parser.add_argument("--taps", type=int, default=64)
    parser.add_argument("--recordings", action="store_true", help="the held-out recordings instead of the response")
    args = parser.parse_args()
    torch.set_num_threads(1)
    if args.recordings:
        for rate in args.rates:
            x, target = quiet_recordings(rate)
            causal = best_linear_filter_error(x, target, 0)
            two_sided = best_linear_filter_error(x, target, RECORDING_TAPS // 2)
            print(f"{rate} Hz, recordings at peak {RECORDING_PEAK}: best causal linear filter of {RECORDING_TAPS} taps "
                  f"{100 * causal:.3f} % pre-emphasised ESR, best two-sided {100 * two_sided:.3f} %", flush=True)
        return
    for rate in args.rates:
        for top in TOPS:
            for rise in RISES_DB:
                gain, phase, highest = best_causal_filter(rate, top, rise, args.taps)
                print(f"{rate} Hz, up to {top:.2f} x rate, rise allowed {rise:+.0f} dB: within {gain:.2f} dB and "
                      f"{phase:.1f} degrees (highest above the band {highest:+.1f} dB)", flush=True)


if __name__ == "__main__":
    main()
