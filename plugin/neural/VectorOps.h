#pragma once

// The vector operations each kernel source is compiled with. They sit in an unnamed namespace on
// purpose: every kernel source gets its own copy, so the linker can never merge code built for
// one instruction set into another, and the templates instantiated with them stay private too.

#if defined(__SSE2__) || defined(__AVX2__) || defined(__AVX512F__)
 #include <immintrin.h>
#endif

#if defined(__ARM_NEON) && defined(__aarch64__)
 #include <arm_neon.h>
#endif

namespace neural::kernels
{
namespace
{

#if defined(__SSE2__)
struct Sse2
{
    using Vector = __m128;
    static constexpr int width = 4;
    static constexpr int tileVectors = 10;      // accumulators that fit the 16 registers with room to spare
    static constexpr int recurrentSplits = 1;
    static constexpr bool spreadsHidden = true;     // no broadcast load: shuffle each hidden value once, not once per tile

    static Vector load (const float* p) noexcept                  { return _mm_load_ps (p); }
    static void store (float* p, Vector v) noexcept               { _mm_store_ps (p, v); }
    static Vector broadcast (float x) noexcept                    { return _mm_set1_ps (x); }
    static Vector add (Vector a, Vector b) noexcept               { return _mm_add_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept               { return _mm_mul_ps (a, b); }
    static Vector mulAdd (Vector a, Vector b, Vector c) noexcept  { return _mm_add_ps (_mm_mul_ps (a, b), c); }
    static Vector negMulAdd (Vector a, Vector b, Vector c) noexcept { return _mm_sub_ps (c, _mm_mul_ps (a, b)); }
    static Vector min (Vector a, Vector b) noexcept               { return _mm_min_ps (a, b); }
    static Vector max (Vector a, Vector b) noexcept               { return _mm_max_ps (a, b); }
    static Vector rsqrt (Vector a) noexcept                       { return _mm_rsqrt_ps (a); }

    static float sum (Vector v) noexcept
    {
        const auto pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    }
};
#endif

#if defined(__AVX2__) && defined(__FMA__)
struct Avx2
{
    using Vector = __m256;
    static constexpr int width = 8;
    static constexpr int tileVectors = 10;
    static constexpr int recurrentSplits = 1;
    static constexpr bool spreadsHidden = false;

    static Vector load (const float* p) noexcept                  { return _mm256_load_ps (p); }
    static void store (float* p, Vector v) noexcept               { _mm256_store_ps (p, v); }
    static Vector broadcast (float x) noexcept                    { return _mm256_set1_ps (x); }
    static Vector add (Vector a, Vector b) noexcept               { return _mm256_add_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept               { return _mm256_mul_ps (a, b); }
    static Vector mulAdd (Vector a, Vector b, Vector c) noexcept  { return _mm256_fmadd_ps (a, b, c); }
    static Vector negMulAdd (Vector a, Vector b, Vector c) noexcept { return _mm256_fnmadd_ps (a, b, c); }
    static Vector min (Vector a, Vector b) noexcept               { return _mm256_min_ps (a, b); }
    static Vector max (Vector a, Vector b) noexcept               { return _mm256_max_ps (a, b); }
    static Vector rsqrt (Vector a) noexcept                       { return _mm256_rsqrt_ps (a); }

    static float sum (Vector v) noexcept
    {
        return Sse2::sum (_mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1)));
    }
};
#endif

#if defined(__AVX512F__)
struct Avx512
{
    using Vector = __m512;
    static constexpr int width = 16;
    static constexpr int tileVectors = 10;      // all 160 rows at once; 32 registers hold them twice over
    static constexpr int recurrentSplits = 2;   // two partial sums per row keep both FMA pipes fed
    static constexpr bool spreadsHidden = false;

    static Vector load (const float* p) noexcept                  { return _mm512_load_ps (p); }
    static void store (float* p, Vector v) noexcept               { _mm512_store_ps (p, v); }
    static Vector broadcast (float x) noexcept                    { return _mm512_set1_ps (x); }
    static Vector add (Vector a, Vector b) noexcept               { return _mm512_add_ps (a, b); }
    static Vector mul (Vector a, Vector b) noexcept               { return _mm512_mul_ps (a, b); }
    static Vector mulAdd (Vector a, Vector b, Vector c) noexcept  { return _mm512_fmadd_ps (a, b, c); }
    static Vector negMulAdd (Vector a, Vector b, Vector c) noexcept { return _mm512_fnmadd_ps (a, b, c); }
    static Vector min (Vector a, Vector b) noexcept               { return _mm512_min_ps (a, b); }
    static Vector max (Vector a, Vector b) noexcept               { return _mm512_max_ps (a, b); }
    static Vector rsqrt (Vector a) noexcept                       { return _mm512_rsqrt14_ps (a); }
    static float sum (Vector v) noexcept                          { return _mm512_reduce_add_ps (v); }
};
#endif

#if defined(__ARM_NEON) && defined(__aarch64__)
struct Neon
{
    using Vector = float32x4_t;
    static constexpr int width = 4;
    static constexpr int tileVectors = 20;      // 32 registers
    static constexpr int recurrentSplits = 1;
    static constexpr bool spreadsHidden = false;

    static Vector load (const float* p) noexcept                  { return vld1q_f32 (p); }
    static void store (float* p, Vector v) noexcept               { vst1q_f32 (p, v); }
    static Vector broadcast (float x) noexcept                    { return vdupq_n_f32 (x); }
    static Vector add (Vector a, Vector b) noexcept               { return vaddq_f32 (a, b); }
    static Vector mul (Vector a, Vector b) noexcept               { return vmulq_f32 (a, b); }
    static Vector mulAdd (Vector a, Vector b, Vector c) noexcept  { return vfmaq_f32 (c, a, b); }
    static Vector negMulAdd (Vector a, Vector b, Vector c) noexcept { return vfmsq_f32 (c, a, b); }

    // The "number" forms, so that a NaN saturates like on x86 instead of reaching the state.
    static Vector min (Vector a, Vector b) noexcept               { return vminnmq_f32 (a, b); }
    static Vector max (Vector a, Vector b) noexcept               { return vmaxnmq_f32 (a, b); }

    // NEON's estimate has only 8 bits; one extra step here brings it to the precision that the
    // x86 estimates reach with the single step every kernel applies.
    static Vector rsqrt (Vector a) noexcept
    {
        const auto estimate = vrsqrteq_f32 (a);
        return vmulq_f32 (estimate, vrsqrtsq_f32 (vmulq_f32 (a, estimate), estimate));
    }

    static float sum (Vector v) noexcept                          { return vaddvq_f32 (v); }
};
#endif

} // namespace
} // namespace neural::kernels
