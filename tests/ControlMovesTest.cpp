#include <gtest/gtest.h>

#include <functional>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

// Hosts apply automation once a block, at its start, so every control steps; the plug-in smooths what
// it is given, so that no move clicks, zippers or jumps in level, whatever the host's block size.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int moveAt = 72000;                       // 1.5 s: past the start-up glides
    constexpr int moveWindow = (int) (0.15 * rate);     // the move and what follows it
    constexpr int total = moveAt + moveWindow + 4800;

    /** A parameter's value at each sample: where a host's automation stands. */
    using Automation = std::function<float (int sample)>;

    Automation steady (float value) { return [=] (int) { return value; }; }

    Automation jump (float from, float to) { return [=] (int i) { return i < moveAt ? from : to; }; }

    /** Across the range and back in 100 ms. */
    Automation sweep (float from, float to)
    {
        return [=] (int i)
        {
            const auto t = juce::jlimit (0.0, 1.0, (i - moveAt) / (0.05 * rate));
            const auto back = juce::jlimit (0.0, 1.0, (i - moveAt) / (0.05 * rate) - 1.0);
            return from + (to - from) * (float) (t - back);
        };
    }

    /** Plays the signal through a stereo processor in host blocks, setting the parameter at each
        block's start as a host's automation would. */
    juce::AudioBuffer<float> play (const juce::AudioBuffer<float>& input, const char* id, const Automation& automation, int blockSize,
                                   const std::function<void (GuipluginAudioProcessor&)>& setUp = {})
    {
        auto processor = makeProcessor();
        setPlainValue (*processor, id, automation (0));
        if (setUp)
            setUp (*processor);
        prepare (*processor, rate, blockSize);

        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;

        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            setPlainValue (*processor, id, automation (start));
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (blockSize, output.getNumSamples() - start));
            processor->processBlock (block, midi);
        }

        return output;
    }

    juce::AudioBuffer<float> tones (double leftHertz, double rightHertz, float peak, int length = total)
    {
        juce::AudioBuffer<float> buffer (2, length);
        for (int i = 0; i < length; ++i)
        {
            buffer.setSample (0, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * leftHertz * i / rate));
            buffer.setSample (1, i, peak * (float) std::sin (juce::MathConstants<double>::twoPi * rightHertz * i / rate));
        }
        return buffer;
    }

    /** The peak above 4 kHz in the move's window, both channels, in dBFS: an eighth-order
        Butterworth high-pass puts a 200 Hz tone 230 dB down. */
    float decibelsAbove4kHz (const juce::AudioBuffer<float>& buffer)
    {
        float peak = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
        {
            std::vector<juce::dsp::IIR::Filter<double>> sections;
            for (auto& c : juce::dsp::FilterDesign<double>::designIIRHighpassHighOrderButterworthMethod (4000.0, rate, 8))
                sections.emplace_back (c);

            for (int i = 0; i < moveAt + moveWindow; ++i)
            {
                auto x = (double) buffer.getSample (channel, i);
                for (auto& section : sections)
                    x = section.processSample (x);
                if (i >= moveAt - 2400)
                    peak = std::max (peak, (float) std::abs (x));
            }
        }

        return juce::Decibels::gainToDecibels (peak, -200.0f);
    }

    float largestStep (const juce::AudioBuffer<float>& buffer)
    {
        float largest = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (int i = moveAt - 2400; i < moveAt + moveWindow; ++i)
                largest = std::max (largest, std::abs (buffer.getSample (channel, i) - buffer.getSample (channel, i - 1)));
        return largest;
    }

    /** Levels in dB of 10 ms windows of channel 0 from the move on, against the steady level before it. */
    std::vector<float> windowLevels (const juce::AudioBuffer<float>& buffer, int from, int to)
    {
        const auto window = (int) (0.01 * rate);
        const auto rms = [&] (int start) { return buffer.getRMSLevel (0, start, window); };
        const auto steadyLevel = rms (from - window);
        std::vector<float> levels;
        for (int start = from; start + window <= to; start += window)
            levels.push_back (juce::Decibels::gainToDecibels (rms (start) / steadyLevel));
        return levels;
    }
}

TEST (ControlMoves, NoMoveOfAnyControlClicksOrZippers)
{
    struct Control { const char* id; float low, high; bool channelsDiffer; };
    const Control controls[] {
        { ParameterIds::lpKnob, 100.0f, 20000.0f, false },
        { ParameterIds::hpKnob, 20.0f, 500.0f, false },
        { ParameterIds::drymixKnob, 0.0f, 100.0f, false },
        { ParameterIds::distruktSlider, 0.0f, 1.0f, false },
        { ParameterIds::monoButton, 0.0f, 1.0f, true },
        { ParameterIds::driveKnob, 0.15f, 1.0f, false },
        { ParameterIds::intrimKnob, -12.0f, 12.0f, false },
        { ParameterIds::outtrimKnob, -12.0f, 12.0f, false },
        { ParameterIds::autoGainButton, 0.0f, 1.0f, false },
    };

    for (const auto& control : controls)
    {
        // A 200 Hz sine at -12 dBFS; left and right differ where the control is the mono switch.
        const auto input = tones (200.0, control.channelsDiffer ? 300.0 : 200.0, 0.25f);
        const auto isSwitch = control.high == 1.0f && control.low == 0.0f && control.id != ParameterIds::distruktSlider;

        for (const auto blockSize : { 64, 512, 2048 })
        {
            const auto low = play (input, control.id, steady (control.low), blockSize);
            const auto high = play (input, control.id, steady (control.high), blockSize);
            const auto louderEnd = std::max (decibelsAbove4kHz (low), decibelsAbove4kHz (high));
            const auto steadyStep = std::max (largestStep (low), largestStep (high));

            std::vector<std::pair<const char*, Automation>> moves {
                { "jump up", jump (control.low, control.high) }, { "jump down", jump (control.high, control.low) } };
            if (! isSwitch)
                moves.push_back ({ "sweep", sweep (control.low, control.high) });

            for (const auto& [name, automation] : moves)
            {
                const auto moved = play (input, control.id, automation, blockSize);
                const auto above = decibelsAbove4kHz (moved);
                EXPECT_TRUE (above < louderEnd + 6.0f || above < -80.0f)
                    << control.id << " " << name << ", blocks of " << blockSize << ": " << above << " dBFS above 4 kHz (steady ends "
                    << louderEnd << ")";
                EXPECT_LE (largestStep (moved), 1.5f * steadyStep) << control.id << " " << name << ", blocks of " << blockSize;
            }
        }
    }
}

TEST (ControlMoves, PreampAndMixMovesKeepTheLevel)
{
    // PREAMP changes the colour, the mix the blend: neither may change the loudness of a quiet tone
    // while it moves, nor after.
    const auto back = moveAt + (int) (0.6 * rate);
    const auto end = back + (int) (0.8 * rate);
    const auto input = tones (1000.0, 1000.0, juce::Decibels::decibelsToGain (-30.0f), end);

    const struct { const char* id; float from, to; } moves[] {
        { ParameterIds::driveKnob, 0.15f, 1.0f },
        { ParameterIds::drymixKnob, 100.0f, 0.0f },
    };

    for (const auto& move : moves)
        for (const auto blockSize : { 64, 512, 2048 })
        {
            const auto output = play (input, move.id, [&] (int i) { return i >= moveAt && i < back ? move.to : move.from; }, blockSize);
            for (const auto level : windowLevels (output, moveAt, end))
                ASSERT_NEAR (level, 0.0f, 1.0f) << move.id << " " << move.from << " -> " << move.to << " and back, blocks of " << blockSize;
        }
}

TEST (ControlMoves, ACornerMovedInSilenceIsHeardWhenTheSoundComes)
{
    // A stopped transport or a silent intro: the filters rest through the silence while the corner
    // moves, and the tone that follows must meet the new corner, as if it had been set from the start.
    const auto toneFrom = moveAt + (int) (0.2 * rate);
    const auto end = toneFrom + (int) (0.3 * rate);
    const auto measureFrom = toneFrom + (int) (0.1 * rate);

    const struct { const char* id; float from, to; double toneHertz; } moves[] {
        { ParameterIds::lpKnob, 20000.0f, 500.0f, 10000.0 },
        { ParameterIds::hpKnob, 20.0f, 500.0f, 50.0 },
    };

    for (const auto& move : moves)
    {
        auto input = tones (move.toneHertz, move.toneHertz, 0.25f, end);
        for (int channel = 0; channel < 2; ++channel)
            input.clear (channel, 0, toneFrom);

        const auto level = [&] (const Automation& automation)
        {
            const auto output = play (input, move.id, automation, 512);
            return juce::Decibels::gainToDecibels (output.getRMSLevel (0, measureFrom, end - measureFrom), -200.0f);
        };

        // Float rounding apart, the two runs give the same samples once the glide is over.
        EXPECT_NEAR (level (jump (move.from, move.to)), level (steady (move.to)), 0.01f)
            << move.id << " " << move.from << " -> " << move.to << " in silence, then " << move.toneHertz << " Hz";
    }
}
