#pragma once

#include <algorithm>
#include <cmath>

/** Moves between two versions of one signal without a click: the gains of the two sum to one and
    follow a raised cosine, so a switch starts and ends without a corner. A switch back before the
    move is over turns round from where it is. For signals that are nearly alike (in phase), as
    the versions of one sound through one chain are, equal gains keep the level steady. */
class Crossfade
{
public:
    /** Sets the length of a whole move; the position stays at either end. */
    void prepare (double sampleRate, double seconds) noexcept
    {
        length = std::max (1, (int) std::lround (sampleRate * seconds));
        position = towardsSecond ? length : 0;
    }

    /** Starts a move towards the second signal (true) or back to the first. */
    void setTarget (bool second) noexcept { towardsSecond = second; }

    /** Jumps to an end at once. */
    void jumpTo (bool second) noexcept
    {
        towardsSecond = second;
        position = second ? length : 0;
    }

    bool isMoving() const noexcept { return position != (towardsSecond ? length : 0); }
    bool isAtSecond() const noexcept { return position == length && towardsSecond; }
    bool isAtFirst() const noexcept { return position == 0 && ! towardsSecond; }

    /** Moves on as process would, for a block of signals that are both silent. */
    void skip (int numSamples) noexcept
    {
        position = std::clamp (position + (towardsSecond ? numSamples : -numSamples), 0, length);
    }

    /** Blends each channel of first with the same channel of second in place, moving on by one
        step a sample; every channel gets the same gains. */
    void process (float* const* first, const float* const* second, int numChannels, int numSamples) noexcept
    {
        const auto start = position;
        const auto step = towardsSecond ? 1 : -1;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            position = start;

            for (int i = 0; i < numSamples; ++i)
            {
                position = std::clamp (position + step, 0, length);
                first[channel][i] += secondGain() * (second[channel][i] - first[channel][i]);
            }
        }
    }

    /** The second signal's share at the current position, 0 ... 1. */
    float secondGain() const noexcept
    {
        return 0.5f - 0.5f * std::cos (pi * (float) position / (float) length);
    }

private:
    static constexpr float pi = 3.14159265358979f;
    int length = 1;
    int position = 0;
    bool towardsSecond = false;
};
