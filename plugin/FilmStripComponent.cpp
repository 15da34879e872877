#include "FilmStripComponent.h"

#include <algorithm>

FilmStripComponent::FilmStripComponent (std::atomic<float>& valueToShow, float opacityToPaintWith)
    : sourceValue (valueToShow), opacity (opacityToPaintWith)
{
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (! stripImage.isValid() || numFrames == 0)
        return;

    // max with 0 first turns negative values and NaN into the empty frame; the clamp in float keeps
    // the conversion to int defined for any large level.
    const auto value = std::max (0.0f, sourceValue.load());
    const auto lastFrame = (float) (numFrames - 1);
    const auto frame = (int) std::min (value * (float) numFrames, lastFrame);
    const auto frameHeight = stripImage.getHeight() / (int) numFrames;

    g.setOpacity (opacity);
    g.drawImage (stripImage, 0, 0, getWidth(), getHeight(),
                 0, frame * frameHeight, stripImage.getWidth(), frameHeight);
}

void FilmStripComponent::timerCallback()
{
    repaint();
}
