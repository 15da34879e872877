// ns per sample of the preamp network, per kernel, against a plain scalar LSTM measured in the same
// run; and what a stereo pair of networks costs against one network of the same kernel, both timed
// in the same iterations (x_one_network; read the "_min" row). Each benchmark runs 512-sample blocks in five repetitions of CPU time; read the best time in
// the "_min" rows (time_per_sample, shown as e.g. "152n" for 152 ns) and the best speed-up over the
// scalar reference in the "_max" rows (x_scalar). On a busy machine add
// --benchmark_enable_random_interleaving=true so both sides see the same load.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "RTNeuralLSTM.h"

namespace
{
constexpr int blockSize = 512;
constexpr auto numUnits = (size_t) neural::numUnits;
constexpr auto numRows = (size_t) neural::numGateRows;

/** Random weights in PyTorch's layout (rows gate * 40 + unit, gates i, f, g, o), for both sides. */
struct TorchWeights
{
    std::vector<float> inputWeights, inputBias, hiddenBias, denseWeights;
    std::vector<std::vector<float>> recurrentWeights;
    float denseBias = 0.0f;

    static TorchWeights random (unsigned seed = 2024)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        const auto values = [&] (size_t count) { std::vector<float> v (count); for (auto& x : v) x = uniform (generator); return v; };

        TorchWeights weights;
        weights.inputWeights = values (numRows);
        weights.inputBias = values (numRows);
        weights.hiddenBias = values (numRows);
        weights.denseWeights = values (numUnits);
        weights.denseBias = uniform (generator);

        for (size_t row = 0; row < numRows; ++row)
            weights.recurrentWeights.push_back (values (numUnits));

        return weights;
    }

    nlohmann::json toModel() const
    {
        nlohmann::json inputRows;

        for (auto w : inputWeights)
            inputRows.push_back ({ w });

        return { { "model_data", { { "input_size", 1 } } },
                 { "state_dict", { { "rec.weight_ih_l0", inputRows }, { "rec.weight_hh_l0", recurrentWeights },
                                   { "rec.bias_ih_l0", inputBias }, { "rec.bias_hh_l0", hiddenBias },
                                   { "lin.weight", { denseWeights } }, { "lin.bias", { denseBias } } } } };
    }
};

/** The textbook LSTM: nested loops over PyTorch's layout, exact std::tanh and std::exp. */
class ScalarLstm
{
public:
    explicit ScalarLstm (const TorchWeights& weights)
    {
        for (size_t row = 0; row < numRows; ++row)
        {
            inputWeights[row] = weights.inputWeights[row];
            bias[row] = weights.inputBias[row] + weights.hiddenBias[row];
            std::copy (weights.recurrentWeights[row].begin(), weights.recurrentWeights[row].end(), recurrentWeights[row]);
        }

        std::copy (weights.denseWeights.begin(), weights.denseWeights.end(), denseWeights);
        denseBias = weights.denseBias;
    }

    void process (const float* input, float* output, int numSamples)
    {
        const auto sigmoid = [] (float z) { return 1.0f / (1.0f + std::exp (-z)); };

        for (int n = 0; n < numSamples; ++n)
        {
            const float x = input[n];
            float gates[numRows];

            for (size_t row = 0; row < numRows; ++row)
            {
                gates[row] = bias[row] + inputWeights[row] * x;

                for (size_t unit = 0; unit < numUnits; ++unit)
                    gates[row] += recurrentWeights[row][unit] * hidden[unit];
            }

            float y = denseBias;

            for (size_t unit = 0; unit < numUnits; ++unit)
            {
                const float i = sigmoid (gates[unit]);
                const float f = sigmoid (gates[numUnits + unit]);
                const float g = std::tanh (gates[2 * numUnits + unit]);
                const float o = sigmoid (gates[3 * numUnits + unit]);

                cell[unit] = f * cell[unit] + i * g;
                hidden[unit] = o * std::tanh (cell[unit]);
                y += denseWeights[unit] * hidden[unit];
            }

            output[n] = y + x;
        }
    }

private:
    float inputWeights[numRows], recurrentWeights[numRows][numUnits], bias[numRows];
    float denseWeights[numUnits], denseBias;
    float hidden[numUnits] {}, cell[numUnits] {};
};

std::vector<float> inputBlock()
{
    std::vector<float> block;

    for (int n = 0; n < blockSize; ++n)
        block.push_back (0.7f * std::sin (0.031f * (float) n) + 0.2f * std::sin (0.17f * (float) n));

    return block;
}

double threadCpuSeconds()
{
    timespec time {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &time);
    return (double) time.tv_sec + 1.0e-9 * (double) time.tv_nsec;
}

// Best CPU time per sample of the scalar reference so far; the ratios are taken against it.
double scalarNanosecondsPerSample = 0.0;

/** Processes one block per iteration and returns this repetition's CPU time per sample in ns. */
template <typename ProcessBlock>
double runBlocks (benchmark::State& state, ProcessBlock&& processBlock)
{
    const auto start = threadCpuSeconds();

    for (auto _ : state)
    {
        processBlock();
        benchmark::ClobberMemory();
    }

    const auto samples = (double) state.iterations() * blockSize;
    state.counters["time_per_sample"] = benchmark::Counter (samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    return (threadCpuSeconds() - start) * 1.0e9 / samples;
}

void scalarReference (benchmark::State& state)
{
    ScalarLstm lstm (TorchWeights::random());
    const auto input = inputBlock();
    std::vector<float> output (blockSize);

    const auto ns = runBlocks (state, [&] { lstm.process (input.data(), output.data(), blockSize); });
    scalarNanosecondsPerSample = scalarNanosecondsPerSample > 0.0 ? std::min (scalarNanosecondsPerSample, ns) : ns;
}

void rtLstm (benchmark::State& state, neural::Kernel kernel)
{
    RT_LSTM lstm;
    lstm.loadModel (TorchWeights::random().toModel());
    lstm.oneInputModel.setKernel (kernel);

    const auto input = inputBlock();
    std::vector<float> output (blockSize);

    const auto ns = runBlocks (state, [&] { lstm.process (input.data(), output.data(), blockSize); });

    if (scalarNanosecondsPerSample > 0.0)
        state.counters["x_scalar"] = scalarNanosecondsPerSample / ns;
}

/** Both channels' networks (different weights, different inputs) through RT_LSTM::processPair, and
    one network alone, timed in turn within each iteration. */
void rtLstmPair (benchmark::State& state, neural::Kernel kernel)
{
    RT_LSTM single, left, right;
    single.loadModel (TorchWeights::random().toModel());
    left.loadModel (TorchWeights::random().toModel());
    right.loadModel (TorchWeights::random (7).toModel());

    for (auto* lstm : { &single, &left, &right })
        lstm->oneInputModel.setKernel (kernel);

    const auto leftInput = inputBlock();
    auto rightInput = leftInput;
    std::reverse (rightInput.begin(), rightInput.end());
    std::vector<float> output (blockSize), leftOutput (blockSize), rightOutput (blockSize);
    double singleSeconds = 0.0, pairSeconds = 0.0;

    for (auto _ : state)
    {
        auto start = threadCpuSeconds();
        single.process (leftInput.data(), output.data(), blockSize);
        singleSeconds += threadCpuSeconds() - start;

        start = threadCpuSeconds();
        RT_LSTM::processPair (left, leftInput.data(), leftOutput.data(), right, rightInput.data(), rightOutput.data(), blockSize);
        pairSeconds += threadCpuSeconds() - start;

        benchmark::ClobberMemory();
    }

    const auto samples = (double) state.iterations() * blockSize;
    state.counters["pair_ns_per_sample"] = pairSeconds * 1.0e9 / samples;
    state.counters["one_ns_per_sample"] = singleSeconds * 1.0e9 / samples;
    state.counters["x_one_network"] = pairSeconds / singleSeconds;
}

double minimum (const std::vector<double>& values) { return *std::min_element (values.begin(), values.end()); }
double maximum (const std::vector<double>& values) { return *std::max_element (values.begin(), values.end()); }

benchmark::internal::Benchmark* repeated (benchmark::internal::Benchmark* benchmark)
{
    return benchmark->Repetitions (5)->ReportAggregatesOnly()->ComputeStatistics ("min", minimum)->ComputeStatistics ("max", maximum);
}

// The reference registers first, so it runs first and its time is known to the kernels.
const bool registered = []
{
    repeated (benchmark::RegisterBenchmark ("LstmScalarReference", scalarReference));

    for (auto kernel : neural::allKernels)
        if (neural::isSupported (kernel))
            repeated (benchmark::RegisterBenchmark ((std::string ("RtLstmProcess/") + neural::getName (kernel)).c_str(), rtLstm, kernel));

    for (auto kernel : neural::allKernels)
        if (neural::isSupported (kernel))
            repeated (benchmark::RegisterBenchmark ((std::string ("RtLstmStereoPair/") + neural::getName (kernel)).c_str(), rtLstmPair, kernel));

    return true;
}();

} // namespace
