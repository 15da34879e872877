/*
 * Builds the plug-in window, draws its knobs and buttons from bitmap strips and ties them to the
 * parameters. The constructor makes the controls, then the attachments that give them their
 * values, then the menus and undo hooks, and sets the size last, since sizing lays out everything
 * made before. Knob looks turn a slider's value into a strip frame, while buttons pick one half of
 * an image. Bounds are kept in artwork pixels, and one scale taken from the window's width shrinks
 * all of them together; that scale is also what the settings file remembers.
 */
#include "PluginEditor.h"

#include <cmath>
#include <utility>

namespace
{
    /** Decoded once and shared: the image cache keys each image on its embedded bytes. */
    juce::Image imageFromCache (const Assets::Asset& asset)
    {
        // Data that cannot be decoded gives an invalid image, which the knobs and buttons check
        // for before they draw.
        return juce::ImageCache::getFromMemory (asset.data, asset.size);
    }

    // Makes the font from memory, so it need not be installed on the system. PresetLookAndFeel
    // keeps the result and builds its fonts from it.
    juce::Typeface::Ptr embeddedTypeface (const Assets::Asset& asset)
    {
        return juce::Typeface::createSystemTypefaceFor (asset.data, (size_t) asset.size);
    }
}

//==============================================================================
FilmStripKnobLook::FilmStripKnobLook (juce::Image strip, FrameRule rule, Placement placementToUse)
    : filmStrip (std::move (strip)), frameRule (rule), placement (placementToUse)
{
}

// Expects a proportion from 0 to 1 and does not clamp it; a value outside would select a frame
// outside the strip.
int FilmStripKnobLook::frameFor (FrameRule rule, double proportion)
{
    static constexpr double lastFrame = 119.0;
    // The PREAMP knob's range has this skew, so its picture follows the knob's own travel.
    static constexpr float preampSkew = 0.3f;
    // Half of the I/O/M strip per direction: 64 frames to the left, 64 to the right of the top.
    static constexpr double bipolarSteps = 128.0;
    static constexpr int bipolarMiddle = 64;

    // Always rounded up, so that only the very minimum shows the resting frame.
    switch (rule)
    {
        // Halfway, 0.5 * 119 = 59.5 becomes frame 60; the maximum gives frame 119.
        case FrameRule::linear:
            return (int) std::ceil (proportion * lastFrame);

        // The power spreads out the low values: a proportion of 0.1 gives about 0.501, times 119
        // is 59.6, so a tenth of the range already shows frame 60.
        case FrameRule::skewed:
            return (int) std::ceil (std::pow ((float) proportion, preampSkew) * (float) lastFrame);

        // Frame 0 is the centre, and the frames count outwards from it, first to the left, then to
        // the right. A proportion of 0.25 is step 32 and frame 64 - 32 = 32; 0 is frame 64; 0.75
        // is step 96 and stays frame 96; 1 is frame 128. Rounding up also puts values just left of
        // the centre on frame 0.
        case FrameRule::bipolar:
        {
            const auto step = (int) std::ceil (proportion * bipolarSteps);
            return step > bipolarMiddle ? step : bipolarMiddle - step;
        }
    }

    // Reached only by a rule that has no case above; a new rule needs its own case.
    return 0;
}

// The position and angles that JUCE passes in are ignored; the frame comes from the slider's value
// alone.
void FilmStripKnobLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float, float, float, juce::Slider& slider)
{
    if (! filmStrip.isValid())
        return;

    // Linear in the value between minimum and maximum, not in the knob's travel, which would
    // already contain the slider's skew. A rule that wants a skew applies it in frameFor, so
    // taking the slider's own position here would apply it twice. The range must not be empty,
    // since its width is the divisor.
    const auto minimum = slider.getMinimum();
    const auto proportion = (slider.getValue() - minimum) / (slider.getMaximum() - minimum);
    const auto frame = frameFor (frameRule, proportion);

    const auto frames = framesIn (frameRule);
    const auto imageWidth = filmStrip.getWidth();
    const auto imageHeight = filmStrip.getHeight();
    // Whole rows only: with 10 frames in 105 rows a frame is 10 rows high. Frame 4 then starts at
    // row 42 when cut by proportion, but at row 40 when counted in frame heights.
    const auto frameHeight = imageHeight / frames;
    // The ring strip is cut by proportion of its whole height; both agree for a strip of whole frames.
    const auto sourceTop = frameRule == FrameRule::bipolar ? frame * imageHeight / frames
                                                           : frame * frameHeight;

    // Stretched fills the given width and height from the component's corner. Natural size draws
    // the frame unscaled at x, y and leaves all scaling to the transform that resized gives the
    // knob.
    if (placement == Placement::stretched)
        g.drawImage (filmStrip, 0, 0, width, height, 0, sourceTop, imageWidth, frameHeight);
    else
        g.drawImage (filmStrip, x, y, imageWidth, frameHeight, 0, sourceTop, imageWidth, frameHeight);
}

CustomLookAndFeel2A::CustomLookAndFeel2A()
    : FilmStripKnobLook (imageFromCache (Assets::preampKnobStrip), FrameRule::skewed, Placement::naturalSize) {}

CustomLookAndFeel2B::CustomLookAndFeel2B()
    : FilmStripKnobLook (imageFromCache (Assets::sampleRateKnobStrip), FrameRule::linear, Placement::naturalSize) {}

// Stretched, so the strip's frame may differ in size from the knob's bounds.
CustomLookAndFeel2D::CustomLookAndFeel2D()
    : FilmStripKnobLook (imageFromCache (Assets::trimRingStrip), FrameRule::bipolar, Placement::stretched) {}

CustomLookAndFeel2F::CustomLookAndFeel2F()
    : FilmStripKnobLook (imageFromCache (Assets::filterKnobStrip), FrameRule::linear, Placement::naturalSize) {}

// Asks for the same strip as the look above; through the image cache both share the decoded
// pixels.
CustomLookAndFeel2G::CustomLookAndFeel2G()
    : FilmStripKnobLook (imageFromCache (Assets::filterKnobStrip), FrameRule::linear, Placement::naturalSize) {}

//==============================================================================
VevavUzureriSimpleButton::VevavUzureriSimpleButton (const juce::String& name)
    : KeyboardButton (name)
{
}

// The image holds the released picture above the pressed one. Only the upper half of the bounds is
// painted: a key of 45 by 90 shows its picture in the top 45 by 45, and the focus ring keeps to
// that square.
void VevavUzureriSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (! buttonImage.isValid())
        return;

    const auto half = buttonImage.getHeight() / 2;
    g.drawImage (buttonImage, 0, 0, getWidth(), getHeight() / 2,
                 0, shouldDrawButtonAsDown ? half : 0, buttonImage.getWidth(), half);
    focusRing.draw (g, getLocalBounds().removeFromTop (getHeight() / 2).toFloat());
}

Retrotogglebutton::Retrotogglebutton (const juce::String& name)
    : KeyboardButton (name)
{
}

// Here the upper half of the image is the on state and the lower half the off state, filling the
// whole bounds. Hovering and pressing do not change the picture; only the toggle state does.
void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (! buttonImage.isValid())
        return;

    const auto half = buttonImage.getHeight() / 2;
    g.drawImage (buttonImage, 0, 0, getWidth(), getHeight(),
                 0, getToggleState() ? 0 : half, buttonImage.getWidth(), half);
    focusRing.draw (g, getLocalBounds().toFloat());
}

void Retrotogglebutton::mouseDown (const juce::MouseEvent& e)
{
    // A right-click opens the menu and leaves the switch as it is.
    menuClick = e.mods.isPopupMenu();

    // The base class never learns of a menu click, so it cannot show the switch as pressed or flip
    // it. Without a menu handler the click does nothing.
    if (! menuClick)
        juce::ToggleButton::mouseDown (e);
    else if (onContextMenu != nullptr)
        onContextMenu();
}

void Retrotogglebutton::mouseUp (const juce::MouseEvent& e)
{
    // Reads the flag and clears it in one step: the release that belongs to a menu click is
    // dropped like its press, and the next click starts afresh.
    if (! std::exchange (menuClick, false))
        juce::ToggleButton::mouseUp (e);
}

// JUCE calls this after the toggle state has flipped but before the button's listeners and
// onClick. The attachment is such a listener, so at this point the parameter still holds its old
// value.
void Retrotogglebutton::clicked()
{
    if (onClickStarting != nullptr)
        onClickStarting();
}

std::unique_ptr<juce::AccessibilityHandler> Retrotogglebutton::createAccessibilityHandler()
{
    // Index 0 names the off state and 1 the on state. The lambda reads both the names and the
    // state when it is called, so names set after construction still count.
    return ControlAccessibility::switchHandler (*this, [this] { return stateNames[getToggleState() ? 1 : 0]; });
}

//==============================================================================
PresetLookAndFeel::PresetLookAndFeel()
    : typeface (embeddedTypeface (Assets::presetFont))
{
    // No box and no outline: the selector sits in the artwork's own display window.
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xffffffff));
}

// A font made from a typeface alone has JUCE's default height, so the selector and its menu both
// take theirs from here.
juce::Font PresetLookAndFeel::presetFont() const
{
    return juce::Font (typeface).withHeight (fontHeight);
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return presetFont();
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colours::black);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, menuCornerSize);
}

// Works by cutting pieces off the row: the icon column from the left, then the submenu arrow from
// the right; the text gets what remains. The arrow must therefore be cut before the text area is
// computed.
void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                           bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                           bool hasSubMenu, const juce::String& text,
                                           const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        // Insets the line by 5 on each side, with jmax keeping a very narrow menu from giving a
        // negative width. In a row 11 high, 5.5 - 0.5 = 5 rows are cut off the top, which leaves
        // row 5, the middle one, for the line.
        auto r = area.withTrimmedLeft (5).withWidth (juce::jmax (area.getWidth() - 10, 0));
        r.removeFromTop (juce::roundToInt ((float) r.getHeight() * 0.5f - 0.5f));

        static constexpr juce::uint8 separatorAlpha = 0x1a;
        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (separatorAlpha));
        g.fillRoundedRectangle (r.removeFromTop (1).toFloat(), 1.0f);
        return;
    }

    // Inactive items are not dimmed: the menu only ever lists presets and folders.
    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRoundedRectangle (area.toFloat(), menuCornerSize);
        // Set after the bar is filled, because the colour chosen in either branch stays current
        // for the tick, the arrow, the text and the shortcut below.
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (juce::Colours::lightgrey);
    }

    const auto font = presetFont();
    g.setFont (font);

    auto r = area;
    // The column is taken whether or not there is an icon or tick, so that the names of ticked and
    // unticked items line up.
    const auto iconArea = r.removeFromLeft (iconColumnWidth).toFloat();

    if (icon != nullptr)
    {
        static constexpr int iconGap = 20;
        // A small icon keeps its size and a large one is shrunk to the column; 0.55 is its
        // opacity.
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 0.55f);
        r.removeFromLeft (iconGap);
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        // Scaling to fit divides by the size of the tick, so an empty tick or column gets the
        // identity transform instead.
        const auto fit = iconArea.isEmpty() || tick.getBounds().isEmpty()
                             ? juce::AffineTransform()
                             : tick.getTransformToScaleToFit (iconArea, true);
        g.fillPath (tick, fit);
    }

    if (hasSubMenu)
    {
        // The arrow's column is one ascent wide, and the arrow starts at its left edge. With an
        // ascent of 20 the arrow is 7 wide and 14 high, leaving 13 free to its right.
        const auto ascent = getPopupMenuFont().getAscent();
        const auto arrow = 0.35f * ascent;
        const auto x = (float) r.removeFromRight ((int) ascent).getX();
        const auto centreY = (float) (r.getY() + r.getHeight() / 2);

        juce::Path chevron;
        chevron.startNewSubPath (x, centreY - arrow);
        chevron.lineTo (x + arrow, centreY);
        chevron.lineTo (x, centreY + arrow);
        g.strokePath (chevron, juce::PathStrokeType (2.0f));
    }

    static constexpr int textMarginRight = 20;
    const auto textArea = r.withTrimmedRight (textMarginRight);
    // Kept on one line: a name too long for the area is squeezed and, if that is not enough,
    // shortened.
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        shortcutFont.setHeight (font.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }
}

//==============================================================================
GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor (GuipluginAudioProcessor& owner,
                                                              const juce::PropertiesFile::Options& settingsOptions)
    : AudioProcessorEditor (owner),
      backgroundImage (imageFromCache (Assets::panelBackground)),
      processorRef (owner),
      presetBox (*owner.presetManager),
      upperLevelStrip (owner.outputLevelLeft, 1.0f),
      lowerLevelStrip (owner.outputLevelRight, 1.0f),
      undo (owner.getParameters())
{
    // The knobs come first because the attachments, the sample-rate display and the layout all
    // dereference them.
    driveKnob = makeKnob (ParameterIds::driveKnob, driveKnobLook);

    distruktSlider = makeKnob (ParameterIds::distruktSlider, distruktKnobLook);
    distruktSlider->setTextValueSuffix (" Hz ");

    intrimKnob = makeKnob (ParameterIds::intrimKnob, trimKnobLook);
    outtrimKnob = makeKnob (ParameterIds::outtrimKnob, trimKnobLook);
    drymixKnob = makeKnob (ParameterIds::drymixKnob, trimKnobLook);

    intrimKnob->setTextValueSuffix (" dB");
    outtrimKnob->setTextValueSuffix (" dB");
    drymixKnob->setTextValueSuffix (" %");

    lpKnob = makeKnob (ParameterIds::lpKnob, lpKnobLook);
    hpKnob = makeKnob (ParameterIds::hpKnob, hpKnobLook);

    // Units for the value bubbles and screen readers; the parameters' own texts carry none.
    driveKnob->setTextValueSuffix (" x");
    lpKnob->setTextValueSuffix (" Hz");
    hpKnob->setTextValueSuffix (" Hz");

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLook);

    // The keys only forward to the selector. The undo step for a preset load hangs on the
    // selector's own hooks, set in setUpKeyboardMenusAndUndo.
    setUpKey (saveButton, Assets::saveKeyImage, [this] { presetBox.savePreset(); });
    setUpKey (deleteButton, Assets::deleteKeyImage, [this] { presetBox.deleteSelectedPreset(); });
    setUpKey (previousPresetButton, Assets::previousKeyImage, [this] { presetBox.selectPreviousPreset(); });
    setUpKey (nextPresetButton, Assets::nextKeyImage, [this] { presetBox.selectNextPreset(); });

    setUpLevelStrip (upperLevelStrip);
    setUpLevelStrip (lowerLevelStrip);

    setUpSwitch (autoGainSwitch, Assets::autoGainSwitchImage);
    setUpSwitch (monoSwitch, Assets::monoStereoSwitchImage);

    versionLabel.setText ("Version 1.0", juce::dontSendNotification);
    addAndMakeVisible (versionLabel);

    auto& state = *owner.parameterState;
    // An attachment sets its control to the parameter's value at once and then carries changes
    // both ways. It refers to the control without owning it, so the control must outlive it.
    autoGainAttachment = std::make_unique<ButtonAttachment> (state, ParameterIds::autoGainButton, autoGainSwitch);
    monoAttachment = std::make_unique<ButtonAttachment> (state, ParameterIds::monoButton, monoSwitch);
    // For a knob the attachment also installs the parameter's range and text conversion, so the
    // minimum and maximum that drawRotarySlider reads are the parameter's own.
    driveAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::driveKnob, *driveKnob);
    distruktAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::distruktSlider, *distruktSlider);
    intrimAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::intrimKnob, *intrimKnob);
    outtrimAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::outtrimKnob, *outtrimKnob);
    drymixAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::drymixKnob, *drymixKnob);
    lpAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::lpKnob, *lpKnob);
    hpAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::hpKnob, *hpKnob);

    // Made once the knob holds the parameter's value and text, which the display shows from the start:
    // a value that equals the knob's initial 0 would announce no change to a display made earlier.
    sampleRateDisplay = std::make_unique<SliderAttachedLabel> (*distruktSlider);
    addAndMakeVisible (*sampleRateDisplay);
    // Noted before the timer starts, so that the first tick refreshes the display only if the rate
    // has really changed.
    shownHostRate = owner.getSampleRate();
    startTimer (hostRateCheckMilliseconds);

    // Added as a hidden child and left out of layout(); the knobs' menus call on it to edit a
    // value.
    addChildComponent (valueEntry);
    // Comes after the attachments: their first update can flip a switch and so run its clicked(),
    // which finds no undo hook yet and opens no gesture.
    setUpKeyboardMenusAndUndo();

    // Comes last because setting the size calls resized, which needs every control in place.
    restoreWindowSize (settingsOptions);
}

GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    // The window holds plain pointers to both listeners. They are its members and are destroyed
    // before its base class, so they are taken off here.
    removeKeyListener (&undo);
    removeKeyListener (&tabIntoControls);

    // The selector is declared before its look, so it outlives it.
    presetBox.setLookAndFeel (nullptr);
}

// The result of the lookup is dereferenced, so this may be called only for the knobs and the two
// switches, and their component names must stay parameter IDs.
juce::RangedAudioParameter& GuipluginAudioProcessorEditor::parameterOf (const juce::Component& control) const
{
    // Knobs and switches are named by their parameter IDs.
    return *processorRef.parameterState->getParameter (control.getName());
}

void GuipluginAudioProcessorEditor::setUpKeyboardMenusAndUndo()
{
    auto parameterName = [this] (const juce::Component& control) { return parameterOf (control).getName (64); };

    // Controls with a parameter take their name from it, cut at 64 characters, so that it matches
    // what the host shows. The selector and its four keys have no parameter and spell theirs out.
    ControlAccessibility::setUpInReadingOrder (*this, {
        { *intrimKnob,          parameterName (*intrimKnob),  "Level into the preamp" },
        { *outtrimKnob,         parameterName (*outtrimKnob), "Level out of the plug-in" },
        { *drymixKnob,          parameterName (*drymixKnob),  "Share of the processed signal in the output" },
        { presetBox,            "Preset",                     "Chooses a preset from the preset folder" },
        { previousPresetButton, "Previous preset",            "Loads the preset before the current one" },
        { nextPresetButton,     "Next preset",                "Loads the preset after the current one" },
        { saveButton,           "Save preset",                "Saves the settings as a preset file" },
        { deleteButton,         "Delete preset",              "Deletes the current preset's file" },
        { *hpKnob,              parameterName (*hpKnob),      "Corner of the high-pass filter" },
        { *lpKnob,              parameterName (*lpKnob),      "Corner of the low-pass filter" },
        { autoGainSwitch,       parameterName (autoGainSwitch), "On: fixed make-up gain. Off: make-up gain follows the drive" },
        { *driveKnob,           parameterName (*driveKnob),   "Drive into the preamp, as a gain factor" },
        { monoSwitch,           parameterName (monoSwitch),   "Stereo, or one mono path for both channels" },
        { *distruktSlider,      parameterName (*distruktSlider), "Rate the sample-rate reducer runs at" },
    });
    // Off is mono and on is stereo, the reverse of what the switch's own name suggests.
    monoSwitch.stateNames = { "Mono", "Stereo" };

    for (auto* knob : { driveKnob.get(), distruktSlider.get(), intrimKnob.get(), outtrimKnob.get(),
                        drymixKnob.get(), lpKnob.get(), hpKnob.get() })
    {
        undo.watch (*knob);
        // The knob's plain pointer is copied into the lambdas. It stays valid because the window
        // owns the knobs and does not replace them after construction.
        knob->onContextMenu = [this, knob]
        {
            ControlMenu::show (*this, *knob, parameterOf (*knob), [this, knob] { valueEntry.edit (*knob); });
        };
    }

    for (auto* toggle : { &autoGainSwitch, &monoSwitch })
    {
        // The two hooks bracket the attachment's write. For a switch going from 0 to 1, the
        // gesture begins while the parameter is 0 and ends once it is 1.
        toggle->onClickStarting = [this] { undo.beginGesture(); };
        toggle->onClick = [this] { undo.endGesture(); };
        // A switch has no value to type, so its menu gets an empty function where a knob's gets
        // the value entry.
        toggle->onContextMenu = [this, toggle] { ControlMenu::show (*this, *toggle, parameterOf (*toggle), {}); };
    }

    // The two calls must come in pairs: gestures nest, so a start without its end would keep every
    // later gesture from being the outermost one, and no more steps would be made.
    presetBox.onPresetLoadStarting = [this] { undo.beginGesture(); };
    presetBox.onPresetLoaded = [this] { undo.endGesture(); };

    // Clicking the panel takes the focus too, so that the undo keys reach the window.
    setWantsKeyboardFocus (true);
    // JUCE offers a key to the focused control first and then to its parents, so these listeners
    // get the keys that the controls leave unused.
    addKeyListener (&undo);
    addKeyListener (&tabIntoControls);
}

void GuipluginAudioProcessorEditor::timerCallback()
{
    // The same SAMPLE RATE setting reads as another rate in hertz once the host's rate changes.
    if (const auto hostRate = processorRef.getSampleRate(); hostRate != shownHostRate)
    {
        shownHostRate = hostRate;
        // The slider's value has not changed, so nothing announces the new text. It is computed
        // afresh first, and only then does the display take it over.
        distruktSlider->updateText();
        sampleRateDisplay->showSliderText();
    }
}

juce::PropertiesFile::Options GuipluginAudioProcessorEditor::defaultSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "QV7R";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Saving waits until 3 seconds after the latest change, so dragging the window's edge, which
    // sets the ratio at each new size, does not write the file each time.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

// The ID serves as the knob's name, by which parameterOf finds the parameter. The window's child
// list does not own the knob, so the caller must keep the returned pointer.
std::unique_ptr<EditorKnob> GuipluginAudioProcessorEditor::makeKnob (const char* parameterId, juce::LookAndFeel& look)
{
    auto knob = std::make_unique<EditorKnob> (parameterId, *this);
    addAndMakeVisible (*knob);
    knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 150, 100);
    // JUCE does not take ownership of the look, which must therefore live elsewhere while the knob
    // uses it.
    knob->setLookAndFeel (&look);
    return knob;
}

void GuipluginAudioProcessorEditor::setUpKey (VevavUzureriSimpleButton& key, const Assets::Asset& image,
                                              std::function<void()> action)
{
    key.buttonImage = imageFromCache (image);
    key.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    key.onClick = std::move (action);
    addAndMakeVisible (key);
}

void GuipluginAudioProcessorEditor::setUpLevelStrip (FilmStripComponent& strip)
{
    strip.stripImage = imageFromCache (Assets::levelBarStrip);
    strip.numFrames = levelFrames;
    // The strip is polled, not notified: each tick repaints it, and painting reads the latest
    // level.
    strip.startTimer (levelRefreshMilliseconds);
    addAndMakeVisible (strip);
}

void GuipluginAudioProcessorEditor::setUpSwitch (Retrotogglebutton& toggle, const Assets::Asset& image)
{
    toggle.buttonImage = imageFromCache (image);
    addAndMakeVisible (toggle);
}

juce::PropertiesFile* GuipluginAudioProcessorEditor::settingsFile()
{
    // The settings shared by all users, or, because of the true, the user's own if the shared file
    // cannot be written. Callers check for null; without a file the window opens at its default
    // size and its size is not remembered.
    return editorSettings.getCommonSettings (true);
}

void GuipluginAudioProcessorEditor::restoreWindowSize (const juce::PropertiesFile::Options& settingsOptions)
{
    // Has to precede any call of settingsFile, both the read below and the write in resized,
    // because these options decide which file is opened.
    editorSettings.setStorageParameters (settingsOptions);

    auto& limits = *getConstrainer();
    limits.setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    // The artwork's own size is the upper limit, so dragging the window only ever shrinks the
    // picture.
    limits.setSizeLimits (minWidth, minHeight, baseWidth, baseHeight);

    // Stays in force if there is no file or no stored ratio. NaN is tested apart from the limits
    // below because it compares false with both and would pass through jlimit.
    auto ratio = defaultSizeRatio;
    if (auto* file = settingsFile())
        ratio = file->getDoubleValue (sizeRatioKey, defaultSizeRatio);

    // A size that a host forced, or an edited file, must never open an unusable window.
    ratio = std::isnan (ratio) ? defaultSizeRatio : juce::jlimit (minSizeRatio, maxSizeRatio, ratio);

    // Rounded, not truncated: a stored W / 999 can land a hair below it and would lose a pixel per reopening.
    setResizable (true, true);
    // Calls resized, which stores the ratio of the rounded width; reopening at that ratio gives
    // the same width again.
    setSize (juce::roundToInt (baseWidth * ratio), juce::roundToInt (baseHeight * ratio));
}

//==============================================================================
void GuipluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Stretches width and height separately, while the controls scale by width alone. The fixed
    // aspect ratio is what keeps the two aligned.
    g.drawImage (backgroundImage, 0, 0, getWidth(), getHeight(), 0, 0, baseWidth, baseHeight);
}

void GuipluginAudioProcessorEditor::resized()
{
    // One scale for the artwork and every control, from the width alone; stored in full precision.
    const auto ratio = (double) getWidth() / (double) baseWidth;
    const auto scale = (float) ratio;

    if (auto* file = settingsFile())
        file->setValue (sizeRatioKey, ratio);

    for (auto& [control, bounds] : layout())
    {
        // Bounds stay in artwork pixels and the transform scales position and size about the
        // window's corner. At a ratio of 0.5 the drive knob, 287 by 276 at 93, 452, appears 143.5
        // by 138 at 46.5, 226, while its own painting still works in full-size units.
        control.setBounds (bounds);
        control.setTransform (juce::AffineTransform::scale (scale));
    }
}

// Each entry is a control with its x, y, width and height in artwork pixels. Bounds may overlap:
// the upper level strip ends at 31 + 29 = 60 and the lower one begins at 48, and the one added
// later lies on top.
std::array<GuipluginAudioProcessorEditor::LayoutEntry, 18> GuipluginAudioProcessorEditor::layout()
{
    return { {
        { *hpKnob,              { 87, 158, 121, 144 } },
        { *lpKnob,              { 248, 158, 121, 144 } },
        { *driveKnob,           { 93, 452, 287, 276 } },
        { *distruktSlider,      { 630, 452, 266, 274 } },
        { *sampleRateDisplay,   { 617, 257, 250, 50 } },
        { *intrimKnob,          { 33, 22, 55, 55 } },
        { *outtrimKnob,         { 101, 22, 55, 55 } },
        { *drymixKnob,          { 170, 22, 55, 55 } },
        { autoGainSwitch,       { 376, 325, 73, 120 } },
        { monoSwitch,           { 432, 472, 132, 201 } },
        { presetBox,            { 319, 35, 230, 55 } },
        { previousPresetButton, { 568, 32, 45, 90 } },
        { nextPresetButton,     { 601, 32, 45, 90 } },
        { saveButton,           { 655, 31, 45, 90 } },
        { deleteButton,         { 696, 31, 45, 90 } },
        { upperLevelStrip,      { 756, 31, 128, 29 } },
        { lowerLevelStrip,      { 756, 48, 128, 29 } },
        { versionLabel,         { 894, 5, 100, 30 } },
    } };
}
