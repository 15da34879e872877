"""The reference input stage that the preamp networks learn: our own definition of a vintage sampler's
input electronics, written as code because there is no hardware to record.

The stage runs at OVERSAMPLING times the training rate (the input is interpolated up, the result
decimated down with a long linear-phase low-pass), so its nonlinearities do not alias into the
audio band and it sounds the same at every training rate. In signal order:

1. Input buffer with a finite slew rate, AC-coupled: the rate of change is soft-limited,
   d' = SLEW_RATE * tanh(d / SLEW_RATE), and integrated again through the coupling capacitor, a
   leaky integrator with its corner at COUPLING_HZ. Small signals see only a 0.5 Hz first-order
   high-pass; loud treble (a full-scale 20 kHz sine has a slope of 126000 full-scale units per
   second) runs into the slew limit, so highs saturate before lows do.
2. Bias that follows the programme: a capacitor charges with the signal's power (one-pole smoothing
   of u^2 with time constant ENVELOPE_SECONDS), moving the gain stage's operating point from
   BIAS_AT_REST towards BIAS_AT_REST + BIAS_PER_LEVEL * rms. This is the stage's memory: after a loud
   passage the asymmetry, and with it the second harmonic, stays raised for a while.
3. Op-amp gain stage that clips softly and asymmetrically: tanh(KNEE * (u + b)), offset by its
   value for the signal-free input, so silence stays silence, and scaled to unity small-signal gain
   at rest. The bias puts the stage off centre, which gives even harmonics; KNEE sets how hard a
   full-scale signal clips.
4. Gentle high-frequency loss: a first-order low-pass at TREBLE_LOSS_HZ (output resistor into the
   cable and converter input capacitance).
5. Inverting output amplifier with OUTPUT_GAIN: the voice above has unity small-signal gain, and the
   plug-in's chain presumes a stage that brings +16.3076 dB and turns the polarity over (its make-up
   gain takes 16.3076 dB off, its reducer inverts before the stage), so that a quiet signal leaves
   the plug-in at the level and in the phase it came in. The gain changes the level and polarity,
   never the colour.

Measured (on the voice) with a 1 kHz sine at 48 kHz (run this module as a script for the table): at peak 0.1 the
second harmonic is at -50 dB and the third at -67 dB (subtle); at peak 1.0 both are near -28 dB,
and at 1.5 they reach -24 and -22 dB with 1.8 dB of compression (clearly coloured). A full-scale
10 kHz sine comes out 1.4 dB lower (a quiet one 0.9 dB, a full-scale 1 kHz one 0.8 dB), a full-scale
20 kHz one 3.8 dB (a quiet one 2.7 dB). The networks see peaks from about 0.1 to 1.5: the plug-in
scales its input by the drive (0.15 to 1.0) before the network.
"""

import functools

import numpy as np
from scipy import fft, signal

OVERSAMPLING = 8
# The resampling filters (in and out of the oversampled rate) keep the band the networks are held to
# (up to 0.45 x the rate) flat and free of phase, and cut steeply from RESAMPLING_PASS to just above
# the Nyquist frequency. SciPy's default filter already drooped 0.2 dB at 0.43 x the rate and 1.3 dB at
# 0.45 (zero-phase), a shape of the computation, not of the electronics, that no causal network can
# follow without bending its phase below it.
RESAMPLING_PASS = 0.465    # of the rate: flat to within 0.01 dB up to here
RESAMPLING_STOP = 0.505    # of the rate: 80 dB down from here

# Slope limit of the input buffer, in full-scale units per second: a full-scale 20 kHz sine (slope
# 126000) runs softly into it, a sine below 5 kHz never audibly.
SLEW_RATE = 2.0e5
# Input coupling capacitor into the buffer's input resistance (say 1 uF into 330 kOhm). Low enough
# that the phase at 40 Hz leads by less than a degree: a higher corner adds nothing one hears, but
# its long memory (a third of a second) is where the networks' error on kick drums came from.
COUPLING_HZ = 0.5
# Operating point of the gain stage at rest, and how far the programme's rms level moves it.
BIAS_AT_REST = 0.1
BIAS_PER_LEVEL = 0.12
ENVELOPE_SECONDS = 0.08
# Gain of the tanh's argument: tanh(0.75 * 1.5) = 0.81, so a 1.5 peak clips clearly, a 0.1 peak
# sits in the nearly linear region.
KNEE = 0.75
TREBLE_LOSS_HZ = 22000.0
# Exactly what the plug-in's make-up gain takes off (drive x make-up = -16.3076 dB), inverted.
OUTPUT_GAIN = -10.0 ** (16.3076 / 20.0)


def one_pole(x, rate, corner_hz):
    """A first-order low-pass from the impulse-invariant pole, unity gain at DC."""
    pole = np.exp(-2.0 * np.pi * corner_hz / rate)
    return signal.lfilter([1.0 - pole], [1.0, -pole], x)


def slew_limited_coupling(x, rate):
    slope = np.diff(x, prepend=0.0) * rate
    limited = SLEW_RATE * np.tanh(slope / SLEW_RATE)
    leak = np.exp(-2.0 * np.pi * COUPLING_HZ / rate)
    return signal.lfilter([1.0 / rate], [1.0, -leak], limited)


def programme_bias(u, rate):
    power = one_pole(u * u, rate, 1.0 / (2.0 * np.pi * ENVELOPE_SECONDS))
    return BIAS_AT_REST + BIAS_PER_LEVEL * np.sqrt(np.maximum(power, 0.0))


def asymmetric_gain_stage(u, bias):
    slope_at_rest = KNEE / np.cosh(KNEE * BIAS_AT_REST) ** 2
    return (np.tanh(KNEE * (u + bias)) - np.tanh(KNEE * bias)) / slope_at_rest


def run_oversampled(x, internal_rate):
    """The stage on a signal that is already at the internal rate (float64 in and out)."""
    u = slew_limited_coupling(x, internal_rate)
    shaped = asymmetric_gain_stage(u, programme_bias(u, internal_rate))
    return one_pole(shaped, internal_rate, TREBLE_LOSS_HZ)


@functools.lru_cache(maxsize=None)
def resampling_filter(rate):
    """A linear-phase low-pass at the oversampled rate, unity gain, for RESAMPLING_PASS..STOP."""
    internal_rate = rate * OVERSAMPLING
    taps, beta = signal.kaiserord(80.0, (RESAMPLING_STOP - RESAMPLING_PASS) * rate / (internal_rate / 2))
    taps += 1 - taps % 2   # odd, so the delay is whole samples and the resampling removes it
    cutoff = (RESAMPLING_PASS + RESAMPLING_STOP) / 2 * rate
    return signal.firwin(taps, cutoff, window=("kaiser", beta), fs=internal_rate)


def phase_count(length, factor):
    return -(-length // factor)


def polyphase(x, factor, size):
    """x split into its factor phases, row p holding samples p, p + factor, p + 2 factor..., each row
    padded with zeros to size (the FFTs take many times as long to pad a stack of short rows)."""
    count = phase_count(len(x), factor)
    padded = np.zeros(count * factor)
    padded[: len(x)] = x
    rows = np.zeros((factor, size))
    rows[:, :count] = padded.reshape(count, factor).T
    return rows


def upsample(x, factor, taps):
    """signal.resample_poly(x, factor, 1, window=taps) for an odd-length linear-phase filter: each
    phase of the filter runs at the input rate and the phases' outputs interleave. Through FFTs, which
    for filters this long is several times faster, and the same to float rounding."""
    length = len(x) + phase_count(len(taps), factor) - 1
    size = fft.next_fast_len(length, real=True)
    spectra = fft.rfft(x, size) * fft.rfft(polyphase(factor * taps, factor, size))
    interleaved = fft.irfft(spectra, size)[:, :length].T.reshape(-1)
    delay = (len(taps) - 1) // 2
    return interleaved[delay: delay + factor * len(x)]


def downsample(x, factor, taps):
    """signal.resample_poly(x, 1, factor, window=taps) for an odd-length linear-phase filter: the sum
    of each phase of the filter run over its own phase of the input, at the output rate, through FFTs."""
    delay = (len(taps) - 1) // 2
    # Zeros in front line the phases up, so that every input phase meets its filter phase with the
    # same delay, of whole output samples.
    lead = (factor - 1 - delay) % factor
    size = fft.next_fast_len(phase_count(lead + len(x), factor) + phase_count(len(taps), factor) - 1, real=True)
    inputs = polyphase(np.concatenate([np.zeros(lead), x]), factor, size)[::-1]
    summed = (fft.rfft(inputs) * fft.rfft(polyphase(taps, factor, size))).sum(axis=0)
    start = (delay + lead) // factor
    return fft.irfft(summed, size)[start: start + phase_count(len(x), factor)]


def voice(x, rate):
    """The stage before its output amplifier (unity small-signal gain, in phase), float64."""
    x = np.asarray(x, dtype=np.float64)
    out = run_oversampled(upsample(x, OVERSAMPLING, resampling_filter(rate)), rate * OVERSAMPLING)
    return downsample(out, OVERSAMPLING, resampling_filter(rate))[: len(x)]


def small_signal_gain(hz, rate):
    """The stage's complex gain for a quiet sine at each of hz, from its circuit: the coupling, the
    gain stage's slope at rest (1 by construction), the treble loss, the resampling filters' flat,
    phase-free magnitude and the output amplifier. Within 0.003 dB and 0.01 degree of the stage run on
    a -40 dBFS sine."""
    internal_rate = rate * OVERSAMPLING
    delay = np.exp(-2j * np.pi * np.asarray(hz, dtype=np.float64) / internal_rate)
    leak = np.exp(-2.0 * np.pi * COUPLING_HZ / internal_rate)
    pole = np.exp(-2.0 * np.pi * TREBLE_LOSS_HZ / internal_rate)
    taps = resampling_filter(rate)
    _, resampling = signal.freqz(taps, worN=np.asarray(hz, dtype=np.float64), fs=internal_rate)
    return (OUTPUT_GAIN * (1.0 - delay) / (1.0 - leak * delay) * (1.0 - pole) / (1.0 - pole * delay)
            * (np.abs(resampling) / taps.sum()) ** 2)


def process(x, rate):
    """The stage's output for x sampled at rate; the same length, float32, starting from rest."""
    return (OUTPUT_GAIN * voice(x, rate)).astype(np.float32)


def harmonic_levels(y, rate, fundamental_hz, count=5, periods=None):
    """Levels in dB relative to the fundamental of harmonics 2..count+1, from the end of y (a
    Blackman-Harris window over a whole number of periods: by default a tenth of a second's worth,
    fewer for a closer look at a level that changes)."""
    periods = periods or int(0.1 * fundamental_hz)
    length = int(round(periods * rate / fundamental_hz))
    tail = np.asarray(y[-length:], dtype=np.float64)
    tail = tail - tail.mean()
    spectrum = np.abs(np.fft.rfft(tail * signal.windows.blackmanharris(length)))
    bin_of = lambda h: int(round(h * fundamental_hz * length / rate))
    peak = lambda h: spectrum[max(bin_of(h) - 3, 0): bin_of(h) + 4].max()
    fundamental = peak(1)
    return [20.0 * np.log10(max(peak(h), 1e-12) / fundamental) for h in range(2, count + 2)]


def log_then_even(low_hz, knee_hz, top_hz, log_points, even_points):
    """Frequencies log-spaced from low_hz up to (not including) knee_hz, then evenly spaced from
    knee_hz to top_hz: close enough in the treble to see a ripple there, without crowding the bass."""
    return np.concatenate([np.geomspace(low_hz, knee_hz, log_points, endpoint=False),
                           np.linspace(knee_hz, top_hz, even_points)])


def sine(rate, peak, hz=1000.0, seconds=0.5):
    n = np.arange(int(seconds * rate))
    return (peak * np.sin(2.0 * np.pi * hz * n / rate)).astype(np.float32)


if __name__ == "__main__":
    rate = 48000
    print("1 kHz sine at 48 kHz: peak, gain (dB), H2..H5 (dB re fundamental)")
    for peak in (0.1, 0.25, 0.5, 1.0, 1.5):
        x = sine(rate, peak)
        y = voice(x, rate)
        gain = 20 * np.log10(np.abs(y[-4800:]).max() / peak)
        print(f"{peak:5.2f} {gain:6.2f}  " + " ".join(f"{h:6.1f}" for h in harmonic_levels(y, rate, 1000.0)))
    for hz in (5000.0, 10000.0, 15000.0):
        y = voice(sine(rate, 1.0, hz), rate)
        print(f"{hz:.0f} Hz at peak 1.0: gain {20 * np.log10(np.abs(y[-4800:]).max()):.2f} dB")
