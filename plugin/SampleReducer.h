#pragma once

#include <cmath>
#include <cstdint>

/** Sample-and-hold for one channel: holds each captured sample until the reduced-rate
    index advances, as if the signal had been sampled at targetRate. */
class SampleReducer
{
public:
    /** The grid every processed sample is truncated to before the hold. */
    static constexpr float quantisationStep = 5.9604645e-08f; // 2^-24
    static constexpr float gridScale = 16777216.0f;          // 1 / quantisationStep

    void setHostRate (double rate) noexcept;

    /** A new target restarts the cycle and forgets the held sample; the same target changes nothing. */
    void setTargetRate (double rate) noexcept;

    float processSample (float x) noexcept { return holds() ? holdSample (x) : x; }

    /** Whether the reducer holds samples at all: at the host rate it passes every one as it is. */
    bool holds() const noexcept { return targetRate != hostRate; }

    /** processSample for a reducer that holds, without the check, for loops that make it once a block. */
    float holdSample (float x) noexcept
    {
        const auto index = indexAt (phaseCounter);
        auto output = heldSample;

        if (! (index >= 1 && index <= lastIndex))
        {
            heldSample = x;
            lastIndex = index;
            output = x;
        }

        if (++phaseCounter > (uint32_t) hostRate)
        {
            phaseCounter = 0;
            lastIndex = 0;
        }

        return output;
    }

    /** Moves the cycle on by numSamples silent samples at once, to where processSample would
        have taken it; only while the held sample is silent, so every output would be +0. */
    void skipSilence (int numSamples) noexcept;

    /** Forgets the held sample and restarts the cycle, keeping both rates. */
    void reset() noexcept;

    /** The reduced rate for an amount of 0 (minRate) ... 1 (hostRate), never above hostRate. */
    static double reducedRate (double hostRate, double minRate, double amount) noexcept;

    /** Truncates toward zero to a multiple of quantisationStep. */
    static float truncateToGrid (float x) noexcept
    {
        // The same value as x - fmod (x, quantisationStep), without fmod's slow division loop: from 1.0 up
        // every float already lies on the grid (as do infinities, and NaN stays NaN), and below it scaling
        // by 2^24 is exact and stays below 2^24 in magnitude, so the conversion to an integer, which
        // truncates, cuts exactly the remainder, without a call to trunc. Adding 0 turns the -0 of small
        // negatives into +0, as fmod gives.
        if (! (std::abs (x) < 1.0f))
            return x;

        return (float) (int32_t) (x * gridScale) * quantisationStep + 0.0f;
    }

    /** Whether the other reducer would hold and capture as this one does: the same rates, cycle
        and held sample, bit for bit. */
    bool isTwinOf (const SampleReducer& other) const noexcept;

    /** The reduced-rate index of the host sample the cycle is at. */
    uint32_t indexAt (uint32_t counter) const noexcept
    {
        // The phase is rounded to float on purpose: it decides which host sample a capture lands on.
        const auto phase = (float) ((double) counter * inverseHostRate);
        return (uint32_t) (targetRate * (double) phase);
    }

    double hostRate = 48000.0;
    double inverseHostRate = 1.0 / 48000.0;
    double targetRate = 48000.0;
    uint32_t phaseCounter = 0;
    uint32_t lastIndex = 0;
    float heldSample = 0.0f;
};
