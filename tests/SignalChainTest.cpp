/*
 * Checks the audio processor end to end by feeding it synthetic sine blocks or seeded noise and
 * comparing samples, meters and internal state with exact or narrowly bounded expectations. The
 * first tests cover preparation, latency, network choice, fades, gains, routing and the rate
 * reducer; a second group drives the envelope follower on its own. The later ones run two
 * processors side by side, one with a work-saving shortcut switched off, and demand bit-identical
 * output, so a shortcut may save time but not alter sound. Counters kept beside those comparisons
 * make a test fail if the shortcut did not engage. Most tests need the order set parameters,
 * prepare, then play, because gains glide and the first blocks fade in after a preparation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <vector>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
    /** A stereo test signal with different content per channel, so a channel mix-up shows. */
    juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples, int offset = 0, float level = 0.5f)
    {
        // The offset is the position of the buffer's first sample in one endless signal, so blocks
        // made with successive offsets join without a phase jump. The left channel's main sine
        // advances 0.031 radians per sample and the right's 0.062.
        juce::AudioBuffer<float> buffer (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto n = (float) (i + offset);
                // The phase of 0.5 keeps sample 0 away from zero: at the default level it is 0.5 *
                // sin (0.5), about 0.24, on both channels. The level scales the first sine alone,
                // so level 0 still leaves the 0.1 sine and is not silence.
                buffer.setSample (channel, i, level * std::sin (0.031f * n * (float) (channel + 1) + 0.5f) + 0.1f * std::sin (0.7f * n));
            }

        return buffer;
    }

    /** Runs the given number of samples through the processor in blocks, returning the whole output. */
    juce::AudioBuffer<float> run (GuipluginAudioProcessor& processor, int numSamples, int blockSize, int numChannels = 2)
    {
        // The signal starts again from sample 0 at every call, while the processor keeps its state
        // from the call before. If the block size doesn't divide the sample count, the last block
        // is shorter.
        juce::AudioBuffer<float> output (numChannels, numSamples);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = std::min (blockSize, numSamples - start);
            // Passing start as the offset makes the blocks together equal to one makeSignal of the
            // full length, which the fully dry test relies on when it compares against a single
            // long buffer.
            auto block = makeSignal (numChannels, length, start);
            process (processor, block);

            for (int channel = 0; channel < numChannels; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }
}

//==============================================================================
TEST (SignalChain, LeavesTheBufferUntouchedBeforePreparationAndAfterRelease)
{
    // The bytes are compared rather than the values with a tolerance, so even a gain of almost one
    // would be noticed while the processor is unprepared.
    auto processor = makeProcessor();
    const auto input = makeSignal (2, 256);

    auto buffer = input;
    process (*processor, buffer);
    EXPECT_TRUE (std::memcmp (buffer.getReadPointer (1), input.getReadPointer (1), 256 * sizeof (float)) == 0);

    // The prepared pass in the middle shows that the same input does get changed once the
    // processor is ready, so the two untouched results aren't simply what it does to this signal.
    prepare (*processor, 48000.0, 256);
    buffer = input;
    process (*processor, buffer);
    EXPECT_FALSE (std::memcmp (buffer.getReadPointer (0), input.getReadPointer (0), 256 * sizeof (float)) == 0);

    processor->releaseResources();
    // Processing works in place, so the buffer has to be filled with the input again before each
    // pass.
    buffer = input;
    process (*processor, buffer);
    for (int channel = 0; channel < 2; ++channel)
        EXPECT_TRUE (std::memcmp (buffer.getReadPointer (channel), input.getReadPointer (channel), 256 * sizeof (float)) == 0);
}

TEST (SignalChain, ReportsItsLatencyFromConstructionAndForEachRate)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getLatencySamples(), 1) << "hosts may read it before they name a rate";

    // One processor goes through all the rates, up and down: 192 kHz gives 2, the following 32 kHz
    // must bring it back to 1, and 176.4 kHz up to 2 again. A latency that was set once or could
    // just grow would fail.
    for (auto [rate, latency] : { std::pair { 44100.0, 1 }, { 48000.0, 1 }, { 88200.0, 1 }, { 96000.0, 1 },
                                  { 192000.0, 2 }, { 32000.0, 1 }, { 176400.0, 2 } })
    {
        prepare (*processor, rate, 512);
        EXPECT_EQ (processor->getLatencySamples(), latency) << rate;
    }
}

// Nearest in ratio puts the border between two trained rates at their geometric mean. For 48 and
// 88.2 kHz that is about 65,066 Hz, so 65,000 goes down and 65,200 goes up; for 96 and 192 kHz it
// is about 135.8 kHz, so 140 kHz goes up. Host rates beyond either end take the end rate, as 8 kHz
// takes 22.05 kHz.
TEST (SignalChain, RunsThePairTrainedNearestTheHostRateInRatio)
{
    // 140 kHz lies nearer 96 kHz in hertz but nearer 192 kHz in ratio; 65 kHz and 65.2 kHz straddle
    // the ratio's midpoint between 48 and 88.2 kHz, 23 and 23.01 kHz the one between 22.05 and 24 kHz,
    // 271 and 272 kHz the one between 192 and 384 kHz.
    const std::pair<double, double> cases[] {
        { 22050.0, 22050.0 },   { 24000.0, 24000.0 },   { 32000.0, 32000.0 },   { 44100.0, 44100.0 },
        { 48000.0, 48000.0 },   { 88200.0, 88200.0 },   { 96000.0, 96000.0 },   { 192000.0, 192000.0 },
        { 352800.0, 384000.0 }, { 384000.0, 384000.0 }, { 44100.5, 44100.0 },   { 8000.0, 22050.0 },
        { 23000.0, 22050.0 },   { 23010.0, 24000.0 },   { 38000.0, 44100.0 },   { 65000.0, 48000.0 },
        { 65200.0, 88200.0 },   { 140000.0, 192000.0 }, { 176400.0, 192000.0 }, { 271000.0, 192000.0 },
        { 272000.0, 384000.0 }, { 768000.0, 384000.0 },
    };

    for (auto [hostRate, trainedRate] : cases)
    {
        // A new processor for each case keeps the choice made for one host rate from influencing
        // the next.
        auto processor = makeProcessor();
        prepare (*processor, hostRate, 128);
        EXPECT_EQ (activeNetworkRate (*processor), trainedRate) << hostRate;
        EXPECT_FALSE (processor->conditionedModelActive);
    }
}

TEST (SignalChain, AutoGainToggleStopsTheFadeIn)
{
    auto processor = makeProcessor();
    prepare (*processor, 44100.0, 64);
    run (*processor, 64, 64);
    // The preparation sets the count to 3 and this one block uses up the first, leaving 2.
    EXPECT_EQ (processor->fadeInBlocksLeft, 2);

    setPlainValue (*processor, ParameterIds::autoGainButton, 1.0f);
    run (*processor, 64, 64);

    // Without the toggle the second block would have left 1; the jump to 0 shows that the fade was
    // ended rather than counted down.
    EXPECT_EQ (processor->fadeInBlocksLeft, 0);
    EXPECT_TRUE (processor->lastAutoGainState);
}

TEST (SignalChain, AutoGainToggleNeverChangesTheNetworks)
{
    for (const auto rate : { 22050.0, 32000.0, 48000.0, 176400.0, 384000.0 })
    {
        auto processor = makeProcessor();
        prepare (*processor, rate, 64);
        // The choice made at preparation serves as the reference; whether it is the right one for
        // the rate is checked by the test on ratios.
        const auto trainedRate = activeNetworkRate (*processor);

        // The sequence on, off, on passes through the switch in both directions, with a block
        // played after each setting so that the processor has a chance to act on it.
        for (const auto autoGain : { 1.0f, 0.0f, 1.0f })
        {
            setPlainValue (*processor, ParameterIds::autoGainButton, autoGain);
            run (*processor, 64, 64);
            EXPECT_EQ (activeNetworkRate (*processor), trainedRate) << rate << " Hz, AG " << autoGain;
        }
    }
}

TEST (SignalChain, FadesInOverThreeBlocksOfAnyLength)
{
    // The fade is counted in blocks and not in samples: it spans 3 samples with blocks of 1 and
    // 1536 with blocks of 512.
    for (int blockSize : { 1, 7, 512 })
    {
        auto processor = makeProcessor();
        prepare (*processor, 48000.0, blockSize);
        EXPECT_EQ (processor->fadeInBlocksLeft, 3);

        // The second 0 checks that the count stays there and does not run on below zero.
        for (int expected : { 2, 1, 0, 0 })
        {
            run (*processor, blockSize, blockSize);
            EXPECT_EQ (processor->fadeInBlocksLeft, expected) << "blocks of " << blockSize;
        }

        prepare (*processor, 48000.0, blockSize);
        EXPECT_EQ (processor->fadeInBlocksLeft, 3) << "every preparation fades in again";
    }
}

TEST (SignalChain, TheFirstFadedSampleIsAQuarterOfTheUnfadedOne)
{
    // Right after a preparation every filter is at rest, so the first output sample is the first
    // processed sample times fixed gains: the ratio of a faded and an unfaded run is the fade alone.
    // The first second lets the gains glide up from silence; a new preparation keeps them there.
    auto faded = makeProcessor();
    auto unfaded = makeProcessor();

    // Both processors get the same second of signal and the same second preparation, so their
    // gains stand at the same values when the fade is compared.
    for (auto* processor : { faded.get(), unfaded.get() })
    {
        prepare (*processor, 48000.0, 64);
        run (*processor, 48000, 64);
        prepare (*processor, 48000.0, 64);
    }

    // This must come after the last preparation, which would set the count to 3 again. It leaves
    // the fade as the sole difference between the two processors.
    unfaded->fadeInBlocksLeft = 0;
    const auto a = run (*faded, 64, 64);
    const auto b = run (*unfaded, 64, 64);

    for (int channel = 0; channel < 2; ++channel)
    {
        // Guards the division below, and stops the test if the first output sample is zero and the
        // ratio would mean nothing.
        ASSERT_NE (b.getSample (channel, 0), 0.0f);
        EXPECT_NEAR (a.getSample (channel, 0) / b.getSample (channel, 0), 0.25f, 1.0e-6f);
    }
}

TEST (SignalChain, FullyDryOutputIsTheInputDelayedByTheLatencyTimesTheOutputTrim)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;

    auto processor = makeProcessor();
    // The knob's value is the processed share in percent despite its name: 0 is fully dry, and 25
    // gives a wet gain of 0.25 and a dry gain of 0.75 in the mix test.
    setPlainValue (*processor, ParameterIds::drymixKnob, 0.0f);
    setPlainValue (*processor, ParameterIds::outtrimKnob, -6.0f);
    setPlainValue (*processor, ParameterIds::driveKnob, 1.0f);
    prepare (*processor, rate, blockSize);

    // Half a second lets the dry level and the output trim glide up from silence.
    constexpr int settle = 24000;
    // 24000 samples are the half second of gliding at 48 kHz, and the two blocks after them, 960
    // samples, are what gets compared. The fade-in also lies well inside the settling part.
    const auto output = run (*processor, settle + 2 * blockSize, blockSize);
    const auto input = makeSignal (2, settle + 2 * blockSize);
    const auto trim = juce::Decibels::decibelsToGain (-6.0f);
    // The comparison starts at sample 24000, so subtracting the latency, 1 sample at this rate,
    // can't reach before the start of the input.
    const auto latency = processor->getLatencySamples();

    for (int channel = 0; channel < 2; ++channel)
        for (int i = settle; i < output.getNumSamples(); ++i)
            ASSERT_NEAR (output.getSample (channel, i), input.getSample (channel, i - latency) * trim, 1.0e-6f)
                << "channel " << channel << " sample " << i;
}

TEST (SignalChain, AMixChangeGlidesBothSharesTogetherOverHalfASecond)
{
    auto processor = makeProcessor();
    prepare (*processor, 48000.0, 480);
    // A full second brings both gains to rest first, so the glide seen below comes from the knob
    // change and not from the start-up.
    run (*processor, 48000, 480);

    setPlainValue (*processor, ParameterIds::drymixKnob, 25.0f);
    run (*processor, 480, 480);

    EXPECT_TRUE (processor->wetGain.isSmoothing());
    EXPECT_TRUE (processor->dryGain.isSmoothing());
    // The two gains must travel on the same ramp. If one moved faster, their sum would leave 1
    // midway and the level would dip or swell during a mix change.
    EXPECT_FLOAT_EQ (processor->wetGain.getGainLinear() + processor->dryGain.getGainLinear(), 1.0f);

    // With the 480 samples already played this makes exactly 24000, half a second at 48 kHz, so a
    // glide even one block longer would still be running at the checks below.
    run (*processor, 24000 - 480, 480);
    EXPECT_FALSE (processor->dryGain.isSmoothing()) << "the mix arrives after 0.5 s";
    EXPECT_FALSE (processor->wetGain.isSmoothing());
    EXPECT_FLOAT_EQ (processor->dryGain.getGainLinear(), 0.75f);
    EXPECT_FLOAT_EQ (processor->wetGain.getGainLinear(), 0.25f);
}

TEST (SignalChain, MakeUpGainCancelsTheDriveUnlessAutoGainIsOn)
{
    // With auto gain off the drive's own decibels are taken back out: a drive of 0.15 is -16.478
    // dB, so -16.3076 + 16.4782 gives about 0.17 dB, while a drive of 1 is 0 dB and leaves
    // -16.3076. With auto gain on the result is -12.3076 dB at both drives.
    struct Case { float drive; bool autoGain; float expectedDecibels; };
    const Case cases[] {
        { 0.15f, false, -16.3076f + 16.478175f },  // 20 log10 (0.15) = -16.478175 dB
        { 1.0f,  false, -16.3076f },
        { 0.15f, true,  -12.3076f },
        { 1.0f,  true,  -12.3076f },
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();
        setPlainValue (*processor, ParameterIds::driveKnob, c.drive);
        setPlainValue (*processor, ParameterIds::autoGainButton, c.autoGain ? 1.0f : 0.0f);
        prepare (*processor, 44100.0, 256);
        run (*processor, 44100, 256); // past the drive's rise from silence at start-up
        EXPECT_NEAR (processor->driveCompensation.currentMakeupDecibels(), c.expectedDecibels, 1.0e-4f)
            << "drive " << c.drive << (c.autoGain ? " AG on" : " AG off");
    }
}

TEST (SignalChain, MonoSwitchOffSumsBothChannelsOfTheProcessedPath)
{
    for (bool keepStereo : { false, true })
    {
        auto processor = makeProcessor();
        // The parameter reads the opposite way to its name: 0 sums the channels and 1 keeps them
        // apart.
        setPlainValue (*processor, ParameterIds::monoButton, keepStereo ? 1.0f : 0.0f);
        prepare (*processor, 48000.0, 256);
        const auto output = run (*processor, 2048, 256);

        // The input differs between the channels, so bit-identical outputs can come about just
        // through the sum. Checking the stereo setting too shows that the comparison is able to
        // tell them apart.
        const auto identical = std::memcmp (output.getReadPointer (0), output.getReadPointer (1), 2048 * sizeof (float)) == 0;
        EXPECT_EQ (identical, ! keepStereo);
    }
}

TEST (SignalChain, AMonoBusRunsOnTheLeftMembersAndMetersChannelZeroTwice)
{
    auto processor = makeProcessor (1);
    // At the top of its travel the slider leaves the reducer standing still with its counter at 0.
    // A lower setting makes the left counter move, so that a right counter of 0 means the right
    // reducer was not run.
    setPlainValue (*processor, ParameterIds::distruktSlider, 0.3f);
    prepare (*processor, 48000.0, 256);
    ASSERT_EQ (processor->getTotalNumOutputChannels(), 1);

    const auto output = run (*processor, 1024, 256, 1);

    EXPECT_TRUE (allFinite (output));
    EXPECT_GT (processor->reducerLeft.phaseCounter, 0u);
    EXPECT_EQ (processor->reducerRight.phaseCounter, 0u);
    // A level above zero is required first, as otherwise the equality below would also hold for
    // two meters that were never written.
    EXPECT_GT (processor->outputLevelLeft.load(), 0.0f);
    EXPECT_EQ (processor->outputLevelLeft.load(), processor->outputLevelRight.load());
}

TEST (SignalChain, ReducerTargetFollowsTheSampleRateKnobThroughACrossfade)
{
    auto processor = makeProcessor();
    prepare (*processor, 48000.0, 100);
    // The crossfade's length comes from the processor's own constant, so the expected counters
    // follow if that duration is changed.
    const auto crossfade = (int) (GuipluginAudioProcessor::switchCrossfadeSeconds * 48000.0);

    run (*processor, 100, 100);
    EXPECT_EQ (processor->reducerLeft.targetRate, 48000.0);
    EXPECT_EQ (processor->reducerLeft.phaseCounter, 0u) << "at the host rate the reducer stands still";

    // The new rate's cycle starts with the block the setting moved in, beside the old one, and
    // takes over when the crossfade is over.
    setPlainValue (*processor, ParameterIds::distruktSlider, 0.0f);
    // One block is enough to start the new rate in the incoming reducers, whose counters advance
    // by one per sample: 100 after this block. The main reducers take the rate over later.
    run (*processor, 100, 100);
    EXPECT_EQ (processor->incomingReducerRight.targetRate, 2000.0);
    EXPECT_EQ (processor->incomingReducerRight.phaseCounter, 100u);
    run (*processor, crossfade, 100);
    EXPECT_EQ (processor->reducerLeft.targetRate, 2000.0);
    // The cycle must carry on through the takeover instead of starting afresh: the first block's
    // 100 samples plus those of the run above.
    EXPECT_EQ (processor->reducerRight.phaseCounter, (juce::uint32) (crossfade + 100));

    // 0.0001 of travel moves the rate by 4.6 Hz: a new whole-hertz target restarts the cycle.
    setPlainValue (*processor, ParameterIds::distruktSlider, 0.0001f);
    run (*processor, crossfade + 100, 100);
    // The slider is linear between 2000 Hz and the host rate: 2000 + 0.0001 * 46000 = 2004.6 Hz,
    // which is rounded to 2005.
    EXPECT_EQ (processor->reducerLeft.targetRate, 2005.0);
    // A counter that had kept running from the 2000 Hz setting would be larger by the samples
    // played before, so this value shows the restart.
    EXPECT_EQ (processor->reducerLeft.phaseCounter, (juce::uint32) (crossfade + 100));
}

TEST (SignalChain, StaysStableAtHostRatesBelow40kHz)
{
    for (double rate : { 22050.0, 32000.0 })
    {
        auto processor = makeProcessor();
        prepare (*processor, rate, 512);
        const auto output = run (*processor, (int) rate, 512);
        EXPECT_TRUE (allFinite (output)) << rate;
        // The input can't exceed 0.6, the sum of its two sine amplitudes, so the limit of 4 leaves
        // room for the chain's gain while a filter that runs away within the second would pass it.
        EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 4.0f) << rate;
    }
}

//==============================================================================
TEST (EnvelopeFollower, JumpsToTwiceAPeakAndFallsToAboutAThirdIn100ms)
{
    EnvelopeFollower follower;
    follower.prepare (48000.0f);

    // A rise is followed at once, to twice the sample's magnitude: 0.5 gives 1.0.
    EXPECT_FLOAT_EQ (follower.process (0.5f), 1.0f);
    // The sign is ignored, so -0.25 asks for 0.5. That lies below the envelope of 1.0, which
    // therefore moves one release step over the distance of 0.5.
    EXPECT_FLOAT_EQ (follower.process (-0.25f), 1.0f - follower.releaseCoefficient * 0.5f);

    follower.prepare (48000.0f);
    follower.process (-1.0f);
    // 4800 samples are 100 ms at 48 kHz, one time constant of the release: from 2.0 the envelope
    // falls to 2 / e, about 0.736.
    for (int i = 0; i < 4800; ++i)
        follower.process (0.0f);

    EXPECT_NEAR (follower.envelope, 2.0f * std::exp (-1.0f), 1.0e-3f);
}

TEST (EnvelopeFollower, FallsThroughSilentBlocksAsItDoesSampleBySample)
{
    // The meters take each block whole; through silence they must fall as the envelope does sample
    // by sample, down to the floor, where they show nothing.
    constexpr float sampleRate = 48000.0f;

    for (const auto blockSize : { 1, 64, 512, 4096 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        EnvelopeFollower byBlock, bySample;
        byBlock.prepare (sampleRate);
        bySample.prepare (sampleRate);

        // The same single peak starts both followers, by either route, so any later difference
        // arises in the silence.
        const float peak[] { 0.5f };
        byBlock.processBlock (peak, 1);
        bySample.process (peak[0]);

        const std::vector<float> silence ((size_t) blockSize, 0.0f);
        bool reachedTheFloor = false;

        // Two seconds are some twenty time constants of the release. The follower is fed whole
        // blocks, so with 4096 samples the last one reaches beyond the two seconds in both
        // followers alike.
        for (int played = 0; played < 2 * (int) sampleRate; played += blockSize)
        {
            const auto level = byBlock.processBlock (silence.data(), blockSize);
            for (const auto sample : silence)
                bySample.process (sample);

            // Room for float rounding in the two loops; close to the floor, either side of it will do.
            const auto expected = bySample.envelope;
            // Within 1 % of the floor neither branch checks anything: rounding may have taken one
            // follower across while the other is still just above. Higher up the level must agree
            // to a thousandth, and lower down it must be exactly zero.
            if (expected > 1.01f * EnvelopeFollower::floorLevel)
            {
                ASSERT_NEAR (level, expected, 1.0e-3f * expected) << "after " << played + blockSize << " silent samples";
            }
            else if (expected < 0.99f * EnvelopeFollower::floorLevel)
            {
                ASSERT_EQ (level, 0.0f) << "after " << played + blockSize << " silent samples";
            }

            // Makes sure that the silence lasted long enough for the exact-zero branch to matter.
            reachedTheFloor |= level == 0.0f;
        }

        EXPECT_TRUE (reachedTheFloor);
    }
}

TEST (EnvelopeFollower, PublishesLevelsOnlyOnceProcessing)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->outputLevelLeft.load(), 0.0f);
    // The follower does not exist until the processor is prepared, so code that reaches for it
    // earlier has to allow for null.
    EXPECT_EQ (processor->levelFollowerLeft, nullptr);

    prepare (*processor, 44100.0, 256);
    run (*processor, 256, 256);
    EXPECT_GT (processor->outputLevelLeft.load(), 0.0f);
    EXPECT_GT (processor->outputLevelRight.load(), 0.0f);
}

//==============================================================================
namespace
{
    /** Two processors driven alike, the second with one of the chain's shortcuts turned off. */
    struct ShortcutOnAgainstOff
    {
        using Switch = void (GuipluginAudioProcessor::*) (bool) noexcept;

        // The shortcut is passed as a pointer to its setter, so the same harness serves both the
        // skipping of silent work and the sharing of dual-mono work. It is turned off in the
        // second processor alone; the first keeps the state it was made with.
        ShortcutOnAgainstOff (int channels, Switch shortcut) : numChannels (channels)
        {
            (*withoutShortcut.*shortcut) (false);
        }

        void prepare (double sampleRate, int blockSize)
        {
            // The namespace has to be spelled out, because inside this struct the plain name finds
            // the member function and hides the fixture's.
            for (auto* p : { withShortcut.get(), withoutShortcut.get() })
                ProcessorFixtures::prepare (*p, sampleRate, blockSize);
        }

        void set (const char* id, float value)
        {
            for (auto* p : { withShortcut.get(), withoutShortcut.get() })
                setPlainValue (*p, id, value);
        }

        /** The next numSamples played carry the left channel's samples on both channels. */
        void playDualMonoFor (int numSamples)
        {
            // The range is counted in samples played since the harness was made and excludes its
            // end. It has to be set before the play it is meant for, and a new call replaces the
            // earlier range.
            dualMonoFrom = played;
            dualMonoTo = played + numSamples;
        }

        /** Plays numSamples of the signal (level 0: digital silence) in blocks of blockSize and
            checks that both processors give the same samples. */
        void play (int numSamples, float level, int blockSize = 512, int firstBlock = 0)
        {
            // The loop header has no step; start moves on at the end of the body, by the length
            // the block really had.
            for (int start = 0; start < numSamples;)
            {
                // A different first block shifts all later block borders. For instance 1000
                // samples in blocks of 512 with a first block of 137 are played as 137, 512 and
                // 351.
                const auto length = std::min (start == 0 && firstBlock > 0 ? firstBlock : blockSize, numSamples - start);
                // The running total as offset keeps the signal continuous from one call of play to
                // the next, through changes of level and block size.
                auto block = makeSignal (numChannels, length, played, level);

                // Level 0 silences just one of the signal's two sines, so the block is cleared to
                // get real digital silence.
                if (level == 0.0f)
                    block.clear();

                // The copy goes sample by sample so that a dual-mono stretch can begin or end
                // inside a block, where the channels differ for just a part of it.
                for (int i = 0; i < length && numChannels == 2; ++i)
                    if (played + i >= dualMonoFrom && played + i < dualMonoTo)
                        block.setSample (1, i, block.getSample (0, i));

                // Before the block: whether it runs the stages before the networks once for both channels.
                const auto sharesInputStages = numChannels == 2 && withShortcut->hasTwinPreNetworkStates()
                                            && std::memcmp (block.getReadPointer (0), block.getReadPointer (1), sizeof (float) * (size_t) length) == 0;
                // The copy is taken once the input is final and before either processor runs,
                // since both overwrite the block they are given.
                auto expected = block;
                playBlock (*withShortcut, block);
                playBlock (*withoutShortcut, expected);

                // Samples are compared exactly, with no tolerance. Every mismatch is counted, but
                // three at most are printed, so one early fault doesn't bury the log.
                for (int channel = 0; channel < numChannels; ++channel)
                    for (int i = 0; i < length; ++i)
                        if (block.getSample (channel, i) != expected.getSample (channel, i) && ++mismatches <= 3)
                            ADD_FAILURE() << "channel " << channel << ", sample " << played + i << ": "
                                          << block.getSample (channel, i) << " instead of " << expected.getSample (channel, i);

                if ((withShortcut->outputLevelLeft.load() != withoutShortcut->outputLevelLeft.load()
                     || withShortcut->outputLevelRight.load() != withoutShortcut->outputLevelRight.load())
                    && ++mismatches <= 3)
                    ADD_FAILURE() << "the meters differ after sample " << played + length;

                // The conditions add 0 or 1 per block. The test for two channels comes first, so
                // the twin states are not consulted on a mono bus.
                soundingTwinBlocks += level != 0.0f && numChannels == 2 && networksAreTwins();
                soundingTwinChainBlocks += level != 0.0f && numChannels == 2 && withShortcut->postNetworkChain.hasTwinStates();
                soundingSharedInputBlocks += level != 0.0f && sharesInputStages;
                start += length;
                played += length;
            }
        }

        /** The blocks played from now on go through the bypass (its crossfade first), or back. */
        void setBypassed (bool shouldBypass) { bypassed = shouldBypass; }

        void playBlock (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block) const
        {
            juce::MidiBuffer midi;
            bypassed ? processor.processBlockBypassed (block, midi) : processor.processBlock (block, midi);
        }

        bool networksResting() const
        {
            // The model pointers are read anew at each call, because a preparation at another rate
            // can select other networks. On a mono bus the right one is left out.
            const auto resting = [] (const RT_LSTM* lstm) { return lstm->oneInputModel.isResting(); };
            return resting (withShortcut->activeLeftModel) && (numChannels == 1 || resting (withShortcut->activeRightModel));
        }

        /** Whether the next block with the same samples on both channels runs one network for both. */
        bool networksAreTwins() const
        {
            return withShortcut->activeLeftModel->oneInputModel.isTwinOf (withShortcut->activeRightModel->oneInputModel);
        }

        bool atRest() const { return withShortcut->isAtRest(); }

        // This has to stay above the two processors: members are initialised in the order of their
        // declaration, and makeProcessor below reads it.
        int numChannels;
        std::unique_ptr<GuipluginAudioProcessor> withShortcut = makeProcessor (numChannels),
                                                 withoutShortcut = makeProcessor (numChannels);
        int played = 0, mismatches = 0;
        int dualMonoFrom = 0, dualMonoTo = 0;
        bool bypassed = false;
        /** Blocks of sound after which the networks were twins, so the next such block shared one;
            and the same for the stages after them. */
        int soundingTwinBlocks = 0, soundingTwinChainBlocks = 0;
        /** Blocks of sound that ran the stages before the networks once for both channels. */
        int soundingSharedInputBlocks = 0;
    };
}

TEST (SignalChain, SkippingTheStagesThroughSilenceChangesNoSampleNorMeter)
{
    const struct
    {
        const char* name;
        std::function<void (ShortcutOnAgainstOff&, double rate)> scenario;
    } cases[] {
        { "sound, a long silence, sound again", [] (auto& chain, double rate)
          {
              chain.play (4096, 0.5f);
              chain.play ((int) rate * 2, 0.0f);
              chain.play (2048, 0.5f);
          } },
        { "a sudden start in the middle of a block", [] (auto& chain, double rate)
          {
              chain.play ((int) rate, 0.0f, 512);
              chain.play (1000, 0.9f, 512, 137);
              chain.play ((int) rate, 0.0f, 64);
              chain.play (3, 0.9f, 1);
              // Blocks of 333 don't divide a second evenly: at 48 kHz there are 144 of them and a
              // last one of 48 samples, so the length also changes during silence.
              chain.play ((int) rate, 0.0f, 333);
          } },
        { "automation during silence", [] (auto& chain, double rate)
          {
              chain.play (2048, 0.5f);
              chain.play ((int) rate, 0.0f);
              // Gains and rate changes started here have to progress through silence even where
              // stages are skipped, or the sound that follows would meet them at different points.
              // Drive, mix, mono and auto gain are not set back, so the cases below run with these
              // values too.
              chain.set (ParameterIds::driveKnob, 0.8f);
              chain.set (ParameterIds::distruktSlider, 0.2f);
              chain.set (ParameterIds::drymixKnob, 40.0f);
              chain.play ((int) rate / 2, 0.0f, 256);
              chain.set (ParameterIds::monoButton, 0.0f);
              chain.set (ParameterIds::autoGainButton, 1.0f);
              chain.play ((int) rate / 2, 0.0f, 256);
              chain.play (2048, 0.5f, 256);
              chain.play ((int) rate, 0.0f);
          } },
        { "long tails through the output filters at their extremes", [] (auto& chain, double rate)
          {
              chain.set (ParameterIds::lpKnob, 100.0f);
              chain.set (ParameterIds::hpKnob, 500.0f);
              chain.play (4096, 0.9f);
              // Blocks of 1024 are twice the size the processors were prepared for, so this also
              // covers a host that exceeds the size it announced.
              chain.play ((int) rate * 2, 0.0f, 1024);
              chain.set (ParameterIds::lpKnob, 20000.0f);
              chain.set (ParameterIds::hpKnob, 20.0f);
              chain.set (ParameterIds::distruktSlider, 0.0f);
              chain.play (4096, 0.9f, 128);
              chain.play ((int) rate * 2, 0.0f, 1024);
              // Brings the reducer back to the host rate for the case that follows, as the same
              // two processors play them all.
              chain.set (ParameterIds::distruktSlider, 1.0f);
          } },
        { "preparation again in the middle", [] (auto& chain, double rate)
          {
              chain.play (2048, 0.5f);
              // A quarter of a second lets the networks settle but not the meters, so the
              // preparation arrives while part of the chain is at rest and part is still falling.
              chain.play ((int) rate / 4, 0.0f);
              chain.prepare (rate, 480);
              chain.play ((int) rate, 0.0f, 480);
              chain.play (2048, 0.5f, 480);
              chain.prepare (rate, 512);
              chain.play (2048, 0.5f);
          } },
    };

    for (const double rate : GuipluginAudioProcessor::modelSampleRates)
    {
        for (const int numChannels : { 1, 2 })
        {
            // One harness goes through all the cases for a rate and channel count, so each case
            // starts from the state the previous one left behind, as in a long session.
            ShortcutOnAgainstOff chain (numChannels, &GuipluginAudioProcessor::setSkipsSilentWork);
            chain.prepare (rate, 512);
            bool everResting = false, everAtRest = false;

            for (const auto& c : cases)
            {
                SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) rate) + " Hz, "
                              + std::to_string (numChannels) + " channel(s)");
                c.scenario (chain, rate);
                chain.play ((int) rate, 0.0f);
                // Equal output would prove nothing if no work had ever been skipped, so at least
                // one case has to end with the networks at rest, and one with the whole chain at
                // rest.
                everResting |= chain.networksResting();
                everAtRest |= chain.atRest();
            }

            EXPECT_EQ (chain.mismatches, 0);
            EXPECT_TRUE (everResting) << "the networks never settled at " << rate << " Hz, so nothing was skipped";
            EXPECT_TRUE (everAtRest) << "the chain never came to rest at " << rate << " Hz";
        }
    }
}

TEST (SignalChain, OneNetworkForBothChannelsOfADualMonoSignalChangesNoSampleNorMeter)
{
    const struct
    {
        const char* name;
        std::function<void (ShortcutOnAgainstOff&, double rate)> scenario;
    } cases[] {
        { "dual-mono from the start, then true stereo, then dual-mono without a pause", [] (auto& chain, double)
          {
              chain.playDualMonoFor (8192);
              chain.play (8192, 0.5f);
              // The dual-mono range ends exactly where this play begins, so the right side has to
              // carry on by itself from the state that was computed once for both.
              chain.play (4096, 0.5f);
              // The channels' states have just been driven apart by stereo sound, and no silence
              // has brought them together. Equal input alone must therefore not be taken as
              // permission to share.
              chain.playDualMonoFor (4096);
              chain.play (4096, 0.5f);
          } },
        { "true stereo, silence until the networks rest, dual-mono, true stereo again", [] (auto& chain, double rate)
          {
              chain.play (4096, 0.5f);
              chain.play ((int) rate / 2, 0.0f);
              chain.playDualMonoFor (6000);
              chain.play (6000, 0.7f, 256);
              chain.play (3000, 0.7f, 256);
          } },
        { "the channels meet and part in the middle of blocks", [] (auto& chain, double rate)
          {
              chain.play ((int) rate / 2, 0.0f);
              chain.playDualMonoFor (1000);
              // The blocks end at 137, 649 and 1161, so the range of 1000 samples runs out 351
              // samples into the third one.
              chain.play (2000, 0.9f, 512, 137);
              chain.play ((int) rate / 2, 0.0f, 333);
              // Three of these five samples go into the single-sample blocks. The other two open
              // the first block of 333, in which the channels then part.
              chain.playDualMonoFor (5);
              chain.play (3, 0.9f, 1);
              chain.play (700, 0.9f, 333);
          } },
        { "the mono switch at mono, set and released mid-stream with stereo material", [] (auto& chain, double rate)
          {
              // Summed to mono, the processed path is alike on both sides although the input is
              // true stereo, so the networks can share where the stages before them can't.
              chain.set (ParameterIds::monoButton, 0.0f);
              chain.play (4096, 0.5f);
              chain.play ((int) rate / 2, 0.0f);
              chain.play (4096, 0.5f, 300);
              chain.set (ParameterIds::monoButton, 1.0f);
              chain.play (4096, 0.5f, 300);
              chain.set (ParameterIds::monoButton, 0.0f);
              chain.play (4096, 0.5f, 300);
              chain.set (ParameterIds::monoButton, 1.0f);
          } },
        { "the mono switch at mono with half the dry signal: the processed path alike, the dry copies not",
          [] (auto& chain, double rate)
          {
              chain.set (ParameterIds::monoButton, 0.0f);
              // The dry copies skip the mono sum and stay stereo, so the channels have to be kept
              // separate again where dry and processed sound are mixed.
              chain.set (ParameterIds::drymixKnob, 50.0f);
              chain.play (4096, 0.5f);
              chain.play ((int) rate * 2, 0.0f);
              chain.play (4096, 0.5f, 300);
              chain.set (ParameterIds::monoButton, 1.0f);
              chain.set (ParameterIds::drymixKnob, 100.0f);
          } },
        { "true stereo through long filter tails, dual-mono once the networks rest but the filters do not",
          [] (auto& chain, double rate)
          {
              chain.set (ParameterIds::lpKnob, 150.0f);
              chain.set (ParameterIds::hpKnob, 400.0f);
              chain.play (4096, 0.9f);
              // A fiftieth of a second, 960 samples at 48 kHz, is longer than the networks take to
              // settle but far too short for filters set this low.
              chain.play ((int) rate / 50, 0.0f, 64);
              chain.playDualMonoFor (4096);
              chain.play (4096, 0.5f, 256);
              chain.set (ParameterIds::lpKnob, 20000.0f);
              chain.set (ParameterIds::hpKnob, 20.0f);
          } },
        { "parameter changes while dual-mono", [] (auto& chain, double rate)
          {
              chain.play ((int) rate / 2, 0.0f);
              // Spans the four plays below, so that every parameter change falls within dual-mono
              // sound.
              chain.playDualMonoFor (4 * 4096);
              chain.play (4096, 0.5f);
              chain.set (ParameterIds::driveKnob, 0.8f);
              chain.set (ParameterIds::distruktSlider, 0.3f);
              chain.play (4096, 0.5f, 128);
              chain.set (ParameterIds::autoGainButton, 1.0f);
              chain.set (ParameterIds::drymixKnob, 60.0f);
              chain.set (ParameterIds::lpKnob, 3000.0f);
              chain.play (4096, 0.5f, 1000);
              chain.set (ParameterIds::distruktSlider, 0.0f);
              chain.set (ParameterIds::hpKnob, 200.0f);
              chain.play (4096, 0.5f);
          } },
        { "the reducer holding a low rate and the trims gliding while the channels part mid-block, then meet again "
          "while the reducer's smoothing still rings apart",
          [] (auto& chain, double rate)
          {
              chain.set (ParameterIds::distruktSlider, 0.1f);
              chain.play ((int) rate / 2, 0.0f);
              chain.playDualMonoFor (5000);
              chain.play (2000, 0.7f, 300, 77);
              chain.set (ParameterIds::intrimKnob, 6.0f);
              chain.set (ParameterIds::driveKnob, 0.6f);
              chain.play (4000, 0.7f, 300);
              chain.playDualMonoFor (3000);
              chain.play (3000, 0.7f, 300, 20);
              chain.set (ParameterIds::distruktSlider, 1.0f);
              chain.set (ParameterIds::intrimKnob, 0.0f);
          } },
        { "dual-mono back from a bypass that true stereo played through: the dry copies' delays differ, all else rests alike",
          [] (auto& chain, double rate)
          {
              chain.play (4096, 0.5f);
              chain.setBypassed (true);
              // True stereo goes on through the bypass without a pause, so the delays of the dry
              // copies hold different samples when dual-mono sound returns.
              chain.play ((int) rate / 10, 0.5f);
              chain.playDualMonoFor (4096);
              chain.setBypassed (false);
              chain.play (4096, 0.5f, 256);
          } },
        { "preparation again in the middle of true stereo, then dual-mono", [] (auto& chain, double rate)
          {
              chain.play (4096, 0.5f);
              chain.prepare (rate, 480);
              chain.playDualMonoFor (4096);
              chain.play (4096, 0.5f, 480);
              chain.play (2048, 0.5f, 480);
              chain.prepare (rate, 512);
              chain.playDualMonoFor (2048);
              chain.play (2048, 0.5f);
          } },
    };

    for (const double rate : GuipluginAudioProcessor::modelSampleRates)
    {
        // Two channels are used throughout, as a mono bus has no second channel to share work
        // with.
        ShortcutOnAgainstOff chain (2, &GuipluginAudioProcessor::setSharesDualMonoWork);
        chain.prepare (rate, 512);
        int twinBlocks = 0;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + " at " + std::to_string ((int) rate) + " Hz");
            c.scenario (chain, rate);
            // The second of silence both checks the tails and lets the two sides come to the same
            // state, which the count below depends on.
            chain.play ((int) rate, 0.0f);
            twinBlocks += chain.networksAreTwins();
        }

        EXPECT_EQ (chain.mismatches, 0);
        // After each case's closing silence the networks rest alike, ready to share the next block.
        EXPECT_EQ (twinBlocks, (int) std::size (cases)) << "at " << rate << " Hz";
        // These minimum counts keep the comparison meaningful: without any sharing the two
        // processors would do the same work and agree trivially.
        EXPECT_GT (chain.soundingTwinBlocks, 100) << "at " << rate << " Hz the networks hardly ever shared a block of sound";
        EXPECT_GT (chain.soundingTwinChainBlocks, 50) << "at " << rate << " Hz the stages after the networks hardly ever shared a block";
        EXPECT_GT (chain.soundingSharedInputBlocks, 50) << "at " << rate << " Hz the stages before the networks hardly ever shared a block";
    }
}

TEST (SignalChain, ComesToRestSoonAfterTheLastSoundAndThenGivesExactSilence)
{
    // Measured: the networks settle within 7 ms of the last sound; the whole chain rests when the
    // meters' 0.1 s release has fallen below their floor, about 1.4 s after it.
    constexpr double maxNetworkSettleSeconds = 0.02, maxChainSettleSeconds = 2.0;
    constexpr int blockSize = 256;

    for (const double rate : GuipluginAudioProcessor::modelSampleRates)
    {
        for (const int numChannels : { 1, 2 })
        {
            SCOPED_TRACE (std::to_string ((int) rate) + " Hz, " + std::to_string (numChannels) + " channel(s)");
            auto processor = makeProcessor (numChannels);
            prepare (*processor, rate, blockSize);

            // The fixed seed gives the same noise in every run, so the measured times can be
            // compared between runs.
            juce::Random random (42);
            juce::AudioBuffer<float> block (numChannels, blockSize);

            for (int played = 0; played < (int) rate; played += blockSize)
            {
                // nextFloat gives values from 0 up to but not including 1, which become noise
                // between -0.5 and 0.5, different on each channel.
                for (int channel = 0; channel < numChannels; ++channel)
                    for (int i = 0; i < blockSize; ++i)
                        block.setSample (channel, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

                process (*processor, block);
            }

            const auto networksRest = [&processor, numChannels]
            {
                return processor->activeLeftModel->oneInputModel.isResting()
                    && (numChannels == 1 || processor->activeRightModel->oneInputModel.isResting());
            };

            // -1 stands for not yet reached; it also makes the checks for at least 0 fail if the
            // state never comes.
            double networkSeconds = -1.0, chainSeconds = -1.0;

            // The search goes on for 4 s, twice the permitted time, so a chain that settles too
            // late is reported with its actual time instead of -1.
            for (int silent = 0; silent < (int) (rate * 2.0 * maxChainSettleSeconds) && chainSeconds < 0.0; silent += blockSize)
            {
                // The output of the previous round is still in the block, so it has to be cleared
                // each time or the processor would be fed its own tail.
                block.clear();
                process (*processor, block);

                // Just the first block that ends at rest counts, and time is taken at its end. The
                // result is thus rounded up to whole blocks, about 5.3 ms each at 48 kHz.
                if (networkSeconds < 0.0 && networksRest())
                    networkSeconds = (silent + blockSize) / rate;

                if (processor->isAtRest())
                    chainSeconds = (silent + blockSize) / rate;
            }

            std::cout << (int) rate << " Hz, " << numChannels << " channel(s): networks rest " << networkSeconds * 1000.0
                      << " ms, the chain " << chainSeconds * 1000.0 << " ms after the last sound\n";
            EXPECT_GE (networkSeconds, 0.0);
            EXPECT_LE (networkSeconds, maxNetworkSettleSeconds);
            EXPECT_GE (chainSeconds, 0.0);
            EXPECT_LE (chainSeconds, maxChainSettleSeconds);

            // One more silent block goes through after the chain has come to rest, to show that
            // the resting state itself puts out exact zeros and leaves the meter at zero.
            block.clear();
            process (*processor, block);

            for (int channel = 0; channel < numChannels; ++channel)
                EXPECT_EQ (block.getMagnitude (channel, 0, blockSize), 0.0f);

            EXPECT_EQ (processor->outputLevelLeft.load(), 0.0f);
        }
    }
}

TEST (SignalChain, TheDcBlockersPolesStayInsideTheUnitCircleAtEveryRate)
{
    // A pole on z = 1 turns the blocker into an integrator whose output drifts through silence
    // (as the float design gives at 192 kHz); at DC its denominator must stay above zero.
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 })
    {
        auto processor = makeProcessor (2);
        prepare (*processor, rate, 256);
        // The raw coefficients are b0, b1, b2, a1, a2 with a0 scaled to 1, so indices 3 and 4 are
        // the denominator's a1 and a2.
        const auto* c = processor->postNetworkChain.dcBlockers[0].coefficients->getRawCoefficients();
        // The denominator's value at z = 1, which is zero if a pole sits there. Two poles at 0.99
        // would give 1 - 1.98 + 0.9801 = 0.0001, so the margin is naturally tiny and the sum is
        // formed in double.
        EXPECT_GT (1.0 + c[3] + c[4], 0.0) << rate << " Hz";
        // a2 is the product of the two poles, so this keeps a complex pair, whose product is its
        // squared radius, inside the unit circle.
        EXPECT_GT (1.0 - c[4], 0.0) << rate << " Hz";
    }
}
