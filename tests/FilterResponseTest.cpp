#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "Assets.h"
#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
using Complex = std::complex<double>;
constexpr double pi = juce::MathConstants<double>::pi;

//==============================================================================
// The designs, from the bilinear transform: a digital filter designed for the corner fc answers at f
// as its analogue prototype answers at s = j tan (pi f / rate) / tan (pi fc / rate).
Complex warped (double hz, double corner, double rate)
{
    return { 0.0, std::tan (pi * hz / rate) / std::tan (pi * corner / rate) };
}

Complex firstOrderHighPass (double hz, double corner, double rate)
{
    const auto s = warped (hz, corner, rate);
    return s / (s + 1.0);
}

Complex firstOrderLowPass (double hz, double corner, double rate)
{
    return 1.0 / (warped (hz, corner, rate) + 1.0);
}

Complex butterworthHighPass (double hz, double corner, double rate)
{
    const auto s = warped (hz, corner, rate);
    return s * s / (s * s + std::sqrt (2.0) * s + 1.0);
}

//==============================================================================
/** Each tone makes whole cycles in 0.2 s, so over whole periods of that length every tone's
    complex amplitude is one DFT bin, untouched by the other tones and by their distortion products
    (which fall on the same grid, away from the tones or onto them alike in both runs compared). */
constexpr double periodSeconds = 0.2;
constexpr double tones[] { 5, 10, 15, 20, 30, 40, 70, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 20000 };
constexpr double toneLevel = 0.001; // -60 dBFS each, about -40 dBFS in all: a quiet signal, as the filters see in use
constexpr int blockSize = 512;

/** The tones clear of the Nyquist frequency, where a tone's phase cannot be measured. */
std::vector<double> tonesBelowNyquist (double rate)
{
    std::vector<double> below;
    std::copy_if (std::begin (tones), std::end (tones), std::back_inserter (below),
                  [rate] (double hz) { return hz < 0.47 * rate; });
    return below;
}

std::vector<float> multiSine (const std::vector<double>& frequencies, double rate, int numSamples)
{
    std::vector<float> samples ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        double sum = 0.0;
        for (size_t k = 0; k < frequencies.size(); ++k)
            sum += toneLevel * std::sin (2.0 * pi * frequencies[k] * n / rate + 1.7 * (double) (k * k)); // spread phases, low crest
        samples[(size_t) n] = (float) sum;
    }

    return samples;
}

/** The complex amplitude of every tone over the last numSamples of the signal (whole periods). */
std::vector<Complex> amplitudes (const std::vector<float>& signal, const std::vector<double>& frequencies, double rate,
                                 int numSamples)
{
    std::vector<Complex> result;
    const auto first = signal.size() - (size_t) numSamples;

    for (auto hz : frequencies)
    {
        Complex sum;
        for (int n = 0; n < numSamples; ++n)
            sum += (double) signal[first + (size_t) n] * std::polar (2.0 / numSamples, -2.0 * pi * hz * n / rate);
        result.push_back (sum);
    }

    return result;
}

struct Knobs
{
    float hp, lp;
};

/** What the processed path and, on its own, the network in it give for the same multi-sine: per tone,
    complex amplitudes over the last period, in steady state. */
struct Measurement
{
    std::vector<double> frequencies;
    std::vector<Complex> output, network;
    float makeupGain;
};

Measurement measure (double rate, Knobs knobs)
{
    auto processor = makeProcessor (1);
    setPlainValue (*processor, ParameterIds::hpKnob, knobs.hp);
    setPlainValue (*processor, ParameterIds::lpKnob, knobs.lp);
    setPlainValue (*processor, ParameterIds::drymixKnob, 100.0f);

    // The first block starts the gains' glides up from silence; a new preparation lands them on
    // their targets, so only the three-block fade-in is left.
    prepare (*processor, rate, blockSize);
    juce::AudioBuffer<float> firstBlock (1, blockSize);
    firstBlock.clear();
    process (*processor, firstBlock);
    prepare (*processor, rate, blockSize);

    // The 10 Hz poles' transients have fallen below float rounding after two periods (0.4 s).
    const auto period = juce::roundToInt (rate * periodSeconds);
    const auto numSamples = 3 * period;
    const auto frequencies = tonesBelowNyquist (rate);
    const auto input = multiSine (frequencies, rate, numSamples);

    auto output = input;
    const auto play = [&processor, &output] (int from, int to)
    {
        for (int start = from; start < to; start += blockSize)
        {
            float* channels[] { output.data() + start };
            juce::AudioBuffer<float> block (channels, 1, std::min (blockSize, to - start));
            process (*processor, block);
        }
    };

    play (0, numSamples - period);
    EXPECT_TRUE (processor->hasSettled()) << "still gliding when measured";
    play (numSamples - period, numSamples);

    // The network's own input: at the host rate the reducer passes each driven sample truncated to
    // its grid, inverted and through its smoothing low-pass.
    GuipluginAudioProcessor::Filter smoothing;
    smoothing.coefficients = processor->reducerLowPassLeft.coefficients;
    const auto drive = plainValue (*processor, ParameterIds::driveKnob);
    auto network = input;
    for (auto& sample : network)
        sample = smoothing.processSample (-SampleReducer::truncateToGrid (sample * drive));

    const auto slot = (size_t) (processor->activeLeftModel - processor->leftModels);
    const auto& model = Assets::preampModels[slot];
    auto lstm = std::make_unique<RT_LSTM>();
    lstm->load_json (juce::MemoryBlock (model.data, (size_t) model.size));
    lstm->process (network.data(), network.data(), numSamples);

    return { frequencies, amplitudes (output, frequencies, rate, period), amplitudes (network, frequencies, rate, period),
             juce::Decibels::decibelsToGain (processor->driveCompensation.currentMakeupDecibels()) };
}
}

//==============================================================================
class ProcessedPathResponse : public testing::TestWithParam<double>
{
};

/** Everything after the network is linear and time-invariant at a steady setting, so the output
    is the network's own output (measured alone on the same input) times the make-up gain, the DC
    blocker and the two output filters: the network's response, whatever it is, divides out. */
TEST_P (ProcessedPathResponse, FollowsTheDcBlockerAndOutputFilterDesigns)
{
    const auto rate = GetParam();
    constexpr double dcBlockerCorner = 10.0, highPassOffset = 10.0, maxLowPassCornerRatio = 0.49;

    for (const Knobs knobs : { Knobs { 20.0f, 20000.0f }, Knobs { 100.0f, 5000.0f }, Knobs { 500.0f, 1000.0f } })
    {
        const auto highPassCorner = (double) knobs.hp - highPassOffset;
        const auto lowPassCorner = std::min ((double) knobs.lp, maxLowPassCornerRatio * rate);

        // Float rounding: the output high-pass runs in float, its pole near 1 - 2 pi fc / rate, so a
        // rounding of 2^-24 in that pole or in the state it carries weighs rate / (2 pi fc) times more
        // in the response around and below the corner: up to 1.5 times that is seen, 2.7e-4 at 10 Hz
        // and 192 kHz. The rest of the path rounds to less than 2e-5. A 1 % change of any corner
        // moves the response near it by 0.5 % or more.
        const auto tolerance = 4.0 * std::ldexp (1.0, -24) * rate / (2.0 * pi * highPassCorner) + 5.0e-5;
        const auto m = measure (rate, knobs);

        for (size_t k = 0; k < m.frequencies.size(); ++k)
        {
            const auto hz = m.frequencies[k];
            const auto design = butterworthHighPass (hz, dcBlockerCorner, rate) * firstOrderLowPass (hz, lowPassCorner, rate)
                              * firstOrderHighPass (hz, highPassCorner, rate);
            const auto ratio = m.output[k] / (m.network[k] * (double) m.makeupGain * design);

            EXPECT_LE (std::abs (ratio - 1.0), tolerance)
                << hz << " Hz at " << rate << " Hz, HP " << knobs.hp << ", LP " << knobs.lp << ": "
                << 20.0 * std::log10 (std::abs (ratio)) << " dB, " << std::arg (ratio) * 180.0 / pi << " degrees off the design";
        }
    }
}

// 32 kHz, where the 20 kHz low-pass is held below the Nyquist frequency, besides the networks' rates.
INSTANTIATE_TEST_SUITE_P (EveryRate, ProcessedPathResponse,
                          testing::Values (44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 32000.0),
                          [] (const testing::TestParamInfo<double>& rateCase) { return std::to_string ((int) rateCase.param); });
