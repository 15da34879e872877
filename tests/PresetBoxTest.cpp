/*
 * Runs PresetBox, with a real processor and real preset files in a temporary home, through
 * listing, choosing, saving, deleting, stepping and restoring. A test usually writes presets, sets
 * the preset name and modified flag in the processor's state, and then opens the box, which reads
 * the folder and the state as it opens. Actions on the box leave a pending notification, so a test
 * must deliver that by hand before it checks the result, and must flush knob moves before it reads
 * the modified flag. The processor, its folder and the fake dialog are shared by the cases of a
 * loop, so these put files, knobs and properties back at the start of a pass.
 */
#include <gtest/gtest.h>

#include "PresetFixtures.h"

using namespace ProcessorFixtures;
using namespace PresetFixtures;

namespace
{
    /** The menu as text: "Live[x:1] A:2" is a sub-menu Live holding x with ID 1, then A with ID 2. */
    juce::String describe (const juce::PopupMenu& menu)
    {
        juce::StringArray entries;

        // next() has to run before the first getItem(). This iterator stays on one menu level, so
        // sub-menus are reached through the recursive call below.
        for (juce::PopupMenu::MenuItemIterator iterator (menu); iterator.next();)
        {
            const auto& item = iterator.getItem();

            // A sub-menu is written without an ID, because only its presets are numbered. An empty
            // one recurses to an empty string and reads "Empty[]".
            if (item.subMenu != nullptr)
                entries.add (item.text + "[" + describe (*item.subMenu) + "]");
            else
                entries.add (item.text + ":" + juce::String (item.itemID));
        }

        return entries.joinIntoString (" ");
    }

    /** Delivers the box's pending change notification now, as the message loop would. ComboBox keeps its
        AsyncUpdater base private; a C-style cast may still name it. */
    void deliverPendingChange (PresetBox& box)
    {
        ((juce::AsyncUpdater&) box).handleUpdateNowIfNeeded();
    }

    /** The user picks an item from the open menu: the box announces it asynchronously. */
    void choose (PresetBox& box, int index)
    {
        // The index counts presets from 0 across the sub-menus: in "Live[x:1] A:2", index 1 is A.
        // ComboBox announces nothing if that item is already selected and shown, so a test must
        // start from another selection.
        box.setSelectedItemIndex (index, juce::sendNotificationAsync);
        deliverPendingChange (box);
    }
}

/** A processor in a fresh home whose preset folder starts empty, with a stand-in for the file dialogs. */
class PresetBoxTest : public testing::Test
{
protected:
    PresetBoxTest()
    {
        // The members are built before this body runs, so making the processor has already put the
        // bundled presets in place. Removing them here lets the tests count menu IDs from their
        // own files.
        folder().getChildFile ("Default.rcp").deleteFile();
        folder().getChildFile ("Factory").deleteRecursively();
    }

    juce::File folder() const { return home.presetFolder(); }

    /** Writes a real preset that differs from the others in its drive knob. */
    juce::File addPreset (const juce::String& relativePath, float drive)
    {
        const auto file = folder().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        // This moves the fixture's own knob and leaves it there: after A at 0.3 and b at 0.7,
        // drive() reads 0.7. Tests that need another starting value set it after their last
        // addPreset.
        setPlainValue (*processor, ParameterIds::driveKnob, drive);
        processor->presetManager->savePresetInternal (nullptr, file);
        return file;
    }

    // Call this after the files and preset properties are in place. The box lives on the heap so
    // that a test can close it while the processor and a pending dialog live on.
    std::unique_ptr<PresetBox> openBox() { return std::make_unique<PresetBox> (*processor->presetManager); }

    float drive() { return plainValue (*processor, ParameterIds::driveKnob); }
    juce::String presetName() { return presetProperty (*processor, "Current_Selected_Preset").toString(); }
    // Reads the flag from the state tree, where a knob move counts only once it has arrived. Call
    // flushKnobMoves() first, or a wrongly set flag would go unnoticed.
    bool isModified() { return presetProperty (*processor, "Preset_Has_Been_Modified"); }

    /** Hands knob moves to the state tree, as the parameter state's timer would. */
    void flushKnobMoves() { processor->parameterState->copyState(); }

    // The order of these members matters: the home must exist before the processor looks for its
    // folders, and the dialog needs the processor's manager. Destruction runs backwards, so the
    // old environment returns last.
    FreshHome home;
    std::unique_ptr<GuipluginAudioProcessor> processor = makeProcessor();
    FakeFileDialog dialog { *processor->presetManager };
};

//==============================================================================
TEST_F (PresetBoxTest, ListsSubFoldersFirstThenPresetsSortedIgnoringCaseNumberedDepthFirst)
{
    struct Case
    {
        const char* name;
        juce::StringArray files, folders;
        const char* menu;
        juce::StringArray presetFiles;
    };

    // The first case shows that "c.RCP" counts as a preset and "notes.txt" does not. In the
    // second, "Rock.Kits" loses what follows its dot, and Deep is numbered before its parent's own
    // files: d is 1, k is 2, z is 3. An empty folder is still listed but uses up no ID.
    const Case cases[] {
        { "b, A, c, notes and Live/x",
          { "b.rcp", "A.rcp", "c.RCP", "notes.txt", "Live/x.rcp" }, {},
          "Live[x:1] A:2 b:3 c:4",
          { "Live/x.rcp", "A.rcp", "b.rcp", "c.RCP" } },
        { "nested folders, titled without their extension",
          { "z.rcp", "Rock.Kits/k.rcp", "Rock.Kits/Deep/d.rcp" }, {},
          "Rock[Deep[d:1] k:2] z:3",
          { "Rock.Kits/Deep/d.rcp", "Rock.Kits/k.rcp", "z.rcp" } },
        { "a folder without presets",
          {}, { "Empty" },
          "Empty[]",
          {} },
    };

    for (const auto& c : cases)
    {
        // Clears the files of the previous case. The preset folder itself goes too, and comes back
        // when the first file or folder below it is created.
        folder().deleteRecursively();

        // One byte is enough, since the listing goes by file names and does not need a readable
        // preset.
        for (const auto& name : c.files)
            writeBytes (folder().getChildFile (name), juce::MemoryBlock ("x", 1));

        for (const auto& name : c.folders)
            folder().getChildFile (name).createDirectory();

        auto box = openBox();

        EXPECT_EQ (describe (*box->getRootMenu()), c.menu) << c.name;
        ASSERT_EQ (box->getNumItems(), c.presetFiles.size()) << c.name;

        // This list and the menu must stay in step, because a chosen index is looked up here. An
        // order that differed from the menu would load the wrong file.
        const auto& presetFiles = processor->presetManager->presetFiles;
        ASSERT_EQ (presetFiles.size(), c.presetFiles.size()) << c.name;

        for (int i = 0; i < presetFiles.size(); ++i)
        {
            EXPECT_EQ (presetFiles[i], folder().getChildFile (c.presetFiles[i])) << c.name << " " << i;
            // IDs start at 1 because ComboBox keeps 0 for "nothing selected", so the preset at
            // index i has ID i + 1.
            EXPECT_EQ (box->getItemId (i), i + 1) << c.name << " " << i;
        }
    }
}

TEST_F (PresetBoxTest, FolderLinksNeitherLoopNorListAFolderTwice)
{
    addPreset ("A.rcp", 0.3f);
    addPreset ("Live/x.rcp", 0.5f);

    const auto live = folder().getChildFile ("Live");
    // The file the call is made on is the target and the argument is the new link. Live/up leads
    // back to the preset folder, so a plain descent would go round through Live and up without
    // end.
    ASSERT_TRUE (folder().createSymbolicLink (live.getChildFile ("up"), true));
    // A shorter loop: Live/self points at the folder it lies in.
    ASSERT_TRUE (live.createSymbolicLink (live.getChildFile ("self"), true));

    auto box = openBox();
    // The links are left out altogether, rather than shown as empty sub-menus.
    EXPECT_EQ (describe (*box->getRootMenu()), "Live[x:1] A:2");

    // A second route to Live: whichever the listing yields first is the one listed.
    ASSERT_TRUE (live.createSymbolicLink (folder().getChildFile ("Other"), true));
    box->refreshMenu();
    // Only the counts are checked, since the one x may appear under Live or under Other. Listing
    // both routes would give 3.
    EXPECT_EQ (box->getNumItems(), 2);
    EXPECT_EQ (processor->presetManager->presetFiles.size(), 2);
}

//==============================================================================
TEST_F (PresetBoxTest, ShowsThePresetNameAndAStarWhenModified)
{
    struct Case
    {
        const char* current;
        bool modified;
        const char* shown;
        int selectedIndex;
    };

    // The menu is "Live[x:1] A:2 b:3", so A has index 1 and b has index 2. A star makes the text
    // differ from the item's, which leaves nothing selected. A modified preset without a file
    // shows the bare star, an unmodified one keeps its name. The lower-case "a" shows that names
    // are matched by case, although sorting ignores it.
    const Case cases[] {
        { "A",    false, "A",    1 },
        { "A",    true,  "A*",  -1 },
        { "b",    false, "b",    2 },
        { "Gone", true,  "*",   -1 },
        { "Gone", false, "Gone", -1 },
        { "a",    false, "a",   -1 },
        { "",     false, "",    -1 },
    };

    addPreset ("Live/x.rcp", 0.3f);
    addPreset ("A.rcp", 0.5f);
    addPreset ("b.rcp", 0.7f);

    for (const auto& c : cases)
    {
        // Must come before the box opens, as the box takes its text from these properties at that
        // point.
        setPresetProperties (*processor, c.current, c.modified);
        auto box = openBox();

        EXPECT_EQ (box->getText(), c.shown) << c.current << " " << c.modified;
        EXPECT_EQ (box->getSelectedItemIndex(), c.selectedIndex) << c.current << " " << c.modified;
    }
}

TEST_F (PresetBoxTest, SelectsTheFirstOfTwoPresetsWithTheSameNameInMenuOrder)
{
    addPreset ("A.rcp", 0.3f);
    addPreset ("Live/A.rcp", 0.5f);
    setPresetProperties (*processor, "A", false);

    auto box = openBox();

    // Sub-folders come first, so Live/A.rcp has index 0 and A.rcp has index 1. The state stores
    // just the name "A", which cannot tell them apart.
    EXPECT_EQ (box->getSelectedItemIndex(), 0);
    EXPECT_EQ (processor->presetManager->presetFiles[0], folder().getChildFile ("Live/A.rcp"));
}

TEST_F (PresetBoxTest, OpensWithTheNoPresetTexts)
{
    auto box = openBox();

    // ComboBox draws this text in the closed box while nothing is selected; the next one is the
    // entry it offers when the menu has no items.
    EXPECT_EQ (box->getTextWhenNothingSelected(), "No Preset Selected");
    EXPECT_EQ (box->getTextWhenNoChoicesAvailable(), "No Presets In Directory");
    EXPECT_EQ (box->getNumItems(), 0);
}

//==============================================================================
TEST_F (PresetBoxTest, ChoosingAPresetLoadsItAndOnlyLaterKnobMovesMarkItModified)
{
    addPreset ("A.rcp", 0.3f);
    addPreset ("b.rcp", 0.7f);
    // Starting out modified means that the flag must be cleared by the load for the check below to
    // pass.
    setPresetProperties (*processor, "A", true);
    auto box = openBox();

    choose (*box, 1);
    // The load moved knobs as well, and those moves reach the state tree here. If they counted as
    // the user's, the flag would turn true at this point.
    flushKnobMoves();

    EXPECT_FLOAT_EQ (drive(), 0.7f);
    EXPECT_EQ (presetName(), "b");
    EXPECT_FALSE (isModified()) << "a load is no change by the user";
    EXPECT_EQ (box->getText(), "b");

    setPlainValue (*processor, ParameterIds::hpKnob, 200.0f);
    flushKnobMoves();

    EXPECT_TRUE (isModified());
    EXPECT_EQ (box->getText(), "b") << "the star waits for the next refresh";
}

// The processor ends up with a clamped value that differs from the one in the file. That
// difference comes from the load, so it must not mark the preset as modified.
TEST_F (PresetBoxTest, APresetWhoseValuesTheKnobsClampStillLoadsUnmodified)
{
    const std::pair<const char*, std::function<void (juce::ValueTree&)>> cases[] {
        { "a drive above the knob's range",
          [] (juce::ValueTree& tree) { tree.getChildWithProperty ("id", ParameterIds::driveKnob).setProperty ("value", 5.0f, nullptr); } },
        { "a high-pass below the knob's range",
          [] (juce::ValueTree& tree) { tree.getChildWithProperty ("id", ParameterIds::hpKnob).setProperty ("value", 1.0f, nullptr); } },
    };

    for (const auto& [name, edit] : cases)
    {
        const auto file = addPreset ("Edited.rcp", 0.3f);
        // The file is edited as a tree, because setting the knob would clamp the value before it
        // was saved.
        auto tree = treeOf (file);
        edit (tree);
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        writeBytes (file, stream.getMemoryBlock());

        // No file is called "Other", so the box opens with nothing selected and choosing index 0
        // is a real change.
        setPresetProperties (*processor, "Other", true);
        auto box = openBox();
        choose (*box, 0);
        flushKnobMoves();

        EXPECT_EQ (presetName(), "Edited") << name;
        EXPECT_FALSE (isModified()) << name;
    }
}

TEST_F (PresetBoxTest, SaveKeyAsksForAFileSavesUnmodifiedAndRebuildsTheMenu)
{
    addPreset ("A.rcp", 0.3f);
    setPresetProperties (*processor, "A", false);
    auto box = openBox();

    // A knob move the parameter state has not yet written to its tree is part of the save, not a change after it.
    setPlainValue (*processor, ParameterIds::driveKnob, 0.9f);
    // This returns with the question still open; nothing is written until the dialog is answered.
    box->savePreset();
    ASSERT_TRUE (dialog.isOpen());
    EXPECT_EQ (dialog.requests.back().title, "Choose output file location...");

    const auto chosen = folder().getChildFile ("Fresh.rcp");
    dialog.answer (chosen);
    deliverPendingChange (*box);
    // If the move to 0.9 were still waiting after the save, it would arrive now and mark the new
    // preset as modified.
    flushKnobMoves();

    EXPECT_FALSE (isModified());
    // The flag is stored in the file along with the knobs, so it must be cleared before the file
    // is written, not just in the running processor.
    EXPECT_FALSE (static_cast<bool> (treeOf (chosen)["Preset_Has_Been_Modified"]));
    EXPECT_FLOAT_EQ (drive(), 0.9f);
    EXPECT_EQ (describe (*box->getRootMenu()), "A:1 Fresh:2");
    EXPECT_EQ (box->getText(), "Fresh");
    EXPECT_EQ (box->getSelectedItemIndex(), 1);
}

TEST_F (PresetBoxTest, ACancelledSaveKeepsTheMenuAndTheState)
{
    addPreset ("A.rcp", 0.3f);
    setPresetProperties (*processor, "A", true);
    auto box = openBox();
    setPlainValue (*processor, ParameterIds::driveKnob, 0.9f);
    // Taken after the knob move, so the comparison also notices if cancelling loses the unsaved
    // 0.9.
    const auto stateBefore = stateOf (*processor);
    const auto folderBefore = snapshotOf (folder());

    box->savePreset();
    // Cancelling answers with an empty File, so the box has to tell that apart from a chosen path.
    dialog.cancel();
    deliverPendingChange (*box);

    EXPECT_EQ (stateOf (*processor), stateBefore);
    EXPECT_EQ (snapshotOf (folder()), folderBefore);
    EXPECT_EQ (box->getText(), "A*");
}

TEST_F (PresetBoxTest, AFailedSaveChangesNothingAndSaysWhatFailedAndWhere)
{
    // A folder that is a file stops root too, unlike permission bits.
    addPreset ("A.rcp", 0.3f);
    // Blocker is a plain file, so no folder can be made at that path and Blocker/New.rcp cannot be
    // written.
    writeBytes (folder().getChildFile ("Blocker"), juce::MemoryBlock ("file", 4));
    setPresetProperties (*processor, "A", true);
    auto box = openBox();

    std::vector<std::pair<juce::String, juce::String>> alerts;
    processor->presetManager->alert = [&] (const juce::String& title, const juce::String& message) { alerts.emplace_back (title, message); };

    const auto stateBefore = stateOf (*processor);
    const auto folderBefore = snapshotOf (folder());
    const auto target = folder().getChildFile ("Blocker/New.rcp");

    box->savePreset();
    dialog.answer (target);
    deliverPendingChange (*box);

    // Comparing whole state blobs covers the knobs as well as the preset name and flag. The folder
    // snapshot would also show a leftover partial file.
    EXPECT_EQ (stateOf (*processor), stateBefore);
    EXPECT_EQ (snapshotOf (folder()), folderBefore);
    EXPECT_EQ (box->getText(), "A*");
    // Stops the test here if no alert came, since the next lines read the first element.
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].first, "Preset not saved");
    EXPECT_TRUE (alerts[0].second.contains (target.getFullPathName())) << alerts[0].second;

    // A save that works says nothing.
    box->savePreset();
    // The same box is used again, which shows that a failed save does not block the next one. The
    // alert count stays at 1, from the failure above.
    dialog.answer (folder().getChildFile ("B.rcp"));
    deliverPendingChange (*box);
    EXPECT_EQ (alerts.size(), 1u);
    EXPECT_EQ (box->getText(), "B");
}

TEST_F (PresetBoxTest, FollowsAStateTheHostRestoresWhileOpen)
{
    addPreset ("A.rcp", 0.3f);
    addPreset ("B.rcp", 0.6f);

    struct Case { const char* name; bool modified; const char* shown; int selected; };
    // A has index 0 and B has index 1. The box starts on A and the last case returns there, so
    // going back to an earlier name is covered too.
    const Case cases[] {
        { "B",         false, "B",         1 },
        { "B",         true,  "B*",        -1 },
        { "Elsewhere", false, "Elsewhere", -1 },
        { "A",         false, "A",         0 },
    };

    setPresetProperties (*processor, "A", false);
    auto box = openBox();
    ASSERT_EQ (box->getText(), "A");

    for (const auto& c : cases)
    {
        // What a host stored earlier: another processor's state with its own preset and knobs.
        auto other = makeProcessor();
        // 0.8 differs from the drive in A (0.3) and in B (0.6), so reloading either file over the
        // restored state would show.
        setPlainValue (*other, ParameterIds::driveKnob, 0.8f);
        setPresetProperties (*other, c.name, c.modified);
        const auto stored = stateOf (*other);

        processor->setStateInformation (stored.getData(), (int) stored.getSize());
        // Restoring may leave a notification waiting because the shown preset changed. Delivering
        // it here shows that it does not end in a load.
        deliverPendingChange (*box);

        EXPECT_EQ (box->getText(), c.shown) << c.name;
        EXPECT_EQ (box->getSelectedItemIndex(), c.selected) << c.name;
        EXPECT_FLOAT_EQ (drive(), 0.8f) << c.name << ": the restored knobs stay; no preset file is reloaded over them";
        flushKnobMoves();
        EXPECT_EQ (isModified(), c.modified) << c.name << ": a restore is no change by the user";

        // The box now listens to the restored tree: a knob move marks it modified.
        setPlainValue (*processor, ParameterIds::driveKnob, 0.5f);
        flushKnobMoves();
        EXPECT_TRUE (isModified()) << c.name;
    }
}

//==============================================================================
TEST_F (PresetBoxTest, DeleteRemovesTheSelectedPresetOnly)
{
    struct Case
    {
        const char* name;
        bool modified;
        bool deleted;
    };

    // With the flag set the box shows "A*", which matches no item, so there is no selected preset
    // to delete.
    const Case cases[] {
        { "A selected",                     false, true },
        { "A* shown, so nothing selected",  true,  false },
    };

    for (const auto& c : cases)
    {
        // The first case deletes A.rcp, so the files are written anew for the next one.
        folder().deleteRecursively();
        const auto a = addPreset ("A.rcp", 0.3f);
        addPreset ("b.rcp", 0.7f);
        setPresetProperties (*processor, "A", c.modified);
        auto box = openBox();
        const auto stateBefore = stateOf (*processor);

        box->deleteSelectedPreset();
        deliverPendingChange (*box);

        EXPECT_EQ (a.existsAsFile(), ! c.deleted) << c.name;

        if (c.deleted)
        {
            EXPECT_EQ (presetName(), "") << c.name;
            EXPECT_FALSE (isModified()) << c.name;
            // b moves up from ID 2 to ID 1, yet it must not inherit the selection of the deleted
            // preset.
            EXPECT_EQ (describe (*box->getRootMenu()), "b:1") << c.name;
            EXPECT_EQ (box->getSelectedItemIndex(), -1) << c.name;
            EXPECT_EQ (box->getText(), "") << c.name << ": the box draws No Preset Selected";
            EXPECT_FLOAT_EQ (drive(), 0.7f) << c.name << ": nothing was loaded";
        }
        else
        {
            EXPECT_EQ (stateOf (*processor), stateBefore) << c.name;
            EXPECT_EQ (box->getText(), "A*") << c.name;
        }
    }
}

TEST_F (PresetBoxTest, NextAndPreviousWrapAroundAndLoadThePresetTheySelect)
{
    struct Case
    {
        const char* name;
        int from;
        bool next;
        int to;
    };

    // With three presets, next from index 2 wraps to 0 and previous from 0 wraps to 2. Previous
    // from none must also give 2, although -1 - 1 wrapped by 3 would give 1, so "none" needs care
    // of its own.
    const Case cases[] {
        { "next from none",       -1, true,  0 },
        { "next from the first",   0, true,  1 },
        { "next from the last",    2, true,  0 },
        { "previous from none",   -1, false, 2 },
        { "previous from the first", 0, false, 2 },
        { "previous from the last",  2, false, 1 },
    };

    // The values differ from one another and from the 0.9 set before each step, so the drive tells
    // which preset was loaded, if one was.
    const float drives[] { 0.3f, 0.5f, 0.7f };
    addPreset ("A.rcp", drives[0]);
    addPreset ("b.rcp", drives[1]);
    addPreset ("c.rcp", drives[2]);
    auto box = openBox();

    for (const auto& c : cases)
    {
        // Sets the starting point silently; with a notification, the starting preset would be
        // loaded as well.
        box->setSelectedItemIndex (c.from, juce::dontSendNotification);
        setPlainValue (*processor, ParameterIds::driveKnob, 0.9f);

        if (c.next)
            box->selectNextPreset();
        else
            box->selectPreviousPreset();

        EXPECT_FLOAT_EQ (drive(), 0.9f) << c.name << ": the load waits for the notification";
        deliverPendingChange (*box);

        EXPECT_EQ (box->getSelectedItemIndex(), c.to) << c.name;
        EXPECT_FLOAT_EQ (drive(), drives[c.to]) << c.name;
    }
}

TEST_F (PresetBoxTest, NextAndPreviousWithNoPresetsSelectNothingAndLoadNothing)
{
    // The menu has an entry for this folder but no preset in it, so there is nothing to step to.
    folder().getChildFile ("Empty").createDirectory();
    setPresetProperties (*processor, "Gone", true);
    auto box = openBox();
    ASSERT_EQ (box->getText(), "*");
    const auto stateBefore = stateOf (*processor);

    for (auto step : { &PresetBox::selectNextPreset, &PresetBox::selectPreviousPreset })
    {
        (box.get()->*step)();
        deliverPendingChange (*box);

        EXPECT_EQ (box->getSelectedId(), 0);
        // Stepping clears the star from the box, while the state keeps its name "Gone" and its
        // modified flag.
        EXPECT_EQ (box->getText(), "");
        EXPECT_EQ (stateOf (*processor), stateBefore);
    }
}

//==============================================================================
TEST_F (PresetBoxTest, AVanishedPresetAsksForTheFileInThePresetFolder)
{
    // A null name stands for cancelling, which leaves the drive at 0.9. Answering with A.rcp loads
    // 0.3.
    const std::pair<const char*, float> cases[] {
        { nullptr,  0.9f },
        { "A.rcp",  0.3f },
    };

    addPreset ("A.rcp", 0.3f);
    addPreset ("b.rcp", 0.7f);
    auto box = openBox();
    // Deleted after the box has opened, so the menu still offers b at index 1 while its file is
    // gone.
    folder().getChildFile ("b.rcp").deleteFile();

    for (auto [answer, expectedDrive] : cases)
    {
        setPlainValue (*processor, ParameterIds::driveKnob, 0.9f);
        // The previous pass leaves index 1 selected, and ComboBox would not announce the same
        // choice again.
        box->setSelectedItemIndex (-1, juce::dontSendNotification);
        choose (*box, 1);

        ASSERT_TRUE (dialog.isOpen());
        const auto& request = dialog.requests.back();
        EXPECT_EQ (request.title, "Choose preset...");
        EXPECT_EQ (request.startLocation, folder());
        EXPECT_EQ (request.pattern, "*.rcp");
        EXPECT_EQ (request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

        if (answer != nullptr)
            dialog.answer (folder().getChildFile (answer));
        else
            dialog.cancel();

        EXPECT_FLOAT_EQ (drive(), expectedDrive) << (answer != nullptr ? answer : "cancelled");
        // This holds even when the answer was A.rcp, whose own index is 0.
        EXPECT_EQ (box->getSelectedItemIndex(), 1) << "the selection stays where the user put it";
    }
}

TEST_F (PresetBoxTest, AnAnswerAfterTheBoxHasClosedIsIgnored)
{
    addPreset ("A.rcp", 0.3f);
    addPreset ("b.rcp", 0.7f);
    setPresetProperties (*processor, "A", true);
    auto box = openBox();
    folder().getChildFile ("b.rcp").deleteFile();
    setPlainValue (*processor, ParameterIds::driveKnob, 0.9f);

    choose (*box, 1);
    ASSERT_TRUE (dialog.isOpen());
    // The dialog still holds the answer callback, so that callback outlives the box and must not
    // use it any more.
    box.reset();
    // A.rcp is a valid preset with a drive of 0.3, so a load by mistake would change the 0.9
    // checked below.
    dialog.answer (folder().getChildFile ("A.rcp"));

    EXPECT_FLOAT_EQ (drive(), 0.9f);
}

TEST_F (PresetBoxTest, AFileThatIsNotAStateChangesNothing)
{
    const auto realBlob = stateOf (*processor);

    // A well-formed tree whose type name is not the processor's: it parses, so the type has to be
    // checked as well.
    juce::MemoryOutputStream foreign;
    juce::ValueTree ("AnotherPlugin").writeToStream (foreign);

    // A real blob padded past the size limit: it would parse, but is not read.
    juce::MemoryBlock huge (realBlob);
    // One byte past the limit is the smallest size that must be refused. The added bytes are zeros
    // after the complete tree.
    huge.setSize ((size_t) PresetBox::maxPresetFileBytes + 1, true);

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "empty",               {} },
        { "truncated",           juce::MemoryBlock (realBlob.getData(), realBlob.getSize() / 2) },
        { "text",                juce::MemoryBlock ("not a state", 11) },
        { "another plug-in's tree", foreign.getMemoryBlock() },
        { "too large",           huge },
    };

    addPreset ("A.rcp", 0.3f);
    const auto bad = folder().getChildFile ("Bad.rcp");

    for (const auto& [name, bytes] : cases)
    {
        writeBytes (bad, bytes);
        setPlainValue (*processor, ParameterIds::driveKnob, 0.9f);
        setPresetProperties (*processor, "A", true);
        // A new box for each case, opened on "A*" with nothing selected, makes index 1 (Bad.rcp,
        // sorted after A) a real change.
        auto box = openBox();
        const auto stateBefore = stateOf (*processor);

        choose (*box, 1);

        // A file that exists but cannot be used is ignored quietly; the question for another file
        // is kept for one that has vanished.
        EXPECT_FALSE (dialog.isOpen()) << name;
        EXPECT_EQ (stateOf (*processor), stateBefore) << name;
        EXPECT_EQ (box->getSelectedItemIndex(), 1) << name;
    }
}

// Uses no fixture, since PresetBoxTest removes the bundled presets that are checked here.
TEST (PresetBoxInAFreshHome, ListsTheFactoryPresetsBeforeTheUsersOwnAndLoadsThem)
{
    const FreshHome home;
    auto processor = makeProcessor();
    FakeFileDialog dialog { *processor->presetManager };
    PresetBox box (*processor->presetManager);

    EXPECT_EQ (describe (*box.getRootMenu()),
               "Factory[12k Sampler:1 26k Grain:2 Crunchy Drums:3 Dark Lo-Fi:4 Mix Bus Glue:5 Mono 8k Telephone:6 "
               "Parallel Drum Crush:7 Warm Vocals:8] Default:9");
    EXPECT_EQ (box.getText(), "Default");

    // Index 6 is the item with ID 7, counted through the Factory sub-menu.
    choose (box, 6);
    EXPECT_EQ (box.getText(), "Parallel Drum Crush");
    EXPECT_EQ (presetProperty (*processor, "Current_Selected_Preset").toString(), "Parallel Drum Crush");
    EXPECT_FALSE (static_cast<bool> (presetProperty (*processor, "Preset_Has_Been_Modified")));
    EXPECT_LT (plainValue (*processor, ParameterIds::drymixKnob), 100.0f) << "the dry signal is mixed in";
    EXPECT_FALSE (dialog.isOpen());
}
