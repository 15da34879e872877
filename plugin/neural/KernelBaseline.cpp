/*
 * Supplies the network step for processors without wider vectors, using one operation set for
 * gates and cells alike.
 */
#include "LstmKernel.h"

namespace neural::kernels
{

#if defined(__SSE2__)
const Functions baseline = kernelFunctions<Sse2, Sse2>();
#elif defined(__ARM_NEON) && defined(__aarch64__)
const Functions baseline = kernelFunctions<Neon, Neon>();
#else
 #error "The LSTM kernels need SSE2 or NEON"
#endif

} // namespace neural::kernels
