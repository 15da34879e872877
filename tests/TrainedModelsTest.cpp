#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Assets.h"
#include "PluginProcessor.h"
#include "RTNeuralLSTM.h"
#include "neural/Kernels.h"

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int numSlots = GuipluginAudioProcessor::numModelSlots;
const auto& slotRates = GuipluginAudioProcessor::modelSampleRates;

/** A shipped network, loaded through the embedded asset as the processor loads it. */
std::unique_ptr<RT_LSTM> loadShipped (int slot)
{
    const auto& asset = Assets::preampModels[slot];
    auto lstm = std::make_unique<RT_LSTM>();
    lstm->load_json (juce::MemoryBlock (asset.data, (size_t) asset.size));
    return lstm;
}

std::vector<float> run (RT_LSTM& lstm, std::vector<float> samples)
{
    lstm.process (samples.data(), samples.data(), (int) samples.size());
    return samples;
}

int samplesIn (double seconds, double rate) { return (int) std::lround (seconds * rate); }

std::vector<float> fullScaleNoise (int numSamples)
{
    std::mt19937 random (1234);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> samples ((size_t) numSamples);
    for (auto& s : samples)
        s = uniform (random);
    return samples;
}

std::vector<float> fullScaleSquare (double hz, double rate, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
        samples[(size_t) n] = std::sin (2.0 * pi * hz * n / rate) >= 0.0 ? 1.0f : -1.0f;
    return samples;
}

std::vector<float> sine (double hz, double peak, double rate, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
        samples[(size_t) n] = (float) (peak * std::sin (2.0 * pi * hz * n / rate));
    return samples;
}

/** Magnitude at hz over the last numSamples of y, Hann-windowed, after removing the mean. */
double magnitudeAt (const std::vector<float>& y, int numSamples, double hz, double rate)
{
    const auto first = y.size() - (size_t) numSamples;
    double mean = 0.0;
    for (auto i = first; i < y.size(); ++i)
        mean += y[i];
    mean /= numSamples;

    std::complex<double> sum;
    for (int n = 0; n < numSamples; ++n)
    {
        const double window = 0.5 - 0.5 * std::cos (2.0 * pi * n / numSamples);
        sum += window * (y[first + (size_t) n] - mean) * std::polar (1.0, -2.0 * pi * hz * n / rate);
    }
    return std::abs (sum);
}

double decibels (double ratio) { return 20.0 * std::log10 (ratio); }

/** The 2nd to the 5th harmonic of a tone at hz, in dB against its fundamental, over the last
    numSamples of y. */
using HarmonicLevels = std::array<double, 4>;
HarmonicLevels harmonicLevels (const std::vector<float>& y, int numSamples, double hz, double rate)
{
    const auto fundamental = magnitudeAt (y, numSamples, hz, rate);
    HarmonicLevels levels {};
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = decibels (magnitudeAt (y, numSamples, (double) (i + 2) * hz, rate) / fundamental);
    return levels;
}

// The stage's voice never leaves about +-2.3 on these signals (full-scale noise at 192 kHz is the
// loudest), and its output amplifier brings the gain that the chain's make-up takes off again;
// 4 times that gain means the network has run away.
const float stageGain = juce::Decibels::decibelsToGain (-DriveCompensation::compensatedDecibels);
const float outputBound = 4.0f * stageGain;
// -70 dBFS: the level below which the network must come to rest on silence.
const float restLevel = (float) std::pow (10.0, -70.0 / 20.0);
}

class TrainedModels : public testing::TestWithParam<int>
{
protected:
    double rate() const { return slotRates[(size_t) GetParam()]; }
    std::unique_ptr<RT_LSTM> lstm = loadShipped (GetParam());
};

TEST_P (TrainedModels, StayBoundedAndFiniteOnFullScaleNoiseAndASquareWave)
{
    const auto numSamples = samplesIn (0.25, rate());

    for (const auto& input : { fullScaleNoise (numSamples), fullScaleSquare (30.0, rate(), numSamples) })
    {
        lstm->resetState();
        for (auto y : run (*lstm, input))
        {
            ASSERT_TRUE (std::isfinite (y));
            ASSERT_LE (std::abs (y), outputBound);
        }
    }
}

TEST_P (TrainedModels, ComeToRestOnSilenceEvenAfterALoudPassage)
{
    const auto settle = samplesIn (0.15, rate());
    const auto tail = samplesIn (0.05, rate());

    for (const bool loudFirst : { false, true })
    {
        lstm->resetState();
        if (loudFirst)
            run (*lstm, fullScaleNoise (samplesIn (0.05, rate())));

        const auto out = run (*lstm, std::vector<float> ((size_t) (settle + tail), 0.0f));
        float lowest = out.back(), highest = out.back();
        for (auto i = (size_t) settle; i < out.size(); ++i)
        {
            lowest = std::min (lowest, out[i]);
            highest = std::max (highest, out[i]);
        }

        EXPECT_LT (std::max (std::abs (lowest), std::abs (highest)), restLevel) << "loud first: " << loudFirst;
        // No self-oscillation: the resting output is flat to well below the rest level.
        EXPECT_LT (highest - lowest, 0.1f * restLevel) << "loud first: " << loudFirst;
    }
}

TEST_P (TrainedModels, ColourAFullScaleSineWithLowHarmonics)
{
    const auto out = run (*lstm, sine (1000.0, 1.0, rate(), samplesIn (0.1, rate())));
    const auto levels = harmonicLevels (out, samplesIn (0.05, rate()), 1000.0, rate());
    const auto second = levels[0], third = levels[1];

    // The stage gives about -28 dB of each at full scale; -50 dB would be a network that learnt
    // nothing but the linear part, -10 dB one that distorts far beyond the stage.
    EXPECT_GT (std::max (second, third), -50.0);
    EXPECT_LT (std::max (second, third), -10.0);
}

INSTANTIATE_TEST_SUITE_P (EverySampleRate, TrainedModels, testing::Range (0, numSlots),
                          [] (const auto& test) { return std::to_string ((int) slotRates[(size_t) test.param]) + "Hz"; });

/** Every rate's network must give the same colour: sines at the lowest, a middle and the highest
    drive, levels of the 2nd to the 5th harmonic against the fundamental. */
TEST (TrainedModelsAlike, GiveTheSameHarmonicLevelsAtEveryRate)
{
    struct Tone { double hz, allowedSpreadDb; };
    // 1 kHz is trained and validated, and there we hold the networks to 1 dB. The others are tones
    // the training never sees, where the networks agree less well at full drive (the 2nd harmonic
    // at 150 Hz is 1.8 dB apart, its 4th 2.2 dB since each network gave up a unit to carry the
    // stage's gain): the looser bounds keep them from drifting further.
    constexpr Tone tones[] { { 1000.0, 1.0 }, { 150.0, 2.5 }, { 700.0, 2.0 }, { 1500.0, 2.0 } };
    // Harmonics quieter than this are beyond hearing next to the tone; they may differ more.
    constexpr double comparedAboveDb = -60.0;

    for (const auto& tone : tones)
    {
        for (const double drive : { 0.15, 0.5, 1.0 })
        {
            std::array<std::array<double, numSlots>, HarmonicLevels {}.size()> acrossRates {};
            for (size_t slot = 0; slot < (size_t) numSlots; ++slot)
            {
                const auto rate = slotRates[slot];
                // Half a second settles the stage's slow bias memory; the last 0.1 s (whole cycles of
                // every tone here) is read.
                const auto out = run (*loadShipped ((int) slot), sine (tone.hz, drive, rate, samplesIn (0.5, rate)));
                const auto levels = harmonicLevels (out, samplesIn (0.1, rate), tone.hz, rate);
                for (size_t i = 0; i < levels.size(); ++i)
                    acrossRates[i][slot] = levels[i];
            }

            for (size_t i = 0; i < acrossRates.size(); ++i)
            {
                const auto [lowest, highest] = std::minmax_element (acrossRates[i].begin(), acrossRates[i].end());
                if (*highest > comparedAboveDb)
                {
                    EXPECT_LE (*highest - *lowest, tone.allowedSpreadDb)
                        << tone.hz << " Hz, drive " << drive << ", harmonic " << i + 2 << ": " << *lowest << " to "
                        << *highest << " dB";
                }
            }
        }
    }
}

/** Measurements for the model report, run by hand after tools/train_models.py:
    qv7r_tests --gtest_also_run_disabled_tests --gtest_filter='*TrainedModelFigures*' */
TEST (TrainedModelFigures, DISABLED_TestSetErrorAndTenSecondStability)
{
    for (int slot = 0; slot < numSlots; ++slot)
    {
        const auto rate = slotRates[(size_t) slot];
        const auto path = juce::File (QV7R_SOURCE_DIR).getChildFile ("build-training")
                              .getChildFile ("test-" + juce::String ((int) rate) + ".f32");
        juce::MemoryBlock data;
        ASSERT_TRUE (path.loadFileAsData (data)) << path.getFullPathName();

        // int32 clips, int32 samples per clip, then the inputs and the targets, float32.
        const auto* header = static_cast<const int*> (data.getData());
        const int numClips = header[0], clipLength = header[1];
        const auto* inputs = reinterpret_cast<const float*> (header + 2);
        const auto* targets = inputs + (size_t) numClips * (size_t) clipLength;
        ASSERT_EQ (data.getSize(), 8 + 8 * (size_t) numClips * (size_t) clipLength);

        const auto lstm = loadShipped (slot);
        double error = 0.0, energy = 0.0;
        std::string perClip;
        for (int clip = 0; clip < numClips; ++clip)
        {
            lstm->resetState();
            const auto offset = (size_t) clip * (size_t) clipLength;
            const auto out = run (*lstm, std::vector<float> (inputs + offset, inputs + offset + (size_t) clipLength));
            double clipError = 0.0, clipEnergy = 0.0;
            for (size_t n = 0; n < out.size(); ++n)
            {
                clipError += std::pow ((double) out[n] - targets[offset + n], 2.0);
                clipEnergy += std::pow ((double) targets[offset + n], 2.0);
            }
            perClip += " " + juce::String (100.0 * clipError / clipEnergy, 3).toStdString();
            error += clipError;
            energy += clipEnergy;
        }

        const auto tenSeconds = samplesIn (10.0, rate);
        float loudest = 0.0f;
        bool finite = true;
        for (const auto& input : { fullScaleNoise (tenSeconds), fullScaleSquare (30.0, rate, tenSeconds) })
        {
            lstm->resetState();
            for (auto y : run (*lstm, input))
            {
                finite = finite && std::isfinite (y);
                loudest = std::max (loudest, std::abs (y));
            }
        }

        lstm->resetState();
        const auto rest = run (*lstm, std::vector<float> ((size_t) samplesIn (1.0, rate), 0.0f)).back();

        std::printf ("%6d Hz  test ESR %.3f %% (per clip, %%:%s)  10 s noise and square: peak %.3f, finite %s  "
                     "silence: %.1f dBFS\n", (int) rate, 100.0 * error / energy, perClip.c_str(), loudest,
                     finite ? "yes" : "no", decibels (std::max (1.0e-12, (double) std::abs (rest))));
        EXPECT_TRUE (finite);
        EXPECT_LE (loudest, outputBound);
    }
}

TEST (TrainedModels, SettlingByRuleMovesTheShippedNetworksOutputByFarLessThanMinus120dB)
{
    // Each shipped network after a second of noise, then silence, against the same weights
    // stepped by the plain kernel, which never settles by rule.
    constexpr float minus120dB = 1.0e-6f;
    constexpr int blockSize = 512;

    for (const auto& model : Assets::preampModels)
    {
        RT_LSTM lstm;
        lstm.load_json (juce::MemoryBlock (model.data, (size_t) model.size));
        lstm.oneInputModel.setKernel (neural::Kernel::baseline);
        auto plainLayer = lstm.oneInputModel.lstm;
        const auto& dense = lstm.oneInputModel.dense;

        juce::Random random (7);
        float largestDifference = 0.0f;
        bool rested = false;

        for (int block = 0; block < 200; ++block)
        {
            std::vector<float> samples (blockSize, 0.0f);

            if (block < 94)
                for (auto& sample : samples)
                    sample = 0.3f * (random.nextFloat() * 2.0f - 1.0f);

            auto plain = samples;
            const float* plainInputs[] { plain.data() };
            neural::kernels::baseline.processOneInput (plainLayer, dense, plainInputs, plain.data(), blockSize);
            lstm.process (samples.data(), samples.data(), blockSize);
            rested |= lstm.oneInputModel.isResting();

            for (int i = 0; i < blockSize; ++i)
                largestDifference = std::max (largestDifference, std::abs (samples[(size_t) i] - plain[(size_t) i]));
        }

        std::cout << "largest difference from the plain network: " << largestDifference << "\n";
        EXPECT_TRUE (rested);
        EXPECT_LT (largestDifference, minus120dB);
    }
}
