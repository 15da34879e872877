#pragma once

// The network step written once for any vector width. Each kernel source includes this with its
// own flags and instantiates it with the operations of VectorOps.h. Like those, everything here
// sits in an unnamed namespace and calls no library code, so nothing compiled for a wide
// instruction set can be shared with, or leak into, the rest of the program.

#include "Kernels.h"
#include "VectorOps.h"

#if defined(__clang__)
 #define NEURAL_UNROLL _Pragma ("unroll")
#elif defined(__GNUC__)
 #define NEURAL_UNROLL _Pragma ("GCC unroll 16")
#else
 #define NEURAL_UNROLL
#endif

namespace neural::kernels
{
namespace
{

/** f(z) = offset + scale * s / sqrt (1 + s^2), with s = z (c0 + z^2 (c1 + z^2 (c2 + z^2 c3))). */
struct ActivationShape
{
    float c0, c1, c2, c3, offset, scale;
};

constexpr ActivationShape tanhShape { 1.0f, 0.16676994f, 0.008181999f, 0.00024315329f, 0.0f, 1.0f };
constexpr ActivationShape sigmoidShape { 0.5f, 0.020850368f, 0.0002551745f, 1.9080537e-06f, 0.5f, 0.5f };

// Past this both approximations are flat at -1, 0 or 1 in float. Clamping first keeps s^2 from
// overflowing into a NaN, which would otherwise stay in the cell state for good (a saturated
// forget gate lets a cell grow without bound).
constexpr float saturation = 20.0f;

/** The shape of every row of an interleaved block, so one vector may mix gates (AVX-512 does).
    The scale is kept as the two constants of the Newton-Raphson step it is folded into. */
struct BlockShapes
{
    alignas (64) float c0[rowsPerBlock];
    alignas (64) float c1[rowsPerBlock];
    alignas (64) float c2[rowsPerBlock];
    alignas (64) float c3[rowsPerBlock];
    alignas (64) float offset[rowsPerBlock];
    alignas (64) float halfScale[rowsPerBlock];
    alignas (64) float threeHalvesScale[rowsPerBlock];
};

constexpr BlockShapes makeBlockShapes() noexcept
{
    BlockShapes shapes {};

    for (int row = 0; row < rowsPerBlock; ++row)
    {
        const auto& shape = row / unitsPerBlock == candidateGate ? tanhShape : sigmoidShape;
        shapes.c0[row] = shape.c0;
        shapes.c1[row] = shape.c1;
        shapes.c2[row] = shape.c2;
        shapes.c3[row] = shape.c3;
        shapes.offset[row] = shape.offset;
        shapes.halfScale[row] = 0.5f * shape.scale;
        shapes.threeHalvesScale[row] = 1.5f * shape.scale;
    }

    return shapes;
}

constexpr BlockShapes blockShapes = makeBlockShapes();

template <typename Ops>
struct Shape
{
    typename Ops::Vector c0, c1, c2, c3, offset, halfScale, threeHalvesScale;

    static Shape broadcast (const ActivationShape& shape) noexcept
    {
        return { Ops::broadcast (shape.c0), Ops::broadcast (shape.c1), Ops::broadcast (shape.c2), Ops::broadcast (shape.c3),
                 Ops::broadcast (shape.offset), Ops::broadcast (0.5f * shape.scale), Ops::broadcast (1.5f * shape.scale) };
    }

    static Shape ofBlockRows (int row) noexcept
    {
        return { Ops::load (blockShapes.c0 + row), Ops::load (blockShapes.c1 + row), Ops::load (blockShapes.c2 + row),
                 Ops::load (blockShapes.c3 + row), Ops::load (blockShapes.offset + row),
                 Ops::load (blockShapes.halfScale + row), Ops::load (blockShapes.threeHalvesScale + row) };
    }
};

template <typename Ops>
typename Ops::Vector activate (typename Ops::Vector z, const Shape<Ops>& shape) noexcept
{
    z = Ops::max (Ops::min (z, Ops::broadcast (saturation)), Ops::broadcast (-saturation));
    const auto z2 = Ops::mul (z, z);
    const auto s = Ops::mul (z, Ops::mulAdd (Ops::mulAdd (Ops::mulAdd (shape.c3, z2, shape.c2), z2, shape.c1), z2, shape.c0));
    const auto a = Ops::mulAdd (s, s, Ops::broadcast (1.0f));

    // 1 / sqrt (a) from the processor's estimate r and one Newton-Raphson step, r (1.5 - 0.5 a r^2);
    // the scale rides on the step's constants, and s r is formed while the step is computed.
    const auto r = Ops::rsqrt (a);
    const auto step = Ops::negMulAdd (Ops::mul (Ops::mul (a, shape.halfScale), r), r, shape.threeHalvesScale);
    return Ops::mulAdd (Ops::mul (s, r), step, shape.offset);
}

/** One LSTM step and the dense output per sample; Ops sets the width of the gate rows, CellOps
    (at most 8 wide) that of the cell update and the dense sum. */
template <typename Ops, typename CellOps>
struct LstmKernel
{
    using Vector = typename Ops::Vector;
    static constexpr int width = Ops::width;
    static constexpr int cellWidth = CellOps::width;
    static constexpr int vectorsPerColumn = numGateRows / width;

    static_assert (rowsPerBlock % width == 0 && unitsPerBlock % cellWidth == 0);
    static_assert (vectorsPerColumn % Ops::tileVectors == 0 && numUnits % Ops::recurrentSplits == 0);

    template <std::size_t NumInputs>
    static void process (LstmLayer<NumInputs>& lstm, const DenseLayer& dense,
                         const float* const* inputs, float* output, int numSamples) noexcept
    {
        alignas (64) float gates[numGateRows];
        alignas (64) float spreadHidden[numUnits][width];

        for (int n = 0; n < numSamples; ++n)
        {
            float frame[NumInputs];

            for (std::size_t input = 0; input < NumInputs; ++input)
                frame[input] = inputs[input][n];

            if constexpr (Ops::spreadsHidden)
                for (int unit = 0; unit < numUnits; ++unit)
                    Ops::store (spreadHidden[unit], Ops::broadcast (lstm.hidden[unit]));

            computeGates (lstm, frame, spreadHidden, gates);
            updateState (lstm, gates);
            output[n] = denseOutput (dense, lstm.hidden) + frame[0];    // the input was read first: in place is safe
        }
    }

    static void approximate (Activation activation, const float* input, float* output, int numValues) noexcept
    {
        const auto shape = Shape<Ops>::broadcast (activation == Activation::tanh ? tanhShape : sigmoidShape);

        for (int start = 0; start < numValues; start += width)
        {
            const int count = numValues - start < width ? numValues - start : width;
            alignas (64) float values[width] {};

            for (int i = 0; i < count; ++i)
                values[i] = input[start + i];

            Ops::store (values, activate (Ops::load (values), shape));

            for (int i = 0; i < count; ++i)
                output[start + i] = values[i];
        }
    }

private:
    // Gate rows = bias + W u + U h. The recurrent product runs column by column (one broadcast
    // hidden value times a column of rows), a tile of row vectors at a time, each with its own
    // accumulators, so the multiply-adds of a tile are independent of each other.
    template <std::size_t NumInputs>
    static void computeGates (const LstmLayer<NumInputs>& lstm, const float (&frame)[NumInputs],
                              const float (*spreadHidden)[width], float* gates) noexcept
    {
        constexpr int tile = Ops::tileVectors;
        constexpr int splits = Ops::recurrentSplits;

        for (int firstRow = 0; firstRow < numGateRows; firstRow += tile * width)
        {
            Vector sums[splits][tile];

            NEURAL_UNROLL
            for (int t = 0; t < tile; ++t)
            {
                const int row = firstRow + t * width;
                auto sum = Ops::load (lstm.bias + row);

                for (std::size_t input = 0; input < NumInputs; ++input)
                    sum = Ops::mulAdd (Ops::broadcast (frame[input]), Ops::load (lstm.inputWeights[input] + row), sum);

                sums[0][t] = sum;

                for (int split = 1; split < splits; ++split)
                    sums[split][t] = Ops::broadcast (0.0f);
            }

            for (int unit = 0; unit < numUnits; unit += splits)
            {
                NEURAL_UNROLL
                for (int split = 0; split < splits; ++split)
                {
                    const auto h = Ops::spreadsHidden ? Ops::load (spreadHidden[unit + split])
                                                      : Ops::broadcast (lstm.hidden[unit + split]);
                    const float* column = lstm.recurrentWeights[unit + split] + firstRow;

                    NEURAL_UNROLL
                    for (int t = 0; t < tile; ++t)
                        sums[split][t] = Ops::mulAdd (h, Ops::load (column + t * width), sums[split][t]);
                }
            }

            NEURAL_UNROLL
            for (int t = 0; t < tile; ++t)
            {
                auto sum = sums[0][t];

                for (int split = 1; split < splits; ++split)
                    sum = Ops::add (sum, sums[split][t]);

                Ops::store (gates + firstRow + t * width, sum);
            }
        }
    }

    // c = f c + i g and h = o tanh (c), a block of eight units at a time.
    template <std::size_t NumInputs>
    static void updateState (LstmLayer<NumInputs>& lstm, const float* gates) noexcept
    {
        const auto tanhOfCell = Shape<CellOps>::broadcast (tanhShape);

        for (int block = 0; block < numBlocks; ++block)
        {
            alignas (64) float activated[rowsPerBlock];
            const float* blockGates = gates + block * rowsPerBlock;

            NEURAL_UNROLL
            for (int row = 0; row < rowsPerBlock; row += width)
                Ops::store (activated + row, activate (Ops::load (blockGates + row), Shape<Ops>::ofBlockRows (row)));

            NEURAL_UNROLL
            for (int lane = 0; lane < unitsPerBlock; lane += cellWidth)
            {
                const int unit = block * unitsPerBlock + lane;
                const auto gate = [&activated, lane] (Gate g) { return CellOps::load (activated + g * unitsPerBlock + lane); };

                const auto cell = CellOps::mulAdd (gate (forgetGate), CellOps::load (lstm.cell + unit),
                                                   CellOps::mul (gate (inputGate), gate (candidateGate)));
                CellOps::store (lstm.cell + unit, cell);
                CellOps::store (lstm.hidden + unit, CellOps::mul (gate (outputGate), activate (cell, tanhOfCell)));
            }
        }
    }

    static float denseOutput (const DenseLayer& dense, const float* hidden) noexcept
    {
        auto sum = CellOps::mul (CellOps::load (dense.weights), CellOps::load (hidden));

        for (int unit = cellWidth; unit < numUnits; unit += cellWidth)
            sum = CellOps::mulAdd (CellOps::load (dense.weights + unit), CellOps::load (hidden + unit), sum);

        return CellOps::sum (sum) + dense.bias;
    }
};

template <typename Ops, typename CellOps>
constexpr Functions kernelFunctions() noexcept
{
    using Kernel = LstmKernel<Ops, CellOps>;
    return { Kernel::template process<1>, Kernel::template process<2>, Kernel::approximate };
}

} // namespace
} // namespace neural::kernels
