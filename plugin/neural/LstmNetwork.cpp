#include "Kernels.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace neural
{

namespace
{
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
        case Kernel::avx512:   return hasAvx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
    }

    return false;
   #else
    return kernel == Kernel::baseline;
   #endif
}

Kernel getFastestKernel() noexcept
{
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
    getFunctions (isSupported (kernel) ? kernel : Kernel::baseline).approximate (activation, input, output, numValues);
}

template <std::size_t NumInputs>
void LstmLayer<NumInputs>::resetState() noexcept
{
    std::copy (std::begin (restHidden), std::end (restHidden), std::begin (hidden));
    std::copy (std::begin (restCell), std::end (restCell), std::begin (cell));
}

template <std::size_t NumInputs>
LstmNetwork<NumInputs>::LstmNetwork() noexcept
    : kernel (getFastestKernel()),
      processFunction (getProcessFunction<NumInputs> (kernel))
{
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::process (const float* const* inputs, float* output, int numSamples) noexcept
{
    if (restsThrough (inputs, numSamples))
    {
        stepThroughRest (inputs[0], output, numSamples);
        return;
    }

    wake();

    // Read before the block is processed, which may be in place.
    float lastFrame[NumInputs];
    const bool endsInSilence = numSamples > 0 && inputs[0][numSamples - 1] == 0.0f;

    for (std::size_t input = 0; input < NumInputs && endsInSilence; ++input)
        lastFrame[input] = inputs[input][numSamples - 1];

    processFunction (lstm, dense, inputs, output, numSamples);
    samplesUntilNextLook -= numSamples;

    // A look costs at most about one block and, when it fails, is not repeated for a while, so
    // a network that does not settle (or not yet) pays a small share, never a whole block more.
    if (endsInSilence && skipsStepsAtRest && samplesUntilNextLook <= 0)
    {
        const int steps = std::clamp (numSamples, minLookSteps, maxRestPeriod);

        if (! lookForRest (lastFrame, steps))
            samplesUntilNextLook = lookSpacing * steps;
    }
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::processPair (LstmNetwork& first, const float* const* firstInputs, float* firstOutput,
                                          LstmNetwork& second, const float* const* secondInputs, float* secondOutput,
                                          int numSamples) noexcept
{
    first.process (firstInputs, firstOutput, numSamples);
    second.process (secondInputs, secondOutput, numSamples);
}

template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::restsThrough (const float* const* inputs, int numSamples) const noexcept
{
    if (! isResting())
        return false;

    // No early exit, so the comparison vectorises; +0 and -0 are both silence.
    bool same = true;

    for (std::size_t input = 0; input < NumInputs; ++input)
        for (int n = 0; n < numSamples; ++n)
            same &= inputs[input][n] == restFrame[input];

    return same;
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::stepThroughRest (const float* audio, float* output, int numSamples) noexcept
{
    for (int n = 0; n < numSamples; ++n)
    {
        output[n] = restOutputs[restPhase] + audio[n];
        restPhase = restPhase + 1 == restPeriod ? 0 : restPhase + 1;
    }
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::silentStep (float* output) noexcept
{
    // The audio goes in as -0, which adds nothing to the network's output, not even a sign.
    float frame[NumInputs];
    const float* frameInputs[NumInputs];

    for (std::size_t input = 0; input < NumInputs; ++input)
    {
        frame[input] = input == 0 ? -0.0f : restFrame[input];
        frameInputs[input] = frame + input;
    }

    processFunction (lstm, dense, frameInputs, output, 1);
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::wake() noexcept
{
    if (! isResting())
        return;

    // The skipped steps, taken now from the start of the cycle: at most one cycle of them.
    std::copy (std::begin (restHidden), std::end (restHidden), lstm.hidden);
    std::copy (std::begin (restCell), std::end (restCell), lstm.cell);

    for (float output; restPhase > 0; --restPhase)
        silentStep (&output);

    restPeriod = 0;
}

template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::lookForRest (const float (&lastFrame)[NumInputs], int numSteps) noexcept
{
    // Silent steps from here: if one leads exactly back to the start, the cycle is found and the
    // state is where it started. Otherwise it is put back as it was.
    std::copy (std::begin (lastFrame), std::end (lastFrame), restFrame);
    std::copy (std::begin (lstm.hidden), std::end (lstm.hidden), restHidden);
    std::copy (std::begin (lstm.cell), std::end (lstm.cell), restCell);

    for (int step = 0; step < numSteps; ++step)
    {
        silentStep (restOutputs + step);

        if (std::equal (std::begin (lstm.hidden), std::end (lstm.hidden), restHidden)
            && std::equal (std::begin (lstm.cell), std::end (lstm.cell), restCell))
        {
            restPeriod = step + 1;
            restPhase = 0;
            return true;
        }
    }

    std::copy (std::begin (restHidden), std::end (restHidden), lstm.hidden);
    std::copy (std::begin (restCell), std::end (restCell), lstm.cell);
    return false;
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::resetState() noexcept
{
    lstm.resetState();
    restPeriod = 0;
    samplesUntilNextLook = 0;

    // The conditioning value of a two-input network is not known before its first block.
    if constexpr (NumInputs == 1)
        if (skipsStepsAtRest)
            lookForRest ({ 0.0f }, maxRestPeriod);
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::setSkipsStepsAtRest (bool shouldSkip) noexcept
{
    wake();
    skipsStepsAtRest = shouldSkip;
}

template <std::size_t NumInputs>
void LstmNetwork<NumInputs>::settleAtRest() noexcept
{
    std::fill (std::begin (lstm.hidden), std::end (lstm.hidden), 0.0f);
    std::fill (std::begin (lstm.cell), std::end (lstm.cell), 0.0f);

    const float silence[restCheckInterval] {};
    const float* inputs[NumInputs] {};
    std::fill (std::begin (inputs), std::end (inputs), silence);
    float outputs[restCheckInterval];

    const auto isSettled = [this, &inputs, &outputs]
    {
        // Float rounding often leaves a network fed silence in a short cycle of states instead of
        // at one: settled is back where it started within a few steps. The state is then where
        // it began again, on the cycle.
        float startHidden[numUnits], startCell[numUnits];
        std::memcpy (startHidden, lstm.hidden, sizeof (startHidden));
        std::memcpy (startCell, lstm.cell, sizeof (startCell));

        for (int step = 0; step < maxRestCycle; ++step)
        {
            processFunction (lstm, dense, inputs, outputs, 1);

            if (std::memcmp (startHidden, lstm.hidden, sizeof (startHidden)) == 0
                && std::memcmp (startCell, lstm.cell, sizeof (startCell)) == 0)
                return true;
        }

        return false;
    };

    for (int step = 0; step < maxRestSteps && ! isSettled(); step += restCheckInterval)
        processFunction (lstm, dense, inputs, outputs, restCheckInterval);

    std::copy (std::begin (lstm.hidden), std::end (lstm.hidden), std::begin (lstm.restHidden));
    std::copy (std::begin (lstm.cell), std::end (lstm.cell), std::begin (lstm.restCell));
}

template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::setKernel (Kernel newKernel) noexcept
{
    if (! isSupported (newKernel))
        return false;

    wake();     // a cycle found by one kernel's rounding need not be another's
    kernel = newKernel;
    processFunction = getProcessFunction<NumInputs> (kernel);
    return true;
}

template struct LstmLayer<1>;
template struct LstmLayer<2>;
template class LstmNetwork<1>;
template class LstmNetwork<2>;

} // namespace neural
