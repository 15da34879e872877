#!/usr/bin/python3
"""The reference stage's own resampling (tools/reference_stage.py) gives SciPy's polyphase resampling,
which it replaces for speed, to float rounding:

    /usr/bin/python3 tests/reference_stage_test.py
"""

import os
import sys
import unittest

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import reference_stage  # noqa: E402

# Lengths shorter than a filter phase, around a whole number of phases and of clip size; the filter
# has 1005 taps, so 126 a phase at 8 times.
LENGTHS = (1, 7, 125, 126, 127, 1005, 4096, 52920)


class Resampling(unittest.TestCase):
    def test_up_and_down_match_scipys_resample_poly(self):
        rng = np.random.default_rng(5)
        factor = reference_stage.OVERSAMPLING
        for rate in (44100, 192000):
            taps = reference_stage.resampling_filter(rate)
            for length in LENGTHS:
                x = rng.standard_normal(length)
                with self.subTest(rate=rate, length=length, direction="up"):
                    expected = signal.resample_poly(x, factor, 1, window=taps)
                    np.testing.assert_allclose(reference_stage.upsample(x, factor, taps), expected, rtol=0, atol=1e-12)
                for trim in (0, 1, factor - 1):
                    y = rng.standard_normal(factor * length + trim)
                    with self.subTest(rate=rate, length=len(y), direction="down"):
                        expected = signal.resample_poly(y, 1, factor, window=taps)
                        np.testing.assert_allclose(reference_stage.downsample(y, factor, taps), expected, rtol=0, atol=1e-12)


if __name__ == "__main__":
    unittest.main()
