/*
 * Drives a processor block by block and checks how it recovers from NaN or infinite samples. One
 * test puts a single bad sample into a running sine, one plays full-scale noise that must not
 * trigger a recovery, and one listens for residue in the silence after a new preparation and after
 * a recovery. Each processor is configured, prepared and then fed the same buffer over and over;
 * the tests judge the buffer contents, the recovery count and the left output level.
 */
#include <gtest/gtest.h>

#include <limits>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
    // The offset is the block's position in the stream, so passing 256 * n continues the phase
    // from block to block without a jump. The second channel runs at twice the first one's
    // frequency, so the two differ.
    void fillWithSine (juce::AudioBuffer<float>& buffer, int offset, float level)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, level * std::sin (0.02f * (float) (i + offset) * (float) (channel + 1)));
    }
}

TEST (BadAudioRecovery, OneNonFiniteSampleSpoilsOnlyItsOwnBlock)
{
    const float badValues[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };

    for (int numChannels : { 1, 2 })
        for (auto bad : badValues)
            for (float mix : { 100.0f, 40.0f })
            {
                // A fresh processor for each combination lets the recovery count be compared with
                // exactly 1.
                auto processor = makeProcessor (numChannels);
                setPlainValue (*processor, ParameterIds::drymixKnob, mix);
                setPlainValue (*processor, ParameterIds::distruktSlider, 0.3f);
                prepare (*processor, 44100.0, 256);

                juce::AudioBuffer<float> block (numChannels, 256);
                for (int n = 0; n < 4; ++n)
                {
                    fillWithSine (block, 256 * n, 0.5f);
                    process (*processor, block);
                }

                fillWithSine (block, 1024, 0.5f);
                // The last channel is the right one in stereo and the only one in mono. The other
                // channel's input stays finite.
                block.setSample (numChannels - 1, 100, bad);
                process (*processor, block);
                EXPECT_EQ (processor->nonFiniteRecoveries, 1);

                // Starts at 5 because the bad block took position 4 (1024 = 4 * 256), so the sine
                // carries on in phase.
                for (int n = 5; n < 40; ++n)
                {
                    fillWithSine (block, 256 * n, 0.5f);
                    process (*processor, block);
                    ASSERT_TRUE (allFinite (block)) << numChannels << " channels, " << bad << ", mix " << mix << ", block " << n;
                }

                // Both checks are needed: infinity would pass the comparison with zero below, and
                // a level stuck at zero would pass this one.
                EXPECT_TRUE (std::isfinite (processor->outputLevelLeft.load()));
                EXPECT_GT (processor->outputLevelLeft.load(), 0.0f);
            }
}

TEST (BadAudioRecovery, LoudFiniteAudioNeverResetsTheChain)
{
    auto processor = makeProcessor();
    setPlainValue (*processor, ParameterIds::intrimKnob, 12.0f);
    setPlainValue (*processor, ParameterIds::driveKnob, 1.0f);
    setPlainValue (*processor, ParameterIds::autoGainButton, 1.0f);
    prepare (*processor, 48000.0, 512);

    juce::AudioBuffer<float> block (2, 512);
    // The fixed seed gives the same noise on every run, scaled below from 0..1 to -1..1.
    juce::Random random (5);

    for (int n = 0; n < 400; ++n)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 512; ++i)
                block.setSample (channel, i, random.nextFloat() * 2.0f - 1.0f);

        process (*processor, block);
        ASSERT_TRUE (allFinite (block)) << n;
    }

    // Finite output alone could hide a recovery that had cleaned up after an overflow, so the
    // count must also be zero.
    EXPECT_EQ (processor->nonFiniteRecoveries, 0);
}

//==============================================================================
/** Every reset puts the networks at their rest, so neither a new preparation nor the recovery from
    a bad block clicks: a network started from an all-zero state answers silence with -36 to
    -20 dBFS for its first samples. */
TEST (CleanStart, SilenceStaysSilentFromTheFirstSampleAfterAResetAtEveryRate)
{
    constexpr float silentBelow = 1.0e-6f;   // -120 dBFS
    constexpr int blockSize = 256;

    // Peak of the first and last channel, which covers both layouts; in mono the same channel is
    // read twice.
    const auto loudestOf = [] (const juce::AudioBuffer<float>& buffer)
    {
        return juce::jmax (buffer.getMagnitude (0, 0, buffer.getNumSamples()),
                           buffer.getMagnitude (buffer.getNumChannels() - 1, 0, buffer.getNumSamples()));
    };

    for (const auto rate : GuipluginAudioProcessor::modelSampleRates)
        for (int numChannels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (numChannels) + " channels");
            auto processor = makeProcessor (numChannels);
            prepare (*processor, rate, blockSize);
            juce::AudioBuffer<float> block (numChannels, blockSize);

            // Sound first, so that the next preparation has to clear a state well away from rest.
            for (int n = 0; n < 100; ++n)
            {
                fillWithSine (block, blockSize * n, 0.5f);
                process (*processor, block);
            }

            // A new preparation while the host is silent.
            prepare (*processor, rate, blockSize);

            for (int n = 0; n < 20; ++n)
            {
                // Processing writes its output into the block, so the silent input has to be
                // restored each round.
                block.clear();
                process (*processor, block);
                ASSERT_LT (loudestOf (block), silentBelow) << "after preparing, block " << n;
            }

            // Sound, a block with a NaN, and silence after it.
            for (int n = 0; n < 40; ++n)
            {
                fillWithSine (block, blockSize * n, 0.5f);
                process (*processor, block);
            }

            block.clear();
            block.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
            process (*processor, block);
            // Shows that the recovery really ran; without it the silence below would prove nothing
            // about a reset.
            ASSERT_EQ (processor->nonFiniteRecoveries, 1);

            for (int n = 0; n < 20; ++n)
            {
                block.clear();
                process (*processor, block);
                ASSERT_LT (loudestOf (block), silentBelow) << "after the bad block, block " << n;
            }
        }
}
