// Compiled with -mavx512f -mavx512vl -mavx2 -mfma; only ever called after the CPU has been found
// to support all of them. The cell update runs eight wide, as 40 units are not a multiple of 16.

#if defined(__GNUC__) && ! defined(__clang__)
 // GCC 12 takes the _mm512_undefined_ps() inside its own intrinsics for an uninitialised value.
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "LstmKernel.h"

#if defined(__x86_64__)
namespace neural::kernels
{
const Functions avx512 = kernelFunctions<Avx512, Avx2>();
}
#endif
