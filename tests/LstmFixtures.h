#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "RTNeuralLSTM.h"

/** The PyTorch-made reference networks of tests/fixtures (tools/make_lstm_fixture.py writes them):
    a model file for 1 and for 2 inputs, and a signal of two blocks with PyTorch's output. */
namespace LstmFixtures
{
    inline juce::File file (int numInputs, const char* kind)
    {
        return juce::File (QV7R_TEST_FIXTURES_DIR).getChildFile ("torch-lstm" + juce::String (numInputs) + "-" + kind + ".json");
    }

    inline juce::MemoryBlock modelText (int numInputs)
    {
        juce::MemoryBlock text;
        file (numInputs, "model").loadFileAsData (text);
        return text;
    }

    struct Block
    {
        int length;
        float param;
    };

    struct Signal
    {
        std::vector<Block> blocks;
        std::vector<float> input, output;
    };

    inline Signal loadSignal (int numInputs)
    {
        const auto json = nlohmann::json::parse (file (numInputs, "signal").loadFileAsString().toStdString());
        Signal signal;

        for (const auto& block : json.at ("blocks"))
            signal.blocks.push_back ({ block.at ("length").get<int>(), block.value ("param", 0.0f) });

        signal.input = json.at ("input").get<std::vector<float>>();
        signal.output = json.at ("output").get<std::vector<float>>();
        return signal;
    }

    /** Runs the signal's blocks one after the other through lstm, in place as the plug-in does. */
    inline std::vector<float> run (RT_LSTM& lstm, const Signal& signal)
    {
        auto samples = signal.input;
        auto* block = samples.data();

        for (const auto& [length, param] : signal.blocks)
        {
            if (lstm.modelInputSize == 2)
                lstm.process (block, param, block, length);
            else
                lstm.process (block, block, length);

            block += length;
        }

        return samples;
    }

    /** The x86 baseline kernel's output on the signal, kept so that other processors (ARM) have
        something other than themselves to agree with. */
    inline juce::File storedBaselineFile (int numInputs)
    {
        return file (numInputs, "x86-baseline");
    }

    inline std::vector<float> loadStoredBaseline (int numInputs)
    {
        const auto json = nlohmann::json::parse (storedBaselineFile (numInputs).loadFileAsString().toStdString());
        return json.at ("output").get<std::vector<float>>();
    }

    inline float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        float difference = 0.0f;

        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            difference = std::max (difference, std::abs (a[i] - b[i]));

        return difference;
    }
}
