#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <map>
#include <optional>
#include <random>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

// The processed path, the dry copy and the bypass must sit where the reported latency says, so that
// a blend does not comb and a switch neither moves the sound in time nor clicks.
namespace
{
    using Complex = std::complex<double>;
    constexpr double rates[] { 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };

    /** Runs input through the processor in blocks; bypassedFrom tells, for a block's first sample,
        whether the host has the plug-in bypassed. */
    juce::AudioBuffer<float> play (GuipluginAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize,
                                   const std::function<bool (int)>& bypassedFrom = [] (int) { return false; })
    {
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto length = std::min (blockSize, input.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);

            if (bypassedFrom (start))
                processor.processBlockBypassed (block, midi);
            else
                processor.processBlock (block, midi);
        }

        return output;
    }

    /** A periodic noise of flat spectrum: every bin of a period of 2^order samples, random phases. */
    juce::AudioBuffer<float> periodicNoise (int order, int numPeriods, float rmsDecibels)
    {
        const auto period = 1 << order;
        std::mt19937 random (7);
        std::uniform_real_distribution<float> phase (0.0f, juce::MathConstants<float>::twoPi);
        std::vector<std::complex<float>> spectrum ((size_t) period), onePeriod ((size_t) period);

        for (int bin = 1; bin < period / 2; ++bin)
        {
            spectrum[(size_t) bin] = std::polar (1.0f, phase (random));
            spectrum[(size_t) (period - bin)] = std::conj (spectrum[(size_t) bin]);
        }

        juce::dsp::FFT (order).perform (spectrum.data(), onePeriod.data(), true);

        double power = 0.0;
        for (auto x : onePeriod)
            power += (double) x.real() * x.real();
        const auto scale = (float) (juce::Decibels::decibelsToGain ((double) rmsDecibels) / std::sqrt (power / period));

        juce::AudioBuffer<float> buffer (1, period * numPeriods);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, scale * onePeriod[(size_t) (i % period)].real());

        return buffer;
    }

    /** The spectrum of the last period of channel 0, up to half the rate. */
    std::vector<Complex> lastPeriodSpectrum (const juce::AudioBuffer<float>& buffer, int period)
    {
        const auto* samples = buffer.getReadPointer (0) + buffer.getNumSamples() - period;
        std::vector<Complex> spectrum ((size_t) period / 2);
        std::vector<std::complex<float>> in (samples, samples + period), out ((size_t) period);
        juce::dsp::FFT (juce::roundToInt (std::log2 (period))).perform (in.data(), out.data(), false);

        for (size_t bin = 0; bin < spectrum.size(); ++bin)
            spectrum[bin] = Complex (out[bin].real(), out[bin].imag());

        return spectrum;
    }

    /** The processor's steady response to a quiet periodic noise, bin by bin, at the given mix. */
    struct Response
    {
        int period;
        double sampleRate;
        std::vector<Complex> gain;

        double hertz (size_t bin) const { return sampleRate * (double) bin / period; }
    };

    Response measure (double rate, float mix)
    {
        // About a twentieth of a second a period at every rate; the start-up glides take a second.
        const auto order = rate > 100000.0 ? 14 : 12;
        const auto period = 1 << order;
        const auto numPeriods = (int) std::ceil (1.5 * rate / period);
        auto processor = makeProcessor (1);
        setPlainValue (*processor, ParameterIds::drymixKnob, mix);
        prepare (*processor, rate, 512);

        const auto input = periodicNoise (order, numPeriods, -18.0f);
        const auto output = play (*processor, input, 512);
        EXPECT_TRUE (processor->hasSettled());

        const auto x = lastPeriodSpectrum (input, period), y = lastPeriodSpectrum (output, period);
        Response response { period, rate, {} };
        for (size_t bin = 0; bin < x.size(); ++bin)
            response.gain.push_back (bin == 0 ? Complex() : y[bin] / x[bin]);

        return response;
    }

    double decibels (double gain) { return 20.0 * std::log10 (gain); }
}

//==============================================================================
TEST (Latency, ABlendFollowsTheInPhaseSumOfItsTwoPaths)
{
    // A dry copy that is not where the processed path is combs: before the paths were aligned the
    // blend fell 12 dB below the in-phase sum in the top octave. At 22.05 to 32 kHz the processed
    // path's own delay is half a sample (their own networks lag less than the 44.1 kHz one does), so
    // any whole-sample latency leaves a comb of about a decibel near 0.4 x the rate; there the bound
    // is today's figure rounded up, so that it cannot get worse.
    const std::map<double, double> halfASampleAway { { 22050.0, 1.4 }, { 24000.0, 1.3 }, { 32000.0, 1.1 } };

    for (const auto rate : rates)
    {
        const auto bound = halfASampleAway.count (rate) > 0 ? halfASampleAway.at (rate) : 1.0;
        const auto wet = measure (rate, 100.0f);
        const auto latency = GuipluginAudioProcessor::latencySamplesFor (rate);

        for (const auto mixPercent : { 40.0f, 50.0f, 60.0f })
        {
            const auto blend = measure (rate, mixPercent);
            const auto m = (double) mixPercent / 100.0;
            double worst = 0.0, worstHertz = 0.0;

            for (size_t bin = 1; bin < wet.gain.size(); ++bin)
            {
                const auto hertz = wet.hertz (bin);
                if (hertz < 1000.0 || hertz > 0.4 * rate)
                    continue;

                const auto inPhaseSum = m * std::abs (wet.gain[bin]) + (1.0 - m);
                const auto difference = decibels (std::abs (blend.gain[bin]) / inPhaseSum);

                if (std::abs (difference) > std::abs (worst))
                    std::tie (worst, worstHertz) = std::pair (difference, hertz);
            }

            EXPECT_LT (std::abs (worst), bound) << rate << " Hz, mix " << mixPercent << " %: " << worst << " dB at " << worstHertz
                                              << " Hz (latency " << latency << ")";
        }
    }
}

TEST (Latency, TheProcessedPathIsWhereTheReportedLatencySays)
{
    // Group delay over the band where timing is heard, within 0.75 samples of the latency. Where the
    // processed path's own group delay spreads wider than any one latency can meet, the bound is
    // today's figure rounded up, so that it cannot get worse: the networks run at 88.2 kHz and up lag
    // by a few degrees below 1 kHz (at 500 Hz about 3 samples at 88.2 and 96 kHz, 5.7 at 176.4 kHz, 6 at
    // 192 kHz and 11 at 352.8 and 384 kHz, where from 1.4 to 8 kHz it is 1.4-1.7, 2.9-3.4 and 4.7-6.3),
    // and from 176.4 kHz up the 20 kHz output low-pass adds 1.4-3 samples below the band but little
    // above it; the latency is the one the blend combs least with.
    const std::map<double, double> spreadWiderThanALatency { { 88200.0, 2.1 }, { 96000.0, 2.1 }, { 176400.0, 3.7 },
                                                              { 192000.0, 4.0 }, { 352800.0, 8.2 }, { 384000.0, 8.3 } };

    for (const auto rate : rates)
    {
        const auto wet = measure (rate, 100.0f);
        const auto latency = (double) GuipluginAudioProcessor::latencySamplesFor (rate);
        const auto tolerance = spreadWiderThanALatency.count (rate) > 0 ? spreadWiderThanALatency.at (rate) : 0.75;
        const auto radiansPerBin = juce::MathConstants<double>::twoPi / wet.period;

        // The phase's slope over a third of an octave around each centre, by least squares, so the
        // little distortion a network adds to a noise does not show as a delay.
        for (double centre = 500.0; centre < 8001.0; centre *= std::sqrt (2.0))
        {
            double sumX = 0.0, sumY = 0.0, sumXX = 0.0, sumXY = 0.0, count = 0.0, phase = 0.0;
            std::optional<Complex> previous;

            for (size_t bin = 1; bin < wet.gain.size(); ++bin)
            {
                const auto hertz = wet.hertz (bin);
                if (hertz < centre * std::pow (2.0, -1.0 / 6.0) || hertz > centre * std::pow (2.0, 1.0 / 6.0))
                    continue;

                phase += previous ? std::arg (wet.gain[bin] / *previous) : std::arg (wet.gain[bin]);
                previous = wet.gain[bin];
                const auto x = (double) bin * radiansPerBin;
                sumX += x; sumY += phase; sumXX += x * x; sumXY += x * phase; count += 1.0;
            }

            const auto groupDelay = -(count * sumXY - sumX * sumY) / (count * sumXX - sumX * sumX);
            EXPECT_NEAR (groupDelay, latency, tolerance) << rate << " Hz, around " << centre << " Hz";
        }
    }
}

//==============================================================================
namespace
{
    juce::AudioBuffer<float> sine (double rate, double hertz, float peak, int numSamples, int numChannels = 2)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * hertz * i / rate));
        return buffer;
    }

    /** The largest step from one sample to the next in [start, end) of channel 0. */
    float largestStep (const juce::AudioBuffer<float>& buffer, int start, int end)
    {
        float largest = 0.0f;
        for (int i = std::max (1, start); i < end; ++i)
            largest = std::max (largest, std::abs (buffer.getSample (0, i) - buffer.getSample (0, i - 1)));
        return largest;
    }

    /** The peak of channel 0 above 5 kHz in [start, end): an eighth-order Butterworth high-pass run
        over the whole signal, which puts a 1 kHz tone 110 dB down. */
    float peakAbove5kHz (const juce::AudioBuffer<float>& buffer, double rate, int start, int end)
    {
        auto coefficients = juce::dsp::FilterDesign<double>::designIIRHighpassHighOrderButterworthMethod (5000.0, rate, 8);
        std::vector<juce::dsp::IIR::Filter<double>> sections;
        for (auto& c : coefficients)
            sections.emplace_back (c);

        float peak = 0.0f;
        for (int i = 0; i < end; ++i)
        {
            auto x = (double) buffer.getSample (0, i);
            for (auto& section : sections)
                x = section.processSample (x);
            if (i >= start)
                peak = std::max (peak, (float) std::abs (x));
        }
        return peak;
    }
}

TEST (Bypass, GivesTheInputDelayedByTheLatencyExactly)
{
    for (const auto numChannels : { 1, 2 })
        for (const auto rate : { 44100.0, 192000.0 })
            for (const auto blockSize : { 64, 512 })
            {
                auto processor = makeProcessor (numChannels);
                setPlainValue (*processor, ParameterIds::driveKnob, 1.0f);
                prepare (*processor, rate, blockSize);
                const auto latency = processor->getLatencySamples();

                // Processed first, then bypassed for good: after the crossfade, nothing but the delay.
                const auto input = periodicNoise (12, 8, -12.0f);
                juce::AudioBuffer<float> stereoInput (numChannels, input.getNumSamples());
                for (int channel = 0; channel < numChannels; ++channel)
                    stereoInput.copyFrom (channel, 0, input, 0, 0, input.getNumSamples());

                const auto switchAt = 4 * blockSize;
                const auto output = play (*processor, stereoInput, blockSize, [=] (int start) { return start >= switchAt; });
                const auto fadeEnd = switchAt + (int) std::ceil (GuipluginAudioProcessor::bypassCrossfadeSeconds * rate) + blockSize;

                for (int channel = 0; channel < numChannels; ++channel)
                    for (int i = fadeEnd; i < output.getNumSamples(); ++i)
                        ASSERT_EQ (output.getSample (channel, i), stereoInput.getSample (channel, i - latency))
                            << numChannels << " channel(s) at " << rate << " Hz, blocks of " << blockSize << ", sample " << i;
            }
}

TEST (Bypass, SwitchingEitherWayNeitherClicksNorMovesTheSound)
{
    // A -6 dBFS 1 kHz sine, processed for a second and a half (past the start-up glides), bypassed
    // for a second, processed again.
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto blockSize : { 64, 512 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, blocks of " << blockSize);
            const auto bypassFrom = (int) (1.5 * rate) / blockSize * blockSize;
            const auto bypassTo = bypassFrom + (int) rate / blockSize * blockSize;
            const auto total = bypassTo + (int) (0.5 * rate);
            const auto input = sine (rate, 1000.0, 0.5f, total);

            auto processor = makeProcessor();
            prepare (*processor, rate, blockSize);
            const auto output = play (*processor, input, blockSize, [=] (int start) { return start >= bypassFrom && start < bypassTo; });

            const auto window = (int) (0.03 * rate);
            const auto steadyStep = std::max (largestStep (output, bypassFrom - window, bypassFrom),
                                              largestStep (output, bypassTo - window, bypassTo));
            const auto steadyTop = std::max (peakAbove5kHz (output, rate, bypassFrom - window, bypassFrom),
                                             peakAbove5kHz (output, rate, bypassTo - window, bypassTo));

            for (const auto switchAt : { bypassFrom, bypassTo })
            {
                const auto step = largestStep (output, switchAt, switchAt + window);
                EXPECT_LE (step, 1.5f * steadyStep) << "switch at " << switchAt;

                const auto top = peakAbove5kHz (output, rate, switchAt, switchAt + window);
                EXPECT_LT (juce::Decibels::gainToDecibels (top / 0.5f), -60.0f)
                    << "switch at " << switchAt << " (steady " << juce::Decibels::gainToDecibels (steadyTop / 0.5f) << " dB)";
            }
        }
}

TEST (Bypass, TheWayBackStartsFromRestNotFromWhatTheChainLastHeard)
{
    // Two instances hear different things before a second of bypass, the same after: once back,
    // they play the same samples.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const auto bypassFrom = 96 * blockSize, bypassTo = bypassFrom + 188 * blockSize, total = bypassTo + 40 * blockSize;

    auto loudBefore = sine (rate, 3000.0, 1.0f, total);
    auto quietBefore = sine (rate, 200.0, 0.01f, total);
    const auto after = sine (rate, 1000.0, 0.5f, total);
    for (auto* buffer : { &loudBefore, &quietBefore })
        for (int channel = 0; channel < 2; ++channel)
            buffer->copyFrom (channel, bypassFrom, after, channel, bypassFrom, total - bypassFrom);

    juce::AudioBuffer<float> outputs[2];
    for (int run = 0; run < 2; ++run)
    {
        auto processor = makeProcessor();
        setPlainValue (*processor, ParameterIds::driveKnob, 1.0f);
        setPlainValue (*processor, ParameterIds::distruktSlider, 0.3f);
        prepare (*processor, rate, blockSize);
        outputs[run] = play (*processor, run == 0 ? loudBefore : quietBefore, blockSize,
                             [=] (int start) { return start >= bypassFrom && start < bypassTo; });
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = bypassTo; i < total; ++i)
            ASSERT_EQ (outputs[0].getSample (channel, i), outputs[1].getSample (channel, i)) << "sample " << i;
}

//==============================================================================
TEST (Crossfade, EverySwitchMovesFromOneSoundToTheOtherAlongARaisedCosine)
{
    // The bypass, the mono switch and a SAMPLE RATE move each blend the sound before the switch
    // with the sound after it, their shares following a raised cosine over the switch's length: no
    // corner where it starts or ends. A linear ramp strays from it by a tenth of the difference
    // between the two sounds, a wrong length by more.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    constexpr int switchAt = 96 * blockSize;        // half a second: the start-up glides run alike in every run
    constexpr float bypassed = -1.0f;

    const struct
    {
        const char* name;
        const char* id;                             // nullptr: the host's bypass
        float from, to;
        double seconds;
    } switches[] {
        { "into bypass", nullptr, 0.0f, bypassed, GuipluginAudioProcessor::bypassCrossfadeSeconds },
        { "mono switch to mono", ParameterIds::monoButton, 1.0f, 0.0f, GuipluginAudioProcessor::switchCrossfadeSeconds },
        { "mono switch to stereo", ParameterIds::monoButton, 0.0f, 1.0f, GuipluginAudioProcessor::switchCrossfadeSeconds },
        { "SAMPLE RATE up to the host's rate", ParameterIds::distruktSlider, 0.1f, 1.0f, GuipluginAudioProcessor::switchCrossfadeSeconds },
    };

    // Quiet, where the networks after the mono switch and the reducer are nearly linear; the channels
    // differ, and the processed sound is half as loud as the bypass, so every switch changes the sound.
    const auto length = switchAt + (int) (0.05 * rate);
    auto input = sine (rate, 1000.0, 0.03f, length);
    const auto right = sine (rate, 2500.0, 0.03f, length, 1);
    input.copyFrom (1, 0, right, 0, 0, length);

    for (const auto& s : switches)
    {
        SCOPED_TRACE (s.name);

        const auto run = [&] (const std::function<float (int start)>& setting)
        {
            auto processor = makeProcessor();
            setPlainValue (*processor, ParameterIds::outtrimKnob, -6.0f);
            if (s.id != nullptr)
                setPlainValue (*processor, s.id, setting (0));
            prepare (*processor, rate, blockSize);

            return play (*processor, input, blockSize, [&] (int start)
            {
                if (s.id != nullptr)
                    setPlainValue (*processor, s.id, setting (start));
                return setting (start) == bypassed;
            });
        };

        const auto before = run ([&] (int) { return s.from; });
        const auto after = run ([&] (int) { return s.to; });
        const auto switched = run ([&] (int start) { return start < switchAt ? s.from : s.to; });

        const auto fadeLength = (int) std::lround (s.seconds * rate);
        float largestDifference = 0.0f, largestStray = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int k = 0; k < fadeLength + blockSize; ++k)
            {
                const auto share = k < fadeLength ? 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (k + 1) / fadeLength) : 1.0;
                const auto i = switchAt + k;
                const auto difference = after.getSample (channel, i) - before.getSample (channel, i);
                const auto expected = before.getSample (channel, i) + share * difference;
                largestDifference = std::max (largestDifference, std::abs (difference));
                largestStray = std::max (largestStray, (float) std::abs (switched.getSample (channel, i) - expected));
            }

        EXPECT_GT (largestDifference, 0.005f);
        EXPECT_LT (largestStray, 0.03f * largestDifference) << "strays by " << largestStray << " of a difference of " << largestDifference;
    }
}
