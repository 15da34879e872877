/*
 * Opens the real editor on a real processor and checks its size, layout, mouse handling,
 * sample-rate text, level strips and preset keys. The EditorWindow fixture gives each test a fresh
 * home and settings folder, so the scale that one editor stores on closing is what the next one in
 * the same test reads. Positions are written in the coordinates of the full-size artwork and
 * multiplied by the editor's scale before the mouse uses them. Tests with a mouse need the editor
 * on screen first, and set parameters through the processor as a host would.
 */
#include <functional>

#include <gtest/gtest.h>

#include "EditorFixtures.h"
#include "PresetFixtures.h"

using namespace EditorFixtures;
using namespace ProcessorFixtures;
using Editor = GuipluginAudioProcessorEditor;

namespace
{
    /** A fresh home and processor; every editor keeps its settings file in the home's own folder. */
    class EditorWindow : public ::testing::Test
    {
    protected:
        // Each call builds a new editor that reads the stored scale afresh. The processor is lent,
        // so the returned editor has to be destroyed before the fixture ends.
        std::unique_ptr<Editor> open() { return std::make_unique<Editor> (*processor, settingsIn (settingsFolder)); }

        double storedRatio() const
        {
            // Reads through a properties object of its own, so it sees only what has reached the
            // disk. The -1 marks a missing entry, as no stored scale in these tests' expectations
            // is negative.
            return juce::PropertiesFile (settingsIn (settingsFolder)).getDoubleValue ("sizeRatio", -1.0);
        }

        // Takes text, not a number, so that entries such as "inf" and "nan" can be planted. A
        // failed ASSERT leaves only this helper, and the calling test carries on.
        void storeRatioText (const juce::String& text) const
        {
            juce::PropertiesFile file (settingsIn (settingsFolder));
            file.setValue ("sizeRatio", text);
            ASSERT_TRUE (file.save());
        }

        // The order of these members matters: they are built from top to bottom, so the home
        // exists before the settings folder is derived from it and before the processor starts,
        // and they are destroyed in reverse.
        PresetFixtures::FreshHome home;
        juce::File settingsFolder = home.documents().getSiblingFile ("settings");
        std::unique_ptr<GuipluginAudioProcessor> processor = makeProcessor();
    };

    // The width alone defines the scale, since the height is rounded from it: at the default 549
    // of 999 pixels it is about 0.5495.
    float scaleOf (const Editor& editor) { return (float) editor.getWidth() / (float) Editor::baseWidth; }

    juce::Point<float> onScreen (juce::Point<float> basePoint, const Editor& editor) { return basePoint * scaleOf (editor); }

    struct ControlCase
    {
        const char* name;
        // A search and not a pointer, because the table outlives the editors, and each test has to
        // find the control in the one it opened.
        std::function<juce::Component* (Editor&)> find;
        juce::Rectangle<int> bounds;
    };

    std::function<juce::Component* (Editor&)> named (const char* name)
    {
        // Only the pointer is captured, so the name must outlive the function; string literals do.
        return [name] (Editor& e) { return childNamed (e, name); };
    }

    // For controls found by type: n counts the matches from 0, which tells the two level strips
    // apart.
    template <typename Type>
    std::function<juce::Component* (Editor&)> ofType (int n = 0)
    {
        return [n] (Editor& e) { return nthChildOfType<Type> (e, n); };
    }

    // Some rectangles overlap: the previous key ends at x = 613 while the next key starts at 601,
    // save ends at 700 while delete starts at 696, and the level strips share 12 rows. A click
    // meant for one key has to avoid the shared part.
    const ControlCase controlCases[] {
        { "HP knob",              named ("hpKnob"),                 { 87, 158, 121, 144 } },
        { "LP knob",              named ("lpKnob"),                 { 248, 158, 121, 144 } },
        { "PREAMP knob",          named ("driveKnob"),              { 93, 452, 287, 276 } },
        { "SAMPLE RATE knob",     named ("distruktSlider"),         { 630, 452, 266, 274 } },
        { "sample-rate display",  ofType<SliderAttachedLabel>(),    { 617, 257, 250, 50 } },
        { "I knob",               named ("intrimKnob"),             { 33, 22, 55, 55 } },
        { "O knob",               named ("outtrimKnob"),            { 101, 22, 55, 55 } },
        { "M knob",               named ("drymixKnob"),             { 170, 22, 55, 55 } },
        { "AG switch",            named ("autoGainButton"),         { 376, 325, 73, 120 } },
        { "mono/stereo switch",   named ("monoButton"),             { 432, 472, 132, 201 } },
        { "preset selector",      ofType<PresetBox>(),              { 319, 35, 230, 55 } },
        { "previous key",         named ("Previous Preset Button"), { 568, 32, 45, 90 } },
        { "next key",             named ("Next Preset Button"),     { 601, 32, 45, 90 } },
        { "save key",             named ("Save Button"),            { 655, 31, 45, 90 } },
        { "delete key",           named ("Delete Button"),          { 696, 31, 45, 90 } },
        { "upper level strip",    ofType<FilmStripComponent> (0),   { 756, 31, 128, 29 } },
        { "lower level strip",    ofType<FilmStripComponent> (1),   { 756, 48, 128, 29 } },
        { "version label",        ofType<juce::Label>(),            { 894, 5, 100, 30 } },
    };

    // Goes through the display to the label inside it, because the editor also has a plain label
    // of its own, the version label. Both lookups are dereferenced at once, so the display must
    // exist.
    juce::Label& sampleRateText (Editor& editor)
    {
        return *nthChildOfType<juce::Label> (*nthChildOfType<SliderAttachedLabel> (editor));
    }
}

//==============================================================================
TEST_F (EditorWindow, OpensAtTheDefaultSizeWithoutASettingsFileAndStoresItsScale)
{
    ASSERT_FALSE (settingsFileIn (settingsFolder).exists());
    {
        // The inner scope closes the editor before the settings file is read below.
        const auto editor = open();
        EXPECT_EQ (editor->getWidth(), 549);
        EXPECT_EQ (editor->getHeight(), 466);
    }

    // Equality to within a few units of double precision, so a scale that passed through a float
    // on its way to the file would fail.
    EXPECT_DOUBLE_EQ (storedRatio(), 549.0 / 999.0);
}

TEST_F (EditorWindow, ReopensAtTheSizeItWasClosedAtTimeAfterTime)
{
    // Widths whose W / 999 a single-precision scale stored a hair low, and the limits.
    constexpr int reopenings = 10;

    for (const auto width : { 549, 800, 300, 777, 499, Editor::minWidth, Editor::baseWidth })
    {
        const auto height = juce::roundToInt (width * 848.0 / 999.0);
        // The temporary editor is destroyed at the end of this statement, which closes it at the
        // size just set.
        open()->setSize (width, height);

        for (int i = 1; i <= reopenings; ++i)
        {
            // Each pass also closes the editor again, so the scale is rewritten every time. A loss
            // of one pixel per reopening would add up and cannot hide behind a tolerance.
            const auto editor = open();
            ASSERT_EQ (editor->getWidth(), width) << "reopening " << i;
            ASSERT_EQ (editor->getHeight(), height) << "width " << width << ", reopening " << i;
        }
    }
}

TEST_F (EditorWindow, OpensAStoredScaleOutsideTheLimitsAtTheNearestLimit)
{
    // Values beyond a limit, infinity included, end at that limit, while not-a-number has no
    // nearest limit and opens at the default size. The 0.8 row lies inside the limits: 0.8 * 999 =
    // 799.2 gives 799, and 799 * 848 / 999 = 678.2 gives 678.
    const struct { const char* stored; int width, height; } cases[] {
        { "5.0",  999, 848 },
        { "inf",  999, 848 },
        { "0.8",  799, 678 },
        { "0.01", 249, 211 },
        { "-3",   249, 211 },
        { "0",    249, 211 },
        { "nan",  549, 466 },
    };

    for (const auto& c : cases)
    {
        // Written before the editor is opened, since the scale is read then. It also replaces what
        // the previous row's editor left behind on closing.
        storeRatioText (c.stored);
        const auto editor = open();
        EXPECT_EQ (editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ (editor->getHeight(), c.height) << c.stored;
    }
}

TEST_F (EditorWindow, ResizingKeepsTheAspectRatioWithinTheArtworksLimits)
{
    const auto editor = open();

    // One request above both limits, one below, and one with the wrong shape: 700 by 300 is far
    // flatter than the artwork's 999 by 848.
    for (auto wanted : { juce::Rectangle<int> (0, 0, 3000, 2000), { 0, 0, 100, 100 }, { 0, 0, 700, 300 } })
    {
        // A plain setSize would skip the constrainer, so the request goes through the call that
        // applies it.
        editor->setBoundsConstrained (wanted);
        EXPECT_GE (editor->getWidth(), Editor::minWidth);
        EXPECT_LE (editor->getWidth(), Editor::baseWidth);
        // One pixel of rounding in the constrainer's height.
        EXPECT_NEAR (editor->getHeight(), editor->getWidth() * 848.0 / 999.0, 1.0) << wanted.toString();
    }
}

TEST_F (EditorWindow, PlacesEveryControlAtItsLayoutRectangleTimesTheScale)
{
    const auto editor = open();

    for (auto width : { 549, 800, 999, 249 })
    {
        editor->setSize (width, width * 848 / 999);
        const auto scale = scaleOf (*editor);

        for (const auto& c : controlCases)
        {
            auto* control = c.find (*editor);
            ASSERT_NE (control, nullptr) << c.name;
            EXPECT_TRUE (control->isVisible()) << c.name;
            EXPECT_EQ (control->getBounds(), c.bounds) << c.name << ": children keep their base bounds";
            // The scale lives in the transform, so the layout numbers stay the same at any size.
            // For the HP knob at width 549, the left edge 87 * 0.5495 = 47.8 is shown at 47.
            EXPECT_EQ (control->getTransform(), juce::AffineTransform::scale (scale)) << c.name;

            // Within a pixel: the shown bounds are the smallest integer rectangle around the scaled one.
            const auto shown = control->getBoundsInParent();
            const auto expected = c.bounds.toFloat() * scale;
            EXPECT_NEAR (shown.getX(), expected.getX(), 1.0) << c.name << " at " << width;
            EXPECT_NEAR (shown.getY(), expected.getY(), 1.0) << c.name << " at " << width;
            EXPECT_NEAR (shown.getRight(), expected.getRight(), 1.0) << c.name << " at " << width;
            EXPECT_NEAR (shown.getBottom(), expected.getBottom(), 1.0) << c.name << " at " << width;
        }
    }
}

TEST_F (EditorWindow, DoubleClickOrAltClickReturnsAKnobToItsDefault)
{
    // Every moved value differs from its default by much more than the tolerance, so a gesture
    // that does nothing fails.
    const struct { const char* id; juce::Rectangle<float> bounds; float moved, defaultValue; } cases[] {
        { ParameterIds::driveKnob,      { 93, 452, 287, 276 }, 0.8f,  0.1507f },
        { ParameterIds::distruktSlider, { 630, 452, 266, 274 }, 0.2f, 1.0f },
        { ParameterIds::intrimKnob,     { 33, 22, 55, 55 },    6.0f,  0.0f },
        { ParameterIds::outtrimKnob,    { 101, 22, 55, 55 },   -4.0f, 0.0f },
        { ParameterIds::drymixKnob,     { 170, 22, 55, 55 },   30.0f, 100.0f },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, 900.0f, 20000.0f },
        { ParameterIds::hpKnob,         { 87, 158, 121, 144 },  300.0f, 20.0f },
    };

    const auto editor = open();
    OnScreen window (*editor);
    Mouse mouse (*editor);

    for (const auto& c : cases)
    {
        auto& parameter = ProcessorFixtures::parameter (*processor, c.id);
        // Float rounding through the normalised value, far below one step of any knob.
        const auto tolerance = 1.0e-5f * parameter.getNormalisableRange().getRange().getLength();
        // For the PREAMP knob the centre (236.5, 590) becomes about (130, 324) in an editor 549
        // wide.
        const auto centre = onScreen (c.bounds.getCentre(), *editor);

        setPlainValue (*processor, c.id, c.moved);
        mouse.doubleClick (centre);
        EXPECT_NEAR (plainValue (*processor, c.id), c.defaultValue, tolerance) << c.id << " double-click";

        // Moved away again, because the double-click has just left the default in place and the
        // alt-click would otherwise have nothing to prove.
        setPlainValue (*processor, c.id, c.moved);
        mouse.click (centre, juce::ModifierKeys::altModifier);
        EXPECT_NEAR (plainValue (*processor, c.id), c.defaultValue, tolerance) << c.id << " alt-click";
    }
}

TEST_F (EditorWindow, SwitchesFlipTheirParameterAndFollowTheHost)
{
    const auto editor = open();
    OnScreen window (*editor);
    Mouse mouse (*editor);
    auto& autoGain = *childNamed (*editor, "autoGainButton");
    // The cast to a reference throws if the child is not a button, so a wrong type stops the test
    // here.
    auto& mono = dynamic_cast<juce::Button&> (*childNamed (*editor, "monoButton"));

    mouse.click (onScreen ({ 412.0f, 385.0f }, *editor));
    EXPECT_EQ (plainValue (*processor, ParameterIds::autoGainButton), 1.0f);

    // Either key of the mono/stereo pair flips the one switch.
    mouse.click (onScreen ({ 498.0f, 520.0f }, *editor));
    EXPECT_EQ (plainValue (*processor, ParameterIds::monoButton), 0.0f);
    mouse.click (onScreen ({ 498.0f, 640.0f }, *editor));
    EXPECT_EQ (plainValue (*processor, ParameterIds::monoButton), 1.0f);

    // Now the change comes from the processor's side, and the button has to show it by the next
    // line, with no messages pumped in between. The AG switch must stay on, untouched by its
    // neighbour.
    setPlainValue (*processor, ParameterIds::monoButton, 0.0f);
    EXPECT_FALSE (mono.getToggleState());
    EXPECT_TRUE (dynamic_cast<juce::Button&> (autoGain).getToggleState());
}

TEST_F (EditorWindow, SampleRateDisplayShowsTheReducedRateAndFollowsTheHost)
{
    prepare (*processor, 48000.0, 512);
    const auto editor = open();
    auto& text = sampleRateText (*editor);
    EXPECT_EQ (text.getText(), "48000 Hz ");

    // The reading runs in a straight line from 2000 Hz to the host rate: at 48000, a value of 0.5
    // gives 2000 + 0.5 * 46000 = 25000.
    const struct { float reduction; const char* shown; } cases[] {
        { 0.5f, "25000 Hz " },
        { 0.0f, "2000 Hz " },
        { 1.0f, "48000 Hz " },
    };

    for (const auto& c : cases)
    {
        setPlainValue (*processor, ParameterIds::distruktSlider, c.reduction);
        EXPECT_EQ (text.getText(), c.shown) << c.reduction;
    }
}

TEST_F (EditorWindow, SampleRateDisplayFollowsAChangeOfTheHostRateWhileOpen)
{
    prepare (*processor, 48000.0, 512);
    const auto editor = open();
    auto& text = sampleRateText (*editor);
    EXPECT_EQ (text.getText(), "48000 Hz ");

    for (auto [hostRate, shown] : { std::pair { 96000.0, "96000 Hz " }, { 44100.0, "44100 Hz " } })
    {
        processor->releaseResources();
        prepare (*processor, hostRate, 512);
        // The editor has to notice the new rate by itself, and waiting two check intervals leaves
        // room for at least one check to run.
        pumpMessagesFor (2 * GuipluginAudioProcessorEditor::hostRateCheckMilliseconds);
        EXPECT_EQ (text.getText(), shown);
    }
}

TEST_F (EditorWindow, SampleRateDisplayShowsTheReadingFromTheMomentItOpens)
{
    // 0.0 is also the knob's own value before its attachment, so it is the case that once showed nothing.
    const struct { double hostRate; float reduction; const char* shown; } cases[] {
        { 48000.0, 0.0f, "2000 Hz " },
        { 48000.0, 0.5f, "25000 Hz " },
        { 44100.0, 1.0f, "44100 Hz " },
        { 96000.0, 0.0f, "2000 Hz " },
    };

    for (const auto& c : cases)
    {
        prepare (*processor, c.hostRate, 512);
        // Value and host rate are both set before the editor exists, so no later change can
        // trigger the text; it has to be right from opening alone.
        setPlainValue (*processor, ParameterIds::distruktSlider, c.reduction);
        const auto editor = open();
        EXPECT_EQ (sampleRateText (*editor).getText(), c.shown) << c.reduction << " at " << c.hostRate;
    }
}

TEST_F (EditorWindow, TypedSampleRatesAreClampedAndShownInTheNormalFormat)
{
    prepare (*processor, 48000.0, 512);

    // Numbers outside 2000 to the host rate are clamped, and text without a number ends at the
    // bottom. 30000 becomes (30000 - 2000) / 46000 = 0.6087. The escaped row keeps the starting
    // reading of 25000.
    const struct { const char* typed; bool escaped; const char* shown; float reduction; } cases[] {
        { "30000",     false, "30000 Hz ", 0.6087f },
        { "30000 Hz ", false, "30000 Hz ", 0.6087f },
        { "96000",     false, "48000 Hz ", 1.0f },
        { "-5",        false, "2000 Hz ",  0.0f },
        { "fast",      false, "2000 Hz ",  0.0f },
        { "30000",     true,  "25000 Hz ", 0.5f },
    };

    const auto editor = open();
    auto& text = sampleRateText (*editor);

    for (const auto& c : cases)
    {
        // Each row starts from 25000 Hz, so no expected text can be left over from the row before
        // except in the escaped case, where that is the point.
        setPlainValue (*processor, ParameterIds::distruktSlider, 0.5f);
        text.showEditor();
        ASSERT_NE (text.getCurrentTextEditor(), nullptr) << "a double-click opens the editor";
        text.getCurrentTextEditor()->setText (c.typed, false);
        // Return and a lost focus both commit; Escape discards.
        text.hideEditor (c.escaped);

        EXPECT_EQ (text.getText(), c.shown) << c.typed;
        // The knob snaps to its 0.0001 step.
        EXPECT_NEAR (plainValue (*processor, ParameterIds::distruktSlider), c.reduction, 1.0e-4f) << c.typed;
    }
}

TEST_F (EditorWindow, LevelStripsShowTheProcessorsOutputLevels)
{
    const auto strip = juce::ImageCache::getFromMemory (Assets::levelBarStrip.data, Assets::levelBarStrip.size);
    auto frame = [&strip] (int i)
    {
        // Frames are 29 rows high and stacked downwards, so frame 19 starts at row 551.
        return strip.getClippedImage ({ 0, i * 29, 128, 29 }).createCopy().convertedToFormat (juce::Image::ARGB);
    };

    const auto editor = open();
    processor->outputLevelLeft = 1.0f;
    processor->outputLevelRight = 0.5f;

    // The strip is rendered by itself at its base size of 128 by 29, so it matches the artwork
    // exactly although the editor is scaled down. Half level gives 18.5, rounded up to frame 19.
    EXPECT_TRUE (samePixels (render (*nthChildOfType<FilmStripComponent> (*editor, 0)), frame (37)));
    EXPECT_TRUE (samePixels (render (*nthChildOfType<FilmStripComponent> (*editor, 1)), frame (19)));
}

TEST_F (EditorWindow, PresetKeysActOnTheSelector)
{
    // Without the factory presets, the selector's indices depend only on the files written here
    // and the seeded Default.
    home.presetFolder().getChildFile ("Factory").deleteRecursively();
    for (auto name : { "A", "B", "C" })
        PresetFixtures::writeBytes (home.presetFolder().getChildFile (juce::String (name) + ".rcp"),
                                    PresetFixtures::stateOf (*processor));

    PresetFixtures::FakeFileDialog dialog (*processor->presetManager);
    const auto editor = open();
    OnScreen window (*editor);
    Mouse mouse (*editor);
    auto& box = *nthChildOfType<PresetBox> (*editor);
    ASSERT_EQ (box.getNumItems(), 4) << "A, B, C and the seeded Default";

    // Each key is clicked in the blank lower half of its bounds.
    auto key = [&] (float x, float y) { return onScreen ({ x + 22.5f, y + 67.5f }, *editor); };
    const auto previous = key (568, 32), next = key (601, 32), save = key (655, 31), remove = key (696, 31);

    box.setSelectedItemIndex (0, juce::dontSendNotification);
    mouse.click (next);
    EXPECT_EQ (box.getSelectedItemIndex(), 1);
    mouse.click (previous);
    EXPECT_EQ (box.getSelectedItemIndex(), 0);
    mouse.click (previous);
    EXPECT_EQ (box.getSelectedItemIndex(), 3) << "wraps to the last preset";

    // Index 2 is C, as the list runs A, B, C, Default. Without a notification only the selection
    // moves.
    box.setSelectedItemIndex (2, juce::dontSendNotification);
    mouse.click (remove);
    EXPECT_FALSE (home.presetFolder().getChildFile ("C.rcp").exists());
    EXPECT_EQ (box.getNumItems(), 3);
    // Deleting the current preset leaves nothing selected; the selector does not slide on to a
    // neighbour.
    EXPECT_EQ (box.getSelectedItemIndex(), -1);

    mouse.click (save);
    EXPECT_TRUE (dialog.isOpen()) << "Save asks where to write the preset";
    // The dialog is closed before the editor and the processor go away, so no request is left open
    // behind them.
    dialog.cancel();
}
