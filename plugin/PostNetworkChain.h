#pragma once

#include <cmath>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "DriveCompensation.h"
#include "FlushingFilter.h"
#include "GlidingCorner.h"

/** Peak follower behind the output meters: jumps up at once, falls back exponentially. */
class EnvelopeFollower
{
public:
    void prepare (float newSampleRate) noexcept;
    float process (float sample) noexcept;

    /** Follows a block sample by sample and returns the envelope at its end; through a silent
        block the envelope falls to zero once below floorLevel, and stays there without running. */
    float processBlock (const float* samples, int numSamples) noexcept;

    /** processBlock for two followers (two channels, or a mono bus metered twice). When both are
        fed the same samples from the same envelope, as a dual-mono block feeds them, the second
        takes the first's envelope, the very one its own run would give; with mayShare off both run. */
    static void processPair (EnvelopeFollower& first, const float* firstSamples, EnvelopeFollower& second,
                             const float* secondSamples, int numSamples, bool mayShare) noexcept;

    /** -120 dB: the level bars show nothing below their first of many frames, and a meter that
        reaches zero sooner lets a silent instance rest sooner. */
    static constexpr float floorLevel = 1.0e-6f;

    /** One step from the envelope given. */
    float step (float currentEnvelope, float sample) const noexcept
    {
        const auto rectified = std::abs (2.0f * sample);
        const auto coefficient = rectified > currentEnvelope ? attackCoefficient : releaseCoefficient;
        return currentEnvelope + (rectified - currentEnvelope) * coefficient;
    }

    float sampleRate = 44100.0f;
    float envelope = 0.0f;
    float attackCoefficient = 1.0f;
    float releaseCoefficient = 0.0f;
    float decay = 0.0f;
    float releaseSeconds = 0.1f;
};

/** The stages after the networks: DC blocker, start-up fade-in, make-up, wet level, output
    low-pass then high-pass, the blend with the delayed dry copy, and the output trim. Each is a
    multiply or a few multiply-adds a sample, so they run fused in one pass over both channels,
    with every gain and coefficient read once a block while nothing moves; each sample goes through
    the same operations in the same order as stage by stage, so the output is the same bit for bit.
    When both channels bring the same samples (wet and dry) into the same states, as a dual-mono
    block does, the pass runs for the first and the second takes its output and state, the very
    ones its own pass would give. */
class PostNetworkChain
{
public:
    /** In float the 10 Hz poles of a second-order high-pass round onto or past z = 1 from about
        192 kHz (the blocker then integrates and drifts through silence); in double they do not. */
    using DcBlocker = FlushingFilter<double>;
    static constexpr int maxChannels = 2;
    static constexpr float dcBlockerFrequency = 10.0f;

    /** The gains of one block, owned by the processor: they glide with its parameters. */
    struct Gains
    {
        DriveCompensation& makeup;
        juce::dsp::Gain<float>& wet;
        juce::dsp::Gain<float>& dry;
        juce::dsp::Gain<float>& output;
        /** The start-up fade's linear ramp over the block, as AudioBuffer::applyGainRamp gives it. */
        float fadeInFrom = 1.0f, fadeInTo = 1.0f;
    };

    /** Sizes the per-sample values, designs the DC blocker and clears every state; the corners
        land where they are set. */
    void prepare (double sampleRate, int maxBlockSize, double cornerGlideSeconds, float highPassHertz, float lowPassHertz);

    /** The output filters glide to new corners. */
    void setCorners (float highPassHertz, float lowPassHertz) noexcept;

    /** Clears every filter state. */
    void reset() noexcept;

    /** Runs the chain in place on wet, which holds the networks' output of one or two channels,
        adding dry, the delayed input of as many channels. */
    void process (float* const* wet, const float* const* dry, int numChannels, int numSamples, const Gains&) noexcept;

    /** Whether the channel's filter states are all at zero, so that silence through them stays silence. */
    bool isAtRest (int channel) const noexcept;
    bool isGliding() const noexcept { return lowPassCorner.isGliding() || highPassCorner.isGliding(); }

    /** Whether both channels' states are the same bit for bit, so that a block with the same
        samples on both runs the pass once. */
    bool hasTwinStates() const noexcept;

    /** Off, the stages run through silence at rest too (for comparisons); the output is the same. */
    bool skipsSilentWork = true;

    /** Off, both channels of a dual-mono block run their own pass (for comparisons); the output
        and the states are the same. */
    bool sharesDualMonoWork = true;

    DcBlocker dcBlockers[maxChannels];
    GlidingCorner lowPassCorner, highPassCorner;
    float lowPassStates[maxChannels] {}, highPassStates[maxChannels] {};

private:
    /** The block's gains and coefficients, one value each while nothing moves, else one a sample. */
    struct BlockValues
    {
        float fadeIn, makeup, wet, dry, output, lowPass, highPass;
        const float *fadeIns, *makeups, *wets, *drys, *outputs, *lowPasses, *highPasses;
    };

    template <int NumChannels, bool Moving>
    void runStages (float* const* wet, const float* const* dry, int numSamples, const BlockValues&) noexcept;

    /** Whether the second channel would compute what the first does: the same samples in, the same states. */
    bool channelsAreTwins (const float* const* wet, const float* const* dry, int numSamples) const noexcept;
    void copyState (int from, int to) noexcept;

    std::vector<float> perSampleValues;
    int maxSamples = 0;
};
