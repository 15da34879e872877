#pragma once

#include <cstddef>
#include <cstdint>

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

    A network fed silence settles towards its rest state, where float rounding then leaves it
    wandering by a few last bits (in a cycle, often of hundreds of steps, or in none). So the
    network settles by rule: when a block ends in silence with the state within restTolerance of
    the rest state, the state is put exactly at rest. A network at rest stays there through
    silence, giving its rest output, and steps from its rest state from the first sample of
    sound on; the rule holds whether or not it skips its steps, so skipping changes no sample. */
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
        cache), so they run one after the other; silent ones skip their steps. Twins (see
        isTwinOf) fed the same samples, as a mono source on a stereo track feeds them, take the
        steps once: the second gets the first's output and state, the very ones its own steps give. */
    static void processPair (LstmNetwork& first, const float* const* firstInputs, float* firstOutput,
                             LstmNetwork& second, const float* const* secondInputs, float* secondOutput,
                             int numSamples) noexcept;

    /** Whether the other network computes what this one does, bit for bit: the same weights on
        the same kernel, in the same state. Cheap enough for every block. */
    bool isTwinOf (const LstmNetwork& other) const noexcept;

    /** With the shortcut off a pair of twins fed the same samples both take their steps (to
        compare the cost); the output and the states are the same either way. */
    void setSharesStepsWithTwin (bool shouldShare) noexcept { sharesStepsWithTwin = shouldShare; }

    /** Puts the network into its rest state: the state it settles to under silent input, so a
        reset network gives its rest output from the first sample instead of a click. */
    void resetState() noexcept;

    /** Whether the state is exactly at rest, so that silence leaves it there. */
    bool isResting() const noexcept { return resting; }

    /** How many samples at the start of the last block the network rested through (silent ones,
        found at rest), giving its rest output. */
    int getRestedSamples() const noexcept { return restedSamples; }

    /** The output of the network at rest, before the input is added back. */
    float getRestOutput() const noexcept { return restOutput; }

    /** With the shortcut off the network still takes its steps through silence at rest (to
        compare the cost); the rule above decides the output and the state all the same. */
    void setSkipsStepsAtRest (bool shouldSkip) noexcept { skipsStepsAtRest = shouldSkip; }

    /** To be called before the weights are changed from outside; settleAtRest finds the new rest. */
    void forgetRest() noexcept;

    /** Finds the rest state by running silence from an all-zero state until it moves by less
        than half restTolerance in restCheckInterval steps (at most maxRestSteps), and keeps it for
        resetState. A network that never settles so never rests. Call after loading the weights. */
    void settleAtRest() noexcept;

    /** Float rounding leaves the shipped networks within 1.8e-7 of their rest; 1e-6 of hidden or
        cell state moves the output by far less than -120 dBFS. */
    static constexpr float restTolerance = 1.0e-6f;
    static constexpr int maxRestSteps = 1 << 16;
    static constexpr int restCheckInterval = 256;

    /** Returns false, keeping the current kernel, when this CPU cannot run the one asked for. */
    bool setKernel (Kernel) noexcept;
    Kernel getKernel() const noexcept { return kernel; }

    using ProcessFunction = void (*) (LstmLayer<NumInputs>&, const DenseLayer&, const float* const*, float*, int) noexcept;

    LstmLayer<NumInputs> lstm;
    DenseLayer dense;

private:
    static int countLeadingSilence (const float* const* inputs, int numSamples) noexcept;
    bool isNearRest() const noexcept;
    void putAtRest() noexcept;
    void takeStateOf (const LstmNetwork& twin) noexcept;
    std::uint64_t fingerprintWeights() const noexcept;

    Kernel kernel;
    ProcessFunction processFunction;
    std::uint64_t weightsFingerprint = 0;  // taken whenever the rest is found, after loading
    bool knowsWeights = true;              // false from forgetRest until the fingerprint is taken again
    bool skipsStepsAtRest = true;
    bool sharesStepsWithTwin = true;
    bool hasRest = true;        // an unloaded network rests at its all-zero state
    bool resting = false;
    int restedSamples = 0;
    float restOutput = 0.0f;
};

extern template struct LstmLayer<1>;
extern template struct LstmLayer<2>;
extern template class LstmNetwork<1>;
extern template class LstmNetwork<2>;

} // namespace neural
