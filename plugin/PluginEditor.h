#pragma once

#include <array>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "Assets.h"
#include "ControlAccessibility.h"
#include "ControlMenu.h"
#include "EditorKnob.h"
#include "EditorUndo.h"
#include "FilmStripComponent.h"
#include "KeyboardFocusRing.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "PresetBox.h"
#include "SliderAttachedLabel.h"
#include "ValueEntryField.h"

/** A rotary knob drawn as one frame of a vertical film strip, picked from the slider's value.
    The strip, the value-to-frame rule and the placement of the frame are all that set knobs apart. */
class FilmStripKnobLook : public juce::LookAndFeel_V4
{
public:
    enum class FrameRule
    {
        linear,  ///< 120 frames, rounded up from the minimum
        skewed,  ///< 120 frames along a 0.3 power, the PREAMP knob's own travel
        bipolar  ///< 130 frames: 64 down to 0 below the middle, 65 to 128 above it
    };

    enum class Placement
    {
        naturalSize, ///< the frame at its pixel size from the drawing origin
        stretched    ///< the frame stretched over the slider's drawing area
    };

    FilmStripKnobLook (juce::Image strip, FrameRule, Placement);

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float, float, float, juce::Slider&) override;

    /** The frame a value at proportion p of the slider's range shows. */
    static int frameFor (FrameRule, double proportion);

    /** The number of frames the strip height is divided by. */
    static int framesIn (FrameRule rule) { return rule == FrameRule::bipolar ? 130 : 120; }

    const juce::Image filmStrip;

private:
    const FrameRule frameRule;
    const Placement placement;
};

/** The PREAMP knob. */
struct CustomLookAndFeel2A final : FilmStripKnobLook { CustomLookAndFeel2A(); };
/** The SAMPLE RATE knob. */
struct CustomLookAndFeel2B final : FilmStripKnobLook { CustomLookAndFeel2B(); };
/** The ring of the small I, O and M knobs. */
struct CustomLookAndFeel2D final : FilmStripKnobLook { CustomLookAndFeel2D(); };
/** The LP filter knob. */
struct CustomLookAndFeel2F final : FilmStripKnobLook { CustomLookAndFeel2F(); };
/** The HP filter knob. */
struct CustomLookAndFeel2G final : FilmStripKnobLook { CustomLookAndFeel2G(); };

//==============================================================================
/** A momentary key drawn from a two-state image into the upper half of its bounds: the upper state
    while up, the lower while held down. The blank lower half still takes clicks. */
class VevavUzureriSimpleButton final : public KeyboardButton<juce::Button>
{
public:
    explicit VevavUzureriSimpleButton (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Image buttonImage;
};

/** A latching switch drawn from a two-state image over its whole bounds: the upper state while on.
    Space or return flips it when focused; a right-click goes to onContextMenu and never flips it. */
class Retrotogglebutton final : public KeyboardButton<juce::ToggleButton>
{
public:
    explicit Retrotogglebutton (const juce::String& name);

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::Image buttonImage;

    /** Runs when a flip begins, before the switch's listeners (its parameter attachment) hear of it;
        onClick runs once they have. */
    std::function<void()> onClickStarting;
    std::function<void()> onContextMenu;
    /** What a screen reader reads for the off and the on state. */
    juce::StringArray stateNames { "Off", "On" };

private:
    using juce::ToggleButton::clicked;
    void clicked() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    bool menuClick = false;
};

//==============================================================================
/** The preset selector's look: no box of its own over the artwork, and a black menu set in the
    embedded sans with a tick column on the left. */
class PresetLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                            const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;

    float menuCornerSize = 0.0f;

    static constexpr float fontHeight = 20.0f;
    static constexpr int iconColumnWidth = 40;

private:
    juce::Font presetFont() const;

    const juce::Typeface::Ptr typeface;
};

//==============================================================================
/** QV7R's window: the panel artwork with the knobs, switches, preset keys, level bars and the
    sample-rate display laid over it, scaled as one picture and remembering its scale. */
class GuipluginAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                            private juce::Timer
{
public:
    /** The settings options say where the window's scale is kept; tests give a folder of their own. */
    explicit GuipluginAudioProcessorEditor (GuipluginAudioProcessor&,
                                            const juce::PropertiesFile::Options& settingsOptions = defaultSettingsOptions());
    ~GuipluginAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The settings file that keeps the window's scale: "QV7R.settings", the all-users file where
        it can be written, else the user's own. */
    static juce::PropertiesFile::Options defaultSettingsOptions();

    static constexpr int baseWidth = 999, baseHeight = 848;
    static constexpr int minWidth = 249, minHeight = 212;
    static constexpr double defaultSizeRatio = 0.55;
    static constexpr double minSizeRatio = (double) minWidth / baseWidth;
    static constexpr double maxSizeRatio = 1.0;
    static constexpr auto sizeRatioKey = "sizeRatio";
    static constexpr int levelFrames = 38;
    static constexpr int levelRefreshMilliseconds = 33;
    /** How often the window looks whether the host has moved to another rate, which the display reads in. */
    static constexpr int hostRateCheckMilliseconds = 200;

private:
    /** A control with its rectangle in the 999 x 848 space of the artwork. */
    struct LayoutEntry
    {
        juce::Component& control;
        juce::Rectangle<int> bounds;
    };

    std::array<LayoutEntry, 18> layout();
    std::unique_ptr<EditorKnob> makeKnob (const char* parameterId, juce::LookAndFeel& look);
    void setUpKeyboardMenusAndUndo();
    juce::RangedAudioParameter& parameterOf (const juce::Component& control) const;
    void setUpKey (VevavUzureriSimpleButton&, const Assets::Asset& image, std::function<void()> action);
    void setUpLevelStrip (FilmStripComponent&);
    void setUpSwitch (Retrotogglebutton&, const Assets::Asset& image);
    void restoreWindowSize (const juce::PropertiesFile::Options& settingsOptions);
    juce::PropertiesFile* settingsFile();
    void timerCallback() override;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    juce::Image backgroundImage;
    GuipluginAudioProcessor& processorRef;
    juce::Label versionLabel;
    PresetBox presetBox;
    CustomLookAndFeel2A driveKnobLook;
    CustomLookAndFeel2B distruktKnobLook;
    CustomLookAndFeel2D trimKnobLook;
    CustomLookAndFeel2F lpKnobLook;
    CustomLookAndFeel2G hpKnobLook;
    PresetLookAndFeel presetLook;
    VevavUzureriSimpleButton saveButton { "Save Button" };
    VevavUzureriSimpleButton deleteButton { "Delete Button" };
    VevavUzureriSimpleButton previousPresetButton { "Previous Preset Button" };
    VevavUzureriSimpleButton nextPresetButton { "Next Preset Button" };
    Retrotogglebutton autoGainSwitch { ParameterIds::autoGainButton };
    Retrotogglebutton monoSwitch { ParameterIds::monoButton };
    std::unique_ptr<EditorKnob> lpKnob, hpKnob, driveKnob, distruktSlider;
    std::unique_ptr<SliderAttachedLabel> sampleRateDisplay;
    std::unique_ptr<EditorKnob> intrimKnob, outtrimKnob, drymixKnob;
    std::unique_ptr<ButtonAttachment> autoGainAttachment, monoAttachment;
    std::unique_ptr<SliderAttachment> driveAttachment, distruktAttachment, intrimAttachment, outtrimAttachment,
                                      drymixAttachment, lpAttachment, hpAttachment;
    FilmStripComponent upperLevelStrip;
    FilmStripComponent lowerLevelStrip;
    juce::ApplicationProperties editorSettings;
    double shownHostRate = 0.0;
    ValueEntryField valueEntry;
    EditorUndo undo;
    ControlAccessibility::TabIntoControls tabIntoControls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};
