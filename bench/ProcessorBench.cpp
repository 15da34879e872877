#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <vector>

#include "ParameterIds.h"
#include "PluginProcessor.h"

// Real-time factor of the whole chain and what it costs against one LSTM network, and what an
// instance at rest fed digital silence costs against the same instance fed sound. Each ratio is
// timed within the same iterations, on the same thread's CPU clock, so it holds up on a busy machine.
namespace
{
    constexpr int blockSize = 512;

    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    }

    void setPlain (GuipluginAudioProcessor& processor, const char* id, float value)
    {
        auto& parameter = *processor.parameterState->getParameter (id);
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }

    std::unique_ptr<GuipluginAudioProcessor> preparedProcessor (double sampleRate, int numChannels = 2)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();

        if (numChannels == 1)
            processor->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    /** Puts every network of the processor on the kernel tier of the benchmark's first argument;
        false (the benchmark skipped) when this CPU lacks its instructions. */
    bool useKernel (benchmark::State& state, std::initializer_list<GuipluginAudioProcessor*> processors)
    {
        const auto kernel = neural::allKernels[state.range (0)];

        if (! neural::isSupported (kernel))
        {
            state.SkipWithError ("this CPU lacks the kernel's instructions");
            return false;
        }

        state.SetLabel (neural::getName (kernel));

        for (auto* processor : processors)
            for (int slot = 0; slot < GuipluginAudioProcessor::numModelSlots; ++slot)
                for (auto* models : { processor->leftModels, processor->rightModels })
                    models[slot].oneInputModel.setKernel (kernel);

        return true;
    }

    /** A stereo instance at 48 kHz on one kernel tier fed true stereo, against one network and
        the pair of networks on the same tier. */
    void ChainAgainstLstm (benchmark::State& state)
    {
        constexpr double sampleRate = 48000.0;
        auto processor = preparedProcessor (sampleRate);

        // Networks of their own with the weights of the active pair, so the chain's are left alone.
        auto spare = std::make_unique<GuipluginAudioProcessor>();
        auto& left = spare->leftModels[1];
        auto& right = spare->rightModels[1];

        if (! useKernel (state, { processor.get(), spare.get() }))
            return;

        juce::AudioBuffer<float> chainBlock (2, blockSize), lstmBlock (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        double chainSeconds = 0.0, oneSeconds = 0.0, pairSeconds = 0.0;

        for (auto _ : state)
        {
            fillWithNoise (chainBlock, random);
            lstmBlock.makeCopyOf (chainBlock, true);

            auto start = threadCpuSeconds();
            processor->processBlock (chainBlock, midi);
            chainSeconds += threadCpuSeconds() - start;

            start = threadCpuSeconds();
            left.process (lstmBlock.getReadPointer (0), lstmBlock.getWritePointer (0), blockSize);
            oneSeconds += threadCpuSeconds() - start;

            start = threadCpuSeconds();
            RT_LSTM::processPair (left, lstmBlock.getReadPointer (0), lstmBlock.getWritePointer (0),
                                  right, lstmBlock.getReadPointer (1), lstmBlock.getWritePointer (1), blockSize);
            pairSeconds += threadCpuSeconds() - start;

            benchmark::DoNotOptimize (chainBlock.getReadPointer (0));
            benchmark::DoNotOptimize (lstmBlock.getReadPointer (0));
        }

        const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
        state.counters["chain_realtime_factor"] = audioSeconds / chainSeconds;
        state.counters["chain_over_one_network"] = chainSeconds / oneSeconds;
        state.counters["pair_over_one_network"] = pairSeconds / oneSeconds;
        state.counters["chain_ns_per_sample"] = chainSeconds * 1.0e9 / ((double) state.iterations() * blockSize);
        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    /** Silence until the instance is at rest; returns how long its networks and the whole of it
        took after the sound. */
    std::pair<double, double> settle (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& block, double sampleRate)
    {
        juce::MidiBuffer midi;
        int samples = 0, networkSamples = -1;
        const auto networksRest = [&processor, &block]
        {
            return processor.activeLeftModel->oneInputModel.isResting()
                && (block.getNumChannels() < 2 || processor.activeRightModel->oneInputModel.isResting());
        };

        while (! processor.isAtRest() && samples < (int) sampleRate * 60)
        {
            block.clear();
            processor.processBlock (block, midi);
            samples += blockSize;

            if (networkSamples < 0 && networksRest())
                networkSamples = samples;
        }

        return { networkSamples / sampleRate, samples / sampleRate };
    }

    /** An instance fed digital silence once it has come to rest, against the same instance fed
        sound, mono or stereo; settle_ms and network_settle_ms are how long after a second of
        sound the instance and its networks took to come to rest. */
    void SilentAgainstSound (benchmark::State& state)
    {
        const auto sampleRate = (double) state.range (0);
        const auto numChannels = (int) state.range (1);
        auto sounding = preparedProcessor (sampleRate, numChannels);
        auto silent = preparedProcessor (sampleRate, numChannels);

        juce::AudioBuffer<float> soundBlock (numChannels, blockSize), silentBlock (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);

        for (int i = 0; i < (int) sampleRate / blockSize; ++i)
        {
            fillWithNoise (silentBlock, random);
            silent->processBlock (silentBlock, midi);
        }

        const auto [networkSettleSeconds, settleSeconds] = settle (*silent, silentBlock, sampleRate);
        double soundSeconds = 0.0, silentSeconds = 0.0;

        for (auto _ : state)
        {
            fillWithNoise (soundBlock, random);
            silentBlock.clear();

            auto start = threadCpuSeconds();
            sounding->processBlock (soundBlock, midi);
            soundSeconds += threadCpuSeconds() - start;

            start = threadCpuSeconds();
            silent->processBlock (silentBlock, midi);
            silentSeconds += threadCpuSeconds() - start;

            benchmark::DoNotOptimize (soundBlock.getReadPointer (0));
            benchmark::DoNotOptimize (silentBlock.getReadPointer (0));
        }

        const auto samples = (double) state.iterations() * blockSize;
        state.counters["silent_over_sound"] = silentSeconds / soundSeconds;
        state.counters["silent_ns_per_sample"] = silentSeconds * 1.0e9 / samples;
        state.counters["sound_ns_per_sample"] = soundSeconds * 1.0e9 / samples;
        state.counters["network_settle_ms"] = networkSettleSeconds * 1000.0;
        state.counters["settle_ms"] = settleSeconds * 1000.0;
    }

    /** A stereo instance at 48 kHz on one kernel tier fed the same samples on both channels (a
        mono source on a stereo track), and with the mono switch at mono, against the same
        instance fed true stereo; and what looking for that costs true stereo, against the same
        instance with the shortcut off, which runs both networks as before. */
    void DualMonoAgainstStereo (benchmark::State& state)
    {
        constexpr double sampleRate = 48000.0;
        enum Instance { stereo, dualMono, stereoUnshared, monoSwitch, monoSwitchUnshared, numInstances };
        std::unique_ptr<GuipluginAudioProcessor> instances[numInstances];

        for (int i = 0; i < numInstances; ++i)
        {
            auto& processor = instances[i] = preparedProcessor (sampleRate);

            if (! useKernel (state, { processor.get() }))
                return;

            processor->setSharesDualMonoWork (i != stereoUnshared && i != monoSwitchUnshared);

            // Set before the preparation, as a session is loaded: moved while true stereo plays,
            // the switch's crossfade leaves the networks in different states, which then share
            // nothing until a silence or a reset makes them alike.
            if (i == monoSwitch || i == monoSwitchUnshared)
            {
                processor->parameterState->getParameter (ParameterIds::monoButton)->setValueNotifyingHost (0.0f);
                processor->prepareToPlay (sampleRate, blockSize);
            }
        }

        juce::AudioBuffer<float> sound (2, blockSize), block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        double seconds[numInstances] {};

        for (auto _ : state)
        {
            fillWithNoise (sound, random);

            for (int i = 0; i < numInstances; ++i)
            {
                block.makeCopyOf (sound, true);

                if (i == dualMono)
                    block.copyFrom (1, 0, block, 0, 0, blockSize);

                const auto start = threadCpuSeconds();
                instances[i]->processBlock (block, midi);
                seconds[i] += threadCpuSeconds() - start;
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }
        }

        state.counters["dual_mono_over_stereo"] = seconds[dualMono] / seconds[stereo];
        state.counters["mono_switch_over_stereo"] = seconds[monoSwitch] / seconds[stereo];
        state.counters["mono_switch_over_unshared"] = seconds[monoSwitch] / seconds[monoSwitchUnshared];
        state.counters["stereo_over_unshared"] = seconds[stereo] / seconds[stereoUnshared];
        state.counters["stereo_ns_per_sample"] = seconds[stereo] * 1.0e9 / ((double) state.iterations() * blockSize);
    }

    /** Two seconds of a track: notes of a few decaying harmonics with a little noise, on two
        channels that differ in pan and pitch, or the same on both (a mono recording). */
    juce::AudioBuffer<float> trackMaterial (double sampleRate, bool dualMono, juce::Random& random)
    {
        const auto numSamples = (int) sampleRate * 2;
        const auto noteSamples = (int) sampleRate / 4;
        juce::AudioBuffer<float> material (2, numSamples);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto gain = dualMono ? 0.4f : 0.25f + 0.3f * random.nextFloat();
            const auto detune = dualMono ? 1.0f : 1.0f + 0.01f * random.nextFloat();
            auto frequency = 110.0f;

            for (int i = 0; i < numSamples; ++i)
            {
                if (i % noteSamples == 0)
                    frequency = 110.0f * std::pow (2.0f, (float) random.nextInt (24) / 12.0f) * detune;

                const auto t = (float) (i % noteSamples) / (float) sampleRate;
                const auto phase = juce::MathConstants<float>::twoPi * frequency * (float) i / (float) sampleRate;
                auto sample = 0.0f;

                for (int harmonic = 1; harmonic <= 4; ++harmonic)
                    sample += std::sin (phase * (float) harmonic) / (float) harmonic;

                material.setSample (channel, i, gain * (0.5f * sample * std::exp (-6.0f * t) + 0.02f * (random.nextFloat() * 2.0f - 1.0f)));
            }

            if (dualMono)
            {
                material.copyFrom (1, 0, material, 0, 0, numSamples);
                break;
            }
        }

        return material;
    }

    /** A session's worth of stereo instances in one process on one kernel tier, at 48 kHz in
        blocks of 128, fed as a mix feeds them: 40 % of the tracks true-stereo music, 30 % mono
        recordings on stereo tracks, 30 % silent (between their parts, so at rest). A few reduce
        the sample rate, every drive differs. instances_per_core is how many such instances one
        core keeps up with: the block's length over the mean cost of an instance's block. */
    void TypicalSession (benchmark::State& state)
    {
        constexpr double sampleRate = 48000.0;
        constexpr int sessionBlockSize = 128;
        constexpr int numStereo = 8, numDualMono = 6, numSilent = 6;
        constexpr int numInstances = numStereo + numDualMono + numSilent;
        enum Kind { stereo, dualMono, silent, numKinds };

        struct Track
        {
            Kind kind;
            std::unique_ptr<GuipluginAudioProcessor> processor;
            juce::AudioBuffer<float> material;
        };

        std::vector<Track> tracks;
        juce::Random random (7);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> block (2, sessionBlockSize);

        for (int i = 0; i < numInstances; ++i)
        {
            const auto kind = i < numStereo ? stereo : i < numStereo + numDualMono ? dualMono : silent;
            auto processor = std::make_unique<GuipluginAudioProcessor>();
            setPlain (*processor, ParameterIds::driveKnob, 0.15f + 0.85f * random.nextFloat());

            if (i % 4 == 1)
                setPlain (*processor, ParameterIds::distruktSlider, 0.3f + 0.5f * random.nextFloat());

            processor->setRateAndBufferSizeDetails (sampleRate, sessionBlockSize);
            processor->prepareToPlay (sampleRate, sessionBlockSize);

            if (! useKernel (state, { processor.get() }))
                return;

            tracks.push_back ({ kind, std::move (processor), trackMaterial (sampleRate, kind == dualMono, random) });
        }

        // Each track plays its material for a second first; the silent ones then come to rest.
        const auto materialBlocks = tracks.front().material.getNumSamples() / sessionBlockSize;

        for (auto& track : tracks)
        {
            for (int b = 0; b < materialBlocks / 2; ++b)
            {
                block.copyFrom (0, 0, track.material, 0, b * sessionBlockSize, sessionBlockSize);
                block.copyFrom (1, 0, track.material, 1, b * sessionBlockSize, sessionBlockSize);
                track.processor->processBlock (block, midi);
            }

            for (int b = 0; track.kind == silent && ! track.processor->isAtRest() && b < 60 * materialBlocks; ++b)
            {
                block.clear();
                track.processor->processBlock (block, midi);
            }
        }

        double seconds[numKinds] {};
        int position = 0;

        for (auto _ : state)
        {
            for (auto& track : tracks)
            {
                if (track.kind == silent)
                {
                    block.clear();
                }
                else
                {
                    block.copyFrom (0, 0, track.material, 0, position * sessionBlockSize, sessionBlockSize);
                    block.copyFrom (1, 0, track.material, 1, position * sessionBlockSize, sessionBlockSize);
                }

                const auto start = threadCpuSeconds();
                track.processor->processBlock (block, midi);
                seconds[track.kind] += threadCpuSeconds() - start;
                benchmark::DoNotOptimize (block.getReadPointer (0));
            }

            position = (position + 1) % materialBlocks;
        }

        const auto blocks = (double) state.iterations();
        const auto blockSeconds = sessionBlockSize / sampleRate;
        const auto perSample = [blocks] (double kindSeconds, int count) { return kindSeconds * 1.0e9 / (blocks * count * sessionBlockSize); };
        state.counters["instances_per_core"] = numInstances * blocks * blockSeconds / (seconds[stereo] + seconds[dualMono] + seconds[silent]);
        state.counters["stereo_ns_per_sample"] = perSample (seconds[stereo], numStereo);
        state.counters["dual_mono_ns_per_sample"] = perSample (seconds[dualMono], numDualMono);
        state.counters["silent_ns_per_sample"] = perSample (seconds[silent], numSilent);
    }
}

BENCHMARK (ChainAgainstLstm)->DenseRange (0, (int) std::size (neural::allKernels) - 1)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (SilentAgainstSound)->ArgsProduct ({ { 48000, 192000 }, { 1, 2 } })->Unit (benchmark::kMicrosecond)->MinTime (1.0)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (DualMonoAgainstStereo)->DenseRange (0, (int) std::size (neural::allKernels) - 1)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (TypicalSession)->DenseRange (0, (int) std::size (neural::allKernels) - 1)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
