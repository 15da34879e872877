#include "EditorUndo.h"

/** One gesture: the normalised values before and after it of the parameters it changed. Others are
    left alone, so that undoing a drag never takes back what the host's automation did meanwhile. */
class EditorUndo::Step final : public juce::UndoableAction
{
public:
    Step (EditorUndo& ownerToUse, const std::vector<float>& before, const std::vector<float>& after)
        : owner (ownerToUse)
    {
        for (size_t i = 0; i < before.size(); ++i)
        {
            if (before[i] != after[i])
            {
                changed.push_back (owner.parameters.getUnchecked ((int) i));
                valuesBefore.push_back (before[i]);
                valuesAfter.push_back (after[i]);
            }
        }
    }

    // Performed when it is recorded too, where the values are already in place and nothing changes.
    bool perform() override { return apply (valuesAfter); }
    bool undo() override { return apply (valuesBefore); }
    int getSizeInUnits() override { return (int) (valuesBefore.size() + valuesAfter.size()); }

private:
    bool apply (const std::vector<float>& values)
    {
        const juce::ScopedValueSetter<bool> restoring (owner.restoring, true);

        for (size_t i = 0; i < values.size(); ++i)
        {
            auto& parameter = *changed[i];

            if (parameter.getValue() == values[i])
                continue;

            // Told to the host as an edit of its own, like a knob's.
            parameter.beginChangeGesture();
            parameter.setValueNotifyingHost (values[i]);
            parameter.endChangeGesture();
        }

        return true;
    }

    EditorUndo& owner;
    std::vector<juce::AudioProcessorParameter*> changed;
    std::vector<float> valuesBefore, valuesAfter;
};

EditorUndo::EditorUndo (juce::Array<juce::AudioProcessorParameter*> parametersToRestore)
    : parameters (std::move (parametersToRestore))
{
}

EditorUndo::~EditorUndo()
{
    for (auto& slider : watchedSliders)
        if (slider != nullptr)
            slider->removeListener (this);
}

void EditorUndo::watch (juce::Slider& slider)
{
    slider.addListener (this);
    watchedSliders.add (&slider);
}

std::vector<float> EditorUndo::currentValues() const
{
    std::vector<float> values;
    values.reserve ((size_t) parameters.size());

    for (auto* parameter : parameters)
        values.push_back (parameter->getValue());

    return values;
}

void EditorUndo::beginGesture()
{
    if (restoring || gestureDepth++ > 0)
        return;

    valuesAtStart = currentValues();
}

void EditorUndo::endGesture()
{
    if (restoring || gestureDepth == 0 || --gestureDepth > 0)
        return;

    const auto valuesAtEnd = currentValues();

    // A click that moved nothing is no step, and must not clear what could be redone.
    if (valuesAtEnd == valuesAtStart)
        return;

    manager.beginNewTransaction();
    manager.perform (new Step (*this, valuesAtStart, valuesAtEnd));
}

bool EditorUndo::undo()
{
    return gestureDepth == 0 && manager.undo();
}

bool EditorUndo::redo()
{
    return gestureDepth == 0 && manager.redo();
}

bool EditorUndo::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();

    if (! mods.isCommandDown())
        return false;

    // With nothing of the window's own to undo, the key is left to the host for its undo.
    const auto code = juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode());

    if (code == 'Z')
        return mods.isShiftDown() ? redo() : undo();

    if (code == 'Y')
        return redo();

    return false;
}
