// Compiled with -mavx2 -mfma; only ever called after the CPU has been found to support both.

#include "LstmKernel.h"

#if defined(__x86_64__)
namespace neural::kernels
{
const Functions avx2 = kernelFunctions<Avx2, Avx2>();
}
#endif
