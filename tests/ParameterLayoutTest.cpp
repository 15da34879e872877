/*
 * Pins what a host sees of the processor's parameters (order, identity, units, ranges, defaults)
 * and how the distruktSlider value turns into hertz and back. The expected figures sit in tables
 * of plain structs, and the layout and rate tests walk them, asking a processor for the same
 * figures. One rate test goes from value to text, one from typed text to value, and one compares
 * the text with the rate the reducer holds after audio has run. Both conversions depend on the
 * host rate, so where a case names one it is set before the parameter is used.
 */
#include <gtest/gtest.h>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
    // Figures are plain values, not normalised ones. For a row with isBool set, the range and skew
    // columns are not compared; its default is.
    struct ParameterRow
    {
        const char* id;
        const char* name;
        const char* unit;
        float start, end, interval, skew, defaultValue;
        bool isBool;
    };

    // Row order is part of the expectation: the test pairs row and parameter by index, so a
    // parameter added or moved needs its row in the same place and the count of 9 kept in step.
    const ParameterRow parameterRows[] {
        { "driveKnob",      "Drive",      "",   0.15f,   1.0f,     0.0001f, 0.3f, 0.1507f,  false },
        { "distruktSlider", "distrukt",   "Hz", 0.0f,    1.0f,     0.0001f, 1.0f, 1.0f,     false },
        { "intrimKnob",     "Input Adj",  "dB", -12.0f,  12.0f,    0.1f,    1.0f, 0.0f,     false },
        { "outtrimKnob",    "Output Adj", "dB", -12.0f,  12.0f,    0.1f,    1.0f, 0.0f,     false },
        { "drymixKnob",     "Mix",        "%",  0.0f,    100.0f,   0.001f,  1.0f, 100.0f,   false },
        { "lpKnob",         "Low Pass",   "Hz", 100.0f,  20000.0f, 0.1f,    1.0f, 20000.0f, false },
        { "hpKnob",         "High Pass",  "Hz", 20.0f,   500.0f,   0.1f,    1.0f, 20.0f,    false },
        { "autoGainButton", "AutoGain",   "",   0.0f,    1.0f,     1.0f,    1.0f, 0.0f,     true  },
        { "monoButton",     "Stereo",     "",   0.0f,    1.0f,     1.0f,    1.0f, 1.0f,     true  },
    };
}

TEST (ParameterLayout, PresentsTheNineParametersInHostOrderWithTheirRangesAndDefaults)
{
    auto processor = makeProcessor();
    const auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), 9);

    for (int index = 0; index < 9; ++index)
    {
        const auto& row = parameterRows[index];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (p, nullptr) << row.id;

        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getVersionHint(), 0) << row.id;
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.unit) << row.id << ": hosts show the label as the value's unit";
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter) << row.id;
        // Two separate defaults must agree: the value a new processor starts with, and the one the
        // parameter declares to the host, which is normalised and so converted first.
        EXPECT_FLOAT_EQ (plainValue (*processor, row.id), row.defaultValue) << row.id;
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), row.defaultValue) << row.id;

        if (row.isBool)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr) << row.id;
            continue;
        }

        const auto& range = p->getNormalisableRange();
        EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr) << row.id;
        EXPECT_FLOAT_EQ (range.start, row.start) << row.id;
        EXPECT_FLOAT_EQ (range.end, row.end) << row.id;
        EXPECT_FLOAT_EQ (range.interval, row.interval) << row.id;
        EXPECT_FLOAT_EQ (range.skew, row.skew) << row.id;
        EXPECT_FALSE (range.symmetricSkew) << row.id;
    }
}

TEST (ParameterLayout, DriveKnobTravelIsSkewedTowardsLowDrive)
{
    auto processor = makeProcessor();
    auto& drive = parameter (*processor, ParameterIds::driveKnob);

    // 0.15 + 0.85 * 0.5^(1/0.3) = 0.23433..., snapped to the 0.0001 grid.
    drive.setValueNotifyingHost (0.5f);
    // The tolerance is finer than the grid: an unsnapped 0.23433 would miss by about 0.00003 and
    // fail.
    EXPECT_NEAR (plainValue (*processor, ParameterIds::driveKnob), 0.2343f, 1.0e-6f);
    // The skew bends only the travel between the ends, as 0 and 1 raised to a positive power stay
    // as they are.
    EXPECT_NEAR (drive.convertTo0to1 (1.0f), 1.0f, 1.0e-6f);
    EXPECT_NEAR (drive.convertTo0to1 (0.15f), 0.0f, 1.0e-6f);
}

//==============================================================================
namespace
{
    struct RateTextCase
    {
        double hostRate; // 0: before the host names a rate
        float value;
        const char* text;
    };

    // The text is 2000 + value * (host rate - 2000): 0.25 at 96000 Hz gives 2000 + 23500 = 25500.
    // With no host rate yet, the top of the range reads as 48000.
    const RateTextCase rateTextCases[] {
        { 44100.0, 1.0f, "44100" },
        { 44100.0, 0.0f, "2000" },
        { 48000.0, 0.5f, "25000" },
        { 48000.0, 1.0f, "48000" },
        { 96000.0, 0.25f, "25500" },
        { 0.0,     1.0f, "48000" },
        { 0.0,     0.0f, "2000" },
    };

    struct TypedRateCase
    {
        double hostRate;
        const char* typed;
        float expectedValue;
    };

    // The way back is (typed - 2000) / (host rate - 2000), held to 0..1: at 48000 Hz, 96000 gives
    // 2.04 and becomes 1, while 1000 gives -0.02 and becomes 0.
    const TypedRateCase typedRateCases[] {
        { 48000.0, "8000",       0.1304f },  // (8000 - 2000) / 46000 = 0.13043, snapped to 0.0001
        { 48000.0, "8000 Hz",    0.1304f },  // the number is read up to the first non-digit
        { 48000.0, "  25000",    0.5f },
        { 48000.0, "96000",      1.0f },     // above the host rate: clamped
        { 48000.0, "1000",       0.0f },     // below 2000 Hz: clamped
        { 48000.0, "fast",       0.0f },     // no number reads as 0 Hz
        { 0.0,     "8000",       0.0f },     // before preparation the division is by -2000, then clamped
    };
}

TEST (ParameterLayout, SampleRateKnobReadsAsTheReducedRateInHertz)
{
    for (const auto& c : rateTextCases)
    {
        // A new processor for each row, or the rows without a host rate would inherit the one set
        // before them.
        auto processor = makeProcessor();
        if (c.hostRate > 0.0)
            processor->setRateAndBufferSizeDetails (c.hostRate, 512);

        auto& p = parameter (*processor, ParameterIds::distruktSlider);
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), 0), c.text) << c.hostRate << " Hz, value " << c.value;
    }
}

TEST (ParameterLayout, SampleRateKnobReadsTheRateTheReducerRunsWhereThatFallsBetweenWholeHertz)
{
    // 2000 Hz plus the knob's share of the rest: between whole hertz at most knob positions, and
    // the reducer runs at the nearest whole hertz.
    const struct { double hostRate; float values[4]; } cases[] {
        { 44100.0, { 0.0004f, 0.0123f, 0.3337f, 0.9999f } },  // 2016.84, 2517.83, 16048.77, 44095.79 Hz
        { 48000.0, { 0.0001f, 0.0003f, 0.4444f, 0.9998f } },  // 2004.6, 2013.8, 22442.4, 47990.8 Hz
        { 96000.0, { 0.0001f, 0.0107f, 0.5003f, 0.9999f } },  // 2009.4, 3005.8, 49028.2, 95990.6 Hz
    };

    for (const auto& c : cases)
    {
        auto processor = makeProcessor();
        prepare (*processor, c.hostRate, 512);
        auto& p = parameter (*processor, ParameterIds::distruktSlider);
        juce::AudioBuffer<float> block (2, 512);

        for (const auto value : c.values)
        {
            // Two blocks: the move to a new setting crossfades over 10 ms before the reducer takes it.
            setPlainValue (*processor, ParameterIds::distruktSlider, value);
            // The division is between integers: at 48000 Hz 480 / 512 is 0, so two blocks run; at
            // 96000 Hz 960 / 512 is 1, so three do, 1536 samples against a 960-sample crossfade.
            for (int i = 0; i < 2 + (int) (0.01 * c.hostRate) / block.getNumSamples(); ++i)
            {
                // The same buffer is passed each time, so it is cleared to feed silence and not
                // what the last call left there.
                block.clear();
                process (*processor, block);
            }

            // Compared exactly, so text and reducer must round alike: 2016.84 Hz has to be 2017 in
            // both, and cutting off the fraction in one of them would fail.
            EXPECT_EQ (p.getText (p.getValue(), 0).getDoubleValue(), processor->reducerLeft.targetRate)
                << c.hostRate << " Hz, value " << value;
        }
    }
}

TEST (ParameterLayout, SampleRateKnobTakesTypedRatesAndClampsThem)
{
    for (const auto& c : typedRateCases)
    {
        auto processor = makeProcessor();
        if (c.hostRate > 0.0)
            processor->setRateAndBufferSizeDetails (c.hostRate, 512);

        auto& p = parameter (*processor, ParameterIds::distruktSlider);
        // Takes the path of a typed entry: the text becomes a normalised value, the parameter is
        // set from it, and the plain value is read back, so parsing, clamping and snapping are
        // checked together.
        p.setValueNotifyingHost (p.getValueForText (c.typed));
        EXPECT_NEAR (plainValue (*processor, ParameterIds::distruktSlider), c.expectedValue, 1.0e-6f)
            << "typed '" << c.typed << "' at " << c.hostRate << " Hz";
    }
}
