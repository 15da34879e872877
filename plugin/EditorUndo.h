#pragma once

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** Undo and redo of the window's own edits, one step per gesture: a drag, a wheel turn, a reset, a typed
    value, a switch flip or a preset load. A gesture keeps the parameters as they were when it began and as
    they are when it ends; host automation between gestures is never a step. It lives in the window and
    only sets parameters the way a knob does, so the audio thread sees nothing new. */
class EditorUndo final : public juce::KeyListener,
                         private juce::Slider::Listener
{
public:
    /** The parameters whose values a step restores. */
    explicit EditorUndo (juce::Array<juce::AudioProcessorParameter*> parametersToRestore);
    ~EditorUndo() override;

    /** Every drag gesture of the slider becomes a step. The slider must outlive this. */
    void watch (juce::Slider&);

    /** Gestures nest: only the outermost begin and end count. */
    void beginGesture();
    void endGesture();

    bool undo();
    bool redo();

    /** ctrl/cmd+Z undoes, shift+ctrl/cmd+Z (and ctrl/cmd+Y) redoes. */
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;

    juce::UndoManager manager;

private:
    class Step;

    std::vector<float> currentValues() const;
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { beginGesture(); }
    void sliderDragEnded (juce::Slider*) override { endGesture(); }

    juce::Array<juce::AudioProcessorParameter*> parameters;
    juce::Array<juce::Component::SafePointer<juce::Slider>> watchedSliders;
    std::vector<float> valuesAtStart;
    int gestureDepth = 0;
    bool restoring = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorUndo)
};
