#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "ProcessorFixtures.h"

// Counts heap allocations made on the thread that has switched counting on, so a test can see
// exactly what one processBlock allocates.
namespace
{
    thread_local bool countingAllocations = false;
    thread_local int allocationCount = 0;

    void* allocate (std::size_t size)
    {
        if (countingAllocations)
            ++allocationCount;

        if (auto* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    struct AllocationCounter
    {
        AllocationCounter()  { allocationCount = 0; countingAllocations = true; }
        ~AllocationCounter() { countingAllocations = false; }
        int count() const    { return allocationCount; }
    };
}

void* operator new (std::size_t size)                                  { return allocate (size); }
void* operator new[] (std::size_t size)                                { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept   { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* p) noexcept                                { std::free (p); }
void operator delete[] (void* p) noexcept                              { std::free (p); }
void operator delete (void* p, std::size_t) noexcept                   { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept                 { std::free (p); }

TEST (AudioThread, AllocatesOnlyAReducerSmoothingObjectWhenTheSampleRateMoves)
{
    // Each coefficient object is one small object plus its coefficient array.
    int allocationsPerCoefficientObject = 0;
    {
        AllocationCounter counter;
        auto coefficients = juce::dsp::IIR::Coefficients<float>::makeFirstOrderLowPass (48000.0, 1000.0f);
        allocationsPerCoefficientObject = counter.count();
    }
    ASSERT_GT (allocationsPerCoefficientObject, 0);

    for (int numChannels : { 1, 2 })
    {
        auto processor = ProcessorFixtures::makeProcessor (numChannels);
        ProcessorFixtures::setPlainValue (*processor, ParameterIds::distruktSlider, 0.2f);
        ProcessorFixtures::setPlainValue (*processor, ParameterIds::monoButton, 0.0f);
        ProcessorFixtures::prepare (*processor, 48000.0, 512);
        juce::AudioBuffer<float> buffer (numChannels, 512);
        juce::MidiBuffer midi;

        const auto countAllocations = [&] (int numBlocks, bool bypassed = false)
        {
            AllocationCounter counter;

            for (int block = 0; block < numBlocks; ++block)
            {
                for (int channel = 0; channel < numChannels; ++channel)
                    for (int i = 0; i < buffer.getNumSamples(); ++i)
                        buffer.setSample (channel, i, 0.3f * std::sin (0.01f * (float) (i + 512 * block)));

                // Hosts may hand over shorter blocks than they prepared for.
                buffer.setSize (numChannels, block % 2 == 0 ? 512 : 100, false, false, true);
                if (bypassed)
                    processor->processBlockBypassed (buffer, midi);
                else
                    processor->processBlock (buffer, midi);
            }

            return counter.count();
        };

        // The first block designs the filters for the parameters (the preparation for defaults).
        countAllocations (1);
        EXPECT_EQ (countAllocations (20), 0) << numChannels << " channels";

        // The output filters glide to a moved corner without a new object; a new SAMPLE RATE gives
        // the reducer's smoothing filters one, once.
        ProcessorFixtures::setPlainValue (*processor, ParameterIds::lpKnob, 5000.0f);
        ProcessorFixtures::setPlainValue (*processor, ParameterIds::hpKnob, 100.0f);
        EXPECT_EQ (countAllocations (20), 0) << numChannels << " channels";
        ProcessorFixtures::setPlainValue (*processor, ParameterIds::distruktSlider, 0.5f);
        EXPECT_EQ (countAllocations (20), allocationsPerCoefficientObject) << numChannels << " channels";

        // Into bypass and out again, each through its crossfade.
        EXPECT_EQ (countAllocations (20, true), 0) << numChannels << " channels, bypassed";
        EXPECT_EQ (countAllocations (20), 0) << numChannels << " channels, back from bypass";
    }
}
