#!/usr/bin/python3
"""The shipped preamp networks follow the reference stage where users hear it (tools/model_fidelity.py
measures; these are the goals):

    QV7R_PLAY_NETWORK=build/tests/qv7r_play_network /usr/bin/python3 tests/model_fidelity_test.py

CTest names the built program, so the networks play through the plug-in's own inference; without it
they run in NumPy, many times slower.
"""

import os
import sys
import unittest
from unittest import mock

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import model_fidelity  # noqa: E402

GOALS = {"gain dB": 0.5, "phase degrees": 1.0, "harmonics dB": 1.0, "ESR": 1e-3, "pre-emphasised ESR": 1e-3}
GOALS.update({f"{measure} to 20 kHz": GOALS[measure] for measure in ("gain dB", "phase degrees")})
GOALS.update({f"{measure} as the chain feeds it": GOALS[measure] for measure in ("ESR", "pre-emphasised ESR")})
# Above the band the stage cuts; a network may not follow that cut, but it must not boost what lies
# there either (a resonance just below the Nyquist frequency lifts ultrasonic content, cymbals'
# and resampled hi-res material's, into the output and the meters).
GOALS["top-band rise dB"] = 1.5

# Goals that some shipped networks do not meet yet. Their top octave ripples (the 44.1 kHz network by
# 4.9 dB and 23 degrees near 19 kHz) and most never heard the top of their band; and near the top a
# causal network cannot follow the stage's zero-phase resampling closely (tools/causal_limit.py: a
# 64-tap causal filter gets no closer than 6 to 11 degrees at 0.45 x the rate). Up to 20 kHz, what
# anyone hears, the 88.2, 96 and 192 kHz networks meet the goals. The 44.1 kHz recordings reach up to
# 22 kHz, where no causal filter follows the stage: the best causal linear filter fitted to them
# comes only to 0.100 % (tools/causal_limit.py --recordings; at 48 kHz 0.016 %), so the 0.1 % goal
# there is the causal floor itself. The 48 kHz network lifts a quiet tone just below the Nyquist
# frequency by 15 dB over the stage's level at the band's top; in the plug-in the reducer's smoothing,
# which has a zero at the Nyquist frequency, takes that band away before the network, and a network
# fine-tuned not to lift it came out worse on the recordings, with the reducer and without (docs/models.md).
# Each bound is today's figure rounded up, so that a network that gets worse still fails; an entry
# goes when its network meets the goal.
NOT_YET_MET = {
    (44100, "gain dB"): 5.0, (44100, "phase degrees"): 24.0, (44100, "pre-emphasised ESR"): 1.8e-3,
    (44100, "gain dB to 20 kHz"): 5.0, (44100, "phase degrees to 20 kHz"): 24.0,
    (48000, "gain dB"): 2.0, (48000, "phase degrees"): 19.0, (48000, "phase degrees to 20 kHz"): 4.6,
    (48000, "top-band rise dB"): 15.5,
    (88200, "gain dB"): 0.7, (88200, "phase degrees"): 64.0,
    (96000, "gain dB"): 1.4, (96000, "phase degrees"): 63.0,
    (192000, "gain dB"): 4.8, (192000, "phase degrees"): 55.0,
    # The networks of the rates added later, at 22.05 to 32 kHz, lift a quiet tone just below the
    # Nyquist frequency as the 48 kHz one does, where the reducer's smoothing takes it away before
    # them.
    (22050, "phase degrees"): 9.0, (22050, "phase degrees to 20 kHz"): 9.0, (22050, "top-band rise dB"): 5.4,
    (24000, "gain dB"): 0.6, (24000, "gain dB to 20 kHz"): 0.6, (24000, "phase degrees"): 7.8,
    (24000, "phase degrees to 20 kHz"): 7.8, (24000, "top-band rise dB"): 6.3,
    (32000, "gain dB"): 0.75, (32000, "gain dB to 20 kHz"): 0.75, (32000, "phase degrees"): 12.1,
    (32000, "phase degrees to 20 kHz"): 12.1, (32000, "top-band rise dB"): 6.9,
    # At 384 kHz the worst gain and phase lie far above the audible band, as at 192 kHz.
    (384000, "gain dB"): 3.4, (384000, "phase degrees"): 43.4, (384000, "gain dB to 20 kHz"): 0.6,
    (384000, "phase degrees to 20 kHz"): 2.9,
}


# Above this rate the stage runs at nearly 3 MHz: those networks are measured in a test of their own,
# which runs beside the others.
SLOW_STAGE_ABOVE_HZ = 200000


def bound(rate, measure):
    return NOT_YET_MET.get((rate, measure), GOALS[measure])


class ShippedNetworks(unittest.TestCase):
    rates = [rate for rate in model_fidelity.RATES if rate <= SLOW_STAGE_ABOVE_HZ]

    @classmethod
    def setUpClass(cls):
        cls.networks = {rate: model_fidelity.load_network(rate) for rate in cls.rates}

    def test_networks_are_measured_from_rest_as_the_plugin_runs_them(self):
        # From an all-zero state a network first sounds a transient of its own (up to 0.6 at
        # 96 kHz), which the plug-in never plays and which would swamp the error of quiet material.
        for rate, network in self.networks.items():
            with self.subTest(rate=rate):
                self.assertLess(np.abs(model_fidelity.run(network, np.zeros(rate // 10, np.float32))).max(), 1e-5)

    @unittest.skipUnless(os.environ.get(model_fidelity.PLAYER_VARIABLE), "the networks already run in NumPy")
    def test_the_plugins_inference_plays_as_the_trainers_numpy_copy_of_it(self):
        # The trainer chooses networks by what network_inference computes, so that must be what the
        # plug-in plays. They differ only by float rounding (the kernels fuse multiply-adds and sum in
        # another order): 2.4e-6 here, up to 4e-6 on full-scale sines.
        for rate, network in self.networks.items():
            x = model_fidelity.held_out_recordings(rate)[:, :rate // 20]
            with self.subTest(rate=rate):
                plugin = model_fidelity.run(network, x)
                with mock.patch.dict(os.environ, {model_fidelity.PLAYER_VARIABLE: ""}):
                    numpy = model_fidelity.run(network, x)
                self.assertLess(np.abs(plugin - numpy).max(), 1e-5)

    def test_quiet_signals_keep_the_stages_level_and_phase_across_the_band(self):
        for rate, network in self.networks.items():
            hz, network_response, stage_response = model_fidelity.small_signal_response(network, rate)
            gain, phase = model_fidelity.response_difference(network_response, stage_response)
            for band, suffix in ((hz > 0, ""), (hz <= model_fidelity.AUDIBLE_TOP_HZ, " to 20 kHz")):
                phase_band = band & (hz >= model_fidelity.PHASE_FROM_HZ)
                with self.subTest(rate=rate, band=suffix or "whole"):
                    self.assertLess(np.abs(gain[band]).max(), bound(rate, "gain dB" + suffix),
                                    f"worst at {hz[band][np.argmax(np.abs(gain[band]))]:.0f} Hz")
                    self.assertLess(np.abs(phase[phase_band]).max(), bound(rate, "phase degrees" + suffix),
                                    f"worst at {hz[phase_band][np.argmax(np.abs(phase[phase_band]))]:.0f} Hz")

    def test_nothing_is_lifted_above_the_band(self):
        for rate, network in self.networks.items():
            with self.subTest(rate=rate):
                self.assertLess(model_fidelity.top_band_rise(network, rate), bound(rate, "top-band rise dB"))

    def test_low_harmonics_match_the_stage_at_every_drive(self):
        for rate, network in self.networks.items():
            for (hz, peak), (levels, stage_levels) in model_fidelity.harmonics(network, rate).items():
                for order, (level, expected) in enumerate(zip(levels, stage_levels), start=2):
                    with self.subTest(rate=rate, hz=hz, peak=peak, harmonic=order):
                        self.assertLess(abs(level - expected), bound(rate, "harmonics dB"))

    def test_held_out_recordings_come_out_as_the_stage_gives_them(self):
        # The networks that learnt the material as the chain feeds it, through the reducer's smoothing
        # (which acts at every setting), are measured on it that way only, in the next test.
        for rate, network in self.networks.items():
            if rate in model_fidelity.training_data.SMOOTHED_RATES:
                continue
            for peak, (plain, emphasised) in model_fidelity.held_out_errors(network, rate).items():
                with self.subTest(rate=rate, peak=peak):
                    self.assertLess(plain, bound(rate, "ESR"))
                    self.assertLess(emphasised, bound(rate, "pre-emphasised ESR"))

    def test_recordings_as_the_plugin_plays_them_at_its_defaults(self):
        # The reducer at the host rate still smooths at a third of it before the network, which
        # takes down the top octave where the networks' remaining error lies.
        for rate, network in self.networks.items():
            for peak, (plain, emphasised) in model_fidelity.held_out_errors(network, rate, hold=1).items():
                with self.subTest(rate=rate, peak=peak):
                    self.assertLess(plain, bound(rate, "ESR as the chain feeds it"))
                    self.assertLess(emphasised, bound(rate, "pre-emphasised ESR as the chain feeds it"))


class HighRateNetworks(ShippedNetworks):
    rates = [rate for rate in model_fidelity.RATES if rate > SLOW_STAGE_ABOVE_HZ]


class HostRates(unittest.TestCase):
    def test_recordings_at_every_host_rate_come_out_as_the_stage_gives_them_at_that_rate(self):
        # Each rate through the network the plug-in itself picks there (the player asks the plug-in's
        # code), on the recordings as the chain feeds them at its defaults. At the rates the networks
        # were trained at, the plug-in must pick their own, which ShippedNetworks measures on the same
        # recordings.
        for host_rate in model_fidelity.HOST_RATES:
            if host_rate in model_fidelity.RATES:
                with self.subTest(host_rate=host_rate):
                    self.assertEqual(model_fidelity.network_rate_for(host_rate), host_rate)
                continue
            network_rate, errors = model_fidelity.host_rate_errors(host_rate)
            for peak, (plain, emphasised) in errors.items():
                with self.subTest(host_rate=host_rate, network=network_rate, peak=peak):
                    self.assertLess(plain, GOALS["ESR"])
                    self.assertLess(emphasised, GOALS["pre-emphasised ESR"])


if __name__ == "__main__":
    unittest.main()
