/*
 * Plays full-scale signals through the processor the way a host would and checks that the output
 * stays finite and below a fixed peak. One test holds the controls at chosen corners and runs on a
 * single thread. The other runs an audio thread and an automation thread against one processor
 * while the test's own thread restores state and opens and closes the editor. Both threads report
 * into a shared tally, which is judged after they have been joined. Each rate goes through the
 * same order: prepare, start the threads, do the rounds, join the threads, release.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorFixtures.h"
#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
    constexpr double hostRates[] { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    constexpr int maxBlockSizes[] { 32, 512, 4096 };
    // Each round makes two state restores and one editor opening, so 2 channel counts x 8 rates x
    // 3 rounds give 96 swaps and 48 openings.
    constexpr int messageRoundsPerConfiguration = 3;

    /** The loudest peak full-scale input may give. The dry copy is taken before the input trim, so it
        reaches 4 (+12 dB output trim). On the wet path the preamp brings back the 16.3 dB that drive
        times make-up takes off, so with AG on (a fixed make-up) at full drive the wet path is 4 dB
        louder than the input; with +12 dB of input trim the network sees peaks of 4 and its
        saturated output, through AG's make-up and a first-order high-pass that can double a step,
        reaches about 10 before the +12 dB output trim. Measured at the corners of the controls:
        39.3; 60 leaves a 1.5x margin. */
    constexpr float peakBound = 60.0f;

    // FullScaleSource::next casts a random integer from 0 to 3 to this type, so a new enumerator
    // also needs a wider range there.
    enum class Signal { noise, square, sine, alternating };

    /** A host's input: full-scale noise, square waves, sines or a sample-rate square, switched per block. */
    struct FullScaleSource
    {
        std::mt19937 random { 7 };
        Signal signal = Signal::noise;
        // Both are in cycles, not radians: an increment of 0.01 means 100 samples per cycle.
        double phase = 0.0, increment = 0.01;
        // When false, the signal and increment set by the caller stay fixed for the whole run.
        bool switching = true;

        void next (juce::AudioBuffer<float>& buffer)
        {
            // About one block in 16 switches. With switching off the test stops at the flag and
            // draws no random number.
            if (switching && std::uniform_int_distribution<int> (0, 15) (random) == 0)
            {
                signal = (Signal) std::uniform_int_distribution<int> (0, 3) (random);
                // From 2000 samples per cycle down to 4.
                increment = std::uniform_real_distribution<double> (0.0005, 0.25) (random);
            }

            std::uniform_real_distribution<float> fullScale (-1.0f, 1.0f);

            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // The phase carries over from block to block, so squares and sines run on across
                // block borders of any size. The wrap keeps it in [0, 1), which the comparison
                // with 0.5 relies on.
                phase = std::fmod (phase + increment, 1.0);
                float value = 0.0f;

                switch (signal)
                {
                    case Signal::noise:       value = fullScale (random); break;
                    case Signal::square:      value = phase < 0.5 ? 1.0f : -1.0f; break;
                    case Signal::sine:        value = (float) std::sin (juce::MathConstants<double>::twoPi * phase); break;
                    // This follows the index within the block, not the phase, so each block starts
                    // at -1. After a block of odd length two samples of -1 meet at the border.
                    case Signal::alternating: value = (i & 1) != 0 ? 1.0f : -1.0f; break;
                }

                // Any channel after the first gets the inverted sample, so a stereo pair differs
                // in every nonzero sample while both sides have the same peak.
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    buffer.setSample (channel, i, channel == 0 ? value : -value);
            }
        }
    };

    struct Tally
    {
        // These are written on the audio and automation threads, hence atomic.
        std::atomic<long> blocks { 0 }, emptyBlocks { 0 }, nonFiniteBlocks { 0 }, parameterChanges { 0 };
        std::atomic<float> peak { 0.0f };
        // Only the test's own thread touches these, so plain integers are enough.
        long stateSwaps = 0, roundTrips = 0, editorOpens = 0, preparations = 0;
    };

    /** The host's audio thread: random block sizes up to the prepared maximum, zero-sample blocks included. */
    class AudioThread
    {
    public:
        AudioThread (GuipluginAudioProcessor& p, int numChannels, int maxBlockSize, Tally& t)
            : processor (p), storage (numChannels, maxBlockSize), maximum (maxBlockSize), tally (t),
              thread ([this] { run(); })
        {
        }

        ~AudioThread()
        {
            // The loop sees the flag after finishing its current block. The join must come before
            // the members are destroyed, because run() still uses the storage and the source until
            // then.
            running = false;
            thread.join();
        }

    private:
        void run()
        {
            // Seeded by the maximum, so each configuration with the same maximum draws the same
            // sequence of block sizes.
            std::mt19937 random { (unsigned) maximum };
            std::uniform_int_distribution<int> size (1, maximum);
            juce::MidiBuffer midi;

            // There is no pacing to real time: blocks follow each other as fast as the processor
            // handles them.
            while (running)
            {
                // About one block in 20 is empty; the others have 1 to maximum samples, such as 1
                // to 32 for a maximum of 32.
                const auto numSamples = std::uniform_int_distribution<int> (0, 19) (random) == 0 ? 0 : size (random);
                // This is a view of the first numSamples of storage, so the processor works in
                // place and the loop below reads its output.
                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), storage.getNumChannels(), numSamples);
                source.next (block);
                processor.processBlock (block, midi);

                auto blockPeak = 0.0f;
                auto finite = true;

                for (int channel = 0; channel < block.getNumChannels(); ++channel)
                    for (int i = 0; i < numSamples; ++i)
                    {
                        const auto sample = block.getSample (channel, i);
                        // NaN needs its own check: std::max keeps blockPeak when compared with
                        // NaN, so the peak alone would not show it.
                        finite = finite && std::isfinite (sample);
                        blockPeak = std::max (blockPeak, std::abs (sample));
                    }

                tally.nonFiniteBlocks += finite ? 0 : 1;
                tally.emptyBlocks += numSamples == 0 ? 1 : 0;
                ++tally.blocks;

                // A separate load and store lose no update here, since one audio thread at a time
                // is the only writer.
                if (blockPeak > tally.peak.load())
                    tally.peak = blockPeak;
            }
        }

        GuipluginAudioProcessor& processor;
        juce::AudioBuffer<float> storage;
        const int maximum;
        Tally& tally;
        FullScaleSource source;
        std::atomic<bool> running { true };
        // Must stay the last member. Members are initialised in declaration order and the thread
        // starts running at once, so the source and the running flag have to exist already.
        std::thread thread;
    };

    /** Host automation of all nine parameters from its own thread; holding `pause` stops it. */
    class AutomationThread
    {
    public:
        AutomationThread (GuipluginAudioProcessor& p, Tally& t) : processor (p), tally (t), thread ([this] { run(); }) {}

        // The destroying thread must not hold `pause`: run() could be waiting for it, and the join
        // would then never return.
        ~AutomationThread()
        {
            running = false;
            thread.join();
        }

        std::mutex pause;

    private:
        void run()
        {
            std::mt19937 random { 11 };
            std::uniform_int_distribution<size_t> which (0, std::size (ParameterIds::all) - 1);
            std::uniform_real_distribution<float> normalised (0.0f, 1.0f);

            while (running)
            {
                {
                    // The lock covers one change and is released before the sleep, which gives the
                    // test's thread a chance to take it. Once that thread holds it, no change is
                    // half done.
                    const std::lock_guard<std::mutex> lock (pause);
                    parameter (processor, ParameterIds::all[which (random)]).setValueNotifyingHost (normalised (random));
                    ++tally.parameterChanges;
                }

                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
        }

        GuipluginAudioProcessor& processor;
        Tally& tally;
        std::atomic<bool> running { true };
        std::thread thread;
    };


    juce::MemoryBlock stateOf (GuipluginAudioProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    // Values come in the order of ParameterIds::all, so two results can be compared element by
    // element.
    std::vector<float> parameterValues (GuipluginAudioProcessor& processor)
    {
        std::vector<float> values;

        for (auto* id : ParameterIds::all)
            values.push_back (plainValue (processor, id));

        return values;
    }
}

TEST (HostSimulation, FullScaleInputStaysUnderTheBoundAtEveryCornerOfTheControls)
{
    struct Corner { float drive, mix, highPass; bool autoGain; };
    const Corner corners[] { { 0.15f, 100.0f, 20.0f, false }, { 1.0f, 100.0f, 20.0f, false }, { 0.15f, 100.0f, 500.0f, false },
                             { 1.0f, 100.0f, 500.0f, true }, { 1.0f, 100.0f, 20.0f, true }, { 0.15f, 50.0f, 500.0f, false },
                             { 1.0f, 50.0f, 20.0f, true }, { 0.15f, 0.0f, 20.0f, false } };
    auto loudest = 0.0f;

    for (const auto rate : { 22050.0, 192000.0 })
        for (const auto& corner : corners)
            for (const auto signal : { Signal::square, Signal::alternating, Signal::noise })
            {
                // A new processor for each of the 48 cases (2 rates, 8 corners, 3 signals), so no
                // filter state or gliding gain carries over from the case before.
                auto processor = makeProcessor();
                setPlainValue (*processor, ParameterIds::intrimKnob, 12.0f);
                setPlainValue (*processor, ParameterIds::outtrimKnob, 12.0f);
                setPlainValue (*processor, ParameterIds::driveKnob, corner.drive);
                setPlainValue (*processor, ParameterIds::drymixKnob, corner.mix);
                setPlainValue (*processor, ParameterIds::hpKnob, corner.highPass);
                setPlainValue (*processor, ParameterIds::autoGainButton, corner.autoGain ? 1.0f : 0.0f);
                prepare (*processor, rate, 512);

                FullScaleSource source;
                source.signal = signal;
                source.switching = false;
                // A 20 Hz square: at 22050 Hz one cycle lasts 1102.5 samples, so each level is
                // held for longer than a block. The other two signals ignore the increment.
                source.increment = 20.0 / rate;
                juce::AudioBuffer<float> block (2, 512);

                // The whole blocks that fit in one second: 43 at 22050 Hz, 375 at 192000 Hz.
                for (int i = 0; i < (int) rate / 512; ++i)
                {
                    source.next (block);
                    process (*processor, block);
                    loudest = std::max (loudest, block.getMagnitude (0, 512));
                }
            }

    std::cout << "loudest corner peak for full-scale input: " << loudest << std::endl;
    EXPECT_LE (loudest, peakBound);
}

TEST (HostSimulation, SurvivesRatesBlockSizesAutomationStateSwapsAndTheWindowWhilePlaying)
{
    Tally tally;
    // Used on this thread only; the audio and automation threads have generators of their own,
    // because a shared one would be a data race.
    std::mt19937 random { 3 };
    std::uniform_int_distribution<size_t> pickMaximum (0, std::size (maxBlockSizes) - 1);

    for (const auto numChannels : { 1, 2 })
    {
        // One processor serves all rates of a channel count, so each later preparation follows a
        // release at the previous rate.
        auto processor = makeProcessor (numChannels);
        ASSERT_EQ (processor->getTotalNumOutputChannels(), numChannels);

        for (const auto rate : hostRates)
        {
            SCOPED_TRACE (testing::Message() << numChannels << " channel(s) at " << rate << " Hz");
            const auto maxBlockSize = maxBlockSizes[pickMaximum (random)];
            prepare (*processor, rate, maxBlockSize);
            ++tally.preparations;
            EXPECT_EQ (processor->getLatencySamples(), GuipluginAudioProcessor::latencySamplesFor (rate));

            {
                // The inner scope ends both threads before releaseResources. Destruction runs in
                // reverse order, so automation stops first while audio still plays.
                AudioThread audio (*processor, numChannels, maxBlockSize, tally);
                AutomationThread automation (*processor, tally);

                for (int round = 0; round < messageRoundsPerConfiguration; ++round)
                {
                    // A host restores a project's state while audio and automation run on.
                    const auto current = stateOf (*processor);
                    // Automation may change a parameter between the save and this restore, so no
                    // values are compared here.
                    processor->setStateInformation (current.getData(), (int) current.getSize());
                    ++tally.stateSwaps;

                    {
                        // Saved, then automated away from, then restored: the same state and values come back.
                        const std::lock_guard<std::mutex> lock (automation.pause);
                        // Without the lock, an automated change between the save and the
                        // comparisons below would make them fail.
                        const auto saved = stateOf (*processor);
                        const auto savedValues = parameterValues (*processor);

                        for (auto* id : ParameterIds::all)
                            parameter (*processor, id).setValueNotifyingHost (std::uniform_real_distribution<float> (0.0f, 1.0f) (random));

                        processor->setStateInformation (saved.getData(), (int) saved.getSize());
                        ++tally.stateSwaps;
                        ++tally.roundTrips;

                        // Exact float equality: a restore has to give back the very same values,
                        // not close ones.
                        EXPECT_EQ (parameterValues (*processor), savedValues);
                        EXPECT_EQ (stateOf (*processor), saved);
                    }

                    // The editor keeps its settings file in the test's home, not in the machine's shared folder.
                    const auto settingsFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("host-simulation");
                    std::unique_ptr<juce::AudioProcessorEditor> editor (
                        new GuipluginAudioProcessorEditor (*processor, EditorFixtures::settingsIn (settingsFolder)));
                    ASSERT_NE (editor, nullptr);
                    ++tally.editorOpens;
                    EditorFixtures::pumpMessagesFor (20);
                    // The image is discarded; the call is there to make the whole editor paint
                    // while audio and automation run.
                    editor->createComponentSnapshot (editor->getLocalBounds());
                    EditorFixtures::pumpMessagesFor (20);
                    // The editor goes before the processor it refers to, and with audio still
                    // running, as when a user closes the window during playback.
                    editor.reset();
                    EditorFixtures::pumpMessagesFor (5);

                    // Neither the restored states nor the automation may change the latency, which
                    // depends on the rate alone.
                    EXPECT_EQ (processor->getLatencySamples(), GuipluginAudioProcessor::latencySamplesFor (rate));
                }
            }

            processor->releaseResources();

            // Some hosts still call in after releasing: the block passes untouched then.
            juce::AudioBuffer<float> afterRelease (numChannels, 64);
            afterRelease.clear();
            // A single nonzero sample shows a change of gain by its value and a delay by its
            // position.
            afterRelease.setSample (0, 10, 0.5f);
            process (*processor, afterRelease);
            EXPECT_EQ (afterRelease.getSample (0, 10), 0.5f);
        }
    }

    // The threads have been joined by now, so the totals are final.
    EXPECT_EQ (tally.nonFiniteBlocks.load(), 0);
    EXPECT_LE (tally.peak.load(), peakBound);
    // Proves that the zero-sample case really occurred, since block sizes are drawn at random.
    EXPECT_GT (tally.emptyBlocks.load(), 0);

    const auto summary = juce::String ("host simulation: ") + juce::String (std::size (hostRates)) + " rates x mono/stereo, "
                       + juce::String (tally.preparations) + " preparations, " + juce::String (tally.blocks.load()) + " blocks ("
                       + juce::String (tally.emptyBlocks.load()) + " empty), " + juce::String (tally.parameterChanges.load())
                       + " parameter changes, " + juce::String (tally.stateSwaps) + " state swaps (" + juce::String (tally.roundTrips)
                       + " checked round trips), " + juce::String (tally.editorOpens) + " editor opens, peak "
                       + juce::String (tally.peak.load(), 3) + " for full-scale input (bound " + juce::String (peakBound) + ")";
    std::cout << summary << std::endl;

    // Adds the main counts to the test's entry in the XML report, so a run that did little work
    // can be noticed even when it passes.
    for (auto [key, value] : { std::pair<const char*, long> { "blocks", tally.blocks.load() },
                               { "parameterChanges", tally.parameterChanges.load() },
                               { "stateSwaps", tally.stateSwaps },
                               { "editorOpens", tally.editorOpens } })
        testing::Test::RecordProperty (key, (int) value);
}
