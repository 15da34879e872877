#include "KeyboardFocusRing.h"

namespace
{
    /** The orange of the panel's own accent line: it stands out on the light panel and on the dark strip. */
    const juce::Colour ringColour { 0xfff08739 };
    constexpr float ringThickness = 4.0f, ringCornerSize = 8.0f;
}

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

    g.setColour (ringColour);
    g.drawRoundedRectangle (area.reduced (ringThickness * 0.5f), ringCornerSize, ringThickness);
}
