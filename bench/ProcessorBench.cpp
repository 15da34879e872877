#include <benchmark/benchmark.h>

#include <ctime>

#include "PluginProcessor.h"

// Real-time factor of the whole chain, and what it costs beyond the two LSTM channels it runs.
// Both are timed in the same iteration, on the same thread's CPU clock, so the ratio holds up
// on a busy machine.
namespace
{
    constexpr double sampleRate = 48000.0;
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

    void ChainAgainstLstm (benchmark::State& state)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> chainBlock (2, blockSize), lstmBlock (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1);
        auto& left = processor->leftModels[1];
        auto& right = processor->rightModels[1];
        double chainSeconds = 0.0, lstmSeconds = 0.0;

        for (auto _ : state)
        {
            fillWithNoise (chainBlock, random);
            lstmBlock.makeCopyOf (chainBlock, true);

            auto start = threadCpuSeconds();
            processor->processBlock (chainBlock, midi);
            chainSeconds += threadCpuSeconds() - start;

            start = threadCpuSeconds();
            left.process (lstmBlock.getReadPointer (0), lstmBlock.getWritePointer (0), blockSize);
            right.process (lstmBlock.getReadPointer (1), lstmBlock.getWritePointer (1), blockSize);
            lstmSeconds += threadCpuSeconds() - start;

            benchmark::DoNotOptimize (chainBlock.getReadPointer (0));
            benchmark::DoNotOptimize (lstmBlock.getReadPointer (0));
        }

        const auto audioSeconds = (double) state.iterations() * blockSize / sampleRate;
        state.counters["chain_realtime_factor"] = audioSeconds / chainSeconds;
        state.counters["lstm_realtime_factor"] = audioSeconds / lstmSeconds;
        state.counters["chain_over_lstm"] = chainSeconds / lstmSeconds;
        state.SetItemsProcessed (state.iterations() * blockSize);
    }
}

BENCHMARK (ChainAgainstLstm)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
