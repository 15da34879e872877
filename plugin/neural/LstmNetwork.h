#pragma once

#include <cstddef>

namespace neural
{

static constexpr int numUnits = 40;
static constexpr int numGates = 4;
static constexpr int numGateRows = numGates * numUnits;

/** PyTorch's gate order, in which the model files list their rows. */
enum Gate : int
{
    inputGate,
    forgetGate,
    candidateGate,
    outputGate
};

/** The kernels keep the four gates of eight neighbouring units together, so vectors of 4, 8 or 16
    floats always hold whole gates of the same units and the cell update needs no shuffles. */
static constexpr int unitsPerBlock = 8;
static constexpr int numBlocks = numUnits / unitsPerBlock;
static constexpr int rowsPerBlock = numGates * unitsPerBlock;

/** Where PyTorch's gate row (gate * numUnits + unit) sits in the layers' interleaved order. */
constexpr int interleavedRow (int torchRow) noexcept
{
    const int gate = torchRow / numUnits;
    const int unit = torchRow % numUnits;
    return (unit / unitsPerBlock) * rowsPerBlock + gate * unitsPerBlock + unit % unitsPerBlock;
}

/** The instruction sets the network can run on; the baseline is SSE2 on x86-64 and NEON on ARM. */
enum class Kernel
{
    baseline,
    avx2,
    avx512
};

static constexpr Kernel allKernels[] { Kernel::baseline, Kernel::avx2, Kernel::avx512 };

bool isSupported (Kernel) noexcept;
Kernel getFastestKernel() noexcept;     // detected once from the CPU's features
const char* getName (Kernel) noexcept;

enum class Activation
{
    tanh,
    sigmoid
};

/** Applies the approximated nonlinearity exactly as the chosen kernel computes it inside the layer. */
void approximate (Kernel, Activation, const float* input, float* output, int numValues) noexcept;

/** One LSTM layer of 40 units with PyTorch's equations; weights in the interleaved gate order,
    the two biases of PyTorch already summed. */
template <std::size_t NumInputs>
struct LstmLayer
{
    static_assert (NumInputs == 1 || NumInputs == 2);

    /** Puts the state at rest (restHidden, restCell). */
    void resetState() noexcept;

    alignas (64) float inputWeights[NumInputs][numGateRows] {};
    alignas (64) float recurrentWeights[numUnits][numGateRows] {};  // [hidden input][row]
    alignas (64) float bias[numGateRows] {};
    alignas (64) float hidden[numUnits] {};
    alignas (64) float cell[numUnits] {};
    alignas (64) float restHidden[numUnits] {};
    alignas (64) float restCell[numUnits] {};
};

/** The output layer: a weighted sum of the 40 hidden values plus a bias. */
struct DenseLayer
{
    alignas (64) float weights[numUnits] {};
    float bias = 0.0f;
};

/** The preamp network: LSTM, dense output, and the first input (the audio) added back, so the
    network only supplies the change to the signal. Fixed-size, never allocates. */
template <std::size_t NumInputs>
class LstmNetwork
{
public:
    LstmNetwork() noexcept;

    /** inputs[j] points at numSamples values of input j; output may be inputs[0]. */
    void process (const float* const* inputs, float* output, int numSamples) noexcept;

    /** Puts the network into its rest state: the state it settles to under silent input, so a
        reset network gives its rest output from the first sample instead of a click. */
    void resetState() noexcept { lstm.resetState(); }

    /** Finds the rest state by running silence from an all-zero state until the state repeats
        within maxRestCycle steps (or maxRestSteps have run), and keeps it for resetState. Call
        after loading the weights. */
    void settleAtRest() noexcept;

    static constexpr int maxRestSteps = 1 << 16;
    static constexpr int maxRestCycle = 16;
    static constexpr int restCheckInterval = 256;

    /** Returns false, keeping the current kernel, when this CPU cannot run the one asked for. */
    bool setKernel (Kernel) noexcept;
    Kernel getKernel() const noexcept { return kernel; }

    using ProcessFunction = void (*) (LstmLayer<NumInputs>&, const DenseLayer&, const float* const*, float*, int) noexcept;

    LstmLayer<NumInputs> lstm;
    DenseLayer dense;

private:
    Kernel kernel;
    ProcessFunction processFunction;
};

extern template struct LstmLayer<1>;
extern template struct LstmLayer<2>;
extern template class LstmNetwork<1>;
extern template class LstmNetwork<2>;

} // namespace neural
