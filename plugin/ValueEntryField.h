#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The small text field that "Enter value..." opens over a knob. Return or a click elsewhere sets the
    knob from the text, read the way the host reads a typed value; Escape, or text without a number,
    leaves the knob as it was. */
class ValueEntryField final : public juce::TextEditor
{
public:
    ValueEntryField();

    /** Opens over the knob with its value text selected. The knob must be a sibling of the field. */
    void edit (juce::Slider& knob);

    /** Whether the text can be a value at all: a number, after any sign and white space. */
    static bool looksLikeANumber (const juce::String& text);

    static constexpr int minimumWidth = 140, height = 40;
    static constexpr float fontHeight = 24.0f;

private:
    void finish (bool takeText);

    juce::Component::SafePointer<juce::Slider> target;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueEntryField)
};
