#pragma once

#include <functional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The right-click menu of a control: "Enter value..." where the control takes a typed value, then
    the items that the host offers for the control's parameter (automation, MIDI learn and the like). */
namespace ControlMenu
{
    inline constexpr auto enterValueText = "Enter value...";

    /** The menu's items; enterValue may be empty, and a host without a menu adds nothing. */
    juce::PopupMenu build (const juce::AudioProcessorEditor&, const juce::AudioProcessorParameter&,
                           std::function<void()> enterValue);

    /** Shows the menu beside the control without blocking; an empty menu is not shown. */
    void show (const juce::AudioProcessorEditor&, juce::Component& control, const juce::AudioProcessorParameter&,
               std::function<void()> enterValue);
}
