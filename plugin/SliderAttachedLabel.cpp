#include "SliderAttachedLabel.h"

#include "Assets.h"

SliderAttachedLabel::SliderAttachedLabel (juce::Slider& sliderToFollow)
    : followedSlider (sliderToFollow)
{
    followedSlider.addListener (this);
    addAndMakeVisible (valueLabel);

    displayFont = juce::Font (juce::Typeface::createSystemTypefaceFor (Assets::lcdFont.data, (size_t) Assets::lcdFont.size));
    valueLabel.setFont (displayFont.withPointHeight (displayPointHeight));
    // Right only, no vertical flag: the digits hang from the top of the LCD window.
    valueLabel.setJustificationType (juce::Justification::right);
    valueLabel.setColour (juce::Label::textColourId, juce::Colours::lightblue);
    // Clicking elsewhere keeps what was typed, the way a hardware display would take it.
    valueLabel.setEditable (false, true, false);
    valueLabel.onTextChange = [this] { commitTypedValue(); };
    showSliderText();
}

SliderAttachedLabel::~SliderAttachedLabel()
{
    followedSlider.removeListener (this);
}

void SliderAttachedLabel::paint (juce::Graphics&) {}

void SliderAttachedLabel::resized()
{
    valueLabel.setBounds (getLocalBounds());
}

void SliderAttachedLabel::sliderValueChanged (juce::Slider*)
{
    showSliderText();
}

void SliderAttachedLabel::commitTypedValue()
{
    followedSlider.setValue (followedSlider.getValueFromText (valueLabel.getText()), juce::sendNotificationSync);
    // The slider has clamped and snapped the value: show what it took, never the raw typing.
    showSliderText();
}

void SliderAttachedLabel::showSliderText()
{
    valueLabel.setText (followedSlider.getTextFromValue (followedSlider.getValue()), juce::dontSendNotification);
}
