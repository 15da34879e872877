#pragma once

#include <algorithm>
#include <cstddef>

#include "SameBits.h"

/** A delay by a whole number of samples, up to MaxDelay, for up to two channels, run a block at
    a time in place; samples come out exactly as they went in. */
template <int MaxDelay>
class SampleDelay
{
public:
    static constexpr int maxChannels = 2;
    static constexpr size_t capacity = (size_t) MaxDelay;

    /** Sets the delay (0 ... MaxDelay) and clears what the line holds. */
    void setDelay (int numSamples) noexcept
    {
        delay = std::clamp (numSamples, 0, MaxDelay);
        reset();
    }

    void reset() noexcept
    {
        for (auto& line : held)
            std::fill (std::begin (line), std::end (line), 0.0f);
    }

    /** Whether both channels' lines hold the same samples, bit for bit. */
    bool channelsAreTwins() const noexcept { return sameBits (held[0], held[1]); }

    /** Gives one channel's line what another's holds, as running the other's block would. */
    void copyChannel (int from, int to) noexcept { std::copy (std::begin (held[from]), std::end (held[from]), held[to]); }

    void process (int channel, float* samples, int numSamples) noexcept
    {
        // What the line holds, then the block: the block's first numSamples come out, the rest stays.
        auto* line = held[channel];

        if (numSamples >= delay)
        {
            float incoming[capacity];
            std::copy (samples + numSamples - delay, samples + numSamples, incoming);
            std::copy_backward (samples, samples + numSamples - delay, samples + numSamples);
            std::copy (line, line + delay, samples);
            std::copy (incoming, incoming + delay, line);
        }
        else
        {
            float joined[2 * capacity];
            std::copy (line, line + delay, joined);
            std::copy (samples, samples + numSamples, joined + delay);
            std::copy (joined, joined + numSamples, samples);
            std::copy (joined + numSamples, joined + numSamples + delay, line);
        }
    }

private:
    int delay = 0;
    float held[maxChannels][capacity] {};
};
