#pragma once

#include <atomic>
#include <juce_gui_basics/juce_gui_basics.h>

/** Shows a value that the audio thread publishes as one frame of a vertical film strip,
    polled and repainted on a timer. */
class FilmStripComponent final : public juce::Component,
                                 public juce::Timer
{
public:
    FilmStripComponent (std::atomic<float>& valueToShow, float opacityToPaintWith);

    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Assigned by the owner before the timer starts; nothing is drawn while it is null. */
    juce::Image stripImage;
    /** Equal frames stacked from the top, frame 0 showing the lowest value. */
    size_t numFrames = 0;

private:
    std::atomic<float>& sourceValue;
    float opacity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};
