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
    network only supplies the change to the signal. Fixed-size, never allocates.

    A network fed silence settles: its state comes to rest, or, as float rounding often has it, to
    a short cycle of a few states that repeats for ever. Once a run of silent steps has brought the
    state exactly back to where it started, every further silent step is known, and so is its
    output. From then on the network skips its steps for as long as whole blocks stay silent, and
    on the first block with sound runs on from the state it would have reached, so its output is
    the same as if it had stepped throughout. */
template <std::size_t NumInputs>
class LstmNetwork
{
public:
    LstmNetwork() noexcept;

    /** inputs[j] points at numSamples values of input j; output may be inputs[0]. */
    void process (const float* const* inputs, float* output, int numSamples) noexcept;

    /** Runs two networks (two channels) over their own samples, with the results of two calls of
        process. Interleaving their steps in one kernel call was measured slower on x86 (the step
        is bound by multiply-add throughput, and the weights of two networks overflow a 48 KB L1
        cache), so they run one after the other; silent ones skip their steps. */
    static void processPair (LstmNetwork& first, const float* const* firstInputs, float* firstOutput,
                             LstmNetwork& second, const float* const* secondInputs, float* secondOutput,
                             int numSamples) noexcept;

    /** Puts the network into its rest state: the state it settles to under silent input, so a
        reset network gives its rest output from the first sample instead of a click, and skips
        its steps through silence at once. */
    void resetState() noexcept;

    /** Whether the network is settled and skips its steps while its input stays silent. */
    bool isResting() const noexcept { return restPeriod > 0; }

    /** With the shortcut off the network steps through silence too (for comparisons). */
    void setSkipsStepsAtRest (bool shouldSkip) noexcept;

    /** To be called after the weights or the state were changed from outside. */
    void forgetRest() noexcept { restPeriod = 0; }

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

    /** The longest cycle of silent steps that counts as settled; float rounding leaves the shipped
        networks in cycles of one to a few dozen steps, now and then over a hundred. */
    static constexpr int maxRestPeriod = 256;

    LstmLayer<NumInputs> lstm;
    DenseLayer dense;

private:
    bool restsThrough (const float* const* inputs, int numSamples) const noexcept;
    void stepThroughRest (const float* audio, float* output, int numSamples) noexcept;
    void wake() noexcept;
    bool lookForRest (const float (&lastFrame)[NumInputs], int numSteps) noexcept;
    void silentStep (float* output) noexcept;

    Kernel kernel;
    ProcessFunction processFunction;
    bool skipsStepsAtRest = true;

    // Looking for the cycle costs steps; after a look that found none, the network waits until it
    // has processed this many times as many samples before it looks again.
    static constexpr int lookSpacing = 8;
    static constexpr int minLookSteps = 16;
    int samplesUntilNextLook = 0;

    // The cycle the silent state runs through: from restHidden/restCell a silent step gives
    // restOutputs[0] (before the input is added back), the next restOutputs[1], and so on, until
    // after restPeriod steps the state is back where it started. restPhase counts the steps taken.
    int restPeriod = 0;         // 0 while not resting
    int restPhase = 0;
    float restFrame[NumInputs] {};
    float restOutputs[maxRestPeriod] {};
    float restHidden[numUnits] {};
    float restCell[numUnits] {};
};

extern template struct LstmLayer<1>;
extern template struct LstmLayer<2>;
extern template class LstmNetwork<1>;
extern template class LstmNetwork<2>;

} // namespace neural
