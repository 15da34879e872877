#include "PluginProcessor.h"

#include <cmath>

#include "Assets.h"
#include "ParameterIds.h"
#include "PluginEditor.h"
#include "SameBits.h"
#include "StateBlob.h"

//==============================================================================
GuipluginAudioProcessor::GuipluginAudioProcessor()
    : AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                       .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (int slot = 0; slot < numModelSlots; ++slot)
    {
        const auto& model = Assets::preampModels[slot];
        const juce::MemoryBlock modelText (model.data, (size_t) model.size);
        leftModels[slot].load_json (modelText);
        rightModels[slot].load_json (modelText);
    }

    parameterState = std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "QV7R", generateLayout (*this));

    rawValues = { parameterState->getRawParameterValue (ParameterIds::driveKnob),
                  parameterState->getRawParameterValue (ParameterIds::distruktSlider),
                  parameterState->getRawParameterValue (ParameterIds::intrimKnob),
                  parameterState->getRawParameterValue (ParameterIds::outtrimKnob),
                  parameterState->getRawParameterValue (ParameterIds::drymixKnob),
                  parameterState->getRawParameterValue (ParameterIds::lpKnob),
                  parameterState->getRawParameterValue (ParameterIds::hpKnob),
                  parameterState->getRawParameterValue (ParameterIds::autoGainButton),
                  parameterState->getRawParameterValue (ParameterIds::monoButton) };

    presetManager = std::make_unique<ProcessorPresetManager> (*this, *parameterState);

    // Hosts may read the latency when they insert the plug-in, before they name a rate.
    setLatencySamples (latencySamplesFor (assumedSampleRate));
}

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout (GuipluginAudioProcessor& processor)
{
    using Range = juce::NormalisableRange<float>;
    using Attributes = juce::AudioParameterFloatAttributes;

    // The label is the unit a host shows beside the value.
    auto floatParameter = [] (const char* id, const char* name, Range range, float defaultValue, const char* unit,
                              Attributes attributes = {})
    {
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id }, name, range, defaultValue,
                                                            attributes.withLabel (unit));
    };

    auto boolParameter = [] (const char* id, const char* name, bool defaultValue)
    {
        return std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id }, name, defaultValue);
    };

    // The SAMPLE RATE reading is the reduced rate in whole hertz.
    auto reducedRateText = [&processor] (float value, int)
    {
        auto sampleRate = processor.getSampleRate();
        if (sampleRate < 100.0)
            sampleRate = assumedSampleRate;

        const auto minRate = (double) processor.minReducedRate;
        return juce::String (juce::roundToInt ((double) value * (sampleRate - minRate) + minRate));
    };

    auto reductionFromText = [&processor] (const juce::String& text)
    {
        const auto hertz = (float) text.getDoubleValue();
        const auto minRate = processor.minReducedRate;
        return (float) ((double) (hertz - minRate) / (processor.getSampleRate() - (double) minRate));
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (floatParameter (ParameterIds::driveKnob, "Drive", Range (0.15f, 1.0f, 0.0001f, 0.3f), 0.1507f, ""),
                floatParameter (ParameterIds::distruktSlider, "distrukt", Range (0.0f, 1.0f, 0.0001f, 1.0f), 1.0f, "Hz",
                                Attributes().withStringFromValueFunction (reducedRateText)
                                            .withValueFromStringFunction (reductionFromText)),
                floatParameter (ParameterIds::intrimKnob, "Input Adj", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, "dB"),
                floatParameter (ParameterIds::outtrimKnob, "Output Adj", Range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f, "dB"),
                floatParameter (ParameterIds::drymixKnob, "Mix", Range (0.0f, 100.0f, 0.001f, 1.0f), 100.0f, "%"),
                floatParameter (ParameterIds::lpKnob, "Low Pass", Range (100.0f, 20000.0f, 0.1f, 1.0f), 20000.0f, "Hz"),
                floatParameter (ParameterIds::hpKnob, "High Pass", Range (20.0f, 500.0f, 0.1f, 1.0f), 20.0f, "Hz"),
                boolParameter (ParameterIds::autoGainButton, "AutoGain", false),
                boolParameter (ParameterIds::monoButton, "Stereo", true));
    return layout;
}

//==============================================================================
bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
int GuipluginAudioProcessor::modelSlotFor (double sampleRate) noexcept
{
    const auto distance = [sampleRate] (double trainedRate) { return std::abs (std::log (sampleRate / trainedRate)); };
    int nearest = 0;

    for (int slot = 1; slot < numModelSlots; ++slot)
        if (distance (modelSampleRates[slot]) < distance (modelSampleRates[nearest]))
            nearest = slot;

    return nearest;
}

void GuipluginAudioProcessor::selectModelPair (int slot) noexcept
{
    activeLeftModel = &leftModels[slot];
    activeRightModel = &rightModels[slot];
    conditionedModelActive = activeLeftModel->modelInputSize >= 2;
}

void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) samplesPerBlock,
                                        (juce::uint32) getTotalNumOutputChannels() };

    const auto latency = latencySamplesFor (sampleRate);
    dryDelay.setDelay (latency);
    dryDelayReady = true;
    std::fill (std::begin (dryDelaySilentRun), std::end (dryDelaySilentRun), 0);

    // A new activation starts from silence: no sample held from the last one, the hold cycle from its
    // start, so that the same input plays the same way each time.
    for (auto* reducer : { &reducerLeft, &reducerRight })
    {
        reducer->setHostRate (sampleRate);
        reducer->reset();
    }

    selectModelPair (modelSlotFor (sampleRate));
    activeLeftModel->resetState();
    activeRightModel->resetState();

    for (auto* filter : { &reducerLowPassLeft, &reducerLowPassRight })
        filter->prepare (spec);

    design (reducerLowPassLeft, reducerLowPassRight, reducerLowPassDesign, &Coefficients::makeFirstOrderLowPass, sampleRate, 20000.0f);

    if (levelFollowerLeft == nullptr)
        levelFollowerLeft = std::make_unique<EnvelopeFollower>();
    if (levelFollowerRight == nullptr)
        levelFollowerRight = std::make_unique<EnvelopeFollower>();

    levelFollowerLeft->prepare ((float) sampleRate);
    levelFollowerRight->prepare ((float) sampleRate);

    // The mix's two shares glide together and sum to one.
    // The filters and the mix start where they are set; from there they glide.
    const auto params = readParameters();

    postNetworkChain.prepare (sampleRate, samplesPerBlock, cornerGlideSeconds, params.highPass,
                              lowPassCornerFor (params.lowPass, sampleRate));

    dryGain.setGainLinear (1.0f - params.mix);
    wetGain.setGainLinear (params.mix);

    for (auto* gain : { &inputGain, &outputGain, &dryGain, &wetGain })
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gainGlideSeconds);
    }

    driveCompensation.prepare (sampleRate, samplesPerBlock, params.autoGain);


    dryBuffer.setSize (getTotalNumOutputChannels(), samplesPerBlock);
    bypassBuffer.setSize (getTotalNumOutputChannels(), samplesPerBlock);
    bypassFade.prepare (sampleRate, bypassCrossfadeSeconds);
    monoSum.setSize (1, samplesPerBlock);
    monoFade.prepare (sampleRate, switchCrossfadeSeconds);
    monoFade.jumpTo (! params.stereoKept);
    incomingBuffer.setSize (getTotalNumOutputChannels(), samplesPerBlock);
    rateFade.prepare (sampleRate, switchCrossfadeSeconds);
    if (rateFade.isMoving())
        landRateFade();
    reducerTargetsSet = false;
    fadeInBlocksLeft = fadeInBlocks;
    setLatencySamples (latency);
    isPrepared = true;

    // JUCE's LV2 wrapper prepares once, right after it has set up the instance.
    reportAllParametersToLv2Host();
}

void GuipluginAudioProcessor::releaseResources()
{
    isPrepared = false;
}

//==============================================================================
float GuipluginAudioProcessor::lowPassCornerFor (float knobValue, double sampleRate) noexcept
{
    return std::min (knobValue, maxLowPassCornerRatio * (float) sampleRate);
}

GuipluginAudioProcessor::BlockParameters GuipluginAudioProcessor::readParameters() const noexcept
{
    return { rawValues.autoGain->load() != 0.0f,
             rawValues.mono->load() != 0.0f,
             rawValues.outputTrim->load(),
             rawValues.inputTrim->load(),
             rawValues.dryMix->load() / 100.0f,
             rawValues.drive->load(),
             rawValues.lowPass->load(),
             rawValues.highPass->load() - highPassCornerOffset,
             rawValues.reduction->load() };
}

void GuipluginAudioProcessor::updateReducerTargets (float reduction) noexcept
{
    const auto sampleRate = getSampleRate();
    const auto rate = SampleReducer::reducedRate (sampleRate, (double) minReducedRate, (double) reduction);
    const auto target = (double) juce::roundToInt (std::max (1.0, rate));
    // The smoothing sits at a third of the reduced rate, in whole hertz.
    const auto corner = (float) (juce::roundToInt (rate) / 3);

    // A move starts only once the last one has landed; the setting is read again every block.
    if (rateFade.isMoving())
        return;

    if (target == reducerLeft.targetRate || ! reducerTargetsSet)
    {
        reducerTargetsSet = true;
        reducerLeft.setTargetRate (target);
        reducerRight.setTargetRate (target);
        design (reducerLowPassLeft, reducerLowPassRight, reducerLowPassDesign, &Coefficients::makeFirstOrderLowPass, sampleRate, corner);
        return;
    }

    // A new rate starts its own cycle beside the old one, its smoothing from where the old one is,
    // and the stage crossfades to it: jumping would click (the held value and the cycle restart).
    incomingReducerLeft = reducerLeft;
    incomingReducerRight = reducerRight;
    incomingReducerLeft.setTargetRate (target);
    incomingReducerRight.setTargetRate (target);
    incomingLowPassLeft = reducerLowPassLeft;
    incomingLowPassRight = reducerLowPassRight;
    incomingLowPassDesign = reducerLowPassDesign;
    design (incomingLowPassLeft, incomingLowPassRight, incomingLowPassDesign, &Coefficients::makeFirstOrderLowPass, sampleRate, corner);
    rateFade.setTarget (true);
}

void GuipluginAudioProcessor::design (Filter& left, Filter& right, FilterDesign& last, DesignFunction make,
                                      double sampleRate, float corner)
{
    if (sampleRate == last.sampleRate && corner == last.corner)
        return;

    last = { sampleRate, corner };
    left.coefficients = right.coefficients = make (sampleRate, corner);
}

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void GuipluginAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void GuipluginAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed) noexcept
{
    if (! isPrepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    bypassFade.setTarget (bypassed);

    if (bypassFade.isAtSecond())
    {
        // Through the dry copy's delay line, so that the way back finds it where it was.
        applyDryDelay (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), buffer.getNumSamples());
    }
    else
    {
        const auto fading = bypassFade.isMoving();
        processChain (buffer);

        if (fading)
        {
            const auto numChannels = juce::jmin (buffer.getNumChannels(), bypassBuffer.getNumChannels());
            bypassFade.process (buffer.getArrayOfWritePointers(), bypassBuffer.getArrayOfReadPointers(),
                                numChannels, buffer.getNumSamples());

            // Bypassed, the chain rests, and starts again from rest on the way back rather than
            // from what it last heard.
            if (bypassFade.isAtSecond())
                resetProcessedPath();
        }
    }

    updateMeters (buffer);

    if (containsNonFinite (buffer))
        recoverFromNonFiniteAudio();
}

void GuipluginAudioProcessor::processChain (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto params = readParameters();
    updateReducerTargets (params.reduction);
    dryBuffer.makeCopyOf (buffer, true);

    driveCompensation.setTargets (params.drive, params.autoGain);
    inputGain.setGainDecibels (params.inputTrim);

    postNetworkChain.setCorners (params.highPass, lowPassCornerFor (params.lowPass, getSampleRate()));

    // The switch changes the make-up only; the networks stay those of the host rate.
    if (params.autoGain != lastAutoGainState)
    {
        lastAutoGainState = params.autoGain;
        fadeInBlocksLeft = 0;
    }

    dryGain.setGainLinear (1.0f - params.mix);
    wetGain.setGainLinear (params.mix);
    outputGain.setGainDecibels (params.outputTrim);

    // A dual-mono block into twin states: the stages before the networks run for the left channel,
    // and the right takes its output and state, the very ones its own run would give.
    const auto numChannels = numProcessedChannels (buffer);
    const auto twins = numChannels == 2 && sharesDualMonoWork
                    && sameBits (buffer.getReadPointer (0), buffer.getReadPointer (1), sizeof (float) * (size_t) numSamples)
                    && hasTwinPreNetworkStates();
    const auto channelsRun = twins ? 1 : buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    if (inputGain.isSmoothing())
    {
        juce::dsp::AudioBlock<float> block (channels, (size_t) channelsRun, (size_t) numSamples);
        juce::dsp::ProcessContextReplacing<float> context (block);
        inputGain.process (context);
    }
    else
    {
        // A trim that stands still is its target for every sample.
        for (int channel = 0; channel < channelsRun; ++channel)
            juce::FloatVectorOperations::multiply (channels[channel], inputGain.getGainLinear(), numSamples);
    }

    driveCompensation.applyDrive (channels, channelsRun, numSamples);

    if (dryDelayReady && getTotalNumInputChannels() > 0)
        applyDryDelay (dryBuffer.getArrayOfWritePointers(), juce::jmin (channelsRun, dryBuffer.getNumChannels()), numSamples);

    applyReducerStage (buffer, params.stereoKept, twins);

    if (twins)
        copyPreNetworkWorkToRight (buffer);

    if (bypassFade.isMoving())
        bypassBuffer.makeCopyOf (dryBuffer, true);

    applyNeuralPreamp (buffer, params.drive);

    PostNetworkChain::Gains gains { driveCompensation, wetGain, dryGain, outputGain };

    if (fadeInBlocksLeft > 0)
    {
        gains.fadeInFrom = 1.0f - 0.25f * (float) fadeInBlocksLeft;
        gains.fadeInTo = gains.fadeInFrom + 0.25f;
        --fadeInBlocksLeft;
    }

    postNetworkChain.process (buffer.getArrayOfWritePointers(), dryBuffer.getArrayOfReadPointers(), numChannels, numSamples, gains);
}

bool GuipluginAudioProcessor::hasSettled() const noexcept
{
    if (! isPrepared || fadeInBlocksLeft > 0 || activeLeftModel->paramRamping || activeRightModel->paramRamping)
        return false;

    for (const auto* gain : { &inputGain, &outputGain, &dryGain, &wetGain })
        if (gain->isSmoothing())
            return false;

    return ! (driveCompensation.isGliding() || postNetworkChain.isGliding());
}

bool GuipluginAudioProcessor::containsNonFinite (const juce::AudioBuffer<float>& buffer) noexcept
{
    uint32_t nonFinite = 0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        // NaN and infinity have every exponent bit set; comparing bit patterns without early exit
        // vectorises.
        const auto* samples = buffer.getReadPointer (channel);
        constexpr uint32_t exponentBits = 0x7f800000u;

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            nonFinite |= (juce::readUnaligned<uint32_t> (samples + i) & exponentBits) == exponentBits;
    }

    return nonFinite != 0;
}

void GuipluginAudioProcessor::recoverFromNonFiniteAudio() noexcept
{
    // One bad sample from the host would otherwise live on in every recurrent and filter state
    // and silence the plug-in until the next preparation. Finite audio never comes here.
    resetProcessedPath();
    dryDelay.reset();
    std::fill (std::begin (dryDelaySilentRun), std::end (dryDelaySilentRun), 0);
    levelFollowerLeft->envelope = 0.0f;
    levelFollowerRight->envelope = 0.0f;
    ++nonFiniteRecoveries;
}

void GuipluginAudioProcessor::resetProcessedPath() noexcept
{
    if (rateFade.isMoving())
        landRateFade();

    activeLeftModel->resetState();
    activeRightModel->resetState();

    postNetworkChain.reset();
    reducerLowPassLeft.reset();
    reducerLowPassRight.reset();
    reducerLeft.reset();
    reducerRight.reset();
}

void GuipluginAudioProcessor::applyDryDelay (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The delay holds the last few samples: after that many silent ones, a silent block comes out
    // silent and leaves nothing behind.
    constexpr int silentRunForSkip = maxLatencySamples + 2;
    constexpr int silentRunLimit = 1 << 20;

    for (int channel = 0; channel < juce::jmin (2, numChannels); ++channel)
    {
        auto* dry = channels[channel];
        auto& silentRun = dryDelaySilentRun[channel];

        if (isSilent (dry, numSamples))
        {
            const auto skip = skipsSilentWork && silentRun >= silentRunForSkip;
            silentRun = juce::jmin (silentRunLimit, silentRun + numSamples);

            if (skip)
            {
                juce::FloatVectorOperations::clear (dry, numSamples);
                continue;
            }
        }
        else
        {
            silentRun = 0;

            for (int i = numSamples; --i >= 0 && dry[i] == 0.0f;)
                ++silentRun;
        }

        dryDelay.process (channel, dry, numSamples);
    }
}

bool GuipluginAudioProcessor::hasTwinPreNetworkStates() const noexcept
{
    // The incoming reducers only count while the SAMPLE RATE move runs them.
    return dryDelay.channelsAreTwins() && dryDelaySilentRun[0] == dryDelaySilentRun[1]
        && reducerLeft.isTwinOf (reducerRight) && reducerLowPassLeft.isTwinOf (reducerLowPassRight)
        && (! rateFade.isMoving()
            || (incomingReducerLeft.isTwinOf (incomingReducerRight) && incomingLowPassLeft.isTwinOf (incomingLowPassRight)));
}

void GuipluginAudioProcessor::copyPreNetworkWorkToRight (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);
    dryBuffer.copyFrom (1, 0, dryBuffer, 0, 0, numSamples);
    dryDelay.copyChannel (0, 1);
    dryDelaySilentRun[1] = dryDelaySilentRun[0];
    reducerRight = reducerLeft;
    reducerLowPassRight.takeStateOf (reducerLowPassLeft);
    // Idle outside a SAMPLE RATE move, and set afresh when one starts; copied either way.
    incomingReducerRight = incomingReducerLeft;
    incomingLowPassRight.takeStateOf (incomingLowPassLeft);
}

void GuipluginAudioProcessor::applyReducerStage (juce::AudioBuffer<float>& buffer, bool stereoKept, bool twins) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = numProcessedChannels (buffer);
    const auto channelsRun = twins ? 1 : numChannels;
    const auto fading = rateFade.isMoving();

    // Silence into held silence and a quiet smoothing filter stays silence; only the cycle moves on.
    const auto isQuiet = [this, &buffer, numSamples] (int channel)
    {
        auto& reducer = channel == 0 ? reducerLeft : reducerRight;
        auto& smoothing = channel == 0 ? reducerLowPassLeft : reducerLowPassRight;
        return reducer.heldSample == 0.0f && smoothing.isAtRest() && isSilent (buffer.getReadPointer (channel), numSamples);
    };

    if (skipsSilentWork && ! fading && numChannels > 0 && isQuiet (0) && (channelsRun == 1 || isQuiet (1)))
    {
        reducerLeft.skipSilence (numSamples);

        if (channelsRun == 2)
            reducerRight.skipSilence (numSamples);

        if (numChannels == 2)
        {
            monoFade.setTarget (! stereoKept);
            monoFade.skip (numSamples);
        }

        return;
    }

    SampleReducer* reducers[] { &reducerLeft, &reducerRight };
    Filter* smoothings[] { &reducerLowPassLeft, &reducerLowPassRight };

    if (fading)
    {
        // The setting it moves to, beside the one it leaves, then from that one to this.
        incomingBuffer.makeCopyOf (buffer, true);
        SampleReducer* incomingReducers[] { &incomingReducerLeft, &incomingReducerRight };
        Filter* incomingSmoothings[] { &incomingLowPassLeft, &incomingLowPassRight };
        reduce (incomingBuffer.getArrayOfWritePointers(), incomingReducers, incomingSmoothings, channelsRun, numSamples);
    }

    reduce (buffer.getArrayOfWritePointers(), reducers, smoothings, channelsRun, numSamples);

    if (fading)
    {
        rateFade.process (buffer.getArrayOfWritePointers(), incomingBuffer.getArrayOfReadPointers(), channelsRun, numSamples);

        if (rateFade.isAtSecond())
            landRateFade();
    }

    // Twins: the left channel stands for both.
    if (numChannels == 2)
        applyMonoSwitch (buffer.getWritePointer (0), buffer.getWritePointer (twins ? 0 : 1), numSamples, stereoKept);
}

namespace
{
    /** The reducer stage for the channels of one block in one pass: truncation, the hold (only
        where the reducers hold), the polarity inversion the reducer's path comes out with, and the
        smoothing low-pass; coefficients read once, reducer and filter states kept in locals. */
    template <int NumChannels, bool Holds>
    void reduceChannels (float* const* channels, SampleReducer* const* reducers, GuipluginAudioProcessor::Filter* const* smoothings,
                         int numSamples) noexcept
    {
        using Filter = GuipluginAudioProcessor::Filter;
        const float* coefficients[2];
        float states[2][2];
        SampleReducer reducerCopies[2];

        for (int channel = 0; channel < NumChannels; ++channel)
        {
            jassert (smoothings[channel]->isFirstOrder() && reducers[channel]->holds() == Holds);
            coefficients[channel] = smoothings[channel]->coefficients->getRawCoefficients();
            std::copy (std::begin (smoothings[channel]->state), std::end (smoothings[channel]->state), states[channel]);
            reducerCopies[channel] = *reducers[channel];
        }

        for (int i = 0; i < numSamples; ++i)
        {
            for (int channel = 0; channel < NumChannels; ++channel)
            {
                auto x = SampleReducer::truncateToGrid (channels[channel][i]);

                if constexpr (Holds)
                    x = reducerCopies[channel].holdSample (x);

                channels[channel][i] = Filter::processFirstOrder (coefficients[channel], states[channel], -x);
            }
        }

        for (int channel = 0; channel < NumChannels; ++channel)
        {
            std::copy (std::begin (states[channel]), std::end (states[channel]), smoothings[channel]->state);
            smoothings[channel]->flushQuietState();
            *reducers[channel] = reducerCopies[channel];
        }
    }

    template <int NumChannels>
    void reduceChannels (float* const* channels, SampleReducer* const* reducers, GuipluginAudioProcessor::Filter* const* smoothings,
                         int numSamples) noexcept
    {
        reducers[0]->holds() ? reduceChannels<NumChannels, true> (channels, reducers, smoothings, numSamples)
                             : reduceChannels<NumChannels, false> (channels, reducers, smoothings, numSamples);
    }
}

void GuipluginAudioProcessor::reduce (float* const* channels, SampleReducer* const* reducers, Filter* const* smoothings,
                                      int numChannels, int numSamples) noexcept
{
    // Both channels in one pass where their reducers alike hold or pass (always, as they are set
    // together), else each on its own.
    if (numChannels == 2 && reducers[0]->holds() == reducers[1]->holds())
    {
        reduceChannels<2> (channels, reducers, smoothings, numSamples);
        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
        reduceChannels<1> (channels + channel, reducers + channel, smoothings + channel, numSamples);
}

void GuipluginAudioProcessor::landRateFade() noexcept
{
    std::swap (reducerLeft, incomingReducerLeft);
    std::swap (reducerRight, incomingReducerRight);
    std::swap (reducerLowPassLeft, incomingLowPassLeft);
    std::swap (reducerLowPassRight, incomingLowPassRight);
    std::swap (reducerLowPassDesign, incomingLowPassDesign);
    rateFade.jumpTo (false);
}

void GuipluginAudioProcessor::applyMonoSwitch (float* left, float* right, int numSamples, bool stereoKept) noexcept
{
    monoFade.setTarget (! stereoKept);

    if (monoFade.isAtSecond())
    {
        for (int i = 0; i < numSamples; ++i)
            left[i] = right[i] = (left[i] + right[i]) * 0.5f;
    }
    else if (monoFade.isMoving())
    {
        auto* sum = monoSum.getWritePointer (0);
        numSamples = juce::jmin (numSamples, monoSum.getNumSamples());

        for (int i = 0; i < numSamples; ++i)
            sum[i] = (left[i] + right[i]) * 0.5f;

        float* channels[] { left, right };
        const float* sums[] { sum, sum };
        monoFade.process (channels, sums, left == right ? 1 : 2, numSamples);
    }
}

void GuipluginAudioProcessor::applyNeuralPreamp (juce::AudioBuffer<float>& buffer, float drive) noexcept
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (2, buffer.getNumChannels());
    RT_LSTM* models[] { activeLeftModel, activeRightModel };

    if (numChannels == 2 && ! conditionedModelActive)
    {
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        RT_LSTM::processPair (*activeLeftModel, left, left, *activeRightModel, right, right, numSamples);
    }
    else
    {
        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);

            if (conditionedModelActive)
                models[channel]->process (samples, drive, samples, numSamples);
            else
                models[channel]->process (samples, samples, numSamples);
        }
    }

    // A network resting through silence hands on silence, not its rest output (a constant below
    // -120 dBFS that the DC blocker would take away anyway), so the stages after it can rest.
    for (int channel = 0; channel < numChannels; ++channel)
        buffer.clear (channel, 0, models[channel]->getRestedSamples());
}

void GuipluginAudioProcessor::updateMeters (const juce::AudioBuffer<float>& buffer) noexcept
{
    if (buffer.getNumChannels() < 1)
        return;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = isStereo() && buffer.getNumChannels() >= 2 ? buffer.getReadPointer (1) : left;
    const auto numSamples = buffer.getNumSamples();

    // The window reads the levels at its frame rate, so the last sample of a block is all it needs.
    EnvelopeFollower::processPair (*levelFollowerLeft, left, *levelFollowerRight, right, numSamples, sharesDualMonoWork);

    if (numSamples > 0)
    {
        outputLevelLeft.store (levelFollowerLeft->envelope);
        outputLevelRight.store (levelFollowerRight->envelope);
    }
}

void GuipluginAudioProcessor::setSkipsSilentWork (bool shouldSkip) noexcept
{
    skipsSilentWork = shouldSkip;

    for (int slot = 0; slot < numModelSlots; ++slot)
    {
        leftModels[slot].setSkipsStepsAtRest (shouldSkip);
        rightModels[slot].setSkipsStepsAtRest (shouldSkip);
    }

    postNetworkChain.skipsSilentWork = shouldSkip;
    reducerLowPassLeft.skipsWhenSilent = reducerLowPassRight.skipsWhenSilent = shouldSkip;
}

void GuipluginAudioProcessor::setSharesDualMonoWork (bool shouldShare) noexcept
{
    sharesDualMonoWork = postNetworkChain.sharesDualMonoWork = shouldShare;

    for (int slot = 0; slot < numModelSlots; ++slot)
    {
        leftModels[slot].setSharesStepsWithTwin (shouldShare);
        rightModels[slot].setSharesStepsWithTwin (shouldShare);
    }
}

bool GuipluginAudioProcessor::isAtRest() const noexcept
{
    if (! isPrepared || ! hasSettled())
        return false;

    const struct
    {
        const RT_LSTM* model;
        const Filter& reducerLowPass;
        const SampleReducer& reducer;
        int silentRun;
        const EnvelopeFollower& levelFollower;
    } channels[] { { activeLeftModel, reducerLowPassLeft, reducerLeft, dryDelaySilentRun[0], *levelFollowerLeft },
                   { activeRightModel, reducerLowPassRight, reducerRight, dryDelaySilentRun[1], *levelFollowerRight } };

    for (int channel = 0; channel < (isStereo() ? 2 : 1); ++channel)
    {
        const auto& c = channels[channel];
        const auto networkRests = conditionedModelActive ? c.model->twoInputModel.isResting() : c.model->oneInputModel.isResting();

        if (! (networkRests && postNetworkChain.isAtRest (channel) && c.reducer.heldSample == 0.0f
               && c.silentRun >= maxLatencySamples + 2 && c.levelFollower.envelope == 0.0f && c.reducerLowPass.isAtRest()
               && ! rateFade.isMoving()))
            return false;
    }

    return true;
}

//==============================================================================
juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    return new GuipluginAudioProcessorEditor (*this);
}

void GuipluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState first writes any parameter change the tree has not caught up with yet. The version is
    // this build's, even when the state came from a later one: what it writes is in its own terms.
    auto state = parameterState->copyState();
    state.setProperty (StateBlob::versionProperty, StateBlob::currentVersion, nullptr);
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

juce::ValueTree GuipluginAudioProcessor::readStateBlob (const void* data, int sizeInBytes)
{
    return sizeInBytes > 0 ? StateBlob::read (data, (size_t) sizeInBytes) : juce::ValueTree();
}

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (auto tree = readStateBlob (data, sizeInBytes); tree.isValid())
    {
        parameterState->state = inThisVersionsTerms (tree);
        reportAllParametersToLv2Host();
    }
}

juce::ValueTree GuipluginAudioProcessor::inThisVersionsTerms (juce::ValueTree state) const
{
    // Every state so far is in the first layout. A later layout adds here its step up from the one
    // before it, for the states whose StateBlob::versionOf is lower.

    // A later version's parameters go: what this version saves again holds what its version promises.
    for (auto index = state.getNumChildren(); --index >= 0;)
    {
        const auto child = state.getChild (index);

        if (child.hasType (StateBlob::parameterType) && parameterState->getParameter (child[StateBlob::idProperty].toString()) == nullptr)
            state.removeChild (index, nullptr);
    }

    // A parameter the state lacks needs nothing here: JUCE's parameter state gives it a child of its own
    // without a value, which it reads as the default.

    return state;
}

void GuipluginAudioProcessor::setCurrentProgram (int)
{
    // The one program changes nothing, but an LV2 host that loads it as a preset still wants the values.
    reportAllParametersToLv2Host();
}

void GuipluginAudioProcessor::reportAllParametersToLv2Host()
{
    // JUCE's LV2 wrapper sends the host a value (a patch:Set) only for parameters that tell their listeners
    // about a change, and an instantiation or a restore that keeps a value tells nobody: the host would show
    // its own idea of the value. Other formats read the values themselves, and a VST3 host would take this
    // as the user's edit, so only the LV2 hears it.
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}
