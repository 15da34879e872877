#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

/** What keyboard and screen-reader users meet: each control's title and description, the order the tab
    key visits the controls in, and handlers for the controls whose JUCE default says the wrong thing. */
namespace ControlAccessibility
{
    struct Control
    {
        juce::Component& component;
        juce::String title, description;
    };

    /** Titles and describes the controls and makes the window visit them with tab and shift-tab in the
        order given, which is the window's reading order: left to right, row by row. */
    void setUpInReadingOrder (juce::Component& window, std::initializer_list<Control> controls);

    /** Takes the tab key from the window itself, which holds the focus after a click on the panel, to its
        first control (shift-tab: its last); between controls the tab key moves as JUCE moves it. */
    class TabIntoControls final : public juce::KeyListener
    {
    public:
        bool keyPressed (const juce::KeyPress&, juce::Component* window) override;
    };

    /** A selector titled by its own title rather than by the text it shows, which is its value. */
    std::unique_ptr<juce::AccessibilityHandler> selectorHandler (juce::ComboBox&);

    /** A latching switch that reads its state in words (for example "Mono" or "Stereo"). */
    std::unique_ptr<juce::AccessibilityHandler> switchHandler (juce::Button&, std::function<juce::String()> stateText);
}
