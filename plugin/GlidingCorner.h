#pragma once

#include <cmath>

#include <juce_audio_basics/juce_audio_basics.h>

/** The corner of the first-order output filters, gliding to each new setting in log frequency
    with the coefficient following sample by sample, so that a moved or automated corner neither
    zippers nor clicks whatever the host's block size. One glide serves the filter of every
    channel, which therefore always run on the same coefficients. The filters are in
    topology-preserving form, which keeps their state meaningful while the coefficient moves; at a
    steady corner the response is the bilinear transform's, tan (pi fc / fs) prewarped, like
    JUCE's first-order designs. */
class GlidingCorner
{
public:
    /** Lands on the corner at once. */
    void prepare (double newSampleRate, double glideSeconds, float cornerHertz) noexcept
    {
        sampleRate = newSampleRate;
        corner.reset (sampleRate, glideSeconds);
        corner.setCurrentAndTargetValue (cornerHertz);
        updateCoefficient();
    }

    /** Glides to a new corner. */
    void setCorner (float cornerHertz) noexcept { corner.setTargetValue (cornerHertz); }

    bool isGliding() const noexcept { return corner.isSmoothing(); }
    float getCorner() const noexcept { return corner.getCurrentValue(); }

    /** The coefficient while the corner stands still. */
    float getCoefficient() const noexcept { return coefficient; }

    /** Writes the coefficient of each sample of a block and moves the glide on past it. */
    void glide (float* coefficients, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (corner.isSmoothing())
            {
                corner.getNextValue();
                updateCoefficient();
            }

            coefficients[i] = coefficient;
        }
    }

    /** Moves the glide on past a block that needs no coefficient (silence through filters at
        rest), to exactly where glide would have taken it. */
    void skip (int numSamples) noexcept
    {
        if (! corner.isSmoothing())
            return;

        for (int i = 0; i < numSamples; ++i)
            corner.getNextValue();

        updateCoefficient();
    }

    /** One sample through a low-pass with the state given, at coefficient g. */
    static float lowPass (float x, float g, float& state) noexcept
    {
        const auto v = (x - state) * g;
        const auto output = v + state;
        state = output + v;
        return output;
    }

    /** One sample through a high-pass: the input less its low-passed part. */
    static float highPass (float x, float g, float& state) noexcept { return x - lowPass (x, g, state); }

private:
    void updateCoefficient() noexcept
    {
        const auto g = (float) std::tan (juce::MathConstants<double>::pi * corner.getCurrentValue() / sampleRate);
        coefficient = g / (1.0f + g);
    }

    double sampleRate = 44100.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> corner { 1000.0f };
    float coefficient = 0.0f;
};
