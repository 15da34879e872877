#include "SampleReducer.h"

#include <algorithm>
#include <cmath>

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

float SampleReducer::processSample (float x) noexcept
{
    if (targetRate == hostRate)
        return x;

    // The phase is rounded to float on purpose: it decides which host sample a capture lands on.
    const auto phase = (float) ((double) phaseCounter * inverseHostRate);
    const auto index = (uint32_t) (targetRate * (double) phase);

    float output;

    if (index >= 1 && index <= lastIndex)
    {
        output = heldSample;
    }
    else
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

double SampleReducer::reducedRate (double host, double minRate, double amount) noexcept
{
    return std::min (host, (host - minRate) * amount + minRate);
}

float SampleReducer::truncateToGrid (float x) noexcept
{
    // The same value as x - fmod (x, quantisationStep), without fmod's slow division loop: from 1.0 up
    // every float already lies on the grid, and below it scaling by 2^24 is exact, so truncating the
    // scaled value cuts exactly the remainder. Adding 0 turns the -0 of small negatives into +0, as fmod gives.
    if (std::abs (x) >= 1.0f)
        return x;

    return std::trunc (x * gridScale) * quantisationStep + 0.0f;
}
