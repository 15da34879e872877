/*
 * Measures peak envelopes of sample blocks and turns the networks' wet output and a delayed dry
 * copy into the finished signal, in place. A chain has to be prepared before it processes, since
 * that sizes the rows holding per-sample gains and coefficients. Each block first settles which
 * values are moving, then takes one of three routes: dry copy only, one pass whose result is
 * copied to the second channel, or a pass per channel. Filter states persist between blocks, and
 * small ones are set to exact zero so that later blocks can take the cheap route.
 */
#include "PostNetworkChain.h"

#include <algorithm>
#include <cmath>

#include "SameBits.h"

//==============================================================================
void EnvelopeFollower::prepare (float newSampleRate) noexcept
{
    // An attack coefficient of 1 makes a louder sample replace the envelope at once. The release
    // is a one-pole decay: at 44100 Hz and 0.1 s, decay is exp (-1 / 4410), about 0.99977, so each
    // sample closes about 0.00023 of the gap and the envelope falls to 1/e in 0.1 s.
    sampleRate = newSampleRate;
    envelope = 0.0f;
    attackCoefficient = 1.0f;
    decay = std::exp (-1.0f / (releaseSeconds * sampleRate));
    releaseCoefficient = 1.0f - decay;
}

float EnvelopeFollower::process (float sample) noexcept
{
    envelope = step (envelope, sample);
    return envelope;
}

float EnvelopeFollower::processBlock (const float* samples, int numSamples) noexcept
{
    // The floor applies to silent blocks only. A block with sound runs the plain step, so its
    // result matches repeated calls to process.
    if (! isSilent (samples, numSamples))
    {
        auto current = envelope;

        for (int i = 0; i < numSamples; ++i)
            current = step (current, samples[i]);

        envelope = current;
        return envelope;
    }

    // What process gives for silence, without the comparison the decay never needs.
    for (int i = 0; i < numSamples && envelope != 0.0f; ++i)
        envelope += (0.0f - envelope) * releaseCoefficient;

    // Checked once after the loop, not per sample. An exponential decay only creeps towards zero;
    // this cut lets the loop above end at once in the next silent block.
    if (envelope < floorLevel)
        envelope = 0.0f;

    return envelope;
}

void EnvelopeFollower::processPair (EnvelopeFollower& first, const float* firstSamples, EnvelopeFollower& second,
                                    const float* secondSamples, int numSamples, bool mayShare) noexcept
{
    // The cheap comparisons come first, so the samples are read only when envelopes and
    // coefficients already agree, and not at all when both pointers are the same.
    const auto shared = mayShare && sameBits (first.envelope, second.envelope)
                     && sameBits (first.attackCoefficient, second.attackCoefficient)
                     && sameBits (first.releaseCoefficient, second.releaseCoefficient)
                     && (firstSamples == secondSamples || sameBits (firstSamples, secondSamples, sizeof (float) * (size_t) numSamples));

    if (shared)
    {
        second.envelope = first.processBlock (firstSamples, numSamples);
        return;
    }

    // One silent side is enough to leave the fused loop, because only processBlock applies the
    // floor that brings a fading envelope to zero.
    if (isSilent (firstSamples, numSamples) || isSilent (secondSamples, numSamples))
    {
        first.processBlock (firstSamples, numSamples);
        second.processBlock (secondSamples, numSamples);
        return;
    }

    // Both sounding: the two followers in one loop, each envelope a local that stays in a register.
    auto firstEnvelope = first.envelope, secondEnvelope = second.envelope;

    for (int i = 0; i < numSamples; ++i)
    {
        firstEnvelope = first.step (firstEnvelope, firstSamples[i]);
        secondEnvelope = second.step (secondEnvelope, secondSamples[i]);
    }

    first.envelope = firstEnvelope;
    second.envelope = secondEnvelope;
}

//==============================================================================
void PostNetworkChain::prepare (double sampleRate, int maxBlockSize, double cornerGlideSeconds, float highPassHertz,
                                float lowPassHertz)
{
    // Both channels share one design.
    const auto design = DcBlocker::Coefficients::makeHighPass (sampleRate, (double) dcBlockerFrequency);

    // The blockers point to one coefficient object, which is why hasTwinStates can compare states
    // alone.
    for (auto& blocker : dcBlockers)
        blocker.coefficients = design;

    highPassCorner.prepare (sampleRate, cornerGlideSeconds, highPassHertz);
    lowPassCorner.prepare (sampleRate, cornerGlideSeconds, lowPassHertz);

    // Seven rows: the fade-in, make-up, wet, dry and output gains and the two coefficients.
    maxSamples = juce::jmax (0, maxBlockSize);
    // Allocated here so that process only hands out pointers. Rows are maxSamples apart however
    // short the block: with 512 samples, 3584 floats and rows starting at 0, 512, 1024 and so on.
    perSampleValues.assign ((size_t) maxSamples * 7, 0.0f);
    reset();
}

void PostNetworkChain::setCorners (float highPassHertz, float lowPassHertz) noexcept
{
    highPassCorner.setCorner (highPassHertz);
    lowPassCorner.setCorner (lowPassHertz);
}

// Clears filter memory only; the corners and any glide in progress carry on.
void PostNetworkChain::reset() noexcept
{
    for (int channel = 0; channel < maxChannels; ++channel)
    {
        dcBlockers[channel].reset();
        lowPassStates[channel] = highPassStates[channel] = 0.0f;
    }
}

// The comparison with exact zero can succeed after sound because process flushes quiet states at
// the end of each pass.
bool PostNetworkChain::isAtRest (int channel) const noexcept
{
    return dcBlockers[channel].isAtRest() && lowPassStates[channel] == 0.0f && highPassStates[channel] == 0.0f;
}

bool PostNetworkChain::hasTwinStates() const noexcept
{
    return dcBlockers[0].isTwinOf (dcBlockers[1]) && sameBits (lowPassStates[0], lowPassStates[1])
        && sameBits (highPassStates[0], highPassStates[1]);
}

// Reads index 1 of both arrays, so the caller must have two channels. It must also run before the
// pass, which overwrites wet. States are compared first, as they are far shorter than the blocks.
bool PostNetworkChain::channelsAreTwins (const float* const* wet, const float* const* dry, int numSamples) const noexcept
{
    const auto blockSize = sizeof (float) * (size_t) numSamples;
    return hasTwinStates() && sameBits (wet[0], wet[1], blockSize) && sameBits (dry[0], dry[1], blockSize);
}

void PostNetworkChain::copyState (int from, int to) noexcept
{
    std::copy (std::begin (dcBlockers[from].state), std::end (dcBlockers[from].state), std::begin (dcBlockers[to].state));
    lowPassStates[to] = lowPassStates[from];
    highPassStates[to] = highPassStates[from];
}

// Moving selects which half of BlockValues is read: the arrays are null in a steady block, and the
// single values are left at zero in a moving one. The steady branch has no fade-in multiply
// because a fade other than 1 counts as moving.
template <int NumChannels, bool Moving>
void PostNetworkChain::runStages (float* const* wet, const float* const* dry, int numSamples, const BlockValues& v) noexcept
{
    // The states as locals, so that they stay in registers through the loop.
    double dcStates[maxChannels][2];
    float lowPassState[maxChannels], highPassState[maxChannels];
    const double* dcCoefficients[maxChannels];

    for (int channel = 0; channel < NumChannels; ++channel)
    {
        // The loop below calls the second-order routine directly, with two state values per
        // channel, so a first-order design would not fit.
        jassert (! dcBlockers[channel].isFirstOrder());
        std::copy (std::begin (dcBlockers[channel].state), std::end (dcBlockers[channel].state), dcStates[channel]);
        dcCoefficients[channel] = dcBlockers[channel].coefficients->getRawCoefficients();
        lowPassState[channel] = lowPassStates[channel];
        highPassState[channel] = highPassStates[channel];
    }

    for (int i = 0; i < numSamples; ++i)
    {
        for (int channel = 0; channel < NumChannels; ++channel)
        {
            // Each stage's own operation, in the order the stages run.
            auto x = DcBlocker::processSecondOrder (dcCoefficients[channel], dcStates[channel], wet[channel][i]);

            if constexpr (Moving)
            {
                x *= v.fadeIns[i];
                x *= v.makeups[i];
                x *= v.wets[i];
                x = GlidingCorner::lowPass (x, v.lowPasses[i], lowPassState[channel]);
                x = GlidingCorner::highPass (x, v.highPasses[i], highPassState[channel]);
                x += dry[channel][i] * v.drys[i];
                x *= v.outputs[i];
            }
            else
            {
                x *= v.makeup;
                x *= v.wet;
                x = GlidingCorner::lowPass (x, v.lowPass, lowPassState[channel]);
                x = GlidingCorner::highPass (x, v.highPass, highPassState[channel]);
                x += dry[channel][i] * v.dry;
                x *= v.output;
            }

            wet[channel][i] = x;
        }
    }

    for (int channel = 0; channel < NumChannels; ++channel)
    {
        std::copy (std::begin (dcStates[channel]), std::end (dcStates[channel]), dcBlockers[channel].state);
        lowPassStates[channel] = lowPassState[channel];
        highPassStates[channel] = highPassState[channel];
    }
}

void PostNetworkChain::process (float* const* wet, const float* const* dry, int numChannels, int numSamples,
                                const Gains& gains) noexcept
{
    // The limits keep every index inside the state arrays and the prepared rows. Samples beyond
    // the prepared block size are left as they came, and before prepare nothing is processed, as
    // maxSamples is 0.
    numChannels = juce::jlimit (0, maxChannels, numChannels);
    numSamples = juce::jlimit (0, maxSamples, numSamples);

    if (numChannels == 0 || numSamples == 0)
        return;

    // A fade held at 0 for the whole block counts too: only 1 to 1 may skip the multiply.
    const auto fading = gains.fadeInFrom != 1.0f || gains.fadeInTo != 1.0f;
    const auto moving = fading || ! gains.makeup.isMakeupSteady() || gains.wet.isSmoothing() || gains.dry.isSmoothing()
                     || gains.output.isSmoothing() || isGliding();

    const auto wetQuiet = [&]
    {
        for (int channel = 0; channel < numChannels; ++channel)
            if (! (isAtRest (channel) && isSilent (wet[channel], numSamples)))
                return false;

        return true;
    };

    // Silence through filters at rest stays silence whatever the gains: only the dry copy is left.
    const auto wetPathRests = skipsSilentWork && wetQuiet();

    BlockValues values {};

    // getGainLinear reports the target of a gain, which equals the gain in force only because none
    // is smoothing here.
    if (! moving)
    {
        values.makeup = gains.makeup.getSteadyMakeup();
        values.wet = gains.wet.getGainLinear();
        values.dry = gains.dry.getGainLinear();
        values.output = gains.output.getGainLinear();
        values.lowPass = lowPassCorner.getCoefficient();
        values.highPass = highPassCorner.getCoefficient();
    }
    else
    {
        // Every value a sample while something moves, each glide stepped as its own stage steps it.
        auto* row = perSampleValues.data();
        // Must be called no more than seven times a block, the number of rows prepare allocates.
        const auto nextRow = [&row, this] { auto* start = row; row += maxSamples; return start; };
        // Feeding 1 through the gain yields its value and advances its smoothing by one sample.
        // Each gain is stepped once per sample here and both channels read the row; stepping it
        // per channel would make it glide twice as fast.
        const auto gainsOf = [numSamples] (juce::dsp::Gain<float>& gain, float* destination)
        {
            for (int i = 0; i < numSamples; ++i)
                destination[i] = gain.processSample (1.0f);

            return destination;
        };

        auto* fadeIns = nextRow();
        auto fadeGain = gains.fadeInFrom;
        // The ramp stops one increment short of its end, where the next block takes over: 0 to 1
        // over four samples gives 0, 0.25, 0.5, 0.75. The early return above rules out a division
        // by zero.
        const auto increment = (gains.fadeInTo - gains.fadeInFrom) / (float) numSamples;

        for (int i = 0; i < numSamples; ++i)
        {
            fadeIns[i] = fadeGain;
            fadeGain += increment;
        }

        auto* steadyMakeups = nextRow();
        const auto makeupSteady = gains.makeup.isMakeupSteady();

        if (makeupSteady)
            std::fill_n (steadyMakeups, numSamples, gains.makeup.getSteadyMakeup());

        values.fadeIns = fadeIns;
        values.makeups = makeupSteady ? steadyMakeups : gains.makeup.makeupGains (numSamples);
        values.wets = gainsOf (gains.wet, nextRow());
        values.drys = gainsOf (gains.dry, nextRow());
        values.outputs = gainsOf (gains.output, nextRow());
        auto* lowPasses = nextRow();
        auto* highPasses = nextRow();

        // The corners have to advance even when no filter runs, or their glides would lag behind
        // the other gains. The two coefficient rows are then not filled, and the dry-only path
        // does not read them.
        if (wetPathRests)
        {
            lowPassCorner.skip (numSamples);
            highPassCorner.skip (numSamples);
        }
        else
        {
            lowPassCorner.glide (lowPasses, numSamples);
            highPassCorner.glide (highPasses, numSamples);
        }

        values.lowPasses = lowPasses;
        values.highPasses = highPasses;
    }

    // Dry gain first, then output gain, as in runStages, so that rounding agrees. The states are
    // already zero and need no update.
    if (wetPathRests)
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* out = wet[channel];
            const auto* in = dry[channel];

            if (moving)
                for (int i = 0; i < numSamples; ++i)
                    out[i] = (in[i] * values.drys[i]) * values.outputs[i];
            else
                for (int i = 0; i < numSamples; ++i)
                    out[i] = (in[i] * values.dry) * values.output;
        }

        return;
    }

    // Decided before the pass, while wet still holds the input.
    const auto shared = numChannels == 2 && sharesDualMonoWork && channelsAreTwins (wet, dry, numSamples);
    const auto channelsRun = shared ? 1 : numChannels;

    if (channelsRun == 2)
        moving ? runStages<2, true> (wet, dry, numSamples, values) : runStages<2, false> (wet, dry, numSamples, values);
    else
        moving ? runStages<1, true> (wet, dry, numSamples, values) : runStages<1, false> (wet, dry, numSamples, values);

    // Recursive states decay without reliably reaching zero, so quiet ones are cleared here for
    // isAtRest. This precedes copyState, which hands the second channel states already flushed.
    for (int channel = 0; channel < channelsRun; ++channel)
    {
        dcBlockers[channel].flushQuietState();

        for (auto* state : { &lowPassStates[channel], &highPassStates[channel] })
            if (std::abs (*state) < quietLevel)
                *state = 0.0f;
    }

    if (shared)
    {
        std::copy (wet[0], wet[0] + numSamples, wet[1]);
        copyState (0, 1);
    }
}
