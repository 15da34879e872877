#pragma once

#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

/** The drive before the preamp and the make-up gain after it. The drive glides to its setting;
    with auto gain off the make-up follows the drive's gliding value sample by sample, so that
    drive x make-up stays at the compensated level through any PREAMP move and the knob changes
    the colour, never the loudness. Auto gain on holds the make-up fixed, so the output grows with
    the drive; the switch between the two glides. */
class DriveCompensation
{
public:
    /** drive x make-up with auto gain off. */
    static constexpr float compensatedDecibels = -16.3076f;
    /** The make-up with auto gain on. */
    static constexpr float fixedMakeupDecibels = -12.3076f;
    /** The drive knob's lowest setting; the drive only dips below it while it glides up at start-up,
        when the make-up stays at the knob's lowest setting's rather than growing without bound. */
    static constexpr float minDrive = 0.15f;
    static constexpr double driveGlideSeconds = 0.5;
    static constexpr double autoGainGlideSeconds = 1.0;

    /** Sizes the per-block drive values. The drive stays where it was headed (0 before the first
        preparation, so that it rises at start-up); the auto-gain switch stands where it is set. */
    void prepare (double sampleRate, int maxBlockSize, bool autoGain)
    {
        driveValues.assign ((size_t) maxBlockSize, 0.0f);
        drive.reset (sampleRate, driveGlideSeconds);
        autoGainShare.reset (sampleRate, autoGainGlideSeconds);
        autoGainShare.setCurrentAndTargetValue (autoGain ? 1.0f : 0.0f);
    }

    void setTargets (float newDrive, bool autoGain) noexcept
    {
        drive.setTargetValue (newDrive);
        autoGainShare.setTargetValue (autoGain ? 1.0f : 0.0f);
    }

    /** Multiplies the block's channels by the drive, remembering each sample's drive for the make-up. */
    void applyDrive (float* const* channels, int numChannels, int numSamples) noexcept
    {
        numSamples = juce::jmin (numSamples, (int) driveValues.size());
        driveGlidesThisBlock = drive.isSmoothing();

        // A drive that stands still is its target for every sample.
        if (! driveGlidesThisBlock)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                juce::FloatVectorOperations::multiply (channels[channel], drive.getTargetValue(), numSamples);

            return;
        }

        for (int i = 0; i < numSamples; ++i)
            driveValues[(size_t) i] = drive.getNextValue();

        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::multiply (channels[channel], driveValues.data(), numSamples);
    }

    /** Whether the make-up for the block applyDrive last took is the same for every sample. */
    bool isMakeupSteady() const noexcept { return ! driveGlidesThisBlock && ! autoGainShare.isSmoothing(); }

    /** The make-up while it is steady. */
    float getSteadyMakeup() const noexcept { return makeupFor (drive.getTargetValue(), autoGainShare.getTargetValue()); }

    /** The make-up for the drive each sample had in applyDrive, numSamples of them at most the
        prepared block size; moves the auto-gain glide on. */
    const float* makeupGains (int numSamples) noexcept
    {
        numSamples = juce::jmin (numSamples, (int) driveValues.size());

        for (int i = 0; i < numSamples; ++i)
        {
            const auto driveGain = driveGlidesThisBlock ? driveValues[(size_t) i] : drive.getTargetValue();
            driveValues[(size_t) i] = makeupFor (driveGain, autoGainShare.getNextValue());
        }

        return driveValues.data();
    }

    bool isGliding() const noexcept { return drive.isSmoothing() || autoGainShare.isSmoothing(); }

    /** The make-up where the glides stand now. */
    float currentMakeupDecibels() const noexcept
    {
        return juce::Decibels::gainToDecibels (makeupFor (drive.getCurrentValue(), autoGainShare.getCurrentValue()));
    }

private:
    float makeupFor (float driveGain, float autoGainPart) const noexcept
    {
        return (1.0f - autoGainPart) * compensatedGain / juce::jmax (driveGain, minDrive) + autoGainPart * fixedMakeupGain;
    }

    const float compensatedGain = juce::Decibels::decibelsToGain (compensatedDecibels);
    const float fixedMakeupGain = juce::Decibels::decibelsToGain (fixedMakeupDecibels);
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> drive, autoGainShare;
    std::vector<float> driveValues;
    bool driveGlidesThisBlock = false;
};
