#include "RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

namespace
{
using Json = nlohmann::json;

// Every element goes through json::at, which throws out_of_range for an index past the end and
// type_error for anything that is not an array; get<float> throws type_error for non-numbers.
float elementAt (const Json& array, std::size_t index)
{
    return array.at (index).get<float>();
}

// The files list PyTorch's rows (gate * 40 + unit, gates in the order i, f, g, o) and its two
// biases separately; the layer keeps the rows interleaved and only the biases' sum.
template <std::size_t NumInputs>
void loadLstm (neural::LstmLayer<NumInputs>& lstm, const Json& stateDict)
{
    constexpr auto numRows = static_cast<std::size_t> (neural::numGateRows);
    constexpr auto numUnits = static_cast<std::size_t> (neural::numUnits);
    const auto rowIndex = [] (std::size_t row) { return neural::interleavedRow (static_cast<int> (row)); };

    const auto& inputWeights = stateDict.at ("rec.weight_ih_l0");

    for (std::size_t row = 0; row < numRows; ++row)
        for (std::size_t input = 0; input < NumInputs; ++input)
            lstm.inputWeights[input][rowIndex (row)] = elementAt (inputWeights.at (row), input);

    const auto& recurrentWeights = stateDict.at ("rec.weight_hh_l0");

    for (std::size_t row = 0; row < numRows; ++row)
        for (std::size_t unit = 0; unit < numUnits; ++unit)
            lstm.recurrentWeights[unit][rowIndex (row)] = elementAt (recurrentWeights.at (row), unit);

    const auto& inputBias = stateDict.at ("rec.bias_ih_l0");
    const auto& hiddenBias = stateDict.at ("rec.bias_hh_l0");

    for (std::size_t row = 0; row < numRows; ++row)
        lstm.bias[rowIndex (row)] = elementAt (hiddenBias, row) + elementAt (inputBias, row);
}

void loadDense (neural::DenseLayer& dense, const Json& stateDict)
{
    const auto& weights = stateDict.at ("lin.weight").at (0);

    for (std::size_t unit = 0; unit < static_cast<std::size_t> (neural::numUnits); ++unit)
        dense.weights[unit] = elementAt (weights, unit);

    dense.bias = elementAt (stateDict.at ("lin.bias"), 0);
}

template <std::size_t NumInputs>
void loadNetwork (neural::LstmNetwork<NumInputs>& network, const Json& stateDict)
{
    network.forgetRest();
    loadLstm (network.lstm, stateDict);
    loadDense (network.dense, stateDict);
    network.settleAtRest();
}
} // namespace

void RT_LSTM::load_json (const juce::MemoryBlock& modelText)
{
    const auto* text = static_cast<const char*> (modelText.getData());
    loadModel (Json::parse (text, text + modelText.getSize()));
}

void RT_LSTM::loadModel (const nlohmann::json& model)
{
    // Stored before any weight is read, so it holds the file's value even when loading fails.
    modelInputSize = model.at (Json::json_pointer ("/model_data/input_size")).get<int>();

    if (modelInputSize == 1)
        loadNetwork (oneInputModel, model.at ("state_dict"));
    else if (modelInputSize == 2)
        loadNetwork (twoInputModel, model.at ("state_dict"));
}

void RT_LSTM::process (const float* input, float* output, int numSamples) noexcept
{
    const float* inputs[] { input };
    oneInputModel.process (inputs, output, numSamples);
    restedSamples = oneInputModel.getRestedSamples();
}

void RT_LSTM::processPair (RT_LSTM& first, const float* firstInput, float* firstOutput,
                           RT_LSTM& second, const float* secondInput, float* secondOutput, int numSamples) noexcept
{
    const float* firstInputs[] { firstInput };
    const float* secondInputs[] { secondInput };
    neural::LstmNetwork<1>::processPair (first.oneInputModel, firstInputs, firstOutput,
                                         second.oneInputModel, secondInputs, secondOutput, numSamples);
    first.restedSamples = first.oneInputModel.getRestedSamples();
    second.restedSamples = second.oneInputModel.getRestedSamples();
}

void RT_LSTM::process (const float* input, float param, float* output, int numSamples) noexcept
{
    // A NaN on either side counts as a change.
    paramRamping = ! (param == lastParamValue);

    if (paramRamping && numSamples > 0)
        paramStep = (param - lastParamValue) / static_cast<float> (numSamples);

    restedSamples = 0;

    for (int start = 0; start < numSamples; start += conditioningChunk)
    {
        const int length = juce::jmin (conditioningChunk, numSamples - start);
        float conditioning[conditioningChunk];

        // The first sample already moves one step from the old value, the last reaches the new one.
        for (int i = 0; i < length; ++i)
            conditioning[i] = paramRamping ? lastParamValue + static_cast<float> (start + i + 1) * paramStep : param;

        twoInputFrame[0] = input[start + length - 1];
        twoInputFrame[1] = conditioning[length - 1];

        const float* inputs[] { input + start, conditioning };
        // The rested samples run on from the block's start only while every chunk so far rested.
        const bool restedSoFar = restedSamples == start;
        twoInputModel.process (inputs, output + start, length);

        if (restedSoFar)
            restedSamples += twoInputModel.getRestedSamples();
    }

    lastParamValue = param;
}

void RT_LSTM::setSkipsStepsAtRest (bool shouldSkip) noexcept
{
    oneInputModel.setSkipsStepsAtRest (shouldSkip);
    twoInputModel.setSkipsStepsAtRest (shouldSkip);
}

void RT_LSTM::setSharesStepsWithTwin (bool shouldShare) noexcept
{
    oneInputModel.setSharesStepsWithTwin (shouldShare);
    twoInputModel.setSharesStepsWithTwin (shouldShare);
}

void RT_LSTM::resetState() noexcept
{
    if (modelInputSize == 1)
        oneInputModel.resetState();
    else
        twoInputModel.resetState();
}
