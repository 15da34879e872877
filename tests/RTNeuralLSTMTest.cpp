/*
 * Loads models with hand-chosen weights and with the PyTorch fixtures into RT_LSTM, runs signals
 * through it and compares weights, state and output with what is expected. The helpers at the top
 * build a model as JSON, change it, load it, flatten a network's parameters and process copies of
 * a signal, so a test mostly states its case and its expectation. Many tests are differential: two
 * objects get the same weights and samples by different routes and must agree exactly. Order
 * matters throughout: loading puts a network at its rest, so a test that needs another starting
 * state or kernel sets it after loading and before the first block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

#include "LstmFixtures.h"

namespace
{
using Json = nlohmann::json;
using neural::interleavedRow;
using neural::Kernel;
using neural::numGateRows;
using neural::numUnits;

// Distinct, recognisable values for every element, so a misplaced row, column or gate shows.
float inputWeight (int row, int input)    { return 0.001f * (float) row + 0.25f * (float) input; }
// Rises along the rows and falls along the units, so a transposed matrix shows: row 1, unit 0
// gives 0.0001, while row 0, unit 1 gives -0.001.
float recurrentWeight (int row, int unit) { return 0.0001f * (float) row - 0.001f * (float) unit; }
float inputBias (int row)                 { return 0.01f * (float) row; }
// Added to inputBias of the same row this gives 0.5 + 0.007 * row, which differs from row to row.
// Row 43, for example, has 0.43 + 0.371 = 0.801.
float hiddenBias (int row)                { return 0.5f - 0.003f * (float) row; }
// Runs from -0.3 at unit 0 to 0.48 at unit 39, so both signs reach the output.
float denseWeight (int unit)              { return 0.02f * (float) unit - 0.3f; }
// An eighth is exact in binary, so it comes through the JSON text unchanged and can be compared
// with this constant directly.
constexpr float denseBias = 0.125f;

/** A complete model file with the shipped description and the values above; the weight matrix of
    the inputs has as many columns as the input size asks for (at least one). */
Json makeModel (Json inputSize = 1)
{
    // The size arrives as a Json value so that tests can pass 1.9 or -1 and have it stored in the
    // file as given. Only the column count is converted: 1.9 and -1 give one column, 2.5 gives
    // two, 7 gives seven.
    const int numColumns = std::max (1, inputSize.get<int>());
    Json inputWeights, recurrentWeights, inputBiases, hiddenBiases, denseWeights;

    // One pass per row of the file fills the row's slice of both matrices and both bias lists, so
    // the four stay at the same length, numGateRows.
    for (int row = 0; row < numGateRows; ++row)
    {
        Json inputRow = Json::array(), recurrentRow = Json::array();

        for (int input = 0; input < numColumns; ++input)
            inputRow.push_back (inputWeight (row, input));

        for (int unit = 0; unit < numUnits; ++unit)
            recurrentRow.push_back (recurrentWeight (row, unit));

        inputWeights.push_back (inputRow);
        recurrentWeights.push_back (recurrentRow);
        inputBiases.push_back (inputBias (row));
        hiddenBiases.push_back (hiddenBias (row));
    }

    for (int unit = 0; unit < numUnits; ++unit)
        denseWeights.push_back (denseWeight (unit));

    // The dense weights go in as a matrix of one row and the dense bias as a list of one element,
    // because the loader expects them nested like that. The failure cases below hand it the flat
    // forms and expect a type error.
    return { { "model_data", { { "model", "SimpleRNN" }, { "input_size", inputSize }, { "skip", 1 },
                               { "output_size", 1 }, { "unit_type", "LSTM" }, { "num_layers", 1 },
                               { "hidden_size", 40 }, { "bias_fl", true } } },
             { "state_dict", { { "rec.weight_ih_l0", inputWeights }, { "rec.weight_hh_l0", recurrentWeights },
                               { "rec.bias_ih_l0", inputBiases }, { "rec.bias_hh_l0", hiddenBiases },
                               { "lin.weight", Json::array ({ denseWeights }) }, { "lin.bias", { denseBias } } } } };
}

// Takes the model by value, so the change works on a copy and the caller can derive many broken
// variants from one good model.
Json withChange (Json model, const std::function<void (Json&)>& change)
{
    change (model);
    return model;
}

// Passes exactly text.size() bytes, with no terminator, so empty text reaches the loader as an
// empty block.
void load (RT_LSTM& lstm, const std::string& text)
{
    lstm.load_json (juce::MemoryBlock (text.data(), text.size()));
}

// Goes through the text form, so a changed model takes the same parsing path as a file from disk.
void load (RT_LSTM& lstm, const Json& model)
{
    load (lstm, model.dump());
}

// Flattens what loading sets into one list, so two networks can be compared with a single ==. The
// order is input weights, recurrent weights, summed biases, dense weights, dense bias. The dense
// bias must stay last, since the test of a partial load clears it through back(). The running
// state and the rest are left out, so processing does not affect the comparison.
template <std::size_t NumInputs>
std::vector<float> parametersOf (const neural::LstmNetwork<NumInputs>& network)
{
    std::vector<float> parameters;
    const auto append = [&parameters] (const auto& array) { parameters.insert (parameters.end(), std::begin (array), std::end (array)); };

    for (const auto& weights : network.lstm.inputWeights)
        append (weights);

    for (const auto& weights : network.lstm.recurrentWeights)
        append (weights);

    append (network.lstm.bias);
    append (network.dense.weights);
    parameters.push_back (network.dense.bias);
    return parameters;
}

// Judges by the parameters alone, whatever the state holds: a network counts as unloaded while
// each weight and bias is zero.
template <std::size_t NumInputs>
bool isUnloaded (const neural::LstmNetwork<NumInputs>& network)
{
    const auto parameters = parametersOf (network);
    return std::all_of (parameters.begin(), parameters.end(), [] (float p) { return p == 0.0f; });
}

// Compares bit-close, without a tolerance, the running state with the rest state stored in the
// same layer. It reads the state itself and does not ask isResting(), so tests can check the two
// separately. An unloaded, unused network passes as well, since its state and its rest are both
// zero.
template <std::size_t NumInputs>
bool isAtRest (const neural::LstmNetwork<NumInputs>& network)
{
    const auto& layer = network.lstm;
    return std::equal (std::begin (layer.hidden), std::end (layer.hidden), std::begin (layer.restHidden))
        && std::equal (std::begin (layer.cell), std::end (layer.cell), std::begin (layer.restCell));
}

// Tells an untouched network from a loaded one that isAtRest would accept too.
template <std::size_t NumInputs>
bool hasZeroState (const neural::LstmNetwork<NumInputs>& network)
{
    const auto isZero = [] (float v) { return v == 0.0f; };
    return std::all_of (std::begin (network.lstm.hidden), std::end (network.lstm.hidden), isZero)
        && std::all_of (std::begin (network.lstm.cell), std::end (network.lstm.cell), isZero);
}

/** PyTorch's reference runs start from an all-zero state, not from the network's rest. */
void startFromZeroState (RT_LSTM& lstm)
{
    // Both networks are cleared, whichever the input size selects, so callers need not know which
    // one they are using.
    for (auto* layer : { &lstm.oneInputModel.lstm.hidden, &lstm.oneInputModel.lstm.cell,
                         &lstm.twoInputModel.lstm.hidden, &lstm.twoInputModel.lstm.cell })
        std::fill (std::begin (*layer), std::end (*layer), 0.0f);

    // Needed after writing the state by hand: until then the network may still count itself as
    // resting, and it could skip steps through silence and answer with the rest output instead of
    // settling from zero.
    lstm.oneInputModel.forgetRest();
    lstm.twoInputModel.forgetRest();
}

/** The kernels this processor can run. */
std::vector<Kernel> supportedKernels()
{
    // Keeps the order of allKernels. Tests loop over this list, so the number of passes depends on
    // the processor that runs them.
    std::vector<Kernel> kernels;
    std::copy_if (std::begin (neural::allKernels), std::end (neural::allKernels), std::back_inserter (kernels), neural::isSupported);
    return kernels;
}

// A slow sine plus a sine whose pitch climbs with n squared, at most 1.1 in size. The result
// depends on n alone, so a shorter signal is the beginning of a longer one and two calls give
// equal samples. Sample 0 is exactly zero, which a network at rest takes for silence; a test that
// needs sound at once has to drop it. n * n is computed in int, so lengths must stay below about
// 46000.
std::vector<float> testSignal (int numSamples)
{
    std::vector<float> signal;

    for (int n = 0; n < numSamples; ++n)
        signal.push_back (0.8f * std::sin (0.07f * (float) n) + 0.3f * std::sin (0.011f * (float) (n * n)));

    return signal;
}

// Processes in place on its own copy, so the caller's vector survives and can be used as input
// again. The object's state does move on: a second call continues where the first ended. Without a
// parameter the samples go to the one-input network.
std::vector<float> processed (RT_LSTM& lstm, std::vector<float> samples)
{
    lstm.process (samples.data(), samples.data(), (int) samples.size());
    return samples;
}

// The overload with a parameter drives the two-input network and also updates lastParamValue, so
// the parameter of one call decides whether the next one ramps.
std::vector<float> processed (RT_LSTM& lstm, std::vector<float> samples, float param)
{
    lstm.process (samples.data(), param, samples.data(), (int) samples.size());
    return samples;
}

//==============================================================================
TEST (RtLstmLoading, FillsTheNetworkOfTheFilesInputSizeInPyTorchsGateOrder)
{
    // Both sizes run the same check, with a fresh object each time, so the network not chosen by
    // the file can be tested for being untouched.
    for (int inputSize : { 1, 2 })
    {
        SCOPED_TRACE ("input size " + std::to_string (inputSize));
        const auto text = makeModel (inputSize).dump();
        RT_LSTM lstm;
        load (lstm, text);
        EXPECT_EQ (lstm.modelInputSize, inputSize);

        // The expected values are read back from the same text, not computed again: a compiler
        // may fuse the helpers' multiply-adds in one place and not in another (ARM, or -mfma),
        // which moves the last bit.
        const auto stateDict = Json::parse (text).at ("state_dict");
        // The numbers are converted to float after parsing, and biases are added as floats, so the
        // comparison can be exact.
        const auto stored = [&stateDict] (const char* name, int row) { return stateDict.at (name).at ((size_t) row).get<float>(); };
        const auto storedAt = [&stateDict] (const char* name, int row, int column)
        {
            return stateDict.at (name).at ((size_t) row).at ((size_t) column).get<float>();
        };
        // The file holds two biases per row, the layer only one: their sum.
        const auto summedBias = [&stored] (int row) { return stored ("rec.bias_hh_l0", row) + stored ("rec.bias_ih_l0", row); };

        // A generic lambda, because the one-input and two-input networks are different types.
        const auto check = [&] (const auto& network)
        {
            const auto& layer = network.lstm;
            // Counts mismatches instead of asserting on each element. The recurrent matrix alone
            // has 160 * 40 = 6400 of them, and a wrong layout would bury the log in failures.
            int misplaced = 0;

            for (int row = 0; row < numGateRows; ++row)
            {
                // The file groups its rows by gate, 40 units each, while the layer stores them in
                // another order. interleavedRow turns a file row into the layer's index, and the
                // same index serves weights and biases.
                const auto at = (size_t) interleavedRow (row);

                for (size_t input = 0; input < std::size (layer.inputWeights); ++input)
                    misplaced += layer.inputWeights[input][at] != storedAt ("rec.weight_ih_l0", row, (int) input);

                for (int unit = 0; unit < numUnits; ++unit)
                    misplaced += layer.recurrentWeights[unit][at] != storedAt ("rec.weight_hh_l0", row, unit);

                misplaced += layer.bias[at] != summedBias (row);
            }

            for (int unit = 0; unit < numUnits; ++unit)
                misplaced += network.dense.weights[unit] != storedAt ("lin.weight", 0, unit);

            EXPECT_EQ (misplaced, 0);
            EXPECT_EQ (network.dense.bias, denseBias);

            // The distinct values make a misplaced element show: no two rows of the file agree.
            EXPECT_NE (storedAt ("rec.weight_hh_l0", 0, 0), storedAt ("rec.weight_hh_l0", 1, 0));

            // The loop above takes its index from interleavedRow alone, so this ties one named
            // gate to the file. In PyTorch's order the forget gate is the second group of 40 rows,
            // so unit 3 must hold the sum from row 43, about 0.801.
            constexpr int unit = 3;
            EXPECT_EQ (layer.bias[interleavedRow (neural::forgetGate * numUnits + unit)], summedBias (numUnits + unit));
        };

        // An if instead of a conditional expression, since the two networks have no common type.
        if (inputSize == 1)
        {
            check (lstm.oneInputModel);
            EXPECT_TRUE (isUnloaded (lstm.twoInputModel));
        }
        else
        {
            check (lstm.twoInputModel);
            EXPECT_TRUE (isUnloaded (lstm.oneInputModel));
        }

        // Loading leaves the loaded network at its rest and the other one untouched (zero).
        EXPECT_TRUE (isAtRest (lstm.oneInputModel));
        EXPECT_TRUE (isAtRest (lstm.twoInputModel));
        EXPECT_TRUE (inputSize == 1 ? hasZeroState (lstm.twoInputModel) : hasZeroState (lstm.oneInputModel));
    }
}

// The kinds of exception the loader lets through to its caller, reduced to a value a table can
// hold.
enum class Failure { none, parseError, typeError, outOfRange, other };

// The three JSON exceptions are siblings under one base class, so the order of their handlers does
// not matter. Anything else becomes other, which no case expects, so an exception of a different
// kind fails the test instead of ending it.
Failure loadingFailure (RT_LSTM& lstm, const std::string& text)
{
    try
    {
        load (lstm, text);
        return Failure::none;
    }
    catch (const Json::parse_error&)  { return Failure::parseError; }
    catch (const Json::type_error&)   { return Failure::typeError; }
    catch (const Json::out_of_range&) { return Failure::outOfRange; }
    catch (...)                       { return Failure::other; }
}

TEST (RtLstmLoading, FailsWithTheJsonLibrarysExceptionAndKeepsTheInputSizeReadSoFar)
{
    // Each case first loads a valid file with input size 7 (which loads no network), so the size
    // afterwards tells whether the failing file's own size (1, or 2) was stored before the failure.
    constexpr int earlier = 7;

    // The valid model is the starting point of nearly all cases. Each differs from it in one
    // place, so the failure can be put down to that place.
    const auto model = makeModel();
    const auto text = model.dump();
    const auto changed = [&model] (const std::function<void (Json&)>& change) { return withChange (model, change).dump(); };
    const auto member = [&changed] (const char* name, Json value)
    {
        return changed ([name, value] (Json& m) { m["state_dict"][name] = value; });
    };
    const auto without = [&changed] (const char* name)
    {
        return changed ([name] (Json& m) { m["state_dict"].erase (name); });
    };
    // Cuts a list to its first length elements. 159 leaves it one short of the 160 the network
    // needs, the smallest shortage there can be.
    const auto shortened = [&model, &member] (const char* name, size_t length)
    {
        auto array = model["state_dict"][name];
        array.erase (array.begin() + (std::ptrdiff_t) length, array.end());
        return member (name, array);
    };

    // Only row 17 loses its last column. The number of rows is still right, so the gap is found
    // only by a loader that checks each row.
    auto ragged = model["state_dict"]["rec.weight_hh_l0"];
    ragged[17].erase (ragged[17].begin() + 39);

    // The string reads like a number, yet it must be refused and not converted.
    auto withString = model["state_dict"]["rec.weight_hh_l0"];
    withString[3][5] = "0.5";

    // The right number of rows, none of which has a first column.
    auto rowsWithoutColumns = Json::array();
    for (int row = 0; row < numGateRows; ++row)
        rowsWithoutColumns.push_back (Json::array());

    // The expectations follow a pattern. Text that does not parse as one JSON value gives a parse
    // error, a missing member or a list that is too short gives out of range, and a value of the
    // wrong kind gives a type error.
    const struct
    {
        const char* name;
        std::string text;
        Failure expected;
        // Stays at 7 when the failure comes before the input size is read or while it is
        // converted. Later failures leave the failing file's own size: 1, or 2 in the last case,
        // where the size is stored first and the second column is then found missing.
        int inputSizeAfter;
    } cases[] {
        { "text that is not JSON",         R"({"model_data": {"input_size": 1})",         Failure::parseError, earlier },
        { "empty text",                    "",                                            Failure::parseError, earlier },
        { "a trailing comment",            text + " // trained at 48 kHz",               Failure::parseError, earlier },
        { "a second value after the file", text + " {}",                                 Failure::parseError, earlier },
        { "no model_data",                 changed ([] (Json& m) { m.erase ("model_data"); }),                    Failure::outOfRange, earlier },
        { "no input_size",                 changed ([] (Json& m) { m["model_data"].erase ("input_size"); }),      Failure::outOfRange, earlier },
        { "input_size a string",           changed ([] (Json& m) { m["model_data"]["input_size"] = "1"; }),       Failure::typeError,  earlier },
        { "input_size null",               changed ([] (Json& m) { m["model_data"]["input_size"] = nullptr; }),   Failure::typeError,  earlier },
        { "no state_dict",                 changed ([] (Json& m) { m.erase ("state_dict"); }),                    Failure::outOfRange, 1 },
        { "no rec.weight_ih_l0",           without ("rec.weight_ih_l0"),                   Failure::outOfRange, 1 },
        { "no rec.weight_hh_l0",           without ("rec.weight_hh_l0"),                   Failure::outOfRange, 1 },
        { "no rec.bias_ih_l0",             without ("rec.bias_ih_l0"),                     Failure::outOfRange, 1 },
        { "no rec.bias_hh_l0",             without ("rec.bias_hh_l0"),                     Failure::outOfRange, 1 },
        { "no lin.weight",                 without ("lin.weight"),                         Failure::outOfRange, 1 },
        { "no lin.bias",                   without ("lin.bias"),                           Failure::outOfRange, 1 },
        { "weights as a flat list",        member ("rec.weight_ih_l0", std::vector<float> (160, 0.1f)), Failure::typeError, 1 },
        { "a weight given as a string",    member ("rec.weight_hh_l0", withString),        Failure::typeError,  1 },
        { "a bias given as an object",     member ("rec.bias_ih_l0", { { "0", 0.1 } }),     Failure::typeError,  1 },
        { "biases given as rows",          member ("rec.bias_hh_l0", model["state_dict"]["rec.weight_ih_l0"]), Failure::typeError, 1 },
        { "dense weights not nested",      member ("lin.weight", std::vector<float> (40, 0.1f)), Failure::typeError, 1 },
        { "dense bias a bare number",      member ("lin.bias", 0.5),                       Failure::typeError,  1 },
        { "159 rows of input weights",     shortened ("rec.weight_ih_l0", 159),            Failure::outOfRange, 1 },
        { "input weight rows left empty",  member ("rec.weight_ih_l0", rowsWithoutColumns), Failure::outOfRange, 1 },
        { "a recurrent row of 39",         member ("rec.weight_hh_l0", ragged),            Failure::outOfRange, 1 },
        { "159 input biases",              shortened ("rec.bias_ih_l0", 159),              Failure::outOfRange, 1 },
        { "no hidden biases at all",       member ("rec.bias_hh_l0", Json::array()),       Failure::outOfRange, 1 },
        { "39 dense weights",              member ("lin.weight", { std::vector<float> (39, 0.1f) }), Failure::outOfRange, 1 },
        { "no row of dense weights",       member ("lin.weight", Json::array()),           Failure::outOfRange, 1 },
        { "an empty dense bias",           member ("lin.bias", Json::array()),             Failure::outOfRange, 1 },
        { "two inputs but one column",     changed ([] (Json& m) { m["model_data"]["input_size"] = 2; }), Failure::outOfRange, 2 },
    };

    // Each case gets a new object, so nothing set by an earlier failing file can carry over.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RT_LSTM lstm;
        load (lstm, makeModel (earlier));
        // If the first load did not store 7, the size checked after the failure would say nothing,
        // so the case stops here.
        ASSERT_EQ (lstm.modelInputSize, earlier);

        EXPECT_EQ (loadingFailure (lstm, c.text), c.expected);
        EXPECT_EQ (lstm.modelInputSize, c.inputSizeAfter);
    }
}

// A failing load is not rolled back: what was read before the exception stays in the network. Here
// only lin.bias is missing, so the other parameters must equal those of a complete load and the
// dense bias keeps its initial zero.
TEST (RtLstmLoading, KeepsTheWeightsSetBeforeAFailure)
{
    RT_LSTM complete, failed;
    load (complete, makeModel());

    EXPECT_THROW (load (failed, withChange (makeModel(), [] (Json& m) { m["state_dict"].erase ("lin.bias"); })), Json::out_of_range);

    EXPECT_EQ (failed.modelInputSize, 1);
    auto expected = parametersOf (complete.oneInputModel);
    expected.back() = 0.0f; // all but the dense bias
    EXPECT_TRUE (parametersOf (failed.oneInputModel) == expected);
}

// Of model_data only input_size counts. The other members may contradict the weights or be absent,
// and neither the parameters nor the output may change.
TEST (RtLstmLoading, IgnoresTheTrainersDescriptionOfTheNetwork)
{
    RT_LSTM reference;
    load (reference, makeModel());
    // Processed once, straight after loading. The outputs below can be compared with it because
    // each of them also starts from a freshly loaded network.
    const auto referenceOutput = processed (reference, testSignal (100));

    const struct
    {
        const char* name;
        std::function<void (Json&)> change;
    } cases[] {
        { "skip 0",           [] (Json& m) { m["model_data"]["skip"] = 0; } },
        { "hidden_size 20",   [] (Json& m) { m["model_data"]["hidden_size"] = 20; } },
        { "another model",    [] (Json& m) { m["model_data"]["model"] = "GRU"; m["model_data"]["unit_type"] = "GRU"; } },
        { "three layers",     [] (Json& m) { m["model_data"]["num_layers"] = 3; } },
        { "two outputs",      [] (Json& m) { m["model_data"]["output_size"] = 2; } },
        { "no bias",          [] (Json& m) { m["model_data"]["bias_fl"] = false; } },
        { "no description",   [] (Json& m) { m["model_data"] = { { "input_size", 1 } }; } },
        { "extra members",    [] (Json& m) { m["training"] = { { "epochs", 100 } }; m["state_dict"]["rec.weight_ih_l1"] = { 1, 2 }; } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RT_LSTM lstm;
        load (lstm, withChange (makeModel(), c.change));

        // Comparing parameters shows that the weights are the same; comparing output also covers
        // whatever else a description might switch, such as adding the input to the output.
        EXPECT_TRUE (parametersOf (lstm.oneInputModel) == parametersOf (reference.oneInputModel));
        EXPECT_EQ (processed (lstm, testSignal (100)), referenceOutput);
    }
}

TEST (RtLstmLoading, ReadsOnlyWhatTheShapesName)
{
    // Further rows, columns and elements are ignored, whatever they hold.
    auto model = makeModel();
    // A reference into the model, so the additions below change the file that is loaded.
    auto& stateDict = model["state_dict"];

    // The input size is 1, so this is a second column. Reading it as a number would throw a type
    // error and fail the test.
    for (auto& row : stateDict["rec.weight_ih_l0"])
        row.push_back ("unused");

    // Row 161 of a matrix that needs 160. The next lines likewise add one element or row beyond
    // what the network takes. Some of these hold usable numbers, which would show up as changed
    // parameters if they were read.
    stateDict["rec.weight_hh_l0"].push_back (nullptr);
    stateDict["rec.bias_ih_l0"].push_back (9.0);
    stateDict["lin.weight"].push_back (std::vector<float> (40, 9.0f));
    stateDict["lin.bias"].push_back ("unused");

    RT_LSTM reference, lstm;
    load (reference, makeModel());
    load (lstm, model);
    EXPECT_TRUE (parametersOf (lstm.oneInputModel) == parametersOf (reference.oneInputModel));
}

// Any size is stored, but only 1 and 2 select a network, and the others are no error. Fractions
// lose their decimals before the choice: 1.9 loads the one-input network and 2.5 the two-input
// network.
TEST (RtLstmLoading, InputSizesOtherThanOneAndTwoLoadNoNetwork)
{
    const struct
    {
        Json fileValue;
        int inputSize;
    } cases[] { { 0, 0 }, { 3, 3 }, { 7, 7 }, { -1, -1 }, { 1.9, 1 }, { 2.5, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("input_size " + c.fileValue.dump());
        RT_LSTM lstm;
        EXPECT_NO_THROW (load (lstm, makeModel (c.fileValue)));

        EXPECT_EQ (lstm.modelInputSize, c.inputSize);
        // Exactly one of the two networks is filled for sizes 1 and 2, and neither for the rest of
        // the table.
        EXPECT_EQ (isUnloaded (lstm.oneInputModel), c.inputSize != 1);
        EXPECT_EQ (isUnloaded (lstm.twoInputModel), c.inputSize != 2);
    }
}

//==============================================================================
TEST (RtLstmProcessing, AnUnloadedNetworkPassesItsInputUnchanged)
{
    // Large, tiny, negative and zero samples, compared exactly: with all weights and biases zero
    // the network adds nothing to the input it passes on, so not even rounding may alter a sample.
    const std::vector<float> input { 0.0f, 1.0f, -1.0f, 0.25f, -0.7f, 1000.0f, -3.5e-6f, 12.0f };
    RT_LSTM lstm;

    EXPECT_EQ (processed (lstm, input), input);
    // The same object again through the two-input network, which is just as empty. The parameter
    // ramps from 0 to 0.7 here, and that must not be heard either.
    EXPECT_EQ (processed (lstm, input, 0.7f), input);
}

// Input and output may be the same buffer. That holds only if a sample is read before its place is
// overwritten, and an error there would make the two results differ.
TEST (RtLstmProcessing, WorksInPlaceAndOnSeparateBuffers)
{
    const auto input = testSignal (200);

    for (int inputSize : { 1, 2 })
    {
        SCOPED_TRACE ("input size " + std::to_string (inputSize));
        RT_LSTM inPlace, separate;
        inPlace.load_json (LstmFixtures::modelText (inputSize));
        separate.load_json (LstmFixtures::modelText (inputSize));

        // A copy for the in-place run, so the original input is still there for the separate
        // buffers and the last check.
        auto samples = input;
        std::vector<float> output (input.size());

        if (inputSize == 1)
        {
            inPlace.process (samples.data(), samples.data(), (int) samples.size());
            separate.process (input.data(), output.data(), (int) input.size());
        }
        else
        {
            inPlace.process (samples.data(), 0.6f, samples.data(), (int) samples.size());
            separate.process (input.data(), 0.6f, output.data(), (int) input.size());
        }

        EXPECT_EQ (samples, output);
        // Guards against both routes merely copying the input, which would also make them equal.
        EXPECT_NE (output, input);
    }
}

TEST (RtLstmProcessing, ResetGivesTheOutputOfAFreshObject)
{
    const auto first = testSignal (150);
    const auto second = testSignal (97);

    RT_LSTM used, fresh;
    used.load_json (LstmFixtures::modelText (1));
    fresh.load_json (LstmFixtures::modelText (1));

    // The output is dropped; the call is there to move the state away from rest.
    processed (used, first);
    used.resetState();
    EXPECT_EQ (processed (used, second), processed (fresh, second));

    // The conditioned network agrees too once both saw the same parameter last.
    RT_LSTM usedConditioned, freshConditioned;
    usedConditioned.load_json (LstmFixtures::modelText (2));
    freshConditioned.load_json (LstmFixtures::modelText (2));

    processed (usedConditioned, first, 0.4f);
    usedConditioned.resetState();
    // A reset leaves the last parameter alone, so the next block with 0.4 does not ramp.
    EXPECT_EQ (usedConditioned.lastParamValue, 0.4f);
    // An empty block takes the value without touching a sample, which is why null pointers will
    // do. Without this call the fresh object would ramp from 0 to 0.4 over its first 97 samples,
    // while the used one holds 0.4 from the start.
    freshConditioned.process (nullptr, 0.4f, nullptr, 0);
    EXPECT_EQ (processed (usedConditioned, second, 0.4f), processed (freshConditioned, second, 0.4f));
}

TEST (RtLstmRest, AResetNetworkGivesItsRestOutputForSilenceFromTheFirstSample)
{
    for (int inputSize : { 1, 2 })
    {
        SCOPED_TRACE ("input size " + std::to_string (inputSize));
        // The conditioned network rests with both of its inputs at zero.
        const auto run = [inputSize] (RT_LSTM& network, std::vector<float> samples)
        {
            return inputSize == 1 ? processed (network, std::move (samples)) : processed (network, std::move (samples), 0.0f);
        };
        // Long enough for the network started from zero to settle to within the tolerance checked
        // at the end.
        const std::vector<float> silence (500, 0.0f);

        RT_LSTM lstm;
        lstm.load_json (LstmFixtures::modelText (inputSize));
        // Moves the network away from rest first, so the reset has something to undo.
        run (lstm, testSignal (300));
        lstm.resetState();
        const auto rest = run (lstm, silence);

        // From an all-zero state the same network answers silence with a decaying offset: a click.
        RT_LSTM cold;
        cold.load_json (LstmFixtures::modelText (inputSize));
        // Has to come after loading, which would put the network back at its rest.
        startFromZeroState (cold);
        const auto settling = run (cold, silence);
        EXPECT_GT (std::abs (settling.front() - rest.front()), 1.0e-3f);

        // At rest the state stays put or, by float rounding, runs through a short cycle of states
        // whose outputs differ in their last bits.
        for (const auto sample : rest)
            ASSERT_NEAR (sample, rest.front(), 1.0e-6f);
        // Both runs end at the same value, so the difference at the first sample came from the
        // starting state and not from a different resting point.
        EXPECT_NEAR (settling.back(), rest.front(), 1.0e-6f);
    }
}

TEST (RtLstmProcessing, ResetClearsOnlyTheNetworkTheInputSizeSelects)
{
    RT_LSTM lstm;
    // A second load with another input size fills the other network and leaves the first one
    // loaded, so both can be run. The size of the last load is the one that resetState goes by.
    lstm.load_json (LstmFixtures::modelText (1));
    lstm.load_json (LstmFixtures::modelText (2));
    ASSERT_EQ (lstm.modelInputSize, 2);

    // Without a parameter this runs the one-input network although the input size is 2; the next
    // call runs the other. Both are then away from rest before the reset.
    processed (lstm, testSignal (50));
    processed (lstm, testSignal (50), 0.3f);
    lstm.resetState();

    EXPECT_TRUE (isAtRest (lstm.twoInputModel));
    // The one-input network keeps the state its 50 samples left behind.
    EXPECT_FALSE (isAtRest (lstm.oneInputModel));
    EXPECT_EQ (lstm.lastParamValue, 0.3f);
    EXPECT_FALSE (isUnloaded (lstm.twoInputModel));
}

//==============================================================================
TEST (RtLstmConditioning, SpreadsAChangeOverOneBlockThenHoldsIt)
{
    RT_LSTM lstm;
    lstm.load_json (LstmFixtures::modelText (2));
    // Copied before the first block, so it starts from the same rest as the object under test.
    auto network = lstm.twoInputModel; // the same weights, fed the expected frames directly

    // Feeds audio and conditioning as two separate channels, bypassing the ramp. The network is
    // captured by reference, so its state carries on from call to call, and the blocks must be
    // given in the same order as to the object under test.
    const auto expectedOutput = [&network] (const std::vector<float>& audio, std::vector<float> conditioning)
    {
        std::vector<float> output (audio.size());
        const float* inputs[] { audio.data(), conditioning.data() };
        network.process (inputs, output.data(), (int) output.size());
        return output;
    };

    // Four samples make the ramp exact. From 0 to 1 the step is 1 / 4 = 0.25, added before each
    // sample is processed, so the network sees 0.25, 0.5, 0.75 and 1.0 and reaches the target on
    // the last sample. The second block asks for 1.0 again and therefore holds it.
    const std::vector<float> first { 0.3f, -0.2f, 0.5f, 0.1f }, second { -0.4f, 0.2f, 0.0f, 0.6f };

    EXPECT_EQ (processed (lstm, first, 1.0f), expectedOutput (first, { 0.25f, 0.5f, 0.75f, 1.0f }));
    EXPECT_TRUE (lstm.paramRamping);
    EXPECT_EQ (lstm.paramStep, 0.25f);
    EXPECT_EQ (lstm.lastParamValue, 1.0f);
    // The frame keeps the last sample's pair: the audio 0.1 and the conditioning value at the end
    // of the ramp.
    EXPECT_EQ (lstm.twoInputFrame[0], 0.1f);
    EXPECT_EQ (lstm.twoInputFrame[1], 1.0f);

    EXPECT_EQ (processed (lstm, second, 1.0f), expectedOutput (second, { 1.0f, 1.0f, 1.0f, 1.0f }));
    EXPECT_FALSE (lstm.paramRamping);

    // The check above means something only if the network hears its second input.
    RT_LSTM held;
    held.load_json (LstmFixtures::modelText (2));
    // Makes the value already current, so the next block holds 1.0 throughout instead of ramping
    // up to it.
    held.lastParamValue = 1.0f;
    EXPECT_NE (processed (held, first, 1.0f), expectedOutput (first, { 0.25f, 0.5f, 0.75f, 1.0f }));
}

// The network stays unloaded, since only the decision to ramp is tested. NaN compares unequal to
// everything, itself included, so even NaN after NaN counts as a change.
TEST (RtLstmConditioning, RampsWhenTheValueChangesAndNaNAlwaysCountsAsAChange)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();

    const struct
    {
        float last, param;
        bool ramps;
    } cases[] { { 0.0f, 0.0f, false }, { 0.5f, 0.5f, false }, { 0.0f, 1.0f, true }, { 0.5f, -0.5f, true },
                { 0.5f, nan, true }, { nan, 0.5f, true }, { nan, nan, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.last) + " to " + std::to_string (c.param));
        RT_LSTM lstm;
        // Sets the starting point directly; reaching it through a block would leave paramRamping
        // set by that block.
        lstm.lastParamValue = c.last;
        processed (lstm, testSignal (4), c.param);
        EXPECT_EQ (lstm.paramRamping, c.ramps);
    }
}

TEST (RtLstmConditioning, AnEmptyBlockTouchesNoSampleButTakesTheValue)
{
    RT_LSTM lstm;
    lstm.load_json (LstmFixtures::modelText (2));
    float sample = 0.5f;

    lstm.process (&sample, 0.9f, &sample, 0);

    EXPECT_EQ (sample, 0.5f);
    EXPECT_EQ (lstm.lastParamValue, 0.9f);
    // Loading left the network at its rest, and a block without samples must not move it.
    EXPECT_TRUE (isAtRest (lstm.twoInputModel));
}

//==============================================================================
/** Bursts of the test signal between stretches of digital silence (+0 and -0, as the reducer's
    inversion gives both), cut into blocks of uneven length, some of which start with sound. */
struct Material
{
    std::vector<float> samples;
    // The lengths add up to the number of samples, so running through them with a growing offset
    // covers the material exactly. A length may be zero.
    std::vector<int> blockLengths;
};

Material burstsBetweenSilence()
{
    // The stretches add up to 15251 samples. The long silences give a network time to settle, and
    // the sound after them has to wake it.
    const struct
    {
        int length;
        bool sound;
    } stretches[] { { 300, true }, { 5000, false }, { 1, true }, { 3000, false }, { 700, true }, { 6000, false }, { 250, true } };

    Material material;
    // Each sounding stretch starts again at the beginning of this signal; the longest needs 700 of
    // its 1000 samples.
    const auto sound = testSignal (1000);

    // In silence each third sample is -0 and the others are +0, so a test for silence that looked
    // at the sign bit would miss it.
    for (const auto& stretch : stretches)
        for (int n = 0; n < stretch.length; ++n)
            material.samples.push_back (stretch.sound ? sound[(size_t) n] : (n % 3 == 0 ? -0.0f : 0.0f));

    const int lengths[] { 512, 64, 1, 0, 333, 128, 1024, 7 };

    // Counts samples, not blocks: the zero length moves only the index on, and the loop still ends
    // because the other lengths advance the total.
    for (size_t total = 0, i = 0; total < material.samples.size(); ++i)
    {
        // The last block takes what is left. One round of lengths covers 2069 samples, seven
        // rounds 14483, and the remaining 768 are cut into 512, 64, 1, 0 and 191 instead of 333.
        const auto length = std::min ((size_t) lengths[i % std::size (lengths)], material.samples.size() - total);
        material.blockLengths.push_back ((int) length);
        total += length;
    }

    return material;
}

TEST (RtLstmRest, SkippingTheStepsThroughSilenceChangesNoSample)
{
    const auto material = burstsBetweenSilence();

    // Conditioning values per block: held at 0, where the network can rest, then moved during a
    // silence, which must wake it.
    const auto paramFor = [] (size_t block) { return block < 20 ? 0.0f : 0.7f; };

    for (int inputSize : { 1, 2 })
    {
        // The PyTorch fixture's random weights may keep it away from rest through the silences
        // here; the small weights of makeModel let it settle within a few hundred samples.
        const struct
        {
            const char* name;
            std::string text;
            bool settles;
        } networks[] { { "PyTorch fixture", LstmFixtures::modelText (inputSize).toString().toStdString(), false },
                       { "distinct values", makeModel (inputSize).dump(), true } };

        for (const auto& network : networks)
        {
            for (auto kernel : supportedKernels())
            {
                SCOPED_TRACE (std::string (network.name) + ", input size " + std::to_string (inputSize) + ", " + neural::getName (kernel));
                RT_LSTM skipping, stepping;

                // Same weights and same kernel for both, so skipping is the only thing in which
                // they differ and exact equality can be asked for.
                for (auto* lstm : { &skipping, &stepping })
                {
                    load (*lstm, network.text);
                    lstm->oneInputModel.setKernel (kernel);
                    lstm->twoInputModel.setKernel (kernel);
                }

                // This object calculates each step even at rest and so provides the reference.
                stepping.setSkipsStepsAtRest (false);

                auto skipped = material.samples, stepped = material.samples;
                bool everResting = false;
                size_t start = 0;

                for (size_t block = 0; block < material.blockLengths.size(); ++block)
                {
                    const int length = material.blockLengths[block];

                    // Both objects work in place on their own copy, at the same offset and with
                    // the same block length.
                    for (auto [lstm, samples] : { std::pair { &skipping, skipped.data() + start }, std::pair { &stepping, stepped.data() + start } })
                    {
                        if (inputSize == 2)
                            lstm->process (samples, paramFor (block), samples, length);
                        else
                            lstm->process (samples, samples, length);
                    }

                    // Asked after each block, because the network is awake again once sound
                    // returns and a single check at the end could miss the rest in between.
                    everResting |= skipping.oneInputModel.isResting() || skipping.twoInputModel.isResting();
                    start += (size_t) length;
                }

                // Equal output proves little if no step was ever skipped, so the network that is
                // known to settle must have rested at least once.
                if (network.settles)
                {
                    EXPECT_TRUE (everResting) << "the network never settled, so nothing was skipped";
                }

                // Sample by sample, so a failure names the first position that differs. The
                // comparison treats +0 and -0 as equal.
                for (size_t n = 0; n < skipped.size(); ++n)
                    ASSERT_EQ (skipped[n], stepped[n]) << "sample " << n;
            }
        }
    }
}

TEST (RtLstmRest, AResetOrLoadedNetworkIsSettledAtOnce)
{
    // An unloaded network's zero state is its rest: every gate is 0.5 and nothing moves.
    RT_LSTM unloaded;
    // Although the state is already zero, the network does not count as resting until a reset or a
    // load has established its rest.
    EXPECT_FALSE (unloaded.oneInputModel.isResting());
    unloaded.resetState();
    EXPECT_TRUE (unloaded.oneInputModel.isResting());
    EXPECT_EQ (unloaded.oneInputModel.getRestOutput(), 0.0f);

    // Loading finds the new rest and puts the network there; a state set from outside is not it.
    unloaded.load_json (LstmFixtures::modelText (1));
    EXPECT_TRUE (unloaded.oneInputModel.isResting());
    EXPECT_TRUE (isAtRest (unloaded.oneInputModel));
    // Writing a state and forgetting the rest must end the resting, or the network would go on
    // answering with an output that no longer fits its state.
    startFromZeroState (unloaded);
    EXPECT_FALSE (unloaded.oneInputModel.isResting());
}

//==============================================================================
TEST (RtLstmPair, EachChannelGetsTheOutputOfItsOwnNetworkAtEveryKernel)
{
    // The right channel gets the same material backwards, so one channel often sounds while the
    // other is silent, and the two networks rest and wake at different times.
    const auto material = burstsBetweenSilence();
    auto reversed = material.samples;
    std::reverse (reversed.begin(), reversed.end());

    for (auto kernel : supportedKernels())
    {
        SCOPED_TRACE (neural::getName (kernel));

        // Two different networks, as on two channels trained apart.
        RT_LSTM pairedLeft, pairedRight, aloneLeft, aloneRight;
        // Each channel has a partner with the same weights and kernel that is processed alone and
        // gives the expected output.
        pairedLeft.load_json (LstmFixtures::modelText (1));
        aloneLeft.load_json (LstmFixtures::modelText (1));
        load (pairedRight, makeModel());
        load (aloneRight, makeModel());

        for (auto* lstm : { &pairedLeft, &pairedRight, &aloneLeft, &aloneRight })
            lstm->oneInputModel.setKernel (kernel);

        auto left = material.samples, right = reversed;
        auto expectedLeft = left, expectedRight = right;
        size_t start = 0;

        for (const int length : material.blockLengths)
        {
            // Each network's state must carry over from one paired call to the next, through
            // blocks of 0 and 1 samples as well.
            RT_LSTM::processPair (pairedLeft, left.data() + start, left.data() + start,
                                  pairedRight, right.data() + start, right.data() + start, length);
            aloneLeft.process (expectedLeft.data() + start, expectedLeft.data() + start, length);
            aloneRight.process (expectedRight.data() + start, expectedRight.data() + start, length);
            start += (size_t) length;
        }

        EXPECT_EQ (left, expectedLeft);
        EXPECT_EQ (right, expectedRight);
        // Shows that the channels really differ, so a pair that gave one channel's output to both
        // would not pass.
        EXPECT_NE (left, right);
    }
}

TEST (RtLstmPair, TwinsFedTheSameSamplesGiveWhatEachGivesAloneAndPartFromTheSharedState)
{
    // The channels meet from the start, part in the middle of a burst (the right one quieter),
    // and meet again after a silence long enough for both networks to rest.
    const auto material = burstsBetweenSilence();
    const auto left = material.samples;
    auto right = left;
    // Sample 8651, 350 samples into the burst of 700 that starts at 8301. The channels meet again
    // at 9001, where that burst ends and 6000 samples of silence begin.
    constexpr size_t partAt = 300 + 5000 + 1 + 3000 + 350, meetAgainAt = partAt + 350;

    // Halving changes only the samples in this range, so outside it the two inputs are identical.
    for (size_t n = partAt; n < meetAgainAt; ++n)
        right[n] *= 0.5f;

    const struct
    {
        const char* name;
        bool sameWeights;
    } cases[] { { "twins", true }, { "different weights", false } };

    for (auto kernel : supportedKernels())
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (neural::getName (kernel)) + ", " + c.name);
            RT_LSTM pairedLeft, pairedRight, aloneLeft, aloneRight;
            load (pairedLeft, makeModel());
            load (aloneLeft, makeModel());

            // In the second case the inputs still agree for most of the time but the weights do
            // not, so equal samples alone must not make the pair share its work.
            for (auto* lstm : { &pairedRight, &aloneRight })
                c.sameWeights ? load (*lstm, makeModel()) : lstm->load_json (LstmFixtures::modelText (1));

            for (auto* lstm : { &pairedLeft, &pairedRight, &aloneLeft, &aloneRight })
                lstm->oneInputModel.setKernel (kernel);

            auto pairedLeftSamples = left, pairedRightSamples = right, expectedLeft = left, expectedRight = right;
            size_t start = 0;
            bool twinsWhileApart = false;

            for (const int length : material.blockLengths)
            {
                RT_LSTM::processPair (pairedLeft, pairedLeftSamples.data() + start, pairedLeftSamples.data() + start,
                                      pairedRight, pairedRightSamples.data() + start, pairedRightSamples.data() + start, length);
                aloneLeft.process (expectedLeft.data() + start, expectedLeft.data() + start, length);
                aloneRight.process (expectedRight.data() + start, expectedRight.data() + start, length);
                // Sharing work between twins must not change the bookkeeping: each network reports
                // as many rested samples as it would alone.
                EXPECT_EQ (pairedLeft.getRestedSamples(), aloneLeft.getRestedSamples());
                EXPECT_EQ (pairedRight.getRestedSamples(), aloneRight.getRestedSamples());
                start += (size_t) length;
                // Looks at the state after a block, so it counts blocks that end while the inputs
                // differ. Those end at samples 8788, 8852 and 8853, the last one twice because of
                // the empty block.
                twinsWhileApart |= start > partAt && start < meetAgainAt && pairedLeft.oneInputModel.isTwinOf (pairedRight.oneInputModel);
            }

            EXPECT_EQ (pairedLeftSamples, expectedLeft);
            EXPECT_EQ (pairedRightSamples, expectedRight);
            EXPECT_FALSE (twinsWhileApart);
            // After the long silence both networks have come to rest and then hear the same last
            // burst. With the same weights they are twins again; with different weights they never
            // can be.
            EXPECT_EQ (pairedLeft.oneInputModel.isTwinOf (pairedRight.oneInputModel), c.sameWeights);
        }
    }
}

TEST (RtLstmPair, NetworksWithEqualHiddenStatesButDifferentCellsAreNotTwins)
{
    // Different cells can give equal hidden states (an output gate at zero, or tanh of the cell
    // saturated), and the next steps part them: each channel must still get its own network's output.
    const struct
    {
        const char* name;
        // Each network starts with all its hidden values at hidden and all its cells at the value
        // for its channel, so the pair differs in the cells alone.
        float hidden, leftCell, rightCell;
    } cases[] { { "output gate shut", 0.0f, 0.6f, -0.6f }, { "tanh of the cell saturated", 0.9f, 12.0f, 3.0f } };

    // From a sounding first sample: a network found at rest through leading silence keeps its state.
    auto input = testSignal (301);
    // Drops sample 0, which is exactly zero, and leaves 300 samples that start at about 0.06.
    input.erase (input.begin());

    for (auto kernel : supportedKernels())
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (neural::getName (kernel)) + ", " + c.name);
            RT_LSTM pairedLeft, pairedRight, aloneLeft, aloneRight;

            for (auto* lstm : { &pairedLeft, &pairedRight, &aloneLeft, &aloneRight })
            {
                load (*lstm, makeModel());
                lstm->oneInputModel.setKernel (kernel);
                // A paired network and its lone partner get the same cell value, so they start
                // from identical states.
                const auto cell = lstm == &pairedLeft || lstm == &aloneLeft ? c.leftCell : c.rightCell;
                // Written after loading, which would otherwise replace it with the rest.
                // forgetRest is not called, so the nonzero first sample is what makes the network
                // step on from this state.
                std::fill (std::begin (lstm->oneInputModel.lstm.hidden), std::end (lstm->oneInputModel.lstm.hidden), c.hidden);
                std::fill (std::begin (lstm->oneInputModel.lstm.cell), std::end (lstm->oneInputModel.lstm.cell), cell);
            }

            auto left = input, right = input;
            RT_LSTM::processPair (pairedLeft, left.data(), left.data(), pairedRight, right.data(), right.data(), (int) input.size());

            const auto expectedLeft = processed (aloneLeft, input), expectedRight = processed (aloneRight, input);
            // If the cells made no difference to the output, the two checks below would pass even
            // for a pair wrongly taken for twins.
            ASSERT_NE (expectedLeft, expectedRight);
            EXPECT_EQ (left, expectedLeft);
            EXPECT_EQ (right, expectedRight);
        }
    }
}

TEST (RtLstmPair, NetworksOnDifferentKernelsStillPair)
{
    // Different wherever the processor has a second kernel; on the others the plain case.
    const auto input = testSignal (300);
    RT_LSTM left, right, alone;

    for (auto* lstm : { &left, &right, &alone })
        lstm->load_json (LstmFixtures::modelText (1));

    // The left network is put on the baseline while the right one and its lone partner use the
    // fastest kernel. Both channels get the same weights and samples, so the kernel is the only
    // difference between them.
    right.oneInputModel.setKernel (neural::getFastestKernel());
    alone.oneInputModel.setKernel (neural::getFastestKernel());
    left.oneInputModel.setKernel (Kernel::baseline);

    auto leftSamples = input, rightSamples = input;
    RT_LSTM::processPair (left, leftSamples.data(), leftSamples.data(), right, rightSamples.data(), rightSamples.data(), 300);

    // The right channel must come out exactly as on its own kernel alone, whatever kernel its
    // partner was set to.
    EXPECT_EQ (rightSamples, processed (alone, input));
}

//==============================================================================
// The approximated tanh and sigmoid stay within 1.4e-5 of the exact functions (see the kernel
// tests). Carried through this strongly non-linear network they move its output by up to 1.17e-4
// (measured against PyTorch in double precision: 1.17e-4 with one input, 6.9e-5 with two), so 2e-4
// leaves room for other processors' estimates of 1 / sqrt while a misplaced weight or a wrong ramp
// shifts the output by whole tenths.
constexpr float pyTorchTolerance = 2.0e-4f;

TEST (RtLstmPyTorch, MatchesPyTorchOverTwoBlocksInARow)
{
    for (int inputSize : { 1, 2 })
    {
        SCOPED_TRACE ("input size " + std::to_string (inputSize));
        const auto signal = LstmFixtures::loadSignal (inputSize);
        // The second block shows that the state, and with two inputs the conditioning value, carry
        // over from the first.
        ASSERT_EQ (signal.blocks.size(), 2u);

        RT_LSTM lstm;
        lstm.load_json (LstmFixtures::modelText (inputSize));
        ASSERT_EQ (lstm.modelInputSize, inputSize);
        // Loading puts the network at its rest, so the zero state has to be set afterwards and
        // before the first block.
        startFromZeroState (lstm);

        const auto output = LstmFixtures::run (lstm, signal);
        // Stops here if the lengths differ, since the comparison below goes through the two
        // outputs in step.
        ASSERT_EQ (output.size(), signal.output.size());
        EXPECT_LE (LstmFixtures::maxDifference (output, signal.output), pyTorchTolerance);
    }
}

} // namespace
