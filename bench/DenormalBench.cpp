#include <benchmark/benchmark.h>

#include <ctime>

#include "PluginProcessor.h"

// Silence after a loud passage lets every filter and the networks' state decay towards the
// denormal range, where arithmetic can get many times slower. The chain runs with denormals
// flushed, so a silent block after a loud one should cost what a block of noise costs.
namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int silentBlocksPerLoudBlock = 300; // 3.2 s: the slowest filter decays through the denormal range

    double threadCpuSeconds()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
    }

    void fill (juce::AudioBuffer<float>& buffer, juce::Random& random, float level)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, level * (random.nextFloat() * 2.0f - 1.0f));
    }

    std::unique_ptr<GuipluginAudioProcessor> preparedProcessor()
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    void SilenceAfterLoudAgainstNoise (benchmark::State& state)
    {
        auto decaying = preparedProcessor();
        auto busy = preparedProcessor();
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        double silentSeconds = 0.0, noiseSeconds = 0.0;

        for (auto _ : state)
        {
            fill (block, random, 1.0f);
            decaying->processBlock (block, midi);

            for (int n = 0; n < silentBlocksPerLoudBlock; ++n)
            {
                block.clear();
                auto start = threadCpuSeconds();
                decaying->processBlock (block, midi);
                silentSeconds += threadCpuSeconds() - start;

                fill (block, random, 0.5f);
                start = threadCpuSeconds();
                busy->processBlock (block, midi);
                noiseSeconds += threadCpuSeconds() - start;
            }

            benchmark::DoNotOptimize (block.getReadPointer (0));
        }

        state.counters["silent_over_noise"] = silentSeconds / noiseSeconds;
        state.counters["silent_block_us"] = 1.0e6 * silentSeconds / (double) (state.iterations() * silentBlocksPerLoudBlock);
        state.counters["noise_block_us"] = 1.0e6 * noiseSeconds / (double) (state.iterations() * silentBlocksPerLoudBlock);
    }
}

BENCHMARK (SilenceAfterLoudAgainstNoise)->Unit (benchmark::kMillisecond)->MinTime (2.0)->Repetitions (5)->ReportAggregatesOnly (true);
