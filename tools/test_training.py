#!/usr/bin/python3
"""Self-test of the training pipeline (about half a minute, so not part of CI):

    nice -n 15 /usr/bin/python3 tools/test_training.py
"""

import json
import os
import sys
import tempfile
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_stage  # noqa: E402
import train_models  # noqa: E402
import model_export  # noqa: E402
import model_fidelity  # noqa: E402
from model_export import fold_output_gain, write_model_file  # noqa: E402

RATE = 16000


def tiny_set():
    """Two quarter-second clips, a loud sweep and a quieter noise burst, through the stage."""
    rng = np.random.default_rng(3)
    t = np.arange(RATE // 4) / RATE
    sweep = 1.2 * np.sin(2 * np.pi * (100 * t + 4000 * t * t))
    burst = 0.3 * rng.standard_normal(len(t)) * np.hanning(len(t))
    inputs = np.stack([sweep, burst]).astype(np.float32)
    targets = np.stack([reference_stage.process(x, RATE) for x in inputs])
    return torch.from_numpy(inputs), torch.from_numpy(targets)


class TrainingPipeline(unittest.TestCase):
    def setUp(self):
        torch.manual_seed(0)
        torch.set_num_threads(1)
        self.model = train_models.Preamp()

    def test_a_few_seconds_of_training_lower_the_loss(self):
        inputs, targets = tiny_set()
        with torch.no_grad():
            before = float(train_models.loss_function(self.model(inputs)[0], targets))
        optimiser = torch.optim.Adam(self.model.parameters(), lr=4e-3)
        generator = torch.Generator().manual_seed(0)
        for _ in range(3):
            train_models.train_epoch(self.model, optimiser, inputs, targets, RATE, generator)
        with torch.no_grad():
            after = float(train_models.loss_function(self.model(inputs)[0], targets))
        # From random weights the first updates at least halve the loss on material this small.
        self.assertLess(after, 0.5 * before)

    def test_the_pooled_error_weighs_each_segment_by_its_power(self):
        # The same error on a loud segment and on one a third as loud: apart, the quiet one's ratio
        # leads; pooled, as over one long recording, it is the error over the power of the two.
        reference = torch.stack([3.0 * torch.ones(100), torch.ones(100)])
        error = 0.1 * torch.ones(2, 100)
        apart = float(train_models.segment_esr(error, reference))
        pooled = float(train_models.segment_esr(error, reference, pooled=True))
        self.assertAlmostEqual(apart, (0.01 / 9 + 0.01) / 2, delta=0.05 * apart)
        self.assertAlmostEqual(pooled, 0.02 / 10, delta=0.05 * pooled)

    def test_annealing_resumes_where_it_stopped_and_starts_over_after_more_training(self):
        # A session may stop mid-phase: the rerun goes on with the rates still due, from the weights
        # it had; once the main training went on, the phase starts over from the new best weights.
        best = {k: v.clone() for k, v in self.model.state_dict().items()}
        rates, stop_after = [], [2]

        def run_epoch(optimiser, tones):
            if len(rates) == stop_after[0]:
                raise KeyboardInterrupt
            rates.append(optimiser.param_groups[0]["lr"])
            with torch.no_grad():
                self.model.lin.bias += 1.0
            return 0.0

        def anneal(checkpoint):
            train_models.anneal_weights(RATE, checkpoint, self.model, run_epoch, lambda: 0.0, lambda text: None)

        with tempfile.TemporaryDirectory() as folder:
            saved = train_models.WORK_FOLDER, train_models.ANNEAL_EPOCHS
            train_models.WORK_FOLDER, train_models.ANNEAL_EPOCHS = folder, 4
            try:
                checkpoint = {"epoch": 7, "best": best}
                with self.assertRaises(KeyboardInterrupt):
                    anneal(checkpoint)
                checkpoint = torch.load(train_models.checkpoint_path(RATE))
                stop_after[0] = None
                anneal(checkpoint)
                first, last = train_models.ANNEAL_LEARNING_RATES
                np.testing.assert_allclose(rates, first * (last / first) ** (np.arange(4) / 3))
                self.assertEqual(float(checkpoint["annealed"]["lin.bias"][0] - best["lin.bias"][0]), 4.0)

                rates.clear()
                checkpoint.update(epoch=8)
                anneal(checkpoint)
                self.assertEqual(len(rates), 4)
                self.assertEqual(float(checkpoint["annealed"]["lin.bias"][0] - best["lin.bias"][0]), 4.0)
            finally:
                train_models.WORK_FOLDER, train_models.ANNEAL_EPOCHS = saved

    def test_partial_levels_read_a_known_tone_exactly(self):
        # A 200 Hz tone of peak 0.5 with its 2nd harmonic at -20 dB and its 3rd at -40 dB re the input.
        rate, hz, peak = RATE, 200.0, 0.5
        n = np.arange(int(rate / train_models.TONE_GRID_HZ)) + 123   # any phase: the window is whole cycles
        y = sum(peak * 10 ** (db / 20) * np.sin(2 * np.pi * k * hz * n / rate + k)
                for k, db in ((1, -1.0), (2, -20.0), (3, -40.0)))
        levels = train_models.partial_levels(torch.from_numpy(y[None]), [(hz, peak)], rate)[0].numpy()
        np.testing.assert_allclose(levels[:3], [-1.0, -20.0, -40.0], atol=1e-6)
        self.assertLess(levels[3], -150.0)

    def test_training_with_steady_tones_brings_their_levels_towards_the_stage(self):
        inputs, targets = tiny_set()
        targets_of_tones = train_models.ToneTargets(train_models.TRAINING_TONES, RATE)
        before = targets_of_tones.error_of_network(train_models.exported(self.model.state_dict()))
        tones = train_models.SteadyTones(self.model, RATE)
        optimiser = torch.optim.Adam(self.model.parameters(), lr=4e-3)
        generator = torch.Generator().manual_seed(0)
        for _ in range(3):
            train_models.train_epoch(self.model, optimiser, inputs, targets, RATE, generator, tones)
        after = targets_of_tones.error_of_network(train_models.exported(self.model.state_dict()))
        # A random network puts its harmonics tens of dB from the stage's; the tone loss pulls them in.
        self.assertLess(after, 0.5 * before)

    def test_numpy_inference_matches_pytorch(self):
        inputs, _ = tiny_set()
        with torch.no_grad():
            expected = self.model(inputs)[0].numpy()
        actual = train_models.run_network(train_models.exported(self.model.state_dict()), inputs.numpy())
        # Both in float32 over a few thousand steps: rounding differences stay near 1e-6 of the voice,
        # which the stage's gain then scales.
        np.testing.assert_allclose(actual, expected, atol=2e-5 * abs(reference_stage.OUTPUT_GAIN))

    def test_the_exported_network_carries_the_stage_gain_through_its_spare_unit(self):
        inputs, _ = tiny_set()
        voice = train_models.state_as_lists(self.model.state_dict())
        unity = fold_output_gain(voice, 1.0)
        gained = fold_output_gain(voice, reference_stage.OUTPUT_GAIN)
        expected = reference_stage.OUTPUT_GAIN * train_models.run_network(unity, inputs.numpy())
        actual = train_models.run_network(gained, inputs.numpy())
        # The spare unit's cubic term, tanh(tanh(x / 1024)), stays below 1e-6 of the input at peak 1.2.
        np.testing.assert_allclose(actual, expected, atol=1e-5 * np.abs(expected).max())
        np.testing.assert_array_equal(unity["lin.weight"][0, model_export.LINEAR_UNIT], 0.0)

    def test_a_shipped_network_gives_back_the_voice_it_was_folded_from(self):
        voice = train_models.state_as_lists(self.model.state_dict())
        gained = fold_output_gain(voice, reference_stage.OUTPUT_GAIN)
        self.assertTrue(model_export.carries_output_gain(gained, reference_stage.OUTPUT_GAIN))
        self.assertFalse(model_export.carries_output_gain(fold_output_gain(voice, 1.0), reference_stage.OUTPUT_GAIN))
        unfolded = model_export.unfold_output_gain(gained, reference_stage.OUTPUT_GAIN)
        for name, value in voice.items():
            np.testing.assert_allclose(unfolded[name], value, rtol=1e-6, atol=1e-7, err_msg=name)

    def test_export_reloads_bit_exactly(self):
        state = train_models.exported(self.model.state_dict())
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "model.json")
            write_model_file(path, state, input_size=1)
            with open(path, encoding="utf-8") as file:
                reloaded = json.load(file)
        self.assertEqual(reloaded["model_data"]["input_size"], 1)
        for name, values in state.items():
            np.testing.assert_array_equal(np.array(reloaded["state_dict"][name], np.float32), values, name)

    def test_settling_at_rest_makes_silence_silent(self):
        state, offset, _ = train_models.settle_at_rest(train_models.exported(self.model.state_dict()), RATE)
        silence = train_models.run_network(state, np.zeros((1, RATE // 2), np.float32), train_models.PLUGIN)[0]
        self.assertNotEqual(offset, 0.0)
        self.assertLess(abs(silence[-1]), 1e-6)


    def test_the_linearised_response_is_what_a_quiet_sine_through_either_gives(self):
        # The training's small-signal response is computed, not measured: it must agree with a
        # -40 dBFS sine through the network (run from rest, as the plug-in runs it) and the stage.
        hz = np.array([150.0, 2000.0, 6500.0])
        with torch.no_grad():
            computed, _ = train_models.small_signal_gain(self.model, hz, RATE, train_models.rest_of(self.model, RATE))
        _, measured, staged = model_fidelity.small_signal_response(train_models.exported(self.model.state_dict()), RATE, hz)
        # The stage's own tiny level dependence (its bias follows the programme) leaves 0.003 dB.
        for name, ours, sine, tolerance in (("network", computed.numpy(), measured, 1e-4),
                                            ("stage", reference_stage.small_signal_gain(hz, RATE), staged, 5e-3)):
            gain, phase = model_fidelity.response_difference(ours, sine)
            with self.subTest(name):
                self.assertLess(np.abs(gain).max(), tolerance)
                self.assertLess(np.abs(phase).max(), 10 * tolerance)


if __name__ == "__main__":
    unittest.main()
