/*
 * Pins down which host samples a sample-rate reducer captures and which it replaces with the held
 * value. The tests read and set its public state directly: a counter of host samples, the index of
 * the last reduced period, and the held sample. Several expect exact counters, float rounding
 * included, so a mathematically equal rewrite of the phase can still fail. The rest cover
 * restarts, rate changes, truncation to a grid, and a shortcut for silence that must leave the
 * same state as processing it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <juce_core/juce_core.h>

#include "SampleReducer.h"

namespace
{
    /** Feeds a ramp so every host sample is distinct, and lists the counters at which a new value was captured. */
    std::vector<uint32_t> captureCounters (double hostRate, double targetRate, int numSamples)
    {
        SampleReducer reducer;
        reducer.setHostRate (hostRate);
        reducer.setTargetRate (targetRate);

        std::vector<uint32_t> captures;
        // Starting below the ramp lets the value 0 at counter 0 count as a capture.
        float previous = -1.0f;

        for (int i = 0; i < numSamples; ++i)
        {
            // Read before the call, because processSample moves the counter on.
            const auto counter = reducer.phaseCounter;
            const auto output = reducer.processSample ((float) i);

            // A held output equals an earlier ramp value, so matching the current one means it was
            // just captured. This needs every i to be exact as a float, which holds up to 2^24.
            if (output == (float) i && output != previous)
                captures.push_back (counter);

            previous = output;
        }

        return captures;
    }
}

TEST (SampleReducer, PassesEverythingWhenTheTargetIsTheHostRate)
{
    SampleReducer reducer;
    reducer.setHostRate (44100.0);
    reducer.setTargetRate (44100.0);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (reducer.processSample ((float) i * 0.01f), (float) i * 0.01f);

    EXPECT_EQ (reducer.phaseCounter, 0u) << "the counter stands still while bypassed";
}

TEST (SampleReducer, HoldsEachValueForAReducedRatePeriodAt2000HzFrom48k)
{
    const auto captures = captureCounters (48000.0, 2000.0, 48001);

    // Counters 0..23 pass (the first reduced period has index 0), then one capture per 24 samples.
    // Float rounding of the phase moves a few captures one sample later (121 rather than 120).
    ASSERT_GE (captures.size(), 24u + 1999u);
    for (uint32_t counter = 0; counter < 24; ++counter)
        EXPECT_EQ (captures[counter], counter);

    EXPECT_EQ (captures[24], 24u);
    EXPECT_EQ (captures[25], 48u);
    EXPECT_EQ (captures[26], 72u);
    EXPECT_EQ (captures[27], 96u);
    EXPECT_EQ (captures[28], 121u);
    EXPECT_EQ (captures.back(), 48000u);

    // Starts at 25 because the earlier captures follow each other one sample apart. A late capture
    // gives a gap of 25, as from 96 to 121, and the next gap may then be 23.
    for (size_t n = 25; n < captures.size(); ++n)
    {
        const auto gap = captures[n] - captures[n - 1];
        EXPECT_TRUE (gap == 23 || gap == 24 || gap == 25) << "capture " << n << " after a gap of " << gap;
    }
}

TEST (SampleReducer, RestartsItsCycleAfterHostRatePlusOneSamples)
{
    SampleReducer reducer;
    reducer.setHostRate (48000.0);
    reducer.setTargetRate (2000.0);

    // Runs 48001 samples, using counters 0 to 48000. The last one takes the counter back to 0
    // instead of on to 48001.
    for (int i = 0; i <= 48000; ++i)
        reducer.processSample (1.0f);

    EXPECT_EQ (reducer.phaseCounter, 0u);
    EXPECT_EQ (reducer.lastIndex, 0u);
    EXPECT_EQ (reducer.heldSample, 1.0f) << "the held value survives the restart";
}

TEST (SampleReducer, CapturesEverySecondSampleAtHalfTheRateOf44k)
{
    // distruktSlider 0.5 at 44.1 kHz: (44100 - 2000) * 0.5 + 2000 = 23050 Hz.
    const auto rate = SampleReducer::reducedRate (44100.0, 2000.0, 0.5);
    EXPECT_DOUBLE_EQ (rate, 23050.0);

    // Every second sample after the first three; the float phase slips by one at counter 23.
    const auto captures = captureCounters (44100.0, rate, 40);
    // One host sample is 23050 / 44100, about 0.5227, of a reduced period. Counter 22 lies at
    // 11.50 and counter 23 at 12.02, so a new period begins just one sample after the capture at
    // 22.
    const std::vector<uint32_t> expected { 0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 23, 25, 27, 29, 31, 33, 35, 37, 39 };
    EXPECT_EQ (captures, expected);
}

TEST (SampleReducer, ANewTargetRestartsTheCycleAndForgetsTheHeldValue)
{
    SampleReducer reducer;
    reducer.setHostRate (48000.0);
    reducer.setTargetRate (2000.0);

    for (int i = 0; i < 100; ++i)
        reducer.processSample (0.5f);

    // Setting an unchanged target must be harmless, or repeating it would restart the cycle each
    // time.
    reducer.setTargetRate (2000.0);
    EXPECT_EQ (reducer.phaseCounter, 100u) << "the same target changes nothing";

    reducer.setTargetRate (3000.0);
    EXPECT_EQ (reducer.phaseCounter, 0u);
    EXPECT_EQ (reducer.lastIndex, 0u);
    EXPECT_EQ (reducer.heldSample, 0.0f);
}

TEST (SampleReducer, ANewHostRateKeepsTheCycle)
{
    SampleReducer reducer;
    reducer.setTargetRate (2000.0);
    for (int i = 0; i < 50; ++i)
        reducer.processSample (0.25f);

    // Unlike a new target, this leaves the counter alone, so after a drop in host rate the counter
    // can lie beyond the end of the new cycle.
    reducer.setHostRate (96000.0);
    EXPECT_DOUBLE_EQ (reducer.inverseHostRate, 1.0 / 96000.0);
    EXPECT_EQ (reducer.phaseCounter, 50u);
    EXPECT_EQ (reducer.heldSample, 0.25f);
}

TEST (SampleReducer, ReducedRateRunsFromTheMinimumToTheHostRate)
{
    // Halfway at 48 kHz is (48000 - 2000) * 0.5 + 2000 = 25000. At a host rate of 1000 the minimum
    // of 2000 would be too high, so the result is limited to 1000.
    const std::tuple<double, double, double> cases[] {
        { 48000.0, 0.0, 2000.0 }, { 48000.0, 1.0, 48000.0 }, { 48000.0, 0.5, 25000.0 },
        { 44100.0, 0.5, 23050.0 }, { 1000.0, 0.0, 1000.0 }, // never above the host rate
    };

    for (auto [host, amount, expected] : cases)
        EXPECT_DOUBLE_EQ (SampleReducer::reducedRate (host, 2000.0, amount), expected) << host << " " << amount;
}

TEST (SampleReducer, TruncatesTowardZeroOnTheGrid)
{
    // The pair at 1.5 steps tells truncation from rounding down: -1.5 steps must give -1 step,
    // where rounding down would give -2.
    const std::pair<float, float> cases[] {
        { 0.75f, 0.75f },
        { 1.0e-8f, 0.0f },
        { -1.0e-8f, 0.0f },
        { 1.5f * SampleReducer::quantisationStep, SampleReducer::quantisationStep },
        { -1.5f * SampleReducer::quantisationStep, -SampleReducer::quantisationStep },
        { 0.0f, 0.0f },
    };

    for (auto [input, expected] : cases)
        EXPECT_EQ (SampleReducer::truncateToGrid (input), expected) << input;
}

TEST (SampleReducer, TruncationMatchesTheRemainderDefinitionBitForBit)
{
    // The fixed seed makes every run test the same values. The upper exponent 8 is excluded, so
    // magnitudes stay below 2^8.
    juce::Random random (7);

    for (int i = 0; i < 200000; ++i)
    {
        // Magnitudes from 2^-40 to 2^8, both signs, so every part of the float range near the grid is hit.
        const auto magnitude = std::ldexp (1.0f + random.nextFloat(), random.nextInt ({ -40, 8 }));
        const auto x = random.nextBool() ? magnitude : -magnitude;
        const auto expected = x - std::fmod (x, SampleReducer::quantisationStep);
        const auto actual = SampleReducer::truncateToGrid (x);

        // Comparing bytes also catches the sign of zero. For a negative x smaller than a step,
        // fmod returns x itself and x - x is +0, so a result of -0 fails here though it would pass
        // ==.
        ASSERT_EQ (std::memcmp (&actual, &expected, sizeof (float)), 0) << x;
    }
}

TEST (SampleReducer, SkippingSilenceLeavesTheCycleWhereProcessingItWould)
{
    // Starting points inside a cycle, at its end, past it (after a lower host rate), with a stale
    // index, and runs that cross one or more restarts.
    const struct
    {
        double hostRate, targetRate;
        uint32_t phaseCounter, lastIndex;
        // In the third case, 11 samples use up counters 47990 to 48000, and the remaining 53 leave
        // the counter at 53. The last case has target and host rate equal, where the counter must
        // not move; the one before it skips no samples at all.
        int numSamples;
    } cases[] { { 48000.0, 2000.0, 0, 0, 512 }, { 48000.0, 2000.0, 1000, 41, 1 }, { 48000.0, 2000.0, 47990, 1999, 64 },
                { 48000.0, 2000.0, 48000, 2000, 3 }, { 44100.0, 22050.0, 60000, 7, 100 }, { 48000.0, 2000.0, 100, 1990, 333 },
                { 192000.0, 2333.0, 12345, 150, 200000 }, { 96000.0, 48000.0, 5, 2, 0 }, { 48000.0, 48000.0, 17, 3, 512 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("from " + std::to_string (c.phaseCounter) + " at " + std::to_string (c.targetRate) + " Hz, "
                      + std::to_string (c.numSamples) + " samples");
        SampleReducer skipping, processing;

        for (auto* reducer : { &skipping, &processing })
        {
            reducer->setHostRate (c.hostRate);
            reducer->setTargetRate (c.targetRate);
            // The counter and index are set after the rates, since a new target would clear them.
            reducer->phaseCounter = c.phaseCounter;
            reducer->lastIndex = c.lastIndex;
        }

        skipping.skipSilence (c.numSamples);

        for (int i = 0; i < c.numSamples; ++i)
            ASSERT_EQ (processing.processSample (0.0f), 0.0f);

        EXPECT_EQ (skipping.phaseCounter, processing.phaseCounter);
        EXPECT_EQ (skipping.lastIndex, processing.lastIndex);
        EXPECT_EQ (skipping.heldSample, processing.heldSample);

        // And the next sound is captured or held alike.
        for (int i = 1; i <= 50; ++i)
            ASSERT_EQ (skipping.processSample ((float) i), processing.processSample ((float) i));
    }
}
