/*
 * Checks how the processor and its preset manager create, protect and save preset files, mostly by
 * comparing file bytes and whole-folder snapshots from before and after an action. Constructing a
 * processor is what writes Default.rcp and the Factory folder, so a test makes its FreshHome first
 * and plants anything that must already be there before calling makeProcessor. Saves run through
 * savePresetInternal, either with a target file or with an empty one that opens a dialog, which
 * FakeFileDialog answers or cancels. Two scoped guards provoke real write failures by changing
 * process or thread state, so they live in inner blocks that end before the final checks.
 */
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Assets.h"
#include "PresetFixtures.h"

using namespace ProcessorFixtures;
using namespace PresetFixtures;

namespace
{
    // Lists direct children only, files and folders alike. Hidden entries are not filtered out, so
    // a leftover temporary file shows up too.
    juce::StringArray namesIn (const juce::File& folder)
    {
        juce::StringArray names;

        for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getFileName());

        // Directory order is unspecified, so the names are sorted to make lists comparable. The
        // sort is case-sensitive; expected lists must be in the same order.
        names.sort (false);
        return names;
    }

    /** Caps the size of any file this process writes, as a full disk would; the writer gets a short write. */
    class ScopedFileSizeLimit
    {
    public:
        explicit ScopedFileSizeLimit (rlim_t maxBytes)
        {
            // Read before anything changes: the destructor needs the old limit, and the new one
            // reuses its hard maximum.
            getrlimit (RLIMIT_FSIZE, &previous);
            // Going over the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write fails with an error that the code under test can handle.
            previousHandler = std::signal (SIGXFSZ, SIG_IGN);
            // Only the soft limit drops. A lowered hard limit could not be raised again without
            // privilege, and the destructor could not undo it.
            const rlimit limit { maxBytes, previous.rlim_max };
            setrlimit (RLIMIT_FSIZE, &limit);
        }

        ~ScopedFileSizeLimit()
        {
            // The limit goes back before the handler, so no write can exceed the small limit while
            // the signal is deadly again.
            setrlimit (RLIMIT_FSIZE, &previous);
            std::signal (SIGXFSZ, previousHandler);
        }

    private:
        rlimit previous {};
        // What std::signal returned when the signal was set to be ignored; the destructor
        // reinstates it.
        void (*previousHandler) (int) = nullptr;
    };

    /** For as long as it lives, this thread reaches files as an unprivileged user who owns the
        given folder and all in it, as a user owns their home. Root, whom CI runs as, writes through
        any folder's permissions; with the file-system user ID of nobody it no longer can. */
    class ScopedUnprivilegedFileAccess
    {
    public:
        // Hands the folder over first and switches IDs last, because after the switch the thread
        // may no longer change file owners. If a step fails it leaves the IDs alone and reports
        // nothing; callers find out through isUnprivileged.
        explicit ScopedUnprivilegedFileAccess (const juce::File& ownFolder)
        {
            // A user other than root is already bound by permissions, so there is nothing to
            // change or undo.
            if (geteuid() != 0)
                return;

            const auto* nobody = getpwnam ("nobody");
            const auto user = nobody != nullptr ? nobody->pw_uid : nobodyId;
            const auto group = nobody != nullptr ? nobody->pw_gid : nobodyId;

            namespace fs = std::filesystem;
            const fs::path root (ownFolder.getFullPathName().toStdString());
            // The recursive iterator below visits only what is inside the folder, so the folder
            // itself needs its own call. lchown changes a symbolic link itself and not the file it
            // points to.
            auto owned = lchown (root.c_str(), user, group) == 0;
            for (const auto& entry : fs::recursive_directory_iterator (root))
                owned &= lchown (entry.path().c_str(), user, group) == 0;

            // With even one entry still owned by root, a later failure could come from that entry
            // and not from the permissions under test, so the switch is dropped.
            if (! owned)
                return;

            // These IDs apply to the calling thread alone, so the guard must be destroyed on the
            // thread that made it. Moving the file-system user ID away from 0 also takes away the
            // capability to override file permissions.
            setfsgid (group);
            setfsuid (user);
            changed = true;
        }

        ~ScopedUnprivilegedFileAccess()
        {
            if (changed)
            {
                // The effective user ID is still 0 here, which is what allows the way back.
                // Ownership is not handed back; root can reach the files regardless.
                setfsuid (0);
                setfsgid (0);
            }
        }

        /** setfsuid answers with the ID it found, and an invalid ID changes nothing. */
        bool isUnprivileged() const { return (uid_t) setfsuid ((uid_t) -1) != 0; }

    private:
        static constexpr uid_t nobodyId = 65534;
        // Stays false when the process was not root or the handover failed, so the destructor does
        // not set IDs that were never switched.
        bool changed = false;
    };

    // The test compares this value for equality, so a missing flag and an additional one both
    // fail.
    constexpr auto allSaveDialogFlags = juce::FileBrowserComponent::saveMode
                                      | juce::FileBrowserComponent::canSelectFiles
                                      | juce::FileBrowserComponent::warnAboutOverwriting;
}

//==============================================================================
TEST (PresetManager, FirstStartInAFreshHomeMakesTheFolderAndADefaultThatRestoresTheDefaults)
{
    // Declared before the processor so that it is destroyed after it; locals go in reverse order.
    // The same order holds in the other tests here.
    const FreshHome home;
    ASSERT_FALSE (home.presetFolder().exists());

    auto processor = makeProcessor();
    const auto defaultPreset = home.presetFolder().getChildFile ("Default.rcp");

    ASSERT_TRUE (defaultPreset.existsAsFile());
    EXPECT_EQ (processor->presetManager->presetDirectory, home.presetFolder());
    EXPECT_EQ (presetProperty (*processor, "Current_Selected_Preset").toString(), "Default");
    EXPECT_FALSE (static_cast<bool> (presetProperty (*processor, "Preset_Has_Been_Modified")));

    const auto tree = treeOf (defaultPreset);
    EXPECT_EQ (tree.getType().toString(), "QV7R");
    EXPECT_EQ (tree["Current_Selected_Preset"].toString(), "Default");
    EXPECT_FALSE (static_cast<bool> (tree["Preset_Has_Been_Modified"]));
    // The file holds exactly what a host would get from getStateInformation, which is why its
    // bytes can be passed straight to setStateInformation below.
    EXPECT_EQ (bytesOf (defaultPreset), stateOf (*processor));

    auto edited = makeProcessor();
    for (auto* id : ParameterIds::all)
    {
        auto& p = parameter (*edited, id);
        // Moves the parameter to the end of its range farther from its default: a normalised
        // default of 0.25 goes to 1, one of 0.5 goes to 0. No parameter is left at its default, so
        // one that is not restored shows.
        p.setValueNotifyingHost (p.getDefaultValue() < 0.5f ? 1.0f : 0.0f);
    }
    // The name and the flag are spoiled as well, so the last two checks can only pass if the blob
    // brings them back.
    setPresetProperties (*edited, "Other", true);

    const auto bytes = bytesOf (defaultPreset);
    edited->setStateInformation (bytes.getData(), (int) bytes.getSize());

    // Within 4 ulps: the value goes through one normalise and denormalise round trip.
    for (auto* id : ParameterIds::all)
        EXPECT_FLOAT_EQ (plainValue (*edited, id), plainValue (*processor, id)) << id;

    EXPECT_EQ (presetProperty (*edited, "Current_Selected_Preset").toString(), "Default");
    EXPECT_FALSE (static_cast<bool> (presetProperty (*edited, "Preset_Has_Been_Modified")));
}

TEST (PresetManager, LeavesTheDocumentsFolderPermissionsAlone)
{
    namespace fs = std::filesystem;
    const FreshHome home;
    const fs::path documents (home.documents().getFullPathName().toStdString());
    // Replace clears the group and other bits, leaving access for the owner alone. Start-up that
    // widened or narrowed the mode would break the equality below.
    fs::permissions (documents, fs::perms::owner_all, fs::perm_options::replace);

    auto processor = makeProcessor();

    EXPECT_EQ (fs::status (documents).permissions(), fs::perms::owner_all);
    // Proves that start-up did write below the documents folder, so the unchanged permissions mean
    // something.
    EXPECT_TRUE (home.presetFolder().getChildFile ("Default.rcp").existsAsFile());
}

TEST (PresetManager, NeverReplacesWhatAlreadyHasTheDefaultPresetsName)
{
    struct Case
    {
        const char* name;
        // Receives the path of Default.rcp, where nothing exists yet, and puts the case's file or
        // folder there.
        std::function<void (const juce::File&)> make;
    };

    // Existence alone must protect the name. The empty file and the two folders show that neither
    // content nor kind matters.
    const Case cases[] {
        { "a default the user edited", [] (const juce::File& f) { writeBytes (f, juce::MemoryBlock ("edited", 6)); } },
        { "an empty file",             [] (const juce::File& f) { writeBytes (f, {}); } },
        { "an empty folder",           [] (const juce::File& f) { f.createDirectory(); } },
        { "a folder holding a preset", [] (const juce::File& f) { writeBytes (f.getChildFile ("x.rcp"), juce::MemoryBlock ("x", 1)); } },
    };

    for (const auto& c : cases)
    {
        const FreshHome home;
        // Must run before makeProcessor, since start-up is the step that could overwrite it.
        c.make (home.presetFolder().getChildFile ("Default.rcp"));
        // Already there, so the factory presets stay out of the comparison.
        home.presetFolder().getChildFile ("Factory").createDirectory();
        const auto before = snapshotOf (home.presetFolder());

        auto processor = makeProcessor();

        EXPECT_EQ (snapshotOf (home.presetFolder()), before) << c.name;
        // The name is reported as Default even where a folder occupies the file's path.
        EXPECT_EQ (presetProperty (*processor, "Current_Selected_Preset").toString(), "Default") << c.name;
    }
}

//==============================================================================
TEST (FactoryPresets, AreTheFilesInTheResourcesEachAStateNamedAfterItself)
{
    const auto resources = juce::File (QV7R_SOURCE_DIR).getChildFile ("resources/presets");
    // Equal counts do not prove equal contents. Together with the byte match and the unique names
    // below they do: each entry stores its own name, so two entries cannot match the same file.
    ASSERT_EQ (resources.getNumberOfChildFiles (juce::File::findFiles, "*.rcp"), (int) std::size (Assets::factoryPresets))
        << "every preset file in the resources is in the catalogue";

    juce::StringArray names;
    for (const auto& preset : Assets::factoryPresets)
    {
        const juce::MemoryBlock bytes (preset.content.data, (size_t) preset.content.size);
        const auto tree = GuipluginAudioProcessor::readStateBlob (bytes.getData(), (int) bytes.getSize());
        // Stops the test here, as the property checks below mean nothing on a tree of another
        // type.
        ASSERT_TRUE (tree.hasType ("QV7R")) << preset.name;
        EXPECT_EQ (tree["Current_Selected_Preset"].toString(), preset.name);
        EXPECT_FALSE (static_cast<bool> (tree["Preset_Has_Been_Modified"])) << preset.name;
        EXPECT_EQ (tree.getNumChildren(), (int) std::size (ParameterIds::all)) << preset.name << ": every parameter is stored";
        names.add (preset.name);

        // Files are matched by content and not by name, so a resource file may be called something
        // other than its preset.
        const auto matching = resources.findChildFiles (juce::File::findFiles, false, "*.rcp");
        EXPECT_TRUE (std::any_of (matching.begin(), matching.end(), [&] (const juce::File& f) { return bytesOf (f) == bytes; }))
            << preset.name << " is embedded as it is in the resources";
    }

    // Each name becomes a file name in the Factory folder. On a file system that ignores case, two
    // names differing only in case would land on one file.
    names.removeDuplicates (true);
    EXPECT_EQ (names.size(), (int) std::size (Assets::factoryPresets)) << "names are unique, ignoring case";
}

TEST (FactoryPresets, AreWrittenIntoAFactoryFolderOnlyWhenItIsMissing)
{
    // Finds the embedded bytes for a preset name. An unknown name gives an empty block, which
    // matches no file that has content.
    const auto factoryBytes = [] (const juce::String& name)
    {
        for (const auto& preset : Assets::factoryPresets)
            if (name == preset.name)
                return juce::MemoryBlock (preset.content.data, (size_t) preset.content.size);
        return juce::MemoryBlock();
    };

    {
        const FreshHome home;
        auto processor = makeProcessor();
        const auto factory = home.presetFolder().getChildFile ("Factory");

        juce::StringArray expected;
        for (const auto& preset : Assets::factoryPresets)
            expected.add (juce::String (preset.name) + ".rcp");
        expected.sort (false);
        // Compares the full list, so a missing preset and an unexpected extra file both fail.
        EXPECT_EQ (namesIn (factory), expected);

        for (const auto& file : factory.findChildFiles (juce::File::findFiles, false))
            EXPECT_EQ (bytesOf (file), factoryBytes (file.getFileNameWithoutExtension())) << file.getFileName();

        EXPECT_EQ (presetProperty (*processor, "Current_Selected_Preset").toString(), "Default") << "the state starts at the default";
    }

    struct Case
    {
        const char* name;
        std::function<void (const juce::File& presetFolder)> make;
    };

    // Anything called Factory stops the writing. The first case holds a single preset, so start-up
    // that filled in the missing ones would change the snapshot.
    const Case cases[] {
        { "a factory folder with a preset the user edited and others deleted",
          [] (const juce::File& f) { writeBytes (f.getChildFile ("Factory/Warm Vocals.rcp"), juce::MemoryBlock ("mine", 4)); } },
        { "an empty factory folder",
          [] (const juce::File& f) { f.getChildFile ("Factory").createDirectory(); } },
        { "a file named Factory",
          [] (const juce::File& f) { writeBytes (f.getChildFile ("Factory"), juce::MemoryBlock ("file", 4)); } },
    };

    for (const auto& c : cases)
    {
        const FreshHome home;
        c.make (home.presetFolder());
        // Planted so that writing the default preset stays out of the comparison.
        writeBytes (home.presetFolder().getChildFile ("Default.rcp"), juce::MemoryBlock ("mine", 4));
        const auto before = snapshotOf (home.presetFolder());

        auto processor = makeProcessor();

        EXPECT_EQ (snapshotOf (home.presetFolder()), before) << c.name;
    }

    // A preset folder that cannot be made (a file is in its place; root ignores permission bits) gets nothing.
    const FreshHome home;
    writeBytes (home.presetFolder(), juce::MemoryBlock ("file", 4));
    // Taken one level up, because the preset folder's own path is a plain file here.
    const auto before = snapshotOf (home.documents());
    auto processor = makeProcessor();
    EXPECT_EQ (snapshotOf (home.documents()), before);
}

//==============================================================================
TEST (PresetManager, SavingOverAFileLeavesExactlyTheNewBlob)
{
    const FreshHome home;
    auto processor = makeProcessor();
    const auto target = home.presetFolder().getChildFile ("Mix.rcp");

    // Far longer than a state blob, so old bytes left after or around the new ones would show.
    juce::MemoryBlock oldBytes (64 * 1024);
    oldBytes.fillWith ('x');
    writeBytes (target, oldBytes);

    // Moves the state away from the defaults, so the saved bytes cannot be confused with those in
    // Default.rcp.
    setPlainValue (*processor, ParameterIds::driveKnob, 0.6f);
    processor->presetManager->savePresetInternal (nullptr, target);

    // The state is read after the save, because saving itself changes the stored preset name and
    // clears the modified flag.
    EXPECT_EQ (bytesOf (target), stateOf (*processor));
    EXPECT_EQ (namesIn (home.presetFolder()), juce::StringArray ("Default.rcp", "Factory", "Mix.rcp")) << "no temporary file is left";
}

TEST (PresetManager, StoresTheFileNameWithoutItsLastExtensionAsThePresetName)
{
    // Each pair is a path below the preset folder and the name it must give. "My.Mix.rcp" loses
    // only ".rcp", and the "Live" folder does not enter the name. "Chosen Bare" is written under
    // exactly that path, with no extension added.
    const std::pair<const char*, const char*> cases[] {
        { "My.Mix.rcp",        "My.Mix" },
        { "Plain.rcp",         "Plain" },
        { "Live/Set One.rcp",  "Set One" },
        { "Chosen Bare",       "Chosen Bare" },
    };

    const FreshHome home;
    auto processor = makeProcessor();

    for (auto [path, expectedName] : cases)
    {
        const auto file = home.presetFolder().getChildFile (path);
        file.getParentDirectory().createDirectory();
        // Set wrong again in each round, so a save that updates neither property cannot pass on
        // the values left by the round before.
        setPresetProperties (*processor, "Other", true);

        processor->presetManager->savePresetInternal (nullptr, file);

        EXPECT_EQ (presetProperty (*processor, "Current_Selected_Preset").toString(), expectedName) << path;
        EXPECT_FALSE (static_cast<bool> (presetProperty (*processor, "Preset_Has_Been_Modified"))) << path;
        EXPECT_EQ (treeOf (file)["Current_Selected_Preset"].toString(), expectedName) << path;
        EXPECT_FALSE (static_cast<bool> (treeOf (file)["Preset_Has_Been_Modified"])) << path;
        EXPECT_EQ (bytesOf (file), stateOf (*processor)) << path;
    }
}

TEST (PresetManager, AFailedSaveLosesNothingInThePresetFolder)
{
    struct Case
    {
        const char* name;
        // Plants the obstacle in the preset folder and returns the file to save to.
        std::function<juce::File (const juce::File& folder)> makeTarget;
        bool diskFull;
    };

    // A file size limit stops root as well as anyone else, unlike folder permissions.
    constexpr rlim_t fullDiskBytes = 16;

    const Case cases[] {
        { "the target's folder is a file",
          [] (const juce::File& folder) { writeBytes (folder.getChildFile ("Blocker"), juce::MemoryBlock ("file", 4));
                                          return folder.getChildFile ("Blocker/x.rcp"); }, false },
        { "an empty folder has the target's name",
          [] (const juce::File& folder) { folder.getChildFile ("Kept.rcp").createDirectory();
                                          return folder.getChildFile ("Kept.rcp"); }, false },
        { "a folder of presets has the target's name",
          [] (const juce::File& folder) { writeBytes (folder.getChildFile ("Live.rcp/x.rcp"), juce::MemoryBlock ("x", 1));
                                          return folder.getChildFile ("Live.rcp"); }, false },
        { "the disk fills up while the old preset is being replaced",
          [] (const juce::File& folder) { writeBytes (folder.getChildFile ("Old.rcp"), juce::MemoryBlock ("the old preset", 14));
                                          return folder.getChildFile ("Old.rcp"); }, true },
        { "the disk fills up while a new preset is written",
          [] (const juce::File& folder) { return folder.getChildFile ("New.rcp"); }, true },
    };

    // One home serves all the cases, so the obstacles pile up. That is harmless because each round
    // takes its own snapshot after planting.
    const FreshHome home;
    auto processor = makeProcessor();
    setPlainValue (*processor, ParameterIds::driveKnob, 0.6f);
    setPresetProperties (*processor, "Earlier", true);
    // The returned copy is dropped; the call is made because copyState first flushes parameter
    // values into the state tree. The new drive value is thus there before the reference blob is
    // taken.
    processor->parameterState->copyState();
    const auto stateBefore = stateOf (*processor);

    for (const auto& c : cases)
    {
        const auto target = c.makeTarget (home.presetFolder());
        const auto before = snapshotOf (home.presetFolder());
        std::optional<juce::Result> result;

        {
            // Optional so that only the disk-full cases are limited. The limit covers every file
            // the process writes, test logs included, so it ends with this block.
            std::optional<ScopedFileSizeLimit> limit;
            if (c.diskFull)
                limit.emplace (fullDiskBytes);

            // With a target given, the callback runs before this call returns, which lets the
            // result be checked straight afterwards.
            processor->presetManager->savePresetInternal (nullptr, target, [&] (const juce::Result& r) { result = r; });
        }

        EXPECT_EQ (snapshotOf (home.presetFolder()), before) << c.name;
        EXPECT_EQ (stateOf (*processor), stateBefore) << c.name << ": the name and the modified flag stay as they were";
        // Guards the dereferences below: a save that failed without calling back would leave the
        // optional empty.
        ASSERT_TRUE (result.has_value()) << c.name;
        EXPECT_TRUE (result->failed()) << c.name;
        EXPECT_TRUE (result->getErrorMessage().contains (target.getFullPathName())) << result->getErrorMessage();
    }
}

TEST (PresetManager, ASaveIntoAReadOnlyFolderLeavesTheOldFileIntact)
{
    const FreshHome home;
    auto processor = makeProcessor();
    const auto folder = home.presetFolder().getChildFile ("Locked");
    const auto target = folder.getChildFile ("Old.rcp");
    // Written while the folder is still open to writing, and before the guard, which then hands
    // this file over with the rest.
    writeBytes (target, juce::MemoryBlock ("the old preset", 14));
    const auto before = snapshotOf (home.presetFolder());
    std::optional<juce::Result> result;

    {
        // Starts at the parent of the documents folder, so the folders on the way to the target
        // change owner too and stay reachable.
        const ScopedUnprivilegedFileAccess unprivileged (home.documents().getParentDirectory());
        ASSERT_TRUE (unprivileged.isUnprivileged()) << "as root the folder's permissions stop nothing";
        // Without this check, a save that failed only because the path was unreachable would look
        // like the failure wanted here.
        ASSERT_EQ (bytesOf (target), juce::MemoryBlock ("the old preset", 14)) << "the folder is out of reach";

        namespace fs = std::filesystem;
        const fs::path lockedPath (folder.getFullPathName().toStdString());
        // Without write permission, no entry can be created, renamed or removed in the folder,
        // though files can still be opened. Old.rcp keeps its own mode, so a save that wrote into
        // it directly would show in the snapshot.
        fs::permissions (lockedPath, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
        processor->presetManager->savePresetInternal (nullptr, target, [&] (const juce::Result& r) { result = r; });
        // Restored before the guard ends; without write permission on the folder, an ordinary user
        // could not delete the file inside it.
        fs::permissions (lockedPath, fs::perms::owner_all, fs::perm_options::replace);
    }

    EXPECT_EQ (snapshotOf (home.presetFolder()), before);
    ASSERT_TRUE (result.has_value());
    EXPECT_TRUE (result->failed());
}

//==============================================================================
TEST (PresetManager, TheSaveDialogSuggestsTheFirstFreeNewPresetName)
{
    // Each pair is the files already present and the name to suggest. The first name has no number
    // and the next is (2), so two taken names lead to (3).
    const std::pair<juce::StringArray, const char*> cases[] {
        { {},                                              "New Preset.rcp" },
        { { "New Preset.rcp" },                            "New Preset(2).rcp" },
        { { "New Preset.rcp", "New Preset(2).rcp" },      "New Preset(3).rcp" },
    };

    const FreshHome home;
    auto processor = makeProcessor();
    FakeFileDialog dialog (*processor->presetManager);

    for (const auto& [taken, suggestion] : cases)
    {
        // Clears the files of the round before, as the home is shared and they would push the
        // suggested number up.
        for (const auto& file : home.presetFolder().findChildFiles (juce::File::findFiles, false, "New Preset*"))
            file.deleteFile();

        for (const auto& name : taken)
            writeBytes (home.presetFolder().getChildFile (name), juce::MemoryBlock ("x", 1));

        // An empty file means that no target is known yet, which makes the manager ask through the
        // dialog.
        processor->presetManager->savePresetInternal (nullptr, {});
        // Must stop on failure, since back() on an empty request list is undefined.
        ASSERT_TRUE (dialog.isOpen()) << suggestion;

        const auto& request = dialog.requests.back();
        EXPECT_EQ (request.title, "Choose output file location...");
        EXPECT_EQ (request.startLocation, home.presetFolder().getChildFile (suggestion));
        EXPECT_EQ (request.pattern, "*.rcp");
        EXPECT_EQ (request.flags, allSaveDialogFlags);
        // Closes this request, so that isOpen in the next round speaks for the new one.
        dialog.cancel();
    }
}

TEST (PresetManager, ASaveWithoutAFileWaitsForTheDialogAndACancelChangesNothing)
{
    struct Case
    {
        const char* name;
        // A null answer stands for a cancel; otherwise it is a file name inside the preset folder.
        const char* answer;
        bool saved;
    };

    const Case cases[] {
        { "cancelled", nullptr,      false },
        { "answered",  "Chosen.rcp", true },
    };

    for (const auto& c : cases)
    {
        const FreshHome home;
        auto processor = makeProcessor();
        FakeFileDialog dialog (*processor->presetManager);
        setPresetProperties (*processor, "Before", true);
        const auto stateBefore = stateOf (*processor);
        const auto folderBefore = snapshotOf (home.presetFolder());

        // A count and not a flag, so that a callback made twice for one save fails as well. A
        // cancel must leave it at 0.
        int finishedSaves = 0;
        processor->presetManager->savePresetInternal (nullptr, {}, [&] (const juce::Result&) { ++finishedSaves; });

        ASSERT_TRUE (dialog.isOpen()) << c.name;
        // The call returns while the dialog is still open, so this looks at the state between
        // question and answer.
        EXPECT_EQ (stateOf (*processor), stateBefore) << c.name << ": nothing happens before the answer";
        EXPECT_EQ (snapshotOf (home.presetFolder()), folderBefore) << c.name;

        if (c.answer != nullptr)
            dialog.answer (home.presetFolder().getChildFile (c.answer));
        else
            dialog.cancel();

        EXPECT_EQ (finishedSaves, c.saved ? 1 : 0) << c.name;

        if (c.saved)
        {
            // Compared with the state after the save, which by then carries the name "Chosen".
            EXPECT_EQ (bytesOf (home.presetFolder().getChildFile (c.answer)), stateOf (*processor)) << c.name;
            EXPECT_EQ (presetProperty (*processor, "Current_Selected_Preset").toString(), "Chosen") << c.name;
        }
        else
        {
            EXPECT_EQ (stateOf (*processor), stateBefore) << c.name;
            EXPECT_EQ (snapshotOf (home.presetFolder()), folderBefore) << c.name;
        }
    }
}
