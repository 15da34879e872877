#pragma once

#include "LstmNetwork.h"

namespace neural::kernels
{

/** What each instruction set's kernel source provides to the dispatcher. */
struct Functions
{
    LstmNetwork<1>::ProcessFunction processOneInput;
    LstmNetwork<2>::ProcessFunction processTwoInputs;
    void (*approximate) (Activation, const float* input, float* output, int numValues) noexcept;
};

extern const Functions baseline;

#if defined(NEURAL_X86_KERNELS) && defined(__x86_64__)
extern const Functions avx2;
extern const Functions avx512;
#endif

} // namespace neural::kernels
