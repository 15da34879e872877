#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Shows a slider's value text in the LCD face and takes a typed value after a double-click. */
class SliderAttachedLabel final : public juce::Component,
                                  private juce::Slider::Listener
{
public:
    /** Shows the slider's reading at once. The slider must outlive the label. */
    explicit SliderAttachedLabel (juce::Slider& sliderToFollow);
    ~SliderAttachedLabel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the slider's reading again, for when the same value reads differently (another host rate). */
    void showSliderText();

    static constexpr float displayPointHeight = 78.0f;

private:
    void sliderValueChanged (juce::Slider*) override;
    void commitTypedValue();

    juce::Slider& followedSlider;
    juce::Label valueLabel;
    juce::Font displayFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SliderAttachedLabel)
};
