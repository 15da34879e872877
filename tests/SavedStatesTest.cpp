#include <gtest/gtest.h>

#include "PresetFixtures.h"
#include "SavedStates.h"
#include "StateBlob.h"

#if defined (QV7R_VST3_BINARY)
 #include "Vst3HostFixtures.h"
#endif

#if defined (QV7R_LV2_BUNDLE_DIR)
 #include "Lv2HostFixtures.h"
#endif

// Hosts keep a session's state, and users their presets, for years. The states that released versions
// wrote are kept in tests/fixtures/states (SavedStates.h); every one of them must still load, through
// every way in, to the values it was saved with.

using namespace ProcessorFixtures;
using SavedStates::Values;

namespace
{
    /** One release's set of saved states. */
    juce::Array<juce::File> releaseFolders()
    {
        auto folders = juce::File (QV7R_TEST_FIXTURES_DIR).getChildFile ("states").findChildFiles (juce::File::findDirectories, false);
        folders.sort();
        return folders;
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    /** Where every load starts from: values that none of the saved states has, and the switches away
        from their defaults, so a load that takes nothing cannot pass for one that took the defaults. */
    std::unique_ptr<GuipluginAudioProcessor> makeProcessorAwayFromEveryState()
    {
        auto processor = makeProcessor();

        for (auto* parameter : processor->getParameters())
        {
            const auto isSwitch = parameter->getNumSteps() == 2;
            parameter->setValueNotifyingHost (isSwitch ? 1.0f - parameter->getDefaultValue() : 0.5f);
        }

        return processor;
    }

    std::vector<char> asStream (const juce::MemoryBlock& bytes)
    {
        const auto* begin = static_cast<const char*> (bytes.getData());
        return { begin, begin + bytes.getSize() };
    }

    juce::MemoryBlock stateAwayFromEveryState()
    {
        return PresetFixtures::stateOf (*makeProcessorAwayFromEveryState());
    }

    /** A way into the plug-in: loads the state saved for one setting from a release's folder and says
        what every parameter then holds. */
    struct Route
    {
        const char* name;
        std::function<Values (const juce::File& folder, const juce::String& setting)> load;
    };

    Values throughTheProcessor (const juce::File& file)
    {
        auto processor = makeProcessorAwayFromEveryState();
        const auto bytes = bytesOf (file);
        processor->setStateInformation (bytes.getData(), (int) bytes.getSize());
        return SavedStates::valuesOf (*processor);
    }

    /** The file as a preset in the user's folder, chosen from the preset menu. */
    Values throughThePresetMenu (const juce::File& file)
    {
        const PresetFixtures::FreshHome home;
        auto processor = makeProcessorAwayFromEveryState();
        const auto preset = home.presetFolder().getChildFile (file.getFileNameWithoutExtension() + ".rcp");
        EXPECT_TRUE (file.copyFileTo (preset));

        PresetBox box (*processor->presetManager);
        const auto index = processor->presetManager->presetFiles.indexOf (preset);
        EXPECT_GE (index, 0) << "the menu lists " << preset.getFullPathName();
        box.setSelectedItemIndex (index, juce::sendNotificationSync);
        return SavedStates::valuesOf (*processor);
    }

   #if defined (QV7R_VST3_BINARY)
    /** The built VST3 reopening a project: the component and the controller read the saved state; the
        values are the controller's, as the host shows and automates them. */
    Values throughTheVst3 (const juce::File& file)
    {
        using namespace Vst3HostFixtures;
        const Module module (QV7R_VST3_BINARY);
        Effect effect (module);
        Values values;

        if (! module.problem.empty() || ! effect.ready())
        {
            ADD_FAILURE() << "the VST3 cannot be loaded: " << module.problem;
            return values;
        }

        EXPECT_TRUE (restoreState (effect, asStream (stateAwayFromEveryState())));
        EXPECT_TRUE (restoreState (effect, asStream (bytesOf (file))));

        // The controller names parameters by title; a processor of our own knows which ID has which title.
        auto names = makeProcessor();
        for (int32 index = 0; index < effect.controller->getParameterCount(); ++index)
        {
            Vst::ParameterInfo info {};
            effect.controller->getParameterInfo (index, info);

            for (auto* parameter : names->getParameters())
            {
                auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);

                if (ranged != nullptr && ranged->getName (128) == juce::String (toString (info.title)))
                {
                    const auto normalised = (float) effect.controller->getParamNormalized (info.id);
                    values[ranged->paramID] = { ranged->convertFrom0to1 (normalised), normalised };
                }
            }
        }

        return values;
    }
   #endif

   #if defined (QV7R_LV2_BUNDLE_DIR)
    /** The built LV2 in a host on lilv, reopening a session that lilv saved; the values are those the
        plug-in tells the host. */
    Values throughTheLv2 (const juce::File& stateFile)
    {
        Lv2HostFixtures::Lv2Instance lv2 (48000.0, 64);
        Values values;

        if (lv2.error.isNotEmpty())
        {
            ADD_FAILURE() << lv2.error;
            return values;
        }

        EXPECT_TRUE (lv2.restore (stateAwayFromEveryState()));
        lv2.runSilence();
        EXPECT_TRUE (lv2.loadState (stateFile)) << stateFile.getFullPathName();
        lv2.runSilence();

        auto ranges = makeProcessor();
        for (const auto& [id, plain] : lv2.reportedValues())
            if (auto* parameter = ranges->parameterState->getParameter (id))
                values[id] = { plain, parameter->convertTo0to1 (plain) };

        return values;
    }
   #endif

    const Route processorRoutes[] {
        { "state blob into the processor",
          [] (auto& folder, auto& setting) { return throughTheProcessor (folder.getChildFile (setting + SavedStates::blobExtension)); } },
        { "preset file into the processor",
          [] (auto& folder, auto& setting) { return throughTheProcessor (folder.getChildFile (setting + SavedStates::presetExtension)); } },
        { "preset file from the preset menu",
          [] (auto& folder, auto& setting) { return throughThePresetMenu (folder.getChildFile (setting + SavedStates::presetExtension)); } },
        { "state blob from the preset menu",
          [] (auto& folder, auto& setting) { return throughThePresetMenu (folder.getChildFile (setting + SavedStates::blobExtension)); } },
    };

    /** Plain values to a millionth of themselves (the LV2 tells the host floats), positions to a millionth. */
    void expectSameValues (const Values& loaded, const Values& saved)
    {
        for (const auto& [id, value] : saved)
        {
            const auto found = loaded.find (id);

            if (found == loaded.end())
            {
                ADD_FAILURE() << id << " is not there";
                continue;
            }

            EXPECT_NEAR (found->second.plain, value.plain, 1.0e-6f * std::max (1.0f, std::abs (value.plain))) << id;
            EXPECT_NEAR (found->second.normalised, value.normalised, 1.0e-6f) << id << ", as hosts automate it";
        }
    }
}

namespace
{
    void expectEveryReleasesStatesToLoad (const Route& route)
    {
        const auto folders = releaseFolders();
        ASSERT_FALSE (folders.isEmpty()) << "no saved states in " << QV7R_TEST_FIXTURES_DIR;

        for (const auto& folder : folders)
        {
            for (const auto& setting : SavedStates::settings)
            {
                const auto saved = SavedStates::fromText (folder.getChildFile (juce::String (setting.name) + SavedStates::valuesExtension).loadFileAsString());
                ASSERT_EQ (saved.size(), std::size (ParameterIds::all)) << folder.getFileName() << " " << setting.name;

                SCOPED_TRACE (folder.getFileName() + " " + setting.name + ": " + route.name);
                expectSameValues (route.load (folder, setting.name), saved);
            }
        }
    }
}

TEST (SavedStates, EveryReleasesStatesLoadIntoTheProcessorAndFromThePresetMenuToTheirSavedValues)
{
    for (const auto& route : processorRoutes)
        expectEveryReleasesStatesToLoad (route);
}

// The two hosts load the built bundles, which the sanitizer builds leave out with the other host tests.
#if defined (QV7R_VST3_BINARY)
TEST (Vst3Host_SavedStates, EveryReleasesComponentStatesLoadIntoTheBuiltVst3ToTheirSavedValues)
{
    expectEveryReleasesStatesToLoad ({ "VST3 component state into the VST3", [] (auto& folder, auto& setting)
                                       { return throughTheVst3 (folder.getChildFile (setting + SavedStates::vst3Extension)); } });
}
#endif

#if defined (QV7R_LV2_BUNDLE_DIR)
TEST (Lv2Host_SavedStates, EveryReleasesStatesSavedByLilvLoadIntoTheBuiltLv2ToTheirSavedValues)
{
    expectEveryReleasesStatesToLoad ({ "LV2 state saved by lilv into the LV2", [] (auto& folder, auto& setting)
                                       { return throughTheLv2 (folder.getChildFile (setting + SavedStates::lv2FolderExtension)
                                                                   .getChildFile (Lv2HostFixtures::Lv2Instance::savedStateFileName)); } });
}
#endif

//==============================================================================
namespace
{
    /** A setting's state as the first release wrote it. */
    juce::ValueTree firstReleaseTree (const char* setting)
    {
        const auto bytes = bytesOf (releaseFolders().getFirst().getChildFile (juce::String (setting) + SavedStates::blobExtension));
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    }

    Values firstReleaseValues (const char* setting)
    {
        return SavedStates::fromText (releaseFolders().getFirst().getChildFile (juce::String (setting) + SavedStates::valuesExtension).loadFileAsString());
    }

    juce::MemoryBlock blobOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        return stream.getMemoryBlock();
    }

    void load (GuipluginAudioProcessor& processor, const juce::ValueTree& tree)
    {
        const auto blob = blobOf (tree);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
}

TEST (StateVersions, AStateFromALaterVersionLoadsTheParametersThisOneKnows)
{
    // A later version's state: a higher version, and a parameter and a property this one has never heard of.
    auto later = firstReleaseTree ("between");
    ASSERT_TRUE (later.isValid());
    later.setProperty (StateBlob::versionProperty, StateBlob::currentVersion + 1, nullptr);
    later.setProperty ("Later_Setting", "on", nullptr);
    juce::ValueTree laterParameter (StateBlob::parameterType);
    laterParameter.setProperty (StateBlob::idProperty, "laterKnob", nullptr);
    laterParameter.setProperty (StateBlob::valueProperty, 0.75, nullptr);
    later.addChild (laterParameter, 0, nullptr);

    auto processor = makeProcessorAwayFromEveryState();
    load (*processor, later);
    expectSameValues (SavedStates::valuesOf (*processor), firstReleaseValues ("between"));

    // Saved again, it is a state of this version: what this version knows, stamped with its own version.
    const auto resaved = PresetFixtures::stateOf (*processor);
    const auto tree = juce::ValueTree::readFromData (resaved.getData(), resaved.getSize());
    EXPECT_EQ ((int) tree[StateBlob::versionProperty], StateBlob::currentVersion);
    EXPECT_FALSE (tree.getChildWithProperty (StateBlob::idProperty, "laterKnob").isValid());
}

TEST (StateVersions, AParameterTheStateLacksTakesItsDefault)
{
    // Not the value the parameter had before the load: hosts reopen sessions into running instances.
    const auto saved = firstReleaseValues ("lowest");
    const SavedStates::Setting& away = SavedStates::settings[3]; // "between": every value away from its default
    ASSERT_STREQ (away.name, "between");

    for (auto* missing : ParameterIds::all)
    {
        for (const auto* how : { "without its PARAM child", "without its value" })
        {
            SCOPED_TRACE (juce::String (missing) + " " + how);
            auto tree = firstReleaseTree ("lowest");
            auto child = tree.getChildWithProperty (StateBlob::idProperty, missing);
            ASSERT_TRUE (child.isValid());

            if (juce::String (how).contains ("child"))
                tree.removeChild (child, nullptr);
            else
                child.removeProperty (StateBlob::valueProperty, nullptr);

            auto processor = makeProcessor();
            away.apply (*processor);
            load (*processor, tree);

            for (auto* id : ParameterIds::all)
            {
                auto& parameter = ProcessorFixtures::parameter (*processor, id);
                const auto expected = id == missing ? parameter.convertFrom0to1 (parameter.getDefaultValue()) : saved.at (id).plain;
                EXPECT_FLOAT_EQ (plainValue (*processor, id), expected) << id;
            }
        }
    }
}

TEST (StateVersions, WhatThisVersionWritesIsTheFirstLayoutWithItsVersionAdded)
{
    // So every earlier version reads it as it reads its own states, skipping the one property it does not know.
    for (const auto& setting : SavedStates::settings)
    {
        SCOPED_TRACE (setting.name);
        const auto first = bytesOf (releaseFolders().getFirst().getChildFile (juce::String (setting.name) + SavedStates::blobExtension));
        auto processor = makeProcessorAwayFromEveryState();
        processor->setStateInformation (first.getData(), (int) first.getSize());

        const auto written = PresetFixtures::stateOf (*processor);
        auto tree = juce::ValueTree::readFromData (written.getData(), written.getSize());
        EXPECT_EQ ((int) tree[StateBlob::versionProperty], StateBlob::currentVersion);
        tree.removeProperty (StateBlob::versionProperty, nullptr);
        EXPECT_EQ (blobOf (tree), first);
    }
}
