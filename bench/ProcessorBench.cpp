#include <benchmark/benchmark.h>

#include <ctime>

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

    std::unique_ptr<GuipluginAudioProcessor> preparedProcessor (double sampleRate, int numChannels = 2)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();

        if (numChannels == 1)
            processor->setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    void ChainAgainstLstm (benchmark::State& state)
    {
        constexpr double sampleRate = 48000.0;
        auto processor = preparedProcessor (sampleRate);

        // Networks of their own with the weights of the active pair, so the chain's are left alone.
        auto spare = std::make_unique<GuipluginAudioProcessor>();
        auto& left = spare->leftModels[1];
        auto& right = spare->rightModels[1];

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
        const auto kernel = neural::allKernels[state.range (0)];

        if (! neural::isSupported (kernel))
        {
            state.SkipWithError ("this CPU lacks the kernel's instructions");
            return;
        }

        state.SetLabel (neural::getName (kernel));

        enum Instance { stereo, dualMono, stereoUnshared, monoSwitch, monoSwitchUnshared, numInstances };
        std::unique_ptr<GuipluginAudioProcessor> instances[numInstances];

        for (int i = 0; i < numInstances; ++i)
        {
            auto& processor = instances[i] = preparedProcessor (sampleRate);

            for (int slot = 0; slot < GuipluginAudioProcessor::numModelSlots; ++slot)
                for (auto* models : { processor->leftModels, processor->rightModels })
                    models[slot].oneInputModel.setKernel (kernel);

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
}

BENCHMARK (ChainAgainstLstm)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (SilentAgainstSound)->ArgsProduct ({ { 48000, 192000 }, { 1, 2 } })->Unit (benchmark::kMicrosecond)->MinTime (1.0)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (DualMonoAgainstStereo)->DenseRange (0, (int) std::size (neural::allKernels) - 1)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
