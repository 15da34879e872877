/*
 * Lays a text editor over a slider, filled with its current reading, and turns the typed text into
 * the slider's value. Opening it binds one knob as the target; return and loss of focus close it
 * and take the text, while escape closes it and drops the text.
 */
#include "ValueEntryField.h"

ValueEntryField::ValueEntryField()
    : juce::TextEditor ("Enter value")
{
    setTitle ("Enter value");
    setMultiLine (false);
    setJustification (juce::Justification::centred);
    setFont (juce::Font (fontHeight));
    setSelectAllWhenFocused (true);
    onReturnKey = [this] { finish (true); };
    onEscapeKey = [this] { finish (false); };
    onFocusLost = [this] { finish (true); };
}

void ValueEntryField::edit (juce::Slider& knob)
{
    target = &knob;

    const auto area = knob.getBounds();
    setBounds (juce::Rectangle<int> (juce::jmax (minimumWidth, area.getWidth()), height).withCentre (area.getCentre()));
    setTransform (knob.getTransform());
    setText (knob.getTextFromValue (knob.getValue()), false);
    setVisible (true);
    toFront (true);
    grabKeyboardFocus();
    selectAll();
}

bool ValueEntryField::looksLikeANumber (const juce::String& text)
{
    // Signs and spaces before the number are passed over, so "- .5" counts as a number while
    // "abc", "-" and "." do not.
    const auto t = text.trimStart().trimCharactersAtStart ("+-").trimStart();
    return t.isNotEmpty() && (juce::CharacterFunctions::isDigit (t[0]) || (t[0] == '.' && juce::CharacterFunctions::isDigit (t[1])));
}

void ValueEntryField::finish (bool takeText)
{
    // Hiding moves the focus away, which would finish a second time.
    if (! isVisible())
        return;

    setVisible (false);

    if (auto* knob = target.getComponent(); knob != nullptr && takeText && looksLikeANumber (getText()))
    {
        const auto value = knob->getValueFromText (getText());

        if (std::isfinite (value))
        {
            // The gesture must enclose the synchronous change, so listeners see drag start, new
            // value and drag end in that order.
            juce::Slider::ScopedDragNotification gesture (*knob);
            knob->setValue (value, juce::sendNotificationSync);
        }
    }

    target = nullptr;
}
