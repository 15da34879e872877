// Writes the states of this build into a folder, as test data for every later version to read:
//
//   qv7r_make_state_fixtures FOLDER
//
// For each setting of SavedStates.h: the state blob the processor writes (.state), the preset file the
// preset manager writes (.rcp), the VST3 component state the built VST3's getState writes (.vst3state),
// the LV2 state that lilv saves from the built LV2 as jalv and Ardour do (.lv2/), and the values the
// processor had (.values). tools/make_state_fixtures.sh runs it; the tests only ever read its output.

#include <iostream>

#include "Lv2HostFixtures.h"
#include "SavedStates.h"
#include "TestHome.h"
#include "Vst3HostFixtures.h"

namespace
{
    bool writeFile (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        return ! bytes.isEmpty() && file.replaceWithData (bytes.getData(), bytes.getSize());
    }

    /** Writes one setting's files; says what failed, or nothing. */
    juce::String writeSetting (const SavedStates::Setting& setting, const juce::File& folder, const Vst3HostFixtures::Module& vst3)
    {
        const juce::String name (setting.name);
        auto processor = ProcessorFixtures::makeProcessor();
        setting.apply (*processor);

        // The blob first: the preset save below stores the preset's own name in the state.
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);

        if (! writeFile (folder.getChildFile (name + SavedStates::blobExtension), blob))
            return "the state blob";

        const auto values = SavedStates::toText (SavedStates::valuesOf (*processor));
        if (! folder.getChildFile (name + SavedStates::valuesExtension).replaceWithText (values))
            return "the values";

        auto presetWritten = false;
        processor->presetManager->savePresetInternal (nullptr, folder.getChildFile (name + SavedStates::presetExtension),
                                                      [&presetWritten] (const juce::Result& result) { presetWritten = result.wasOk(); });
        if (! presetWritten)
            return "the preset file";

        Vst3HostFixtures::Effect effect (vst3);
        const auto* blobBytes = static_cast<const char*> (blob.getData());
        const auto vst3State = effect.ready() && Vst3HostFixtures::restoreState (effect, { blobBytes, blobBytes + blob.getSize() })
                                 ? Vst3HostFixtures::componentState (effect) : std::vector<char>();
        if (! writeFile (folder.getChildFile (name + SavedStates::vst3Extension), juce::MemoryBlock (vst3State.data(), vst3State.size())))
            return "the VST3 state";

        Lv2HostFixtures::Lv2Instance lv2 (48000.0, 64);
        if (lv2.error.isNotEmpty() || ! lv2.restore (blob) || ! lv2.saveState (folder.getChildFile (name + SavedStates::lv2FolderExtension)))
            return "the LV2 state " + lv2.error;

        return {};
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: qv7r_make_state_fixtures FOLDER\n";
        return 2;
    }

    // The processor seeds a preset folder in the user's Documents: a home of its own keeps the user's alone.
    const TestHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! folder.createDirectory())
    {
        std::cerr << "cannot make " << folder.getFullPathName() << "\n";
        return 1;
    }

    const Vst3HostFixtures::Module vst3 (QV7R_VST3_BINARY);
    if (! vst3.problem.empty())
    {
        std::cerr << vst3.problem << "\n";
        return 1;
    }

    for (const auto& setting : SavedStates::settings)
    {
        if (const auto failed = writeSetting (setting, folder, vst3); failed.isNotEmpty())
        {
            std::cerr << setting.name << ": could not write " << failed << "\n";
            return 1;
        }
    }

    std::cout << "wrote " << std::size (SavedStates::settings) << " settings into " << folder.getFullPathName() << "\n";
    return 0;
}
