#include "SampleReducer.h"

#include <algorithm>
#include <cmath>

#include "SameBits.h"

void SampleReducer::setHostRate (double rate) noexcept
{
    hostRate = rate;
    inverseHostRate = 1.0 / rate;
}

void SampleReducer::setTargetRate (double rate) noexcept
{
    if (rate == targetRate) // a NaN on either side counts as a change
        return;

    targetRate = rate;
    reset();
}

void SampleReducer::reset() noexcept
{
    phaseCounter = 0;
    lastIndex = 0;
    heldSample = 0.0f;
}

bool SampleReducer::isTwinOf (const SampleReducer& other) const noexcept
{
    return sameBits (hostRate, other.hostRate) && sameBits (inverseHostRate, other.inverseHostRate)
        && sameBits (targetRate, other.targetRate) && phaseCounter == other.phaseCounter && lastIndex == other.lastIndex
        && sameBits (heldSample, other.heldSample);
}

void SampleReducer::skipSilence (int numSamples) noexcept
{
    if (! holds() || numSamples <= 0)
        return;

    // Within a cycle the index never falls, so after a run of samples lastIndex is the highest
    // index since the run began, or since an index of 0 restarted the capture.
    const auto cycleEnd = (uint32_t) hostRate;
    auto remaining = (uint32_t) numSamples;

    while (remaining > 0)
    {
        const auto untilRestart = phaseCounter <= cycleEnd ? cycleEnd - phaseCounter + 1 : 1u;

        if (remaining >= untilRestart)
        {
            remaining -= untilRestart;
            phaseCounter = 0;
            lastIndex = 0;
            continue;
        }

        const auto firstIndex = indexAt (phaseCounter);
        const auto finalIndex = indexAt (phaseCounter + remaining - 1);
        lastIndex = firstIndex == 0 ? finalIndex : std::max (lastIndex, finalIndex);
        phaseCounter += remaining;
        remaining = 0;
    }

    heldSample = 0.0f;
}

double SampleReducer::reducedRate (double host, double minRate, double amount) noexcept
{
    return std::min (host, (host - minRate) * amount + minRate);
}

