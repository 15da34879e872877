/*
 * Checks the processor from the host's side: the layouts it accepts, its fixed answers, its loaded
 * networks and the state it saves and restores. The state tests pass blobs through
 * getStateInformation and setStateInformation and compare parameter values or whole blobs. Each
 * test builds its own processors, and the tables they share are constant, so the order of the
 * tests does not matter.
 */
#include <gtest/gtest.h>

#include "ProcessorFixtures.h"

using namespace ProcessorFixtures;

namespace
{
    using Set = juce::AudioChannelSet;

    struct LayoutCase
    {
        const char* name;
        Set input, output;
        bool supported;
    };

    // Matching sides are not enough: LCR, 5.1 and quadraphonic match and are still refused. The
    // mixed rows show that mono and stereo may not be combined either.
    const LayoutCase layoutCases[] {
        { "mono to mono",          Set::mono(),   Set::mono(),   true  },
        { "stereo to stereo",      Set::stereo(), Set::stereo(), true  },
        { "mono to stereo",        Set::mono(),   Set::stereo(), false },
        { "stereo to mono",        Set::stereo(), Set::mono(),   false },
        { "LCR to LCR",            Set::createLCR(), Set::createLCR(), false },
        { "5.1 to 5.1",            Set::create5point1(), Set::create5point1(), false },
        { "quadraphonic",          Set::quadraphonic(), Set::quadraphonic(), false },
        { "disabled to stereo",    Set::disabled(), Set::stereo(), false },
    };
}

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    auto processor = makeProcessor();

    for (const auto& c : layoutCases)
    {
        // Holds one input and one output bus. The processor is only asked about it and does not
        // switch to it, so one instance serves all the rows.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.supported) << c.name;
    }
}

TEST (ProcessorShell, GivesTheHostItsFixedAnswers)
{
    auto processor = makeProcessor();

    EXPECT_EQ (processor->getName(), "QV7R");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getBusCount (true), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    // The layout a new processor has when no host has set one, as makeProcessor leaves the buses
    // alone by default.
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
}

TEST (ProcessorShell, HasOneProgramNamedDefaultThatCannotBeChanged)
{
    auto processor = makeProcessor();

    // Only index 0 exists, so 3 is out of range; the request must have no effect, and neither must
    // the renaming.
    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "Renamed");

    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "Default");
}

TEST (ProcessorShell, LoadsAPairOfNetworksForEveryModelSlot)
{
    auto processor = makeProcessor();

    for (int slot = 0; slot < GuipluginAudioProcessor::numModelSlots; ++slot)
    {
        EXPECT_EQ (processor->leftModels[slot].modelInputSize, 1) << slot;
        EXPECT_EQ (processor->rightModels[slot].modelInputSize, 1) << slot;
    }

    // A loaded network colours the signal; an empty one would pass it untouched.
    float samples[64];
    // A sine at 0.3 radians per sample repeats about every 21 samples, so 64 samples hold roughly
    // three cycles.
    for (int i = 0; i < 64; ++i)
        samples[i] = 0.8f * std::sin (0.3f * (float) i);

    float coloured[64];
    processor->leftModels[1].process (samples, coloured, 64);
    // Compares raw bytes, so a difference in a single sample is enough. It shows that the signal
    // changed, not that it changed correctly.
    EXPECT_NE (std::memcmp (samples, coloured, sizeof (samples)), 0);
}

//==============================================================================
namespace
{
    // Plain values, not normalised ones; setPlainValue converts them. Each must lie within its
    // parameter's range to come back as written.
    const std::pair<const char*, float> nonDefaultValues[] {
        { ParameterIds::driveKnob, 0.6f },     { ParameterIds::distruktSlider, 0.25f },
        { ParameterIds::intrimKnob, -3.5f },   { ParameterIds::outtrimKnob, 7.2f },
        { ParameterIds::drymixKnob, 42.5f },   { ParameterIds::lpKnob, 8000.0f },
        { ParameterIds::hpKnob, 120.0f },      { ParameterIds::autoGainButton, 1.0f },
        { ParameterIds::monoButton, 0.0f },
    };

    juce::MemoryBlock stateOf (GuipluginAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }
}

TEST (ProcessorState, RestoresEveryParameterIntoAFreshInstance)
{
    auto original = makeProcessor();
    for (auto [id, value] : nonDefaultValues)
        setPlainValue (*original, id, value);

    const auto blob = stateOf (*original);
    auto restored = makeProcessor();
    restored->setStateInformation (blob.getData(), (int) blob.getSize());

    for (auto [id, value] : nonDefaultValues)
        EXPECT_FLOAT_EQ (plainValue (*restored, id), value) << id;

    // Catches anything in the state that the parameter values above do not cover.
    EXPECT_EQ (stateOf (*restored), blob);
}

TEST (ProcessorState, IsABinaryValueTreeOfTypeQV7RWithOneParamChildPerParameter)
{
    auto processor = makeProcessor();
    const auto blob = stateOf (*processor);
    // Read with JUCE's own reader and not the processor's, so the test pins the stored format
    // itself.
    const auto tree = juce::ValueTree::readFromData (blob.getData(), blob.getSize());

    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType().toString(), "QV7R");

    for (auto* id : ParameterIds::all)
    {
        const auto child = tree.getChildWithProperty ("id", id);
        EXPECT_TRUE (child.isValid()) << id;
        EXPECT_EQ (child.getType().toString(), "PARAM") << id;
    }
}

TEST (ProcessorState, IgnoresBlobsThatAreNotAValueTree)
{
    auto processor = makeProcessor();
    // Taken before the values change. The truncated blobs are cut from this default state, so one
    // that was partly applied would pull parameters back to their defaults and show. Pieces of the
    // current state would hide that.
    const auto defaults = stateOf (*processor);
    for (auto [id, value] : nonDefaultValues)
        setPlainValue (*processor, id, value);

    const auto before = stateOf (*processor);

    // A fixed seed gives the same noise in every run.
    juce::Random random (42);
    juce::MemoryBlock noise (256);
    random.fillBitsRandomly (noise.getData(), noise.getSize());
    static_cast<char*> (noise.getData())[0] = 0; // an empty type name: never a tree

    const std::pair<const char*, juce::MemoryBlock> badBlobs[] {
        { "empty", juce::MemoryBlock() },
        { "random bytes", noise },
        { "first byte only", juce::MemoryBlock (before.getData(), 1) },
        { "half of a state", juce::MemoryBlock (defaults.getData(), defaults.getSize() / 2) },
        { "all but the last byte", juce::MemoryBlock (defaults.getData(), defaults.getSize() - 1) },
        { "plain text", juce::MemoryBlock ("not a state", 11) },
    };

    for (const auto& [name, blob] : badBlobs)
    {
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        // Each blob must leave the whole state as it was, so the processor can be reused for the
        // next one.
        EXPECT_EQ (stateOf (*processor), before) << name;
    }

    processor->setStateInformation (nullptr, 0);
    EXPECT_EQ (stateOf (*processor), before) << "null";
}

TEST (ProcessorState, TakesATreeOfAnotherType)
{
    auto processor = makeProcessor();

    // Built by hand in the layout of a saved state, a PARAM child with an id and a value, so that
    // only the type name is foreign.
    juce::ValueTree foreign ("SomethingElse");
    juce::ValueTree drive ("PARAM");
    drive.setProperty ("id", ParameterIds::driveKnob, nullptr);
    drive.setProperty ("value", 0.5f, nullptr);
    foreign.appendChild (drive, nullptr);

    juce::MemoryOutputStream stream;
    foreign.writeToStream (stream);
    processor->setStateInformation (stream.getData(), (int) stream.getDataSize());

    EXPECT_FLOAT_EQ (plainValue (*processor, ParameterIds::driveKnob), 0.5f);
    // The parameter tree takes over the foreign type name as well: the type of a readable tree is
    // not used to turn it away.
    EXPECT_EQ (processor->parameterState->state.getType().toString(), "SomethingElse");
}
