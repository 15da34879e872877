#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ProcessorFixtures.h"
#include "TestHome.h"

namespace juce
{
    /** Lets test failures show paths instead of bytes. */
    inline void PrintTo (const File& file, std::ostream* stream) { *stream << file.getFullPathName(); }
}

/** A fresh home with its preset folder, preset files and a stand-in for the file dialogs. */
namespace PresetFixtures
{
    /** A fresh, empty home for one test; the previous HOME and XDG folders come back afterwards. */
    class FreshHome
    {
    public:
        juce::File documents() const { return home.getFolder().getChildFile ("Documents"); }
        juce::File presetFolder() const { return documents().getChildFile ("Marrowtone/Presets/QV7R"); }

    private:
        class SavedEnvironment
        {
        public:
            SavedEnvironment()
            {
                for (auto* name : names)
                    if (auto* value = std::getenv (name))
                        values[name] = value;
            }

            ~SavedEnvironment()
            {
                for (auto* name : names)
                {
                    if (auto found = values.find (name); found != values.end())
                        setenv (name, found->second.c_str(), 1);
                    else
                        unsetenv (name);
                }
            }

        private:
            static constexpr const char* names[] { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                   "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR" };
            std::map<std::string, std::string> values;
        };

        SavedEnvironment saved;
        TestHome home;
    };

    inline juce::MemoryBlock stateOf (GuipluginAudioProcessor& processor)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        return blob;
    }

    inline juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    inline juce::ValueTree treeOf (const juce::File& file)
    {
        const auto bytes = bytesOf (file);
        return juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
    }

    /** Replaces the file's content; unlike File::replaceWithData, no bytes leave an empty file, not none. */
    inline void writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream stream (file);
        stream.setPosition (0);
        stream.truncate();

        // An empty block has no data pointer, and JUCE would hand that null to memcpy.
        if (! bytes.isEmpty())
            stream.write (bytes.getData(), bytes.getSize());
    }

    inline juce::var presetProperty (GuipluginAudioProcessor& processor, const char* name)
    {
        return processor.parameterState->state.getProperty (name);
    }

    inline void setPresetProperties (GuipluginAudioProcessor& processor, const juce::String& name, bool modified)
    {
        auto& state = processor.parameterState->state;
        state.setProperty (processor.presetManager->currentPresetProperty, name, nullptr);
        state.setProperty (processor.presetManager->modifiedProperty, modified, nullptr);
    }

    /** Every file and folder below a folder, with the bytes of each file: what a failed save must not touch. */
    inline std::map<juce::String, juce::MemoryBlock> snapshotOf (const juce::File& folder)
    {
        std::map<juce::String, juce::MemoryBlock> entries;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories,
                                                               juce::File::FollowSymlinks::no))
        {
            const auto file = entry.getFile();
            entries[file.getRelativePathFrom (folder)] = entry.isDirectory() ? juce::MemoryBlock() : bytesOf (file);
        }

        return entries;
    }

    /** Stands in for the file dialogs: records each request and answers only when the test says so. */
    class FakeFileDialog
    {
    public:
        explicit FakeFileDialog (ProcessorPresetManager& manager)
        {
            manager.fileDialog = [this] (const ProcessorPresetManager::FileRequest& request,
                                         ProcessorPresetManager::FileAnswer answer)
            {
                requests.push_back (request);
                pendingAnswer = std::move (answer);
            };
        }

        bool isOpen() const { return pendingAnswer != nullptr; }

        void answer (const juce::File& chosen) { std::exchange (pendingAnswer, nullptr) (chosen); }
        void cancel() { answer ({}); }

        std::vector<ProcessorPresetManager::FileRequest> requests;

    private:
        ProcessorPresetManager::FileAnswer pendingAnswer;
    };
}
