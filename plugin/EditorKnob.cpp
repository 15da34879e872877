#include "EditorKnob.h"

EditorKnob::EditorKnob (const juce::String& name, juce::Component& bubbleParent)
    : juce::Slider (name)
{
    setSliderStyle (juce::Slider::RotaryVerticalDrag);
    setPopupDisplayEnabled (true, true, &bubbleParent);
    setWantsKeyboardFocus (true);
}

void EditorKnob::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);
    focusRing.draw (g, getLocalBounds().toFloat());
}

void EditorKnob::mouseDown (const juce::MouseEvent& e)
{
    // A right-click opens the menu and must neither start a drag nor move the knob.
    menuClick = e.mods.isPopupMenu();

    if (menuClick)
    {
        if (onContextMenu != nullptr)
            onContextMenu();

        return;
    }

    scaledDragPosition = lastDragPosition = e.position;
    juce::Slider::mouseDown (e);
}

void EditorKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (menuClick)
        return;

    // The slider moves by the distance from the press; feeding it a point that moved a tenth as far
    // while shift is held makes the knob finer, and letting go of shift mid-drag continues from there.
    const auto moved = e.position - lastDragPosition;
    lastDragPosition = e.position;
    scaledDragPosition += wantsFine (e.mods) ? moved / (float) fineFactor : moved;
    juce::Slider::mouseDrag (e.withNewPosition (scaledDragPosition));
}

void EditorKnob::mouseUp (const juce::MouseEvent& e)
{
    if (std::exchange (menuClick, false))
        return;

    juce::Slider::mouseUp (e);
}

void EditorKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    // Two quick right-clicks open the menu twice; they must not reset the knob as a double-click does.
    if (! e.mods.isPopupMenu())
        juce::Slider::mouseDoubleClick (e);
}

void EditorKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (! wantsFine (e.mods))
    {
        juce::Slider::mouseWheelMove (e, wheel);
        return;
    }

    auto fineWheel = wheel;
    fineWheel.deltaX /= (float) fineFactor;
    fineWheel.deltaY /= (float) fineFactor;
    juce::Slider::mouseWheelMove (e, fineWheel);
}

void EditorKnob::stepBy (int steps, bool fine)
{
    const auto step = (fine ? keyStep / fineFactor : keyStep) * steps;
    const auto proportion = juce::jlimit (0.0, 1.0, valueToProportionOfLength (getValue()) + step);
    auto newValue = proportionOfLengthToValue (proportion);

    // A step smaller than the knob's own interval would snap back to where it was.
    if (const auto interval = getInterval(); std::abs (newValue - getValue()) < interval)
        newValue = juce::jlimit (getMinimum(), getMaximum(), getValue() + (steps > 0 ? interval : -interval));

    ScopedDragNotification gesture (*this);
    setValue (newValue, juce::sendNotificationSync);
}

bool EditorKnob::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();

    if (mods.isCommandDown() || mods.isAltDown() || mods.isCtrlDown())
        return false;

    const auto direction = [&key]
    {
        if (key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::rightKey))
            return 1;

        if (key.isKeyCode (juce::KeyPress::downKey) || key.isKeyCode (juce::KeyPress::leftKey))
            return -1;

        return 0;
    }();

    if (direction == 0)
        return false;

    stepBy (direction, wantsFine (mods));
    return true;
}

void EditorKnob::focusGained (FocusChangeType cause)
{
    focusRing.focusChanged (*this, true, cause);
}

void EditorKnob::focusLost (FocusChangeType cause)
{
    focusRing.focusChanged (*this, false, cause);
}
