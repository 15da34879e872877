#include "PresetBox.h"

#include <filesystem>

#include "Assets.h"
#include "ControlAccessibility.h"
#include "PluginProcessor.h"

namespace
{
    constexpr size_t writeBufferBytes = 16384;

    /** Writes all of the bytes or says why not; a full disk can also show up as a short file. */
    juce::Result writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes)
    {
        {
            juce::FileOutputStream stream (file, writeBufferBytes);

            if (stream.failedToOpen())
                return stream.getStatus();

            stream.write (bytes.getData(), bytes.getSize());
            stream.flush();

            if (stream.getStatus().failed())
                return stream.getStatus();
        }

        if (file.getSize() != (juce::int64) bytes.getSize())
            return juce::Result::fail ("the disk is full");

        return juce::Result::ok();
    }

    /** The file's bytes, or nothing when it cannot be read or is far too large to be a state blob. */
    juce::MemoryBlock readPresetFile (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        juce::FileInputStream stream (file);

        if (stream.openedOk() && stream.getTotalLength() <= PresetBox::maxPresetFileBytes)
            stream.readIntoMemoryBlock (bytes, PresetBox::maxPresetFileBytes);

        return bytes;
    }

    /** The folder's path with every link resolved, so that two routes to one folder compare equal. */
    juce::String realPath (const juce::File& folder)
    {
        std::error_code error;
        const auto resolved = std::filesystem::canonical (std::filesystem::u8path (folder.getFullPathName().toStdString()), error);
        return error ? folder.getFullPathName() : juce::String (juce::CharPointer_UTF8 (resolved.u8string().c_str()));
    }

    /** Orders presets by full path as a case-insensitive file system would. */
    struct PathOrder
    {
        static int compareElements (const juce::File& first, const juce::File& second)
        {
            return first.getFullPathName().compareIgnoreCase (second.getFullPathName());
        }
    };
}

//==============================================================================
ProcessorPresetManager::ProcessorPresetManager (juce::AudioProcessor& processorToUse,
                                                juce::AudioProcessorValueTreeState& stateToUse)
    : processor (processorToUse),
      parameterState (stateToUse),
      presetDirectory (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                           .getChildFile ("Marrowtone/Presets/QV7R/")),
      fileDialog ([this] (const FileRequest& request, FileAnswer answer) { showNativeDialog (request, std::move (answer)); }),
      alert (showAlertWindow)
{
    // Only our own folder is made; the Documents folder and its permissions stay as the user set them.
    presetDirectory.createDirectory();
    writeFactoryPresets();

    parameterState.state.setProperty (currentPresetProperty, defaultPresetName, nullptr);
    parameterState.state.setProperty (modifiedProperty, false, nullptr);

    // An existing default, perhaps edited by the user, is never overwritten.
    const auto defaultPreset = presetDirectory.getChildFile (defaultPresetName + presetExtension);

    if (! defaultPreset.existsAsFile())
        savePresetInternal (nullptr, defaultPreset);
}

void ProcessorPresetManager::writeFactoryPresets()
{
    // Only into a folder of their own that is not there yet: a user's files, even edited factory
    // presets, are never replaced, and a factory folder the user deleted comes back whole.
    const auto folder = presetDirectory.getChildFile (factoryFolderName);

    if (folder.exists() || ! presetDirectory.isDirectory() || folder.createDirectory().failed())
        return;

    for (const auto& preset : Assets::factoryPresets)
        writeBlob (juce::MemoryBlock (preset.content.data, (size_t) preset.content.size),
                   folder.getChildFile (preset.name + presetExtension));
}

void ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file,
                                                 SaveAnswer onSaved)
{
    auto save = [this, listenerToExclude, onSaved = std::move (onSaved)] (const juce::File& target)
    {
        if (target == juce::File())
            return;

        const auto result = writePreset (listenerToExclude, target);

        if (onSaved != nullptr)
            onSaved (result);
    };

    if (file != juce::File())
    {
        save (file);
        return;
    }

    fileDialog ({ "Choose output file location...",
                  presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true),
                  "*" + presetExtension,
                  juce::FileBrowserComponent::saveMode
                      | juce::FileBrowserComponent::canSelectFiles
                      | juce::FileBrowserComponent::warnAboutOverwriting },
                std::move (save));
}

juce::Result ProcessorPresetManager::writePreset (juce::ValueTree::Listener* listenerToExclude, const juce::File& file)
{
    // Knob moves not yet in the tree land there now, not during the blob's own flush, where the
    // selector would hear them and mark the preset being saved as modified.
    parameterState.copyState();

    // The file holds its own name, unmodified, so both go into the state before the blob is taken;
    // a failed write puts them back, and the selector never shows an unsaved preset as saved.
    auto& state = parameterState.state;
    const auto before = state.createCopy();
    const auto name = file.getFileNameWithoutExtension();
    state.setPropertyExcludingListener (listenerToExclude, currentPresetProperty, name, nullptr);
    state.setPropertyExcludingListener (listenerToExclude, modifiedProperty, false, nullptr);

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);

    auto result = writeBlob (blob, file);

    if (result.failed())
    {
        for (const auto& property : { currentPresetProperty, modifiedProperty })
        {
            if (before.hasProperty (property))
                state.setPropertyExcludingListener (listenerToExclude, property, before[property], nullptr);
            else
                state.removeProperty (property, nullptr);
        }

        return juce::Result::fail ("The preset \"" + name + "\" could not be saved as " + file.getFullPathName()
                                   + ": " + result.getErrorMessage() + ".");
    }

    return result;
}

juce::Result ProcessorPresetManager::writeBlob (const juce::MemoryBlock& blob, const juce::File& file)
{
    if (blob.isEmpty())
        return juce::Result::fail ("the plug-in gave no state to save");

    if (file.isDirectory())
        return juce::Result::fail ("a folder of that name is in the way");

    // The old preset stays whole until the new one is completely on disk beside it.
    const juce::TemporaryFile temporary (file, juce::TemporaryFile::useHiddenFile);

    if (auto result = writeWholeFile (temporary.getFile(), blob); result.failed())
        return result;

    if (! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("the old file could not be replaced");

    return juce::Result::ok();
}

void ProcessorPresetManager::showNativeDialog (const FileRequest& request, FileAnswer answer)
{
    fileChooser = std::make_unique<juce::FileChooser> (request.title, request.startLocation, request.pattern, true);
    fileChooser->launchAsync (request.flags, [answer = std::move (answer)] (const juce::FileChooser& chooser)
    {
        answer (chooser.getResult());
    });
}

void ProcessorPresetManager::showAlertWindow (const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::WarningIcon)
                                                           .withTitle (title)
                                                           .withMessage (message)
                                                           .withButton ("OK"),
                                  nullptr);
}

//==============================================================================
PresetBox::PresetBox (ProcessorPresetManager& manager)
    : presetManager (manager),
      presetDirectory (manager.presetDirectory),
      presetExtension (manager.presetExtension)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");
    onChange = [this] { presetSelected(); };

    updateValueRefs();
    presetManager.parameterState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    presetManager.parameterState.state.removeListener (this);
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.parameterState.state;
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetProperty, nullptr, true));
    modifiedValue.referTo (state.getPropertyAsValue (presetManager.modifiedProperty, nullptr, true));
}

void PresetBox::refreshMenu()
{
    presetManager.presetFiles.clear();

    // If something was selected, this reloads whatever is selected when the notification arrives.
    clear (juce::sendNotificationAsync);

    listedFolders.clear();
    populateMenu (*getRootMenu(), presetDirectory);
    nextItemId = 1;

    showCurrentPreset();
}

void PresetBox::showCurrentPreset()
{
    // Selects the first item of that name, or none when the preset is not in the menu. A name is text:
    // a number in its place (a damaged or foreign state, even a NaN) shows no preset.
    const auto name = currentPresetValue.getValue();
    setText (name.isString() ? name.toString() : juce::String(), juce::dontSendNotification);

    if (static_cast<bool> (modifiedValue.getValue()))
        setText (getItemText (getSelectedItemIndex()) + "*", juce::dontSendNotification);
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
{
    listedFolders.add (realPath (folder));

    juce::Array<juce::File> presets;
    PathOrder order;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();

        if (file.hasFileExtension (presetExtension))
        {
            presets.addSorted (order, file);
        }
        else if (entry.isDirectory() && ! listedFolders.contains (realPath (file)))
        {
            // Sub-menus take their item IDs now, so the whole menu is numbered depth-first.
            juce::PopupMenu subMenu;
            populateMenu (subMenu, file);
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu, true);
        }
    }

    for (const auto& preset : presets)
    {
        menu.addItem (nextItemId++, preset.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (preset);
    }
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (loadingPreset || property == presetManager.currentPresetProperty || property == presetManager.modifiedProperty)
        return;

    if (! static_cast<bool> (modifiedValue.getValue()))
        modifiedValue = true;
}

void PresetBox::valueTreeRedirected (juce::ValueTree&)
{
    // The box's own loads already show the chosen item, which may be the second of two presets of one name.
    if (loadingPreset)
        return;

    // A host restored a state: show its preset. The menu stays as it is, since a rebuild would reload
    // the preset file over the state the host has just restored.
    updateValueRefs();
    showCurrentPreset();
}

void PresetBox::presetSelected()
{
    const auto index = getSelectedItemIndex();

    if (index < 0)
        return;

    const auto file = presetManager.presetFiles[index];

    if (file.existsAsFile())
    {
        loadPreset (file);
        return;
    }

    // The file went away after the menu was built: let the user find it.
    presetManager.fileDialog ({ "Choose preset...",
                                presetDirectory,
                                "*" + presetExtension,
                                juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles },
                              [safeThis = SafePointer<PresetBox> (this)] (const juce::File& chosen)
                              {
                                  if (safeThis != nullptr)
                                      safeThis->loadPreset (chosen);
                              });
}

void PresetBox::loadPreset (const juce::File& file)
{
    // The load rewrites every parameter in the tree; none of that is a change by the user.
    const juce::ScopedValueSetter<bool> loading (loadingPreset, true);

    const auto bytes = readPresetFile (file);
    const auto data = bytes.getData();
    const auto size = (int) bytes.getSize();

    // Another program's value tree parses too, but it is not one of our states.
    if (! GuipluginAudioProcessor::readStateBlob (data, size).hasType (presetManager.parameterState.state.getType()))
        return;

    if (onPresetLoadStarting != nullptr)
        onPresetLoadStarting();

    presetManager.processor.setStateInformation (data, size);
    updateValueRefs();

    if (onPresetLoaded != nullptr)
        onPresetLoaded();
}

void PresetBox::paintOverChildren (juce::Graphics& g)
{
    focusRing.draw (g, getLocalBounds().toFloat());
}

void PresetBox::focusGained (FocusChangeType cause)
{
    juce::ComboBox::focusGained (cause);
    focusRing.focusChanged (*this, true, cause);
}

void PresetBox::focusLost (FocusChangeType cause)
{
    juce::ComboBox::focusLost (cause);
    focusRing.focusChanged (*this, false, cause);
}

std::unique_ptr<juce::AccessibilityHandler> PresetBox::createAccessibilityHandler()
{
    return ControlAccessibility::selectorHandler (*this);
}

//==============================================================================
void PresetBox::savePreset()
{
    auto& manager = presetManager;
    manager.savePresetInternal (this, {}, [&manager, safeThis = SafePointer<PresetBox> (this)] (const juce::Result& result)
    {
        // Said even when the window has closed meanwhile: the user asked for this save.
        if (result.failed())
            manager.alert ("Preset not saved", result.getErrorMessage());

        if (safeThis != nullptr)
            safeThis->refreshMenu();
    });
}

void PresetBox::deleteSelectedPreset()
{
    const auto file = presetManager.presetFiles[getSelectedItemIndex()];

    if (! file.existsAsFile())
        return;

    file.deleteFile();
    modifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedItemIndex (-1, juce::sendNotificationSync);
}

void PresetBox::selectPreviousPreset()
{
    auto index = getSelectedItemIndex();

    if (index <= 0)
        index = getNumItems();

    setSelectedItemIndex (index - 1, juce::sendNotificationAsync);
}

void PresetBox::selectNextPreset()
{
    const auto numItems = getNumItems();
    setSelectedItemIndex (numItems > 0 ? (getSelectedItemIndex() + 1) % numItems : -1, juce::sendNotificationAsync);
}
