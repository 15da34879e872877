#pragma once

#include <juce_dsp/juce_dsp.h>

#include "SameBits.h"

/** Tails below this level (-300 dB) are flushed to exact zero, so a chain fed silence comes to an
    all-zero state in bounded time and can then stop running. */
static constexpr float quietLevel = 1.0e-15f;

/** Whether every sample is +0 or -0: all their bits but the signs are zero. An OR of the bit
    patterns without early exit vectorises to a few instructions per vector. */
inline bool isSilent (const float* samples, int numSamples) noexcept
{
    uint32_t bits = 0;

    for (int i = 0; i < numSamples; ++i)
        bits |= juce::readUnaligned<uint32_t> (samples + i);

    return (bits & 0x7fffffffu) == 0;
}

/** A first- or second-order IIR filter on float samples with the arithmetic of JUCE's
    IIR::Filter (transposed direct form II) in Precision, and a state the chain can see: after
    each block a state below quietLevel is flushed to zero, and a filter at zero state fed a
    silent block leaves it silent without running (exactly what running would give). */
template <typename Precision>
class FlushingFilter
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<Precision>;

    void prepare (const juce::dsp::ProcessSpec&) noexcept { reset(); }
    void reset() noexcept { state[0] = state[1] = 0.0f; }

    float processSample (float sample) noexcept
    {
        const auto* c = coefficients->getRawCoefficients();

        if (isFirstOrder())
            return processFirstOrder (c, state, sample);

        return processSecondOrder (c, state, sample);
    }

    bool isFirstOrder() const noexcept { return coefficients->coefficients.size() == 3; }

    /** processSample of a first- or second-order design, for callers that run the filter in a loop
        of their own: the raw coefficients read once, the state a copy that can stay in registers. */
    static float processFirstOrder (const Precision* c, Precision (&s)[2], float sample) noexcept
    {
        const auto input = (Precision) sample;
        const auto output = (c[0] * input) + s[0];
        s[0] = (c[1] * input) - (c[2] * output);
        return (float) output;
    }

    static float processSecondOrder (const Precision* c, Precision (&s)[2], float sample) noexcept
    {
        const auto input = (Precision) sample;
        const auto output = (c[0] * input) + s[0];
        s[0] = (c[1] * input) - (c[3] * output) + s[1];
        s[1] = (c[2] * input) - (c[4] * output);
        return (float) output;
    }

    /** Filters a block in place, then flushes a quiet state. */
    void process (float* samples, int numSamples) noexcept
    {
        if (skipsWhenSilent && isAtRest() && isSilent (samples, numSamples))
            return;

        for (int i = 0; i < numSamples; ++i)
            samples[i] = processSample (samples[i]);

        flushQuietState();
    }

    /** For callers that run processSample themselves: to be called once per block. */
    void flushQuietState() noexcept
    {
        for (auto& value : state)
            if (std::abs (value) < (Precision) quietLevel)
                value = 0;
    }

    bool isAtRest() const noexcept { return state[0] == 0 && state[1] == 0; }

    /** Whether the other filter would compute what this one does: the same design, the same state
        bit for bit. */
    bool isTwinOf (const FlushingFilter& other) const noexcept
    {
        return coefficients == other.coefficients && sameBits (state, other.state);
    }

    /** Takes a twin's state, as running the twin's block itself would have left it. */
    void takeStateOf (const FlushingFilter& twin) noexcept { std::copy (std::begin (twin.state), std::end (twin.state), state); }

    typename Coefficients::Ptr coefficients;

    /** Off, the filter runs through silence too (for comparisons); its output is the same. */
    bool skipsWhenSilent = true;

    /** Open to callers that run the arithmetic themselves (see processSecondOrder). */
    Precision state[2] {};
};
