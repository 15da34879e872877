/*
 * Runs a small recurrent network over blocks of samples with a kernel chosen for the processor,
 * and skips or shares steps whose result is already known. Once the weights are written,
 * settleAtRest fingerprints them and runs silence to find the rest state and its output, which
 * process then uses to answer leading silence. The resting flag says that hidden and cell hold
 * exactly the stored rest values; process clears it when it steps through sound. processPair
 * compares fingerprints and states to decide whether one network's steps can serve both. Weight
 * changes belong between forgetRest and settleAtRest.
 */
#include "Kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace neural
{

namespace
{
    // Does not check the processor itself, so callers pass a kernel that isSupported has accepted.
    // Where the x86 kernels are not built, each value maps to the baseline.
    const kernels::Functions& getFunctions ([[maybe_unused]] Kernel kernel) noexcept
    {
       #if defined(NEURAL_X86_KERNELS) && defined(__x86_64__)
        if (kernel == Kernel::avx512)
            return kernels::avx512;

        if (kernel == Kernel::avx2)
            return kernels::avx2;
       #endif

        return kernels::baseline;
    }

    template <std::size_t NumInputs>
    typename LstmNetwork<NumInputs>::ProcessFunction getProcessFunction (Kernel kernel) noexcept
    {
        // The two function types differ, so the branch must be resolved at compile time for both
        // returns to compile.
        if constexpr (NumInputs == 1)
            return getFunctions (kernel).processOneInput;
        else
            return getFunctions (kernel).processTwoInputs;
    }
}

bool isSupported (Kernel kernel) noexcept
{
   #if defined(NEURAL_X86_KERNELS) && defined(__x86_64__)
    // Also checks that the system saves the wide registers on a thread switch.
    __builtin_cpu_init();
    const bool hasAvx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");

    switch (kernel)
    {
        case Kernel::baseline: return true;
        case Kernel::avx2:     return hasAvx2;
        // AVX2 and FMA are required here too, because this kernel updates the cells with the
        // eight-wide AVX2 operations.
        case Kernel::avx512:   return hasAvx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
    }

    return false;
   #else
    return kernel == Kernel::baseline;
   #endif
}

Kernel getFastestKernel() noexcept
{
    // Tried from widest to narrowest; the static keeps the first call's answer, so later calls do
    // not query the processor again.
    static const Kernel fastest = isSupported (Kernel::avx512) ? Kernel::avx512
                                : isSupported (Kernel::avx2)   ? Kernel::avx2
                                                               : Kernel::baseline;
    return fastest;
}

const char* getName (Kernel kernel) noexcept
{
    switch (kernel)
    {
        case Kernel::baseline: return "baseline";
        case Kernel::avx2:     return "avx2";
        case Kernel::avx512:   return "avx512";
    }

    return "";
}

void approximate (Kernel kernel, Activation activation, const float* input, float* output, int numValues) noexcept
{
    // An unsupported kernel falls back to the baseline instead of executing instructions the
    // processor lacks.
    getFunctions (isSupported (kernel) ? kernel : Kernel::baseline).approximate (activation, input, output, numValues);
}

template <std::size_t NumInputs>
void LstmLayer<NumInputs>::resetState() noexcept
{
    std::copy (std::begin (restHidden), std::end (restHidden), std::begin (hidden));
    std::copy (std::begin (restCell), std::end (restCell), std::begin (cell));
}

// The weights are declared before these members and so are already zeroed when they are hashed;
// kernel likewise precedes processFunction, which is chosen from it.
template <std::size_t NumInputs>
LstmNetwork<NumInputs>::LstmNetwork() noexcept
    : kernel (getFastestKernel()),
      processFunction (getProcessFunction<NumInputs> (kernel)),
      weightsFingerprint (fingerprintWeights())
{
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::process (const float* const* inputs, float* output, int numSamples) noexcept
{
    // At rest, the silence before the first sound leaves the network where it is, so the sound
    // meets the same state wherever the block boundaries fall.
    restedSamples = resting ? countLeadingSilence (inputs, numSamples) : 0;

    if (restedSamples > 0)
    {
        // These steps may move the state by rounding, so it is put back afterwards, and their
        // output is overwritten by the constant below. That keeps the result the same as with
        // skipping on.
        if (! skipsStepsAtRest)
        {
            processFunction (lstm, dense, inputs, output, restedSamples);
            putAtRest();
        }

        // The input is +0 or -0 there, which adds nothing to the rest output.
        std::fill (output, output + restedSamples, restOutput);
    }

    // If a resting network gets 64 samples and the first sound is at index 10, the first 10 get
    // the rest output and the kernel runs on the other 54 from index 10.
    const int numLeft = numSamples - restedSamples;

    // Also covers an empty block, for which the look at the last sample below would read before
    // the buffer.
    if (numLeft == 0)
        return;

    const float* rest[NumInputs];

    for (std::size_t input = 0; input < NumInputs; ++input)
        rest[input] = inputs[input] + restedSamples;

    // Read before the block is processed, which may be in place.
    bool endsInSilence = true;

    // Only the last sample of each input is tested; whether the state has really settled is left
    // to isNearRest.
    for (std::size_t input = 0; input < NumInputs; ++input)
        endsInSilence &= rest[input][numLeft - 1] == 0.0f;

    processFunction (lstm, dense, rest, output + restedSamples, numLeft);
    resting = false;

    if (endsInSilence && hasRest && isNearRest())
        putAtRest();
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::processPair (LstmNetwork& first, const float* const* firstInputs, float* firstOutput,
                                          LstmNetwork& second, const float* const* secondInputs, float* secondOutput,
                                          int numSamples) noexcept
{
    // Compares bits, so a block of -0 does not match one of +0.
    const auto sameSamples = [numSamples] (const float* a, const float* b)
    {
        return std::memcmp (a, b, sizeof (float) * (size_t) numSamples) == 0;
    };

    // Decided before the first network's steps, which may overwrite its input.
    const auto stepsShared = first.sharesStepsWithTwin && second.sharesStepsWithTwin && first.isTwinOf (second)
                          && std::equal (firstInputs, firstInputs + NumInputs, secondInputs, sameSamples);

    first.process (firstInputs, firstOutput, numSamples);

    if (stepsShared)
    {
        std::copy (firstOutput, firstOutput + numSamples, secondOutput);
        // Without the state the second network would fall a block behind, and the pair would no
        // longer match on the next call.
        second.takeStateOf (first);
    }
    else
    {
        second.process (secondInputs, secondOutput, numSamples);
    }
}

template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::isTwinOf (const LstmNetwork& other) const noexcept
{
    // Bit patterns, not values: -0 and +0 or two NaNs could step apart.
    const auto sameBits = [] (const float (&a)[numUnits], const float (&b)[numUnits])
    {
        return std::memcmp (a, b, sizeof (a)) == 0;
    };

    // After forgetRest the stored fingerprint may describe old weights, so both networks must know
    // theirs before the two are compared.
    return knowsWeights && other.knowsWeights && kernel == other.kernel && weightsFingerprint == other.weightsFingerprint
        && hasRest == other.hasRest && resting == other.resting
        && sameBits (lstm.hidden, other.lstm.hidden) && sameBits (lstm.cell, other.lstm.cell);
}

// Weights and rest values are not copied, since twins already agree on them. restedSamples is, so
// that both report the same count for the block.
template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::takeStateOf (const LstmNetwork& twin) noexcept
{
    std::copy (std::begin (twin.lstm.hidden), std::end (twin.lstm.hidden), std::begin (lstm.hidden));
    std::copy (std::begin (twin.lstm.cell), std::end (twin.lstm.cell), std::begin (lstm.cell));
    resting = twin.resting;
    restedSamples = twin.restedSamples;
}

template <std::size_t NumInputs>
std::uint64_t LstmNetwork<NumInputs>::fingerprintWeights() const noexcept
{
    // 64-bit FNV-1a over every weight's bytes; the rest state and output follow from them and the kernel.
    std::uint64_t hash = 0xcbf29ce484222325ull;

    // Taking the array by reference makes sizeof cover all of it. Members are added one by one so
    // that the padding after the dense bias stays out of the hash.
    const auto add = [&hash] (const auto& values)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (&values);

        for (std::size_t i = 0; i < sizeof (values); ++i)
            hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    };

    add (lstm.inputWeights);
    add (lstm.recurrentWeights);
    add (lstm.bias);
    add (dense.weights);
    add (dense.bias);
    return hash;
}

template <std::size_t NumInputs>
int LstmNetwork<NumInputs>::countLeadingSilence (const float* const* inputs, int numSamples) noexcept
{
    // +0 and -0 are both silence: all bits but the sign zero. A silent block, the common case at
    // rest, is told by an OR of the bit patterns without early exit, which vectorises.
    uint32_t bits = 0;

    for (std::size_t input = 0; input < NumInputs; ++input)
        for (int n = 0; n < numSamples; ++n)
        {
            uint32_t sampleBits;
            std::memcpy (&sampleBits, inputs[input] + n, sizeof (sampleBits));
            bits |= sampleBits;
        }

    // The mask drops the sign bit: -0 is 0x80000000, which leaves zero.
    if ((bits & 0x7fffffffu) == 0)
        return numSamples;

    // Goes sample by sample across the inputs to find the earliest sound in any of them: if one
    // starts at 12 and the other at 5, the result is 5. A NaN counts as sound.
    for (int n = 0; n < numSamples; ++n)
        for (std::size_t input = 0; input < NumInputs; ++input)
            if (inputs[input][n] != 0.0f)
                return n;

    // Can be reached when the set bits belong to subnormals and the thread's floating-point mode
    // compares those as zero.
    return numSamples;
}

// The limit is inclusive and applies to each value separately. A NaN in the state fails the
// comparison, so such a network is never taken to be near rest.
template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::isNearRest() const noexcept
{
    bool near = true;

    for (int unit = 0; unit < numUnits; ++unit)
    {
        near &= std::abs (lstm.hidden[unit] - lstm.restHidden[unit]) <= restTolerance;
        near &= std::abs (lstm.cell[unit] - lstm.restCell[unit]) <= restTolerance;
    }

    return near;
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::putAtRest() noexcept
{
    lstm.resetState();
    // Without a found rest the stored state is still loaded, but the flag stays false and process
    // keeps stepping through silence.
    resting = hasRest;
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::resetState() noexcept
{
    putAtRest();
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::forgetRest() noexcept
{
    // Makes the next process call take real steps instead of writing an output that belongs to the
    // old weights.
    resting = false;
    knowsWeights = false;
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::settleAtRest() noexcept
{
    weightsFingerprint = fingerprintWeights();
    knowsWeights = true;
    // Starting from zero makes the rest depend on the weights and kernel, not on what the network
    // played before.
    std::fill (std::begin (lstm.hidden), std::end (lstm.hidden), 0.0f);
    std::fill (std::begin (lstm.cell), std::end (lstm.cell), 0.0f);

    const float silence[restCheckInterval] {};
    const float* inputs[NumInputs] {};
    std::fill (std::begin (inputs), std::end (inputs), silence);
    float outputs[restCheckInterval];

    hasRest = false;

    // At most 65536 / 256 = 256 intervals are run. Each stores the state it starts from in the
    // rest arrays and compares it with the state it ends in.
    for (int step = 0; step < maxRestSteps && ! hasRest; step += restCheckInterval)
    {
        std::copy (std::begin (lstm.hidden), std::end (lstm.hidden), std::begin (lstm.restHidden));
        std::copy (std::begin (lstm.cell), std::end (lstm.cell), std::begin (lstm.restCell));
        processFunction (lstm, dense, inputs, outputs, restCheckInterval);

        // Moving by less than half the tolerance in a whole interval, the state is at its rest
        // within float rounding, which wanders by less.
        hasRest = true;

        for (int unit = 0; unit < numUnits; ++unit)
        {
            hasRest &= std::abs (lstm.hidden[unit] - lstm.restHidden[unit]) <= 0.5f * restTolerance;
            hasRest &= std::abs (lstm.cell[unit] - lstm.restCell[unit]) <= 0.5f * restTolerance;
        }
    }

    // Keeps the state at the end of the last interval, even when the limit was reached without
    // settling, so resetState has a state to load either way.
    std::copy (std::begin (lstm.hidden), std::end (lstm.hidden), std::begin (lstm.restHidden));
    std::copy (std::begin (lstm.cell), std::end (lstm.cell), std::begin (lstm.restCell));

    // The output one silent step from rest; the state is put back where it was.
    processFunction (lstm, dense, inputs, outputs, 1);
    restOutput = outputs[0];
    putAtRest();
}

template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::setKernel (Kernel newKernel) noexcept
{
    if (! isSupported (newKernel))
        return false;

    // Both members change together, as isTwinOf compares kernel while process calls
    // processFunction. The state, rest values and fingerprint stay as they were.
    kernel = newKernel;
    processFunction = getProcessFunction<NumInputs> (kernel);
    return true;
}

// The member definitions are visible only here and the header declares these templates extern, so
// other sources link against these instances. Another input count would also need its own entry in
// Functions.
template struct LstmLayer<1>;
template struct LstmLayer<2>;
template class LstmNetwork<1>;
template class LstmNetwork<2>;

} // namespace neural
