#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json_fwd.hpp>

#include "neural/LstmNetwork.h"

/** One channel's neural preamp for one sample rate: a 40-unit LSTM and a dense output trained in
    PyTorch, run sample by sample with the input added back to the network's output. */
class RT_LSTM
{
public:
    RT_LSTM() = default;

    /** Loads a model text (a PyTorch state dictionary as JSON) and settles the network at rest.
        Every failure is the JSON library's
        exception: parse_error, type_error or out_of_range; arrays shorter than their shape give
        out_of_range and are never read past their end. */
    void load_json (const juce::MemoryBlock& modelText);

    /** What load_json does once the text is parsed. */
    void loadModel (const nlohmann::json& model);

    /** Runs the one-input network; output may be input. */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** Runs the conditioned network with param as its second input, moving linearly over the block
        from the previous block's value; output may be input. */
    void process (const float* input, float param, float* output, int numSamples) noexcept;

    /** Runs the one-input networks of two channels in one pass, with the results of two calls of
        process; each output may be its own input. Twin networks fed the same samples run once. */
    static void processPair (RT_LSTM& first, const float* firstInput, float* firstOutput,
                             RT_LSTM& second, const float* secondInput, float* secondOutput, int numSamples) noexcept;

    /** How many samples at the start of the last block the network rested through, giving its
        rest output: silent ones, found at rest. */
    int getRestedSamples() const noexcept { return restedSamples; }

    /** Lets both networks skip their steps through silence once settled (the default), or not. */
    void setSkipsStepsAtRest (bool shouldSkip) noexcept;

    /** Lets processPair run twin networks fed the same samples once (the default), or both. */
    void setSharesStepsWithTwin (bool shouldShare) noexcept;

    /** Puts the network that modelInputSize selects into its rest state, which loading found: the
        state it settles to under silence, so a reset never clicks. */
    void resetState() noexcept;

    int modelInputSize = 1;
    float lastParamValue = 0.0f;
    float paramStep = 0.0f;
    bool paramRamping = false;
    neural::LstmNetwork<1> oneInputModel;
    neural::LstmNetwork<2> twoInputModel;
    float twoInputFrame[2] {};

private:
    int restedSamples = 0;

    // The conditioning values go to the network in chunks of this many samples, from the stack.
    static constexpr int conditioningChunk = 64;

    JUCE_DECLARE_NON_COPYABLE (RT_LSTM)
    JUCE_DECLARE_NON_MOVEABLE (RT_LSTM)
};
