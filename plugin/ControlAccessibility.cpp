/*
 * Supplies JUCE's accessibility layer with texts, actions and states, and steers the tab key.
 * setUpInReadingOrder stores titles and a focus order on the components, and TabIntoControls later
 * asks the window's focus traverser for the controls in that order. The two factories wrap a
 * component in the same private handler class, handing it callbacks that query the live component
 * on every read, so no copy can go stale. Those callbacks hold a reference, so a handler must not
 * outlive its component.
 */
#include "ControlAccessibility.h"

namespace ControlAccessibility
{
    namespace
    {
        /** A value that is only read out, never set through the screen reader. */
        class ReadOnlyText final : public juce::AccessibilityTextValueInterface
        {
        public:
            explicit ReadOnlyText (std::function<juce::String()> textToRead) : text (std::move (textToRead)) {}

            bool isReadOnly() const override { return true; }
            juce::String getCurrentValueAsString() const override { return text(); }
            void setValueAsString (const juce::String&) override {}

        private:
            std::function<juce::String()> text;
        };

        // Joins a role, actions and a read-only text value to a hook for extra state. The title is
        // left to the base handler, which takes it from the component.
        class TitledHandler final : public juce::AccessibilityHandler
        {
        public:
            TitledHandler (juce::Component& c, juce::AccessibilityRole roleToUse, juce::AccessibilityActions actionsToUse,
                           std::function<juce::String()> valueText, std::function<juce::AccessibleState (juce::AccessibleState)> state)
                : juce::AccessibilityHandler (c, roleToUse, std::move (actionsToUse),
                                              Interfaces { std::make_unique<ReadOnlyText> (std::move (valueText)) }),
                  extraState (std::move (state))
            {
            }

            juce::AccessibleState getCurrentState() const override
            {
                // The base state comes first, so the focus flags JUCE works out are kept and the
                // hook adds to them.
                return extraState (juce::AccessibilityHandler::getCurrentState());
            }

        private:
            std::function<juce::AccessibleState (juce::AccessibleState)> extraState;
        };
    }

    void setUpInReadingOrder (juce::Component& window, std::initializer_list<Control> controls)
    {
        window.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
        int order = 0;

        for (const auto& c : controls)
        {
            c.component.setTitle (c.title);
            c.component.setDescription (c.description);
            c.component.setWantsKeyboardFocus (true);
            // Counting starts at 1 because JUCE takes 0 as "no explicit order" and visits such
            // components last; three controls get 1, 2 and 3.
            c.component.setExplicitFocusOrder (++order);
        }
    }

    bool TabIntoControls::keyPressed (const juce::KeyPress& key, juce::Component* window)
    {
        // A key that a focused child leaves unused also reaches its parents' listeners; without
        // the focus check, tab on any control could jump back to the first one.
        if (! key.isKeyCode (juce::KeyPress::tabKey) || juce::Component::getCurrentlyFocusedComponent() != window)
            return false;

        const auto controls = window->createKeyboardFocusTraverser()->getAllComponents (window);

        if (controls.empty())
            return false;

        (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
        return true;
    }

    std::unique_ptr<juce::AccessibilityHandler> selectorHandler (juce::ComboBox& box)
    {
        auto open = [&box] { box.showPopup(); };

        return std::make_unique<TitledHandler> (box, juce::AccessibilityRole::comboBox,
                                                juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, open)
                                                                            .addAction (juce::AccessibilityActionType::showMenu, open),
                                                [&box] { return box.getText(); },
                                                [&box] (juce::AccessibleState state)
                                                {
                                                    state = state.withExpandable();
                                                    // Read at query time, so one of expanded or
                                                    // collapsed is reported, matching the popup.
                                                    return box.isPopupActive() ? state.withExpanded() : state.withCollapsed();
                                                });
    }

    std::unique_ptr<juce::AccessibilityHandler> switchHandler (juce::Button& button, std::function<juce::String()> stateText)
    {
        // triggerClick posts the click as a message, so a state read straight after the action can
        // still be the old one.
        auto flip = [&button] { button.triggerClick(); };

        return std::make_unique<TitledHandler> (button, juce::AccessibilityRole::toggleButton,
                                                juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, flip)
                                                                            .addAction (juce::AccessibilityActionType::toggle, flip),
                                                std::move (stateText),
                                                [&button] (juce::AccessibleState state)
                                                {
                                                    // Set in both positions, so that a switch that is
                                                    // off reads as unchecked rather than as not
                                                    // checkable.
                                                    state = state.withCheckable();
                                                    return button.getToggleState() ? state.withChecked() : state;
                                                });
    }
}
