#include <nlohmann/json.hpp>

#include "RTNeuralLSTM.h"

// A broken model text may only end in the JSON library's exceptions; a text that loads must run.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static auto* model = new RT_LSTM();

    try
    {
        model->load_json (juce::MemoryBlock (data, size));
    }
    catch (const nlohmann::json::exception&)
    {
        return 0;
    }

    float block[64] {};
    block[0] = 1.0f;
    model->resetState();
    model->process (block, block, 64);
    model->process (block, 0.5f, block, 64);
    return 0;
}
