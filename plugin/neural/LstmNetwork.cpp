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
    processFunction (lstm, dense, inputs, output, numSamples);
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
            process (inputs, outputs, 1);

            if (std::memcmp (startHidden, lstm.hidden, sizeof (startHidden)) == 0
                && std::memcmp (startCell, lstm.cell, sizeof (startCell)) == 0)
                return true;
        }

        return false;
    };

    for (int step = 0; step < maxRestSteps && ! isSettled(); step += restCheckInterval)
        process (inputs, outputs, restCheckInterval);

    std::copy (std::begin (lstm.hidden), std::end (lstm.hidden), std::begin (lstm.restHidden));
    std::copy (std::begin (lstm.cell), std::end (lstm.cell), std::begin (lstm.restCell));
}

template <std::size_t NumInputs>
bool LstmNetwork<NumInputs>::setKernel (Kernel newKernel) noexcept
{
    if (! isSupported (newKernel))
        return false;

    kernel = newKernel;
    processFunction = getProcessFunction<NumInputs> (kernel);
    return true;
}

template struct LstmLayer<1>;
template struct LstmLayer<2>;
template class LstmNetwork<1>;
template class LstmNetwork<2>;

} // namespace neural
