#pragma once

#include <functional>
#include <utility>

#include <juce_gui_basics/juce_gui_basics.h>

#include "KeyboardFocusRing.h"

/** A knob of the window: a JUCE rotary slider that also moves ten times more finely while shift is held
    (drag, wheel and arrow keys), shows its value text in a bubble while dragged and while the pointer is
    over it, takes keyboard focus, and hands a right-click to its owner instead of starting a drag. */
class EditorKnob final : public juce::Slider
{
public:
    /** The bubble is a child of bubbleParent, which must outlive the knob. */
    EditorKnob (const juce::String& name, juce::Component& bubbleParent);

    /** Runs on a right-click; without it a right-click does nothing. */
    std::function<void()> onContextMenu;

    /** Moves the knob by whole key steps (a hundredth of its travel, a thousandth when fine) as one gesture. */
    void stepBy (int steps, bool fine);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

    /** How much finer a movement is with shift held. */
    static constexpr double fineFactor = 10.0;
    /** One arrow-key step, as a proportion of the knob's travel. */
    static constexpr double keyStep = 0.01;

private:
    static bool wantsFine (const juce::ModifierKeys& mods) { return mods.isShiftDown(); }

    /** Where the drag would be without the fine scaling: the slider measures its drag from this point. */
    juce::Point<float> scaledDragPosition, lastDragPosition;
    bool menuClick = false;
    KeyboardFocusRing focusRing;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorKnob)
};
