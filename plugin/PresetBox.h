#pragma once

#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "KeyboardFocusRing.h"

/** Owns the preset folder and writes preset files: each one is exactly the processor's state blob.
    Seeds "Default.rcp" on first start and keeps the list of preset files the selector last found. */
class ProcessorPresetManager
{
public:
    ProcessorPresetManager (juce::AudioProcessor& processorToUse, juce::AudioProcessorValueTreeState& stateToUse);

    /** Says how a save went: ok, or what failed and where. */
    using SaveAnswer = std::function<void (const juce::Result&)>;

    /** Writes the current state as a preset. An empty file asks the user for one first; the save then
        finishes when the dialog is answered, and a cancelled dialog changes nothing. onSaved runs after
        every save that got a target file. A failed save leaves the state and the old file as they were. */
    void savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                             SaveAnswer onSaved = {});

    /** What a file dialog shows: its title, where it starts, the file pattern and the FileBrowserComponent flags. */
    struct FileRequest
    {
        juce::String title;
        juce::File startLocation;
        juce::String pattern;
        int flags = 0;
    };

    /** Receives the chosen file, or an empty one when the user cancelled. */
    using FileAnswer = std::function<void (const juce::File&)>;

    static constexpr auto defaultPresetName = "Default";

    juce::AudioProcessor& processor;
    juce::AudioProcessorValueTreeState& parameterState;
    const juce::Identifier modifiedProperty { "Preset_Has_Been_Modified" };
    const juce::Identifier currentPresetProperty { "Current_Selected_Preset" };
    juce::Array<juce::File> presetFiles;
    juce::File presetDirectory;
    const juce::String presetExtension { ".rcp" };

    /** The sub-folder of the preset folder that the factory presets are written into. */
    static constexpr auto factoryFolderName = "Factory";

    /** Shows a file dialog without blocking and answers later, since hosts forbid nested modal loops.
        The native dialog by default; tests put a stand-in here. */
    std::function<void (const FileRequest&, FileAnswer)> fileDialog;

    /** Tells the user something went wrong, without blocking: an alert window by default; tests put a stand-in here. */
    std::function<void (const juce::String& title, const juce::String& message)> alert;

private:
    void writeFactoryPresets();
    juce::Result writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file);
    static juce::Result writeBlob (const juce::MemoryBlock& blob, const juce::File& file);
    void showNativeDialog (const FileRequest& request, FileAnswer answer);
    static void showAlertWindow (const juce::String& title, const juce::String& message);

    /** Kept alive while its dialog is open; a new dialog replaces (and closes) the previous one. */
    std::unique_ptr<juce::FileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

//==============================================================================
/** The preset selector: a menu of the preset folder, one sub-menu per sub-folder, that loads the
    chosen preset and marks the name with "*" once a parameter has changed since the load or save. */
class PresetBox final : public juce::ComboBox,
                        private juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    /** Rebuilds the menu and the manager's presetFiles, then the shown text. */
    void refreshMenu();

    /** Fills a menu from one folder: its sub-folders first, as sub-menus, then its presets by name. */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** Binds the two preset values to the current state tree, which a load replaces. */
    void updateValueRefs();

    /** The actions of the four preset keys. */
    void savePreset();
    void deleteSelectedPreset();
    void selectPreviousPreset();
    void selectNextPreset();

    /** A preset file larger than this is not a state blob, and is not read. */
    static constexpr int maxPresetFileBytes = 4 * 1024 * 1024;

    /** Run just before and just after a preset file replaces the state. */
    std::function<void()> onPresetLoadStarting, onPresetLoaded;

    void paintOverChildren (juce::Graphics&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override;
    void valueTreeRedirected (juce::ValueTree&) override;
    void showCurrentPreset();
    void presetSelected();
    void loadPreset (const juce::File& file);

    ProcessorPresetManager& presetManager;
    bool loadingPreset = false;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;
    juce::Value modifiedValue;
    juce::Value currentPresetValue;

    /** Real paths of the folders already in the menu, so folder links cannot make it loop. */
    juce::StringArray listedFolders;

    KeyboardFocusRing focusRing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};
