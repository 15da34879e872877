#pragma once

#include <cmath>
#include <memory>

#include "ParameterIds.h"
#include "PluginProcessor.h"

/** Helpers for driving the real processor the way a host does. */
namespace ProcessorFixtures
{
    inline std::unique_ptr<GuipluginAudioProcessor> makeProcessor (int numChannels = 2)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();

        if (numChannels == 1)
        {
            const auto mono = juce::AudioChannelSet::mono();
            processor->setBusesLayout ({ { mono }, { mono } });
        }

        return processor;
    }

    /** Hosts tell the processor its rate before they prepare it. */
    inline void prepare (GuipluginAudioProcessor& processor, double sampleRate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
    }

    inline juce::RangedAudioParameter& parameter (GuipluginAudioProcessor& processor, const char* id)
    {
        return *processor.parameterState->getParameter (id);
    }

    /** Sets a parameter to a plain value, as host automation would. */
    inline void setPlainValue (GuipluginAudioProcessor& processor, const char* id, float value)
    {
        auto& p = parameter (processor, id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    inline float plainValue (GuipluginAudioProcessor& processor, const char* id)
    {
        return processor.parameterState->getRawParameterValue (id)->load();
    }

    inline bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;

        return true;
    }

    /** The rate the active networks were trained at, or 0 when the two channels' networks are not one
        slot's pair. */
    inline double activeNetworkRate (const GuipluginAudioProcessor& processor)
    {
        const auto slot = processor.activeLeftModel - processor.leftModels;
        const auto paired = processor.activeRightModel == processor.rightModels + slot;
        return paired && slot >= 0 && slot < GuipluginAudioProcessor::numModelSlots
                 ? GuipluginAudioProcessor::modelSampleRates[slot] : 0.0;
    }

    inline void process (GuipluginAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }
}
