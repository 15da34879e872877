#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>

#include "ProcessorFixtures.h"
#include "StateBlob.h"

namespace
{
    juce::MemoryBlock blobOf (const juce::ValueTree& tree)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream stream (block, false);
        tree.writeToStream (stream);
        return block;
    }

    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryBlock block;
        for (auto v : values)
            block.append (&v, 1); // little-endian: the low byte
        return block;
    }

    /** A tree with every kind of value JUCE can store, nested two levels. */
    juce::ValueTree richTree()
    {
        juce::ValueTree root ("QV7R"), child ("PARAM"), grandchild ("X");
        root.setProperty ("int", 42, nullptr);
        root.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
        root.setProperty ("double", 0.25, nullptr);
        root.setProperty ("bool", true, nullptr);
        root.setProperty ("string", "Default", nullptr);
        root.setProperty ("binary", juce::var (juce::MemoryBlock ("abc", 3)), nullptr);
        root.setProperty ("array", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
        child.setProperty ("id", "driveKnob", nullptr);
        child.appendChild (grandchild, nullptr);
        root.appendChild (child, nullptr);
        return root;
    }
}

TEST (StateBlob, AcceptsWhatJuceWritesAndReadsItBack)
{
    auto processor = ProcessorFixtures::makeProcessor();
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    for (const auto& blob : { state, blobOf (richTree()) })
    {
        EXPECT_TRUE (StateBlob::isWellFormed (blob.getData(), blob.getSize()));
        const auto tree = StateBlob::read (blob.getData(), blob.getSize());
        ASSERT_TRUE (tree.isValid());
        EXPECT_EQ (blobOf (tree), blob);
    }
}

TEST (StateBlob, RefusesEveryTruncation)
{
    const auto blob = blobOf (richTree());

    for (size_t length = 0; length < blob.getSize(); ++length)
        EXPECT_FALSE (StateBlob::isWellFormed (blob.getData(), length)) << "cut to " << length << " of " << blob.getSize();
}

TEST (StateBlob, RefusesCountsTheBytesCannotHoldWithoutReadingOrReservingThem)
{
    // Each of these would keep JUCE's reader busy for minutes or reserve gigabytes.
    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "2^31 - 1 properties",   bytes ({ 'X', 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "2^31 - 1 children",     bytes ({ 'X', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "negative property count", bytes ({ 'X', 0, 0x81, 1, 0 }) },
        { "a 2 GB binary value",   bytes ({ 'X', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 0 }) },
        { "an array of 2^31 - 1",  bytes ({ 'X', 0, 1, 1, 'p', 0, 1, 9, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 }) },
        { "a five-byte count",     bytes ({ 'X', 0, 5, 1, 0, 0, 0, 0, 0 }) },
        { "an empty type",         bytes ({ 0, 0, 0 }) },
        { "an empty property name", bytes ({ 'X', 0, 1, 1, 0, 1, 2, 0 }) },
        { "no terminator",         bytes ({ 'Q', 'V', '7', 'R' }) },
    };

    for (const auto& [name, blob] : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (StateBlob::isWellFormed (blob.getData(), blob.getSize())) << name;
        EXPECT_FALSE (StateBlob::read (blob.getData(), blob.getSize()).isValid()) << name;
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1)) << name;
    }
}

TEST (StateBlob, RefusesNumbersThatAreNotFiniteAndTheProcessorKeepsItsState)
{
    // A parameter ID that is a NaN made JUCE's state reader print it with undefined behaviour; a
    // NaN or infinite value would have become the parameter's value.
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, juce::var> cases[] { { "id", nan }, { "value", nan }, { "value", inf }, { "value", -inf } };

    for (const auto& [property, number] : cases)
    {
        auto processor = ProcessorFixtures::makeProcessor();
        ProcessorFixtures::setPlainValue (*processor, "driveKnob", 0.4f);
        auto state = processor->parameterState->copyState();
        auto drive = state.getChildWithProperty ("id", "driveKnob");
        ASSERT_TRUE (drive.isValid());
        drive.setProperty (property, number, nullptr);
        const auto blob = blobOf (state);

        EXPECT_FALSE (StateBlob::isWellFormed (blob.getData(), blob.getSize())) << property << " " << (double) number;
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (ProcessorFixtures::plainValue (*processor, "driveKnob"), 0.4f) << property << " " << (double) number;
    }
}

TEST (StateBlob, RefusesTreesAndArraysNestedDeeperThanTheLimitAndTheProcessorKeepsItsState)
{
    // Each level is five bytes, so a damaged preset file can nest hundreds of thousands deep; a
    // scan or a reader that recursed that far would run off the stack and take the host down.
    constexpr int levelBytes = 5;
    const int deepest = (PresetBox::maxPresetFileBytes - 16) / levelBytes;

    const struct
    {
        const char* name;
        std::function<juce::MemoryBlock (int depth)> make;
    } kinds[] {
        { "trees", [] (int depth)
          {
              // A stream grows its block in large steps: appending to a block five bytes at a time
              // copies the whole block on every step under AddressSanitizer's realloc.
              juce::MemoryOutputStream blob;
              for (int level = 0; level < depth; ++level)
                  blob.write ("X\0\0\1\1", levelBytes); // type "X", no properties, one child...
              blob.write ("X\0\0\0", 4);                // ...down to a leaf
              return blob.getMemoryBlock();
          } },
        { "arrays in a property", [] (int depth)
          {
              juce::MemoryOutputStream blob;
              blob << bytes ({ 'X', 0, 1, 1, 'p', 0 });      // type "X", one property "p"...
              for (int level = 0; level < depth; ++level)
                  blob.write ("\1\1\7\1\1", levelBytes); // ...an array of one element...
              blob.write ("\0\0", 2);                     // ...down to a void one; no children
              return blob.getMemoryBlock();
          } },
    };

    auto processor = ProcessorFixtures::makeProcessor();
    ProcessorFixtures::setPlainValue (*processor, "driveKnob", 0.4f);

    for (const auto& kind : kinds)
    {
        for (const auto depth : { StateBlob::maxDepth + 2, deepest })
        {
            SCOPED_TRACE (std::string (kind.name) + " nested " + std::to_string (depth) + " deep");
            const auto blob = kind.make (depth);
            ASSERT_LE (blob.getSize(), (size_t) PresetBox::maxPresetFileBytes);
            EXPECT_FALSE (StateBlob::isWellFormed (blob.getData(), blob.getSize()));

            processor->setStateInformation (blob.getData(), (int) blob.getSize());
            EXPECT_FLOAT_EQ (ProcessorFixtures::plainValue (*processor, "driveKnob"), 0.4f);
        }
    }
}

TEST (StateBlob, SurvivesRandomDamageToARealState)
{
    auto processor = ProcessorFixtures::makeProcessor();
    juce::MemoryBlock original;
    processor->getStateInformation (original);
    juce::Random random (11);

    for (int trial = 0; trial < 3000; ++trial)
    {
        auto damaged = original;
        auto* data = static_cast<juce::uint8*> (damaged.getData());
        for (int flips = random.nextInt ({ 1, 6 }); --flips >= 0;)
            data[random.nextInt ((int) damaged.getSize())] = (juce::uint8) random.nextInt (256);

        // Whatever the scan lets through, JUCE's reader must read within the bytes.
        if (StateBlob::isWellFormed (damaged.getData(), damaged.getSize()))
        {
            EXPECT_TRUE (StateBlob::read (damaged.getData(), damaged.getSize()).isValid());
        }
    }
}

TEST (StateBlob, VersionIsTheFirstWithoutItsPropertyOrWithOneThatNamesNoLayout)
{
    struct Case
    {
        const char* name;
        juce::var property;
        int version;
    };

    const Case cases[] {
        { "none", {}, 1 }, { "1", 1, 1 }, { "a later one", 7, 7 }, { "a later one as int64", (juce::int64) 7, 7 },
        { "zero", 0, 1 }, { "negative", -3, 1 }, { "text", "two", 1 }, { "a fraction", 2.5, 1 },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree state ("QV7R");
        if (! c.property.isVoid())
            state.setProperty (StateBlob::versionProperty, c.property, nullptr);

        EXPECT_EQ (StateBlob::versionOf (state), c.version) << c.name;
    }
}
