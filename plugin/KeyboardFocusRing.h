#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The ring that marks the control holding keyboard focus. It shows only while the focus came from the
    keyboard or a screen reader, never from a click, so the mouse leaves the artwork exactly as it was; it
    is drawn by the control itself, inside its own bounds, so it scales with it. */
class KeyboardFocusRing
{
public:
    /** Called from the control's focusGained and focusLost; repaints the control when the ring changes. */
    void focusChanged (juce::Component& control, bool gained, juce::Component::FocusChangeType cause);

    bool isShown() const noexcept { return shown; }

    /** Draws the ring just inside the area while it is shown, nothing otherwise. */
    void draw (juce::Graphics&, juce::Rectangle<float> area) const;

private:
    bool shown = false;
};

/** A JUCE button that space or return presses when it has the focus (JUCE's own takes return only),
    with the focus ring for its paintButton to draw. */
template <typename ButtonBase>
class KeyboardButton : public ButtonBase
{
public:
    using ButtonBase::ButtonBase;

    bool keyPressed (const juce::KeyPress& key) override
    {
        const auto isPressKey = key.isKeyCode (juce::KeyPress::spaceKey) || key.isKeyCode (juce::KeyPress::returnKey);

        if (! isPressKey || key.getModifiers().isAnyModifierKeyDown())
            return false;

        this->triggerClick();
        return true;
    }

    void focusGained (juce::Component::FocusChangeType cause) override { focusRing.focusChanged (*this, true, cause); }
    void focusLost (juce::Component::FocusChangeType cause) override { focusRing.focusChanged (*this, false, cause); }

protected:
    KeyboardFocusRing focusRing;
};
