/*
 * Drives an open plugin editor with simulated mouse, wheel, keyboard and accessibility actions,
 * then checks parameter values, focus, menu items, screen-reader texts and rendered pixels. The
 * fixture keeps one processor for the whole test, while open() rebuilds the editor, its window and
 * its mouse, so parameter values carry over from one width to the next and tests set their own
 * starting values. Positions are written in the artwork's base coordinates and go through
 * onScreen() to fit the current width. Menus, and fields opened from them, arrive through the
 * message loop, so the tests pump until they appear or vanish before going on.
 */
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "EditorFixtures.h"
#include "PresetFixtures.h"

using namespace EditorFixtures;
using namespace ProcessorFixtures;
using Editor = GuipluginAudioProcessorEditor;

namespace
{
    /** The default window and the smallest one. */
    constexpr int windowWidths[] { 549, Editor::minWidth };

    // One row per knob. The bounds are in base artwork coordinates, not window pixels, and the
    // unit is the exact ending of the value text.
    struct KnobCase
    {
        const char* id;
        juce::Rectangle<float> bounds;
        const char* unit;
    };

    // Spaces in the units count, since they are matched with endsWith: the distrukt text ends in a
    // space after Hz, the others do not.
    const KnobCase knobCases[] {
        { ParameterIds::driveKnob,      { 93, 452, 287, 276 },  " x" },
        { ParameterIds::distruktSlider, { 630, 452, 266, 274 }, " Hz " },
        { ParameterIds::intrimKnob,     { 33, 22, 55, 55 },     " dB" },
        { ParameterIds::outtrimKnob,    { 101, 22, 55, 55 },    " dB" },
        { ParameterIds::drymixKnob,     { 170, 22, 55, 55 },    " %" },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, " Hz" },
        { ParameterIds::hpKnob,         { 87, 158, 121, 144 },  " Hz" },
    };

    /** A spot of bare panel, away from every control and from the corner resizer. */
    constexpr juce::Point<float> barePanel { 500.0f, 790.0f };

    /** An open editor at a given width on its own window, with a mouse on it. */
    class WindowInUse : public ::testing::Test
    {
    public:
        // Can be called repeatedly in one test. The mouse and the window are built on the editor,
        // so they go first. The new editor is constructed before the assignment deletes the old
        // one, so for a moment both exist on the same processor.
        void open (int width)
        {
            mouse.reset();
            window.reset();
            editor = std::make_unique<Editor> (*processor, settingsIn (home.documents().getSiblingFile ("settings")));
            // The height follows from the width by the ratio 848 to 999, so 549 wide gives 466
            // high. Holding the ratio is what lets a single scale factor serve both axes.
            editor->setSize (width, juce::roundToInt (width * 848.0 / 999.0));
            window = std::make_unique<OnScreen> (*editor);
            mouse = std::make_unique<Mouse> (*editor);
        }

        // Menus are dismissed while the editor they were opened from still exists. The editor must
        // also be gone before the processor, which is destroyed later along with the fixture.
        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            mouse.reset();
            window.reset();
            editor.reset();
        }

        float scale() const { return (float) editor->getWidth() / (float) Editor::baseWidth; }
        juce::Point<float> onScreen (juce::Point<float> basePoint) const { return basePoint * scale(); }

        // Throws std::bad_cast if the component of that name is not a slider, which stops the test
        // instead of letting it work on the wrong control.
        juce::Slider& knob (const char* id) { return dynamic_cast<juce::Slider&> (*childNamed (*editor, id)); }

        // Position along the knob's travel from 0 to 1, with any skew of the range taken into
        // account. A result of 0.5 is therefore half the travel, not necessarily the middle value.
        static double proportion (juce::Slider& k) { return k.valueToProportionOfLength (k.getValue()); }

        /** The knob's interval as a share of its travel at its value, plus rounding. */
        static double tolerance (juce::Slider& k)
        {
            // Measured at the current value, because on a skewed range one interval covers a
            // different share of the travel at each place. On an even range of 0 to 100 with an
            // interval of 1, a knob at 50 gives 0.01 + 0.0001 = 0.0101. At the maximum the step is
            // cut to 0 and just the rounding allowance remains.
            const auto p = proportion (k);
            const auto step = k.valueToProportionOfLength (juce::jmin (k.getMaximum(), k.getValue() + k.getInterval())) - p;
            return std::abs (step) + 1.0e-4;
        }

        // Sets the normalised value on the parameter itself, with no change gesture opened or
        // closed around it. This is how a host's automation moves a parameter, and the undo tests
        // depend on the difference.
        void setProportion (const char* id, float p) { parameter (*processor, id).setValueNotifyingHost (p); }

        // A snapshot of normalised values in the processor's own order. Two snapshots are compared
        // with plain equality, so even the smallest change to one parameter shows up.
        std::vector<float> parameterValues() const
        {
            std::vector<float> values;
            for (auto* p : processor->getParameters())
                values.push_back (p->getValue());
            return values;
        }

        // Looked up afresh on each call and not to be kept, since the bubble is a child of the
        // editor just while it is shown. Null is the normal answer at rest.
        juce::BubbleComponent* bubble() { return nthChildOfType<juce::BubbleComponent> (*editor); }

        // The order of these members matters, as they are destroyed in reverse: the mouse, the
        // window and the editor go before the processor, and the temporary home folder outlives
        // them.
        PresetFixtures::FreshHome home;
        std::unique_ptr<GuipluginAudioProcessor> processor = makeProcessor();
        std::unique_ptr<Editor> editor;
        std::unique_ptr<OnScreen> window;
        std::unique_ptr<Mouse> mouse;
    };

    /** The menu that is open on the screen, found as a screen reader finds it. */
    juce::AccessibilityHandler* openMenu()
    {
        // A popup menu is a top-level window of its own, so it has to be sought on the desktop and
        // not among the editor's children.
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* handler = desktop.getComponent (i)->getAccessibilityHandler())
                if (handler->getRole() == juce::AccessibilityRole::popupMenu)
                    return handler;

        // Null tells callers that no menu is open, which they poll for both when opening and when
        // closing one. A handler that was returned is good just as long as its menu stays open.
        return nullptr;
    }

    // Titles come in the menu's own order, so comparing the result with a list checks the order
    // and catches extra items as well as missing ones.
    juce::StringArray menuItemTitles (juce::AccessibilityHandler& menu)
    {
        juce::StringArray titles;
        for (auto* item : menu.getChildren())
            titles.add (item->getTitle());
        return titles;
    }

    // Runs the item's press action as a screen reader would, without the mouse. True means that
    // the action was found and invoked; what it leads to can come later, so callers still have to
    // wait for it. False means no such title, or an item without a press action.
    bool pressMenuItem (juce::AccessibilityHandler& menu, const juce::String& title)
    {
        for (auto* item : menu.getChildren())
            if (item->getTitle() == title)
                return item->getActions().invoke (juce::AccessibilityActionType::press);

        return false;
    }

    /** A host that offers two items of its own for any parameter and remembers which one it was asked about. */
    struct FakeHost final : juce::AudioProcessorEditorHostContext
    {
        // The host's items reach the editor through the equivalent popup menu. They carry empty
        // callbacks, as the tests read their titles and do not choose them.
        struct Menu final : juce::HostProvidedContextMenu
        {
            juce::PopupMenu getEquivalentPopupMenu() const override
            {
                juce::PopupMenu menu;
                menu.addItem ("Automate", [] {});
                menu.addItem ("Learn MIDI", [] {});
                return menu;
            }

            // Shows nothing, so an editor that asked for the native menu would leave openMenu()
            // with nothing to find.
            void showNativeMenu (juce::Point<int>) const override {}
        };

        // Makes a new menu per request and hands ownership to the caller. The pointer it notes
        // lets a test check that the question was about the very parameter under the mouse.
        std::unique_ptr<juce::HostProvidedContextMenu> getContextMenuForParameter (const juce::AudioProcessorParameter* p) const override
        {
            askedAbout = p;
            return std::make_unique<Menu>();
        }

        // Mutable because the interface's query is const. Null means not asked since the last
        // reset.
        mutable const juce::AudioProcessorParameter* askedAbout = nullptr;
    };

    const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
    // JUCE's command modifier is the Cmd key on macOS and Ctrl elsewhere, so the undo tests press
    // whichever key the platform uses.
    const juce::ModifierKeys command { juce::ModifierKeys::commandModifier };
    const juce::ModifierKeys commandShift { juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier };
}

//==============================================================================
TEST_F (WindowInUse, ShiftDragTurnsEveryKnobTenTimesMoreFinely)
{
    // Half of JUCE's 250-pixel drag for the whole travel would be 125 pixels of the artwork.
    constexpr float dragBasePixels = 50.0f;
    // 50 / 250 = 0.2 of the travel, so a plain drag from 0.5 should end at 0.7 and a shift-drag at
    // 0.52.
    constexpr double plainChange = dragBasePixels / 250.0;

    for (const auto width : windowWidths)
    {
        open (width);

        for (const auto& c : knobCases)
        {
            auto& k = knob (c.id);
            const auto centre = onScreen (c.bounds.getCentre());
            // Up is negative y and turns the knob up. The distance is scaled with the window, so
            // the same drag across the artwork must give the same change at both widths, though it
            // covers fewer pixels in the smaller one.
            const auto above = centre.translated (0.0f, -dragBasePixels * scale());

            for (const auto fine : { false, true })
            {
                // Goes back to the middle for each pass, as the drag before left the knob
                // elsewhere and the check measures from 0.5.
                setProportion (c.id, 0.5f);
                // The same modifiers go into the press, the drag and the release, so shift is held
                // for the whole gesture.
                const auto keys = fine ? shift : juce::ModifierKeys();
                mouse->press (centre, keys);
                mouse->dragTo (centre, above, keys);
                mouse->release (above, keys);

                // The tolerance is taken where the knob ended up, which allows for the value
                // snapping to the knob's interval.
                EXPECT_NEAR (proportion (k) - 0.5, fine ? plainChange / 10.0 : plainChange, tolerance (k))
                    << c.id << (fine ? " shift-drag" : " drag") << " at width " << width;
            }
        }
    }
}

TEST_F (WindowInUse, ShiftWheelTurnsEveryKnobTenTimesMoreFinely)
{
    // JUCE turns a knob by 0.15 of its travel per unit of wheel, and at least one interval.
    constexpr float wheelTurn = 0.5f;
    // 0.15 * 0.5 = 0.075, so the plain wheel should take a knob from 0.5 to 0.575 and the shifted
    // one to 0.5075.
    constexpr double plainChange = 0.15 * wheelTurn;

    for (const auto width : windowWidths)
    {
        open (width);

        for (const auto& c : knobCases)
        {
            auto& k = knob (c.id);
            const auto centre = onScreen (c.bounds.getCentre());

            for (const auto fine : { false, true })
            {
                setProportion (c.id, 0.5f);
                // The wheel call takes no modifiers, so the move before it sets them. In the plain
                // pass this also lets go of the shift held for the knob before.
                mouse->moveTo (centre, fine ? shift : juce::ModifierKeys());
                mouse->wheel (centre, wheelTurn);

                EXPECT_NEAR (proportion (k) - 0.5, fine ? plainChange / 10.0 : plainChange, tolerance (k))
                    << c.id << (fine ? " shift-wheel" : " wheel") << " at width " << width;
            }
        }
    }
}

TEST_F (WindowInUse, EveryKnobShowsItsValueWithItsUnitWhileHoveredAndDragged)
{
    for (const auto width : windowWidths)
    {
        open (width);
        // Parks the pointer where no knob lies under it, so that a bubble found later is known to
        // come from the hover.
        mouse->moveTo (onScreen (barePanel));
        ASSERT_EQ (bubble(), nullptr) << "no bubble at rest";

        for (const auto& c : knobCases)
        {
            auto& k = knob (c.id);
            const auto centre = onScreen (c.bounds.getCentre());
            // Taken from the live component, so it is already in window pixels and needs no
            // scaling, unlike the bounds in the table.
            const auto shownKnob = k.getBoundsInParent().toFloat();

            mouse->moveTo (centre);
            ASSERT_NE (bubble(), nullptr) << c.id << " hovered at width " << width;
            EXPECT_TRUE (bubble()->isVisible()) << c.id;
            // Beside the knob, in the window's own coordinates.
            EXPECT_TRUE (shownKnob.expanded (60.0f).intersects (bubble()->getBoundsInParent().toFloat()))
                << c.id << " bubble at " << bubble()->getBoundsInParent().toString();
            // The unit is checked on the slider's own text function, not read out of the bubble.
            EXPECT_TRUE (k.getTextFromValue (k.getValue()).endsWith (c.unit)) << k.getTextFromValue (k.getValue());

            mouse->moveTo (onScreen (barePanel));
            EXPECT_EQ (bubble(), nullptr) << c.id << ": the bubble goes with the pointer";

            mouse->press (centre);
            // Five pixels are enough to make this a drag. How far the value moves does not matter
            // here.
            mouse->dragTo (centre, centre.translated (0.0f, -5.0f));
            EXPECT_NE (bubble(), nullptr) << c.id << " dragged at width " << width;
            mouse->release (centre.translated (0.0f, -5.0f));
            // Leaves the knob again, so the next one starts without a bubble and cannot pass on
            // this one's.
            mouse->moveTo (onScreen (barePanel));
        }
    }
}

TEST_F (WindowInUse, RightClickOffersEnterValueAndTheHostsOwnItemsWithoutMovingAnything)
{
    FakeHost host;
    const juce::StringArray knobItems { "Enter value...", "Automate", "Learn MIDI" };
    const juce::StringArray switchItems { "Automate", "Learn MIDI" };

    const struct { const char* id; juce::Rectangle<float> bounds; bool isKnob; } controls[] {
        { ParameterIds::driveKnob,      { 93, 452, 287, 276 },  true },
        { ParameterIds::distruktSlider, { 630, 452, 266, 274 }, true },
        { ParameterIds::intrimKnob,     { 33, 22, 55, 55 },     true },
        { ParameterIds::outtrimKnob,    { 101, 22, 55, 55 },    true },
        { ParameterIds::drymixKnob,     { 170, 22, 55, 55 },    true },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, true },
        { ParameterIds::hpKnob,         { 87, 158, 121, 144 },  true },
        { ParameterIds::autoGainButton, { 376, 325, 73, 120 },  false },
        { ParameterIds::monoButton,     { 432, 472, 132, 201 }, false },
    };

    for (const auto width : windowWidths)
    {
        for (const auto withHost : { true, false })
        {
            // A new editor for each pass starts without a host context, so the pass without a host
            // cannot inherit the one set in the pass before.
            open (width);
            if (withHost)
                editor->setHostContext (&host);

            for (const auto& c : controls)
            {
                const auto before = parameterValues();
                // Cleared before each click, so an answer left from the control before cannot
                // satisfy the check below.
                host.askedAbout = nullptr;
                mouse->rightClick (onScreen (c.bounds.getCentre()));

                // Four outcomes: a knob with a host offers three items, a knob alone offers one, a
                // switch with a host offers the host's two, and a switch alone offers none and
                // must open no menu.
                const auto expected = c.isKnob ? (withHost ? knobItems : juce::StringArray { "Enter value..." })
                                               : (withHost ? switchItems : juce::StringArray());
                // With nothing expected the condition holds at once, as there is no menu to wait
                // for.
                pumpUntil ([&] { return expected.isEmpty() || openMenu() != nullptr; });
                auto* menu = openMenu();

                if (expected.isEmpty())
                {
                    EXPECT_EQ (menu, nullptr) << c.id << ": nothing to offer, no menu";
                }
                else
                {
                    ASSERT_NE (menu, nullptr) << c.id << " at width " << width;
                    EXPECT_EQ (menuItemTitles (*menu), expected) << c.id << (withHost ? " with" : " without") << " a host menu";
                }

                if (withHost)
                {
                    EXPECT_EQ (host.askedAbout, &parameter (*processor, c.id)) << c.id;
                }

                EXPECT_EQ (parameterValues(), before) << c.id << ": a right-click moves nothing";
                juce::PopupMenu::dismissAllActiveMenus();
                // Waits until the menu is really gone; otherwise the next openMenu() could find
                // this one and report its items for another control.
                pumpUntil ([] { return openMenu() == nullptr; });
            }
        }
    }
}

TEST_F (WindowInUse, EnterValueReadsTheTextAsTheHostDoesAndBadTextChangesNothing)
{
    prepare (*processor, 48000.0, 512);

    // Expected values are plain parameter values. Text without a number, empty text and Escape
    // keep the starting value, while 600 on the HP knob is held to 500. The distrukt row types
    // 30000 and expects 0.6087, so that text is converted and not stored as it stands.
    const struct { const char* id; juce::Rectangle<float> bounds; const char* typed; bool escaped; float expected; } cases[] {
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, "1000",       false, 1000.0f },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, "1234.5 Hz", false, 1234.5f },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, "fast",       false, 5000.0f },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, "",           false, 5000.0f },
        { ParameterIds::lpKnob,         { 248, 158, 121, 144 }, "1000",       true,  5000.0f },
        { ParameterIds::hpKnob,         { 87, 158, 121, 144 },  "600",        false, 500.0f },
        { ParameterIds::intrimKnob,     { 33, 22, 55, 55 },     "-3.5 dB",    false, -3.5f },
        { ParameterIds::outtrimKnob,    { 101, 22, 55, 55 },    "dB",         false, 1.0f },
        { ParameterIds::drymixKnob,     { 170, 22, 55, 55 },    "50",         false, 50.0f },
        { ParameterIds::driveKnob,      { 93, 452, 287, 276 },  "0.5 x",      false, 0.5f },
        { ParameterIds::distruktSlider, { 630, 452, 266, 274 }, "30000",      false, 0.6087f },
    };

    // Where a row expects the entry to take effect, its start differs from the expected value, so
    // a field that did nothing would fail.
    const std::map<juce::String, float> startingValues {
        { ParameterIds::lpKnob, 5000.0f }, { ParameterIds::hpKnob, 100.0f }, { ParameterIds::intrimKnob, 0.0f },
        { ParameterIds::outtrimKnob, 1.0f }, { ParameterIds::drymixKnob, 100.0f }, { ParameterIds::driveKnob, 0.2f },
        { ParameterIds::distruktSlider, 0.5f },
    };

    for (const auto width : windowWidths)
    {
        open (width);

        for (const auto& c : cases)
        {
            // Set anew for each row, since the LP knob has several rows and the rejected ones must
            // find it at 5000.
            setPlainValue (*processor, c.id, startingValues.at (c.id));
            mouse->rightClick (onScreen (c.bounds.getCentre()));
            ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; })) << c.id;
            ASSERT_TRUE (pressMenuItem (*openMenu(), "Enter value..."));

            // The field is a child of the editor even while hidden, so it can be fetched first and
            // its visibility waited for. The same pointer serves to see it close.
            auto* field = nthChildOfType<ValueEntryField> (*editor);
            ASSERT_TRUE (pumpUntil ([&] { return field->isVisible(); })) << c.id << ": the field opens over the knob";
            EXPECT_EQ (field->getText(), knob (c.id).getTextFromValue (knob (c.id).getValue())) << "it starts from the value text";
            EXPECT_TRUE (field->getBoundsInParent().intersects (knob (c.id).getBoundsInParent())) << c.id;

            // Replaces the whole starting text without notifying listeners, so nothing is entered
            // until a key is pressed.
            field->setText (c.typed, false);
            // The key goes straight to the field and does not depend on which component has the
            // focus. Return enters the text, Escape gives it up.
            field->keyPressed (juce::KeyPress (c.escaped ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
            EXPECT_TRUE (pumpUntil ([&] { return ! field->isVisible(); })) << c.typed << ": the field closes";
            // Scales with the range but does not fall below 0.0001: a range 20000 long allows 0.2,
            // while a range of length 1 would allow 0.00001 and gets 0.0001 instead.
            const auto tolerance = 1.0e-5f * parameter (*processor, c.id).getNormalisableRange().getRange().getLength();
            EXPECT_NEAR (plainValue (*processor, c.id), c.expected, juce::jmax (tolerance, 1.0e-4f))
                << c.id << " typed \"" << c.typed << "\"" << (c.escaped ? " and escaped" : "") << " at width " << width;
        }
    }
}

//==============================================================================
TEST_F (WindowInUse, UndoAndRedoTakeBackAndRedoOneWholeGestureAtATime)
{
    // With the Factory folder gone, the first item in the preset selector is the Dark preset
    // written below. The files are put in place before open() builds the editor.
    home.presetFolder().getChildFile ("Factory").deleteRecursively();
    setPlainValue (*processor, ParameterIds::lpKnob, 3000.0f);
    PresetFixtures::writeBytes (home.presetFolder().getChildFile ("Dark.rcp"), PresetFixtures::stateOf (*processor));
    // The preset holds LP at 3000, so the parameter is moved away from that after its state has
    // been captured.
    setPlainValue (*processor, ParameterIds::lpKnob, 20000.0f);

    using Gesture = std::function<void (WindowInUse&)>;
    // Builds a gesture that runs later against whichever editor is open by then. It works out its
    // points from the scale at that time, so one list serves both widths. The drag goes down by 40
    // base pixels, or 40 / 250 = 0.16 of the travel.
    auto dragKnob = [] (const KnobCase& c)
    {
        return [c] (WindowInUse& t)
        {
            const auto centre = t.onScreen (c.bounds.getCentre());
            t.mouse->press (centre);
            t.mouse->dragTo (centre, centre.translated (0.0f, 40.0f * t.scale()));
            t.mouse->release (centre.translated (0.0f, 40.0f * t.scale()));
        };
    };
    // Presses and releases at one point, as a switch needs no movement to flip.
    auto clickAt = [] (juce::Point<float> base) { return [base] (WindowInUse& t) { t.mouse->press (t.onScreen (base)); t.mouse->release (t.onScreen (base)); }; };

    // The order counts: the gestures run one after another on the same state, each starting from
    // where the one before was redone.
    std::vector<std::pair<juce::String, Gesture>> gestures;
    for (const auto& c : knobCases)
        gestures.emplace_back (juce::String ("drag ") + c.id, dragKnob (c));

    gestures.emplace_back ("wheel on LP", [] (WindowInUse& t)
    {
        const auto centre = t.onScreen ({ 308.0f, 230.0f });
        t.mouse->moveTo (centre);
        t.mouse->wheel (centre, -0.5f);
    });
    // Works because the drags come earlier in the list and have moved this knob, so the reset has
    // something to change. Its two clicks must together make one undo step.
    gestures.emplace_back ("double-click resets M", [] (WindowInUse& t) { t.mouse->doubleClick (t.onScreen ({ 197.0f, 49.0f })); });
    gestures.emplace_back ("arrow key on HP", [] (WindowInUse& t)
    {
        t.knob (ParameterIds::hpKnob).grabKeyboardFocus();
        pressKey (*t.editor, juce::KeyPress::upKey);
    });
    gestures.emplace_back ("typed value on the O knob", [] (WindowInUse& t)
    {
        t.mouse->rightClick (t.onScreen ({ 128.0f, 49.0f }));
        // A failed ASSERT in this lambda leaves the lambda alone, not the test, which then carries
        // on with the check that something changed.
        ASSERT_TRUE (pumpUntil ([] { return openMenu() != nullptr; }));
        ASSERT_TRUE (pressMenuItem (*openMenu(), "Enter value..."));
        auto* field = nthChildOfType<ValueEntryField> (*t.editor);
        ASSERT_TRUE (pumpUntil ([&] { return field->isVisible(); }));
        field->setText ("-7", false);
        field->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        ASSERT_TRUE (pumpUntil ([&] { return ! field->isVisible(); }));
    });
    gestures.emplace_back ("AG switch", clickAt ({ 412.0f, 385.0f }));
    gestures.emplace_back ("mono/stereo switch", clickAt ({ 498.0f, 640.0f }));
    gestures.emplace_back ("preset load", [] (WindowInUse& t)
    {
        auto& box = *nthChildOfType<PresetBox> (*t.editor);
        // Notifies synchronously, so the preset is loaded by the time the values after the gesture
        // are read.
        box.setSelectedItemIndex (0, juce::sendNotificationSync);
    });

    for (const auto width : windowWidths)
    {
        open (width);
        // Clears the selection without loading anything, so that picking the first item in the
        // last gesture is a change of selection.
        nthChildOfType<PresetBox> (*editor)->setSelectedItemIndex (-1, juce::dontSendNotification);
        for (const auto& c : knobCases)
            setProportion (c.id, 0.5f);

        for (const auto& [name, gesture] : gestures)
        {
            const auto before = parameterValues();
            gesture (*this);
            const auto after = parameterValues();
            // Guards the undo check, which would pass without proving anything if the gesture had
            // changed nothing.
            ASSERT_NE (after, before) << name << ": the gesture must change something";

            // The undo keys reach the window from whatever holds the focus, or from the window itself.
            pressKey (*editor, 'z', command);
            EXPECT_EQ (parameterValues(), before) << name << " undone at width " << width;
            pressKey (*editor, 'z', commandShift);
            // Exact equality across the whole list shows that one key press restores the entire
            // gesture, however many small changes it was made of, and touches no other parameter.
            // It also leaves the state the next gesture starts from.
            EXPECT_EQ (parameterValues(), after) << name << " redone at width " << width;
        }
    }
}

TEST_F (WindowInUse, UndoLeavesWhatTheHostsAutomationDidAlone)
{
    for (const auto width : windowWidths)
    {
        open (width);
        setProportion (ParameterIds::lpKnob, 0.5f);
        setProportion (ParameterIds::hpKnob, 0.5f);

        const auto lpCentre = onScreen ({ 308.0f, 230.0f });
        mouse->press (lpCentre);
        // Up by 30 base pixels, about 30 / 250 = 0.12 of the travel, so LP goes from 0.5 to around
        // 0.62.
        mouse->dragTo (lpCentre, lpCentre.translated (0.0f, -30.0f * scale()));
        mouse->release (lpCentre.translated (0.0f, -30.0f * scale()));
        const auto draggedLp = parameter (*processor, ParameterIds::lpKnob).getValue();

        // Automation moves both knobs; none of it is a step of its own.
        setProportion (ParameterIds::hpKnob, 0.25f);
        // LP moves on after the drag, so undo has to write back the value remembered from the
        // start of the gesture, 0.5. Taking the drag's distance off the current 0.9 would give
        // another result.
        setProportion (ParameterIds::lpKnob, 0.9f);

        pressKey (*editor, 'z', command);
        EXPECT_FLOAT_EQ (parameter (*processor, ParameterIds::lpKnob).getValue(), 0.5f) << "the drag is undone";
        EXPECT_FLOAT_EQ (parameter (*processor, ParameterIds::hpKnob).getValue(), 0.25f) << "automation stays";

        // False means that nothing in the editor consumed the key. At the second width this also
        // requires that the step redone at the first is no longer there to undo.
        EXPECT_FALSE (pressKey (*editor, 'z', command)) << "the automation was no step: the key goes on to the host";
        pressKey (*editor, 'z', commandShift);
        EXPECT_FLOAT_EQ (parameter (*processor, ParameterIds::lpKnob).getValue(), draggedLp);
    }
}

//==============================================================================
TEST_F (WindowInUse, EveryControlHasATitleADescriptionAndAValueWithItsUnit)
{
    prepare (*processor, 48000.0, 512);

    // The values are those of a processor whose parameters have not been touched, so nothing may
    // move one before the loop. A null value marks a button that has an action but no value to
    // read.
    const struct { const char* component; const char* title; const char* value; } cases[] {
        { ParameterIds::driveKnob,      "Drive",           "0.1507 x" },
        { ParameterIds::distruktSlider, "distrukt",        "48000 Hz " },
        { ParameterIds::intrimKnob,     "Input Adj",       "0.0 dB" },
        { ParameterIds::outtrimKnob,    "Output Adj",      "0.0 dB" },
        { ParameterIds::drymixKnob,     "Mix",             "100.000 %" },
        { ParameterIds::lpKnob,         "Low Pass",        "20000.0 Hz" },
        { ParameterIds::hpKnob,         "High Pass",       "20.0 Hz" },
        { ParameterIds::autoGainButton, "AutoGain",        "Off" },
        { ParameterIds::monoButton,     "Stereo",          "Stereo" },
        { "Previous Preset Button",     "Previous preset", nullptr },
        { "Next Preset Button",         "Next preset",     nullptr },
        { "Save Button",                "Save preset",     nullptr },
        { "Delete Button",              "Delete preset",   nullptr },
    };

    for (const auto width : windowWidths)
    {
        open (width);

        for (const auto& c : cases)
        {
            // JUCE gives out a handler just for a component that sits in a window, so this relies
            // on open() having put the editor on screen.
            auto* handler = childNamed (*editor, c.component)->getAccessibilityHandler();
            ASSERT_NE (handler, nullptr) << c.component;
            EXPECT_EQ (handler->getTitle(), c.title) << c.component;
            EXPECT_TRUE (handler->getDescription().isNotEmpty()) << c.component;

            if (c.value != nullptr)
            {
                ASSERT_NE (handler->getValueInterface(), nullptr) << c.component;
                EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), c.value) << c.component;
            }
        }

        auto* selector = nthChildOfType<PresetBox> (*editor)->getAccessibilityHandler();
        EXPECT_EQ (selector->getTitle(), "Preset");
        EXPECT_TRUE (selector->getDescription().isNotEmpty());
        ASSERT_NE (selector->getValueInterface(), nullptr);
        // Compared with the selector's own text, so the check does not depend on which preset is
        // selected.
        EXPECT_EQ (selector->getValueInterface()->getCurrentValueAsString(), nthChildOfType<PresetBox> (*editor)->getText());
    }

    // The switches read their new state once flipped.
    setPlainValue (*processor, ParameterIds::monoButton, 0.0f);
    // For the mono/stereo switch 0 reads as Mono, and for the AG switch 1 reads as On. The texts
    // are read without pumping, so they must be right as soon as the parameter has been set.
    setPlainValue (*processor, ParameterIds::autoGainButton, 1.0f);
    EXPECT_EQ (childNamed (*editor, ParameterIds::monoButton)->getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "Mono");
    EXPECT_EQ (childNamed (*editor, ParameterIds::autoGainButton)->getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "On");
}

TEST_F (WindowInUse, TabVisitsTheControlsInReadingOrderAndShiftTabGoesBack)
{
    const juce::StringArray readingOrder { "intrimKnob", "outtrimKnob", "drymixKnob", "preset selector",
                                           "Previous Preset Button", "Next Preset Button", "Save Button", "Delete Button",
                                           "hpKnob", "lpKnob", "autoGainButton", "driveKnob", "monoButton", "distruktSlider" };

    for (const auto width : windowWidths)
    {
        open (width);
        // The selector is recognised by its pointer and given a fixed label, so the expected order
        // does not depend on its component name. With no focus at all the answer is a readable
        // word instead of a null access.
        auto nameOfFocused = [this]
        {
            auto* focused = juce::Component::getCurrentlyFocusedComponent();
            if (focused == nthChildOfType<PresetBox> (*editor))
                return juce::String ("preset selector");
            return focused != nullptr ? focused->getName() : juce::String ("nothing");
        };

        // A click on the bare panel gives the window the focus, from which tab enters the controls.
        mouse->press (onScreen (barePanel));
        mouse->release (onScreen (barePanel));

        for (const auto& expected : readingOrder)
        {
            pressKey (*editor, juce::KeyPress::tabKey);
            EXPECT_EQ (nameOfFocused(), expected) << "tab at width " << width;
        }

        // Focus is already on the last of the 14 entries, so going back starts at index 12, the
        // mono/stereo switch, and ends on the first.
        for (int i = readingOrder.size() - 2; i >= 0; --i)
        {
            pressKey (*editor, juce::KeyPress::tabKey, shift);
            EXPECT_EQ (nameOfFocused(), readingOrder[i]) << "shift-tab at width " << width;
        }
    }
}

TEST_F (WindowInUse, ArrowKeysTurnAFocusedKnobAndShiftMakesThemFine)
{
    for (const auto width : windowWidths)
    {
        open (width);

        for (const auto& c : knobCases)
        {
            auto& k = knob (c.id);
            k.grabKeyboardFocus();
            ASSERT_TRUE (k.hasKeyboardFocus (false)) << c.id;

            // Changes are shares of the whole travel: a hundredth per key, a thousandth with
            // shift. Up and right turn the knob up, down and left turn it down.
            const struct { int key; juce::ModifierKeys keys; double change; } presses[] {
                { juce::KeyPress::upKey,    {},    0.01 },
                { juce::KeyPress::rightKey, {},    0.01 },
                { juce::KeyPress::downKey,  {},    -0.01 },
                { juce::KeyPress::leftKey,  {},    -0.01 },
                { juce::KeyPress::upKey,    shift, 0.001 },
                { juce::KeyPress::downKey,  shift, -0.001 },
            };

            for (const auto& p : presses)
            {
                setProportion (c.id, 0.5f);
                EXPECT_TRUE (pressKey (*editor, p.key, p.keys));
                // A step finer than the knob's interval still moves it by one interval.
                const auto expected = std::abs (p.change) < tolerance (k) ? (p.change > 0 ? 1 : -1) * (tolerance (k) - 1.0e-4)
                                                                          : p.change;
                // tolerance() less its 0.0001 allowance is the share of one interval. If that
                // share is 0.005, a shifted step of 0.001 is below 0.0051 and the expected change
                // becomes 0.005, while the plain step of 0.01 is kept.
                EXPECT_NEAR (proportion (k) - 0.5, expected, tolerance (k)) << c.id << " key " << p.key << " at width " << width;
            }
        }
    }
}

TEST_F (WindowInUse, SpaceOrReturnFlipsAFocusedSwitchOrPressesAFocusedKey)
{
    // Leaves A and B as the presets to step through, so the next key has to lead from index 0 to
    // index 1.
    home.presetFolder().getChildFile ("Factory").deleteRecursively();
    for (auto name : { "A", "B" })
        PresetFixtures::writeBytes (home.presetFolder().getChildFile (juce::String (name) + ".rcp"), PresetFixtures::stateOf (*processor));

    for (const auto width : windowWidths)
    {
        open (width);
        auto& box = *nthChildOfType<PresetBox> (*editor);

        for (const auto key : { (int) juce::KeyPress::spaceKey, (int) juce::KeyPress::returnKey })
        {
            for (const auto* id : { ParameterIds::autoGainButton, ParameterIds::monoButton })
            {
                const auto before = plainValue (*processor, id);
                childNamed (*editor, id)->grabKeyboardFocus();
                EXPECT_TRUE (pressKey (*editor, key));
                // Waits instead of checking at once, because a button may carry out a key press
                // through the message loop.
                EXPECT_TRUE (pumpUntil ([&] { return plainValue (*processor, id) != before; })) << id << " key " << key;
            }

            // Back to the first preset without loading it, so that both keys are tested on the
            // same step.
            box.setSelectedItemIndex (0, juce::dontSendNotification);
            childNamed (*editor, "Next Preset Button")->grabKeyboardFocus();
            EXPECT_TRUE (pressKey (*editor, key));
            EXPECT_TRUE (pumpUntil ([&] { return box.getSelectedItemIndex() == 1; })) << "next key, key " << key;
        }
    }
}

//==============================================================================
TEST_F (WindowInUse, AFocusRingShowsOnlyWhenTheKeyboardMovesTheFocusAndOnlyOverTheControl)
{
    const char* focusable[] { ParameterIds::intrimKnob, ParameterIds::lpKnob, ParameterIds::driveKnob,
                              ParameterIds::autoGainButton, ParameterIds::monoButton, "Save Button", "Next Preset Button" };

    for (const auto width : windowWidths)
    {
        open (width);
        // Keeps the pointer off the knobs, as a value bubble would otherwise be part of the
        // reference picture.
        mouse->moveTo (onScreen (barePanel));
        const auto atRest = render (*editor);

        // A click that turns nothing still takes a knob's focus, and must leave the picture as it was.
        for (const auto& c : knobCases)
        {
            mouse->press (onScreen (c.bounds.getCentre()));
            mouse->release (onScreen (c.bounds.getCentre()));
            // Moving away removes the hover bubble before the picture is compared, so a difference
            // can come from the focus alone.
            mouse->moveTo (onScreen (barePanel));
            EXPECT_TRUE (knob (c.id).hasKeyboardFocus (false)) << c.id;
            EXPECT_TRUE (samePixels (render (*editor), atRest)) << c.id << ": a click draws no ring at width " << width;
        }

        auto& selector = *nthChildOfType<PresetBox> (*editor);
        std::vector<juce::Component*> controls { &selector };
        for (auto* name : focusable)
            controls.push_back (childNamed (*editor, name));

        for (auto* control : controls)
        {
            // The click takes the focus away from the control tested before, so the picture that
            // follows has no ring in it. Without it the old ring would count as a change outside
            // the next control.
            mouse->press (onScreen (barePanel));
            mouse->release (onScreen (barePanel));
            const auto before = render (*editor);

            // Focus taken in code counts as a keyboard move here, in contrast to the clicks above,
            // which give focus without a ring.
            control->grabKeyboardFocus();
            ASSERT_TRUE (control->hasKeyboardFocus (false)) << control->getName();
            const auto after = render (*editor);
            EXPECT_FALSE (samePixels (before, after)) << control->getName() << ": keyboard focus shows a ring at width " << width;

            // Bounds and pixels are compared one to one, so the picture must be as large as the
            // editor. One pixel of slack is allowed round the control.
            const auto area = control->getBoundsInParent().expanded (1);
            int outside = 0;
            // Adds one for each pixel that differs between the two pictures and lies outside that
            // area, which makes the failure message tell how far the ring strays.
            for (int y = 0; y < before.getHeight(); ++y)
                for (int x = 0; x < before.getWidth(); ++x)
                    outside += before.getPixelAt (x, y) != after.getPixelAt (x, y) && ! area.contains (x, y);

            EXPECT_EQ (outside, 0) << control->getName() << ": the ring stays on the control";
        }
    }
}

TEST_F (WindowInUse, PicturesOfTheValueBubbleAndTheFocusRing)
{
    // Written for a person to look at: the LP knob's bubble while hovered, and the ring round it.
    open (549);
    const auto folder = juce::File (QV7R_BINARY_DIR).getChildFile ("snapshots");
    folder.createDirectory();

    auto write = [&folder] (const juce::Image& image, const char* name)
    {
        const auto file = folder.getChildFile (name);
        // A JUCE file stream appends to a file that exists, so without this a second run would
        // write its picture after the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    };

    mouse->moveTo (onScreen (barePanel));
    write (render (*editor), "editor-at-rest.png");

    mouse->moveTo (onScreen ({ 308.0f, 230.0f }));
    // Stops here if no bubble came up, so a picture without one is not saved under this name.
    ASSERT_NE (bubble(), nullptr);
    write (render (*editor), "value-bubble.png");

    // Sends the bubble away first, so that the last picture shows the ring on its own.
    mouse->moveTo (onScreen (barePanel));
    knob (ParameterIds::lpKnob).grabKeyboardFocus();
    write (render (*editor), "focus-ring.png");
}
