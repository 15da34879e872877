#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "LstmFixtures.h"

namespace
{
using neural::Activation;
using neural::Kernel;

std::vector<Kernel> supportedKernels()
{
    std::vector<Kernel> kernels;

    for (auto kernel : neural::allKernels)
        if (neural::isSupported (kernel))
            kernels.push_back (kernel);

    return kernels;
}

std::vector<float> approximated (Kernel kernel, Activation activation, const std::vector<float>& z)
{
    std::vector<float> result (z.size());
    neural::approximate (kernel, activation, z.data(), result.data(), (int) z.size());
    return result;
}

double exactActivation (Activation activation, double z)
{
    return activation == Activation::tanh ? std::tanh (z) : 1.0 / (1.0 + std::exp (-z));
}

//==============================================================================
// Evaluated in double precision, the approximations themselves are off by at most 1.33e-5 (tanh,
// near z = 4.2) and 6.6e-6 (sigmoid, near z = -8.5); float arithmetic and the refined estimate of
// 1 / sqrt add under 1e-7 (measured here: 1.339e-5 and 6.64e-6).
TEST (LstmApproximations, StayWithinTheirBoundOfTheExactFunctions)
{
    const struct
    {
        Activation activation;
        double bound;
    } cases[] { { Activation::tanh, 1.4e-5 }, { Activation::sigmoid, 7.0e-6 } };

    std::vector<float> z;

    for (int i = -30000; i <= 30000; ++i)
        z.push_back ((float) i * 0.001f);

    for (auto kernel : supportedKernels())
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (neural::getName (kernel)) + (c.activation == Activation::tanh ? " tanh" : " sigmoid"));
            const auto values = approximated (kernel, c.activation, z);
            double worst = 0.0;

            for (size_t i = 0; i < z.size(); ++i)
                worst = std::max (worst, std::abs (values[i] - exactActivation (c.activation, z[i])));

            EXPECT_LE (worst, c.bound);
        }
    }
}

TEST (LstmApproximations, AreExactlyZeroAndOneHalfAtZero)
{
    for (auto kernel : supportedKernels())
    {
        SCOPED_TRACE (neural::getName (kernel));
        EXPECT_EQ (approximated (kernel, Activation::tanh, { 0.0f }), std::vector<float> { 0.0f });
        EXPECT_EQ (approximated (kernel, Activation::sigmoid, { 0.0f }), std::vector<float> { 0.5f });
    }
}

TEST (LstmApproximations, SaturateInsteadOfTurningToNaNForHugeOrNonFiniteValues)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const std::vector<float> z { 25.0f, 1.0e3f, 1.0e30f, infinity, -25.0f, -1.0e3f, -1.0e30f, -infinity,
                                 std::numeric_limits<float>::quiet_NaN() };

    // Within float rounding of the limits; a NaN may go either way, but must not stay a NaN.
    for (auto kernel : supportedKernels())
    {
        SCOPED_TRACE (neural::getName (kernel));
        const auto tanh = approximated (kernel, Activation::tanh, z);
        const auto sigmoid = approximated (kernel, Activation::sigmoid, z);

        for (size_t i = 0; i + 1 < z.size(); ++i)
        {
            EXPECT_NEAR (tanh[i], z[i] > 0 ? 1.0f : -1.0f, 1.0e-6f) << z[i];
            EXPECT_NEAR (sigmoid[i], z[i] > 0 ? 1.0f : 0.0f, 1.0e-6f) << z[i];
        }

        EXPECT_LE (std::abs (tanh.back()), 1.0f);
        EXPECT_TRUE (sigmoid.back() >= 0.0f && sigmoid.back() <= 1.0f);
    }
}

//==============================================================================
// Kernels differ from the baseline only in rounding: fused multiply-adds, the order of the sums and
// each processor's estimate of 1 / sqrt. On the fixture networks, whose output reaches 3.4, the
// largest difference measured is 8.3e-7, about three steps of float rounding there; 5e-6 allows for
// other processors' estimates and is still far below any real fault.
constexpr float kernelTolerance = 5.0e-6f;

TEST (LstmKernels, EveryKernelMatchesTheStoredX86BaselineOnThePyTorchFixtures)
{
    for (int inputSize : { 1, 2 })
    {
        const auto signal = LstmFixtures::loadSignal (inputSize);
        const auto stored = LstmFixtures::loadStoredBaseline (inputSize);
        ASSERT_EQ (stored.size(), signal.input.size());

        for (auto kernel : supportedKernels())
        {
            SCOPED_TRACE (std::string (neural::getName (kernel)) + ", input size " + std::to_string (inputSize));
            RT_LSTM lstm;
            lstm.load_json (LstmFixtures::modelText (inputSize));
            ASSERT_TRUE (lstm.oneInputModel.setKernel (kernel) && lstm.twoInputModel.setKernel (kernel));

            EXPECT_LE (LstmFixtures::maxDifference (LstmFixtures::run (lstm, signal), stored), kernelTolerance);
        }
    }
}

#if defined(__x86_64__)
// Rewrites the stored outputs above; run it by name after a deliberate change to the arithmetic:
// qv7r_tests --gtest_also_run_disabled_tests --gtest_filter=*StoreTheX86Baseline*
TEST (LstmKernels, DISABLED_StoreTheX86Baseline)
{
    for (int inputSize : { 1, 2 })
    {
        RT_LSTM lstm;
        lstm.load_json (LstmFixtures::modelText (inputSize));
        lstm.oneInputModel.setKernel (Kernel::baseline);
        lstm.twoInputModel.setKernel (Kernel::baseline);

        const nlohmann::json stored { { "kernel", "x86-64 baseline (SSE2)" },
                                      { "output", LstmFixtures::run (lstm, LstmFixtures::loadSignal (inputSize)) } };
        ASSERT_TRUE (LstmFixtures::storedBaselineFile (inputSize).replaceWithText (stored.dump() + "\n"));
    }
}
#endif

TEST (LstmKernels, ANonFiniteOrHugeSampleDoesNotPoisonTheState)
{
    constexpr float infinity = std::numeric_limits<float>::infinity();
    const auto signal = LstmFixtures::loadSignal (1);

    for (auto kernel : supportedKernels())
    {
        SCOPED_TRACE (neural::getName (kernel));
        RT_LSTM lstm;
        lstm.load_json (LstmFixtures::modelText (1));
        lstm.oneInputModel.setKernel (kernel);

        auto samples = signal.input;
        samples[10] = std::numeric_limits<float>::quiet_NaN();
        samples[20] = infinity;
        samples[30] = -infinity;
        samples[40] = 3.0e38f;
        lstm.process (samples.data(), samples.data(), (int) samples.size());

        for (size_t n = 41; n < samples.size(); ++n)
            ASSERT_TRUE (std::isfinite (samples[n])) << "sample " << n;
    }
}

} // namespace
