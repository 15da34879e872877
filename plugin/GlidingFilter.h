#pragma once

#include <cmath>

#include "FlushingFilter.h"

/** A first-order low- or high-pass whose corner glides to each new setting in log frequency, with
    its coefficient following sample by sample, so that a moved or automated corner neither zippers
    nor clicks whatever the host's block size. The topology-preserving form keeps its state
    meaningful while the coefficient moves; at a steady corner its response is the bilinear
    transform's, tan (pi fc / fs) prewarped, like JUCE's first-order designs. Like FlushingFilter, a
    quiet state is flushed to zero after each block and a filter at rest passes silence without
    running. */
class GlidingFilter
{
public:
    enum class Type { lowPass, highPass };

    explicit GlidingFilter (Type filterType) noexcept : type (filterType) {}

    /** Clears the state and lands on the corner at once. */
    void prepare (double newSampleRate, double glideSeconds, float cornerHertz) noexcept
    {
        sampleRate = newSampleRate;
        corner.reset (sampleRate, glideSeconds);
        corner.setCurrentAndTargetValue (cornerHertz);
        updateCoefficient();
        reset();
    }

    /** Glides to a new corner. */
    void setCorner (float cornerHertz) noexcept { corner.setTargetValue (cornerHertz); }

    void reset() noexcept { state = 0.0f; }

    void process (float* samples, int numSamples) noexcept
    {
        if (skipsWhenSilent && isAtRest() && isSilent (samples, numSamples))
        {
            // Silence stays silence whatever the corner; the glide moves on as it would.
            if (corner.isSmoothing())
            {
                corner.skip (numSamples);
                updateCoefficient();
            }

            return;
        }

        for (int i = 0; i < numSamples; ++i)
        {
            if (corner.isSmoothing())
            {
                corner.getNextValue();
                updateCoefficient();
            }

            const auto v = (samples[i] - state) * gain;
            const auto lowPass = v + state;
            state = lowPass + v;
            samples[i] = type == Type::lowPass ? lowPass : samples[i] - lowPass;
        }

        if (std::abs (state) < quietLevel)
            state = 0.0f;
    }

    bool isAtRest() const noexcept { return state == 0.0f; }
    bool isGliding() const noexcept { return corner.isSmoothing(); }
    float getCorner() const noexcept { return corner.getCurrentValue(); }

    /** Off, the filter runs through silence too (for comparisons); its output is the same. */
    bool skipsWhenSilent = true;

private:
    void updateCoefficient() noexcept
    {
        const auto g = (float) std::tan (juce::MathConstants<double>::pi * corner.getCurrentValue() / sampleRate);
        gain = g / (1.0f + g);
    }

    const Type type;
    double sampleRate = 44100.0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> corner { 1000.0f };
    float gain = 0.0f;
    float state = 0.0f;
};
