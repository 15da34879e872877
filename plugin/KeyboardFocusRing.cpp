#include "KeyboardFocusRing.h"

void KeyboardFocusRing::focusChanged (juce::Component& control, bool gained, juce::Component::FocusChangeType cause)
{
    const auto show = gained && cause != juce::Component::focusChangedByMouseClick;

    if (show != shown)
    {
        shown = show;
        control.repaint();
    }
}

void KeyboardFocusRing::draw (juce::Graphics& g, juce::Rectangle<float> area) const
{
    if (! shown)
        return;

    g.setColour (colour);
    g.drawRoundedRectangle (area.reduced (thickness * 0.5f), cornerSize, thickness);
}
