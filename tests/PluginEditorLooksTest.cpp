/*
 * Checks how the editor's knobs, level strips, buttons and preset menu look by drawing them into
 * images and reading the pixels back. Strips from numberedStrip hold frames that frameShownAt can
 * tell apart, with -1 for a blank place, so a test sets a value or state, renders, and compares
 * frame numbers. Where the shipped artwork matters, the rendering is compared pixel by pixel with
 * a frame cut from the real strip. Tables pair the inputs with the expected frames, and a look is
 * lent to a slider only while it draws.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "EditorFixtures.h"

using namespace EditorFixtures;
using Rule = FilmStripKnobLook::FrameRule;
using Placement = FilmStripKnobLook::Placement;

namespace
{
    /** A rotary slider as the editor builds it, with a given range and value. */
    std::unique_ptr<juce::Slider> knob (double minimum, double maximum, double interval, double value, int size)
    {
        auto slider = std::make_unique<juce::Slider> (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider->setRange (minimum, maximum, interval);
        // The value goes in after the range, because a slider clamps to the range it has at that
        // moment. A new slider runs from 0 to 10, so 260 set first would be cut to 10 and then
        // raised to 20 by a range of 20 to 500.
        slider->setValue (value, juce::dontSendNotification);
        slider->setSize (size, size);
        return slider;
    }

    /** Renders a slider with a look and reads which numbered frame fills its centre. */
    int frameDrawn (juce::LookAndFeel& look, juce::Slider& slider)
    {
        slider.setLookAndFeel (&look);
        const auto image = render (slider);
        // The slider does not own its look, and JUCE asserts in debug builds when a look is
        // destroyed while a component still uses it, so it is detached as soon as the image
        // exists.
        slider.setLookAndFeel (nullptr);
        return frameShownAt (image, slider.getWidth() / 2, slider.getHeight() / 2);
    }

    // Side of a square test frame in pixels. Knobs are given the same size, so the centre of the
    // knob is the centre of the frame, except where a test doubles the knob on purpose.
    constexpr int frameSize = 12;

    struct FrameCase
    {
        const char* name;
        // The bipolar frames form two arms that meet at the middle: the lower one counts down from
        // 64 to 0, then the first step above the middle jumps to 65 and the upper one counts up to
        // 128. In -12 to 12, the value 6 is halfway up, so 64 + 32 = 96; the value 0.1 gives 0.53,
        // rounded up to 1, hence 65.
        Rule rule;
        // An interval of 0 turns snapping off, so the plain 0 to 1 rows test exactly the
        // proportion they list.
        double minimum, maximum, interval, value;
        // The expected frames fit a position p from 0 to 1 whose result is rounded up, so the
        // smallest move off the minimum already shows. Linear is 119p: 20.1 in 20 to 500 gives
        // 0.02 and so frame 1. Skewed is 119 times p to the power 0.3: p = 0.1 gives 59.6 and so
        // frame 60.
        int frame;
    };

    // Ranges are the knobs' own: HP for rule L, PREAMP (and a plain 0..1 for the listed proportions) for
    // rule S, the trims and the mix for rule B.
    const FrameCase frameCases[] {
        { "L minimum",                 Rule::linear,  20.0, 500.0, 0.1, 20.0,   0 },
        { "L one step above",          Rule::linear,  20.0, 500.0, 0.1, 20.1,   1 },
        { "L middle",                  Rule::linear,  20.0, 500.0, 0.1, 260.0,  60 },
        { "L just above the middle",   Rule::linear,  20.0, 500.0, 0.1, 260.1,  60 },
        { "L maximum",                 Rule::linear,  20.0, 500.0, 0.1, 500.0,  119 },
        { "S minimum",                 Rule::skewed,  0.15, 1.0, 0.0001, 0.15,   0 },
        { "S one step above",          Rule::skewed,  0.15, 1.0, 0.0001, 0.1501, 8 },
        { "S p = 0.001",               Rule::skewed,  0.0, 1.0, 0.0, 0.001,     15 },
        { "S p = 0.1",                 Rule::skewed,  0.0, 1.0, 0.0, 0.1,       60 },
        { "S p = 0.25",                Rule::skewed,  0.0, 1.0, 0.0, 0.25,      79 },
        { "S middle",                  Rule::skewed,  0.0, 1.0, 0.0, 0.5,       97 },
        { "S just above the middle",   Rule::skewed,  0.0, 1.0, 0.0, 0.5001,    97 },
        { "S maximum",                 Rule::skewed,  0.15, 1.0, 0.0001, 1.0,    119 },
        { "B minimum",                 Rule::bipolar, -12.0, 12.0, 0.1, -12.0,  64 },
        { "B one step above",          Rule::bipolar, -12.0, 12.0, 0.1, -11.9,  63 },
        { "B a quarter",               Rule::bipolar, -12.0, 12.0, 0.1, -6.0,   32 },
        { "B middle",                  Rule::bipolar, -12.0, 12.0, 0.1, 0.0,    0 },
        { "B just above the middle",   Rule::bipolar, -12.0, 12.0, 0.1, 0.1,    65 },
        { "B three quarters",          Rule::bipolar, -12.0, 12.0, 0.1, 6.0,    96 },
        { "B maximum",                 Rule::bipolar, -12.0, 12.0, 0.1, 12.0,   128 },
        { "B mix just above middle",   Rule::bipolar, 0.0, 100.0, 0.001, 50.001, 65 },
        { "B mix maximum",             Rule::bipolar, 0.0, 100.0, 0.001, 100.0, 128 },
    };
}

TEST (KnobLooks, PickTheFrameOfEachValueByTheirRule)
{
    for (const auto& c : frameCases)
    {
        // Strip and look have to agree on the number of frames, so the count is asked of the rule
        // and not repeated in the table.
        const auto frames = FilmStripKnobLook::framesIn (c.rule);
        FilmStripKnobLook look (numberedStrip (frameSize, frameSize, frames), c.rule, Placement::naturalSize);
        auto slider = knob (c.minimum, c.maximum, c.interval, c.value, frameSize);

        EXPECT_EQ (frameDrawn (look, *slider), c.frame) << c.name;
    }
}

TEST (KnobLooks, IgnoreTheSlidersSkewAndRotaryAngles)
{
    for (auto rule : { Rule::linear, Rule::skewed, Rule::bipolar })
    {
        FilmStripKnobLook look (numberedStrip (frameSize, frameSize, FilmStripKnobLook::framesIn (rule)),
                                rule, Placement::naturalSize);
        auto plain = knob (0.0, 1.0, 0.0, 0.3, frameSize);
        auto bent = knob (0.0, 1.0, 0.0, 0.3, frameSize);
        // The skew changes the position the slider hands to its look, but not its value. Under the
        // linear rule 0.3 belongs to frame 36 (35.7 rounded up); a look that trusted the skewed
        // position, 0.3 to the power 0.3 or 0.697, would draw frame 83. The look therefore has to
        // work from value and range.
        bent->setSkewFactor (0.3);
        bent->setRotaryParameters (0.2f, 2.0f, true);

        EXPECT_EQ (frameDrawn (look, *bent), frameDrawn (look, *plain));
    }
}

TEST (KnobLooks, DrawTheFrameAtItsOwnSizeOrStretchedOverTheKnob)
{
    // A knob twice the frame's size: the natural-size looks leave the rest empty, the ring fills it all.
    constexpr int knobSize = frameSize * 2;

    FilmStripKnobLook natural (numberedStrip (frameSize, frameSize, 120), Rule::linear, Placement::naturalSize);
    FilmStripKnobLook stretched (numberedStrip (frameSize, frameSize, 130), Rule::bipolar, Placement::stretched);
    // At the maximum each rule shows its highest frame, 119 or 128, which cannot be confused with
    // the frame 0 of a knob at rest.
    auto slider = knob (0.0, 1.0, 0.0, 1.0, knobSize);

    slider->setLookAndFeel (&natural);
    auto image = render (*slider);
    EXPECT_EQ (frameShownAt (image, 1, 1), 119);
    EXPECT_EQ (frameShownAt (image, frameSize - 1, frameSize - 1), 119);
    // The frame covers pixels 0 to 11 from the top left corner, so 1 and 11 lie inside it and 22
    // lies well outside.
    EXPECT_EQ (frameShownAt (image, knobSize - 2, knobSize - 2), -1);

    slider->setLookAndFeel (&stretched);
    image = render (*slider);
    EXPECT_EQ (frameShownAt (image, 1, 1), 128);
    EXPECT_EQ (frameShownAt (image, knobSize - 2, knobSize - 2), 128);
    slider->setLookAndFeel (nullptr);
}

TEST (KnobLooks, WithoutAStripDrawNothing)
{
    FilmStripKnobLook look ({}, Rule::linear, Placement::naturalSize);
    auto slider = knob (0.0, 1.0, 0.0, 0.5, frameSize);
    slider->setLookAndFeel (&look);
    // The comparison image is cleared to transparent, so a single pixel painted in place of the
    // absent strip fails the test.
    EXPECT_TRUE (samePixels (render (*slider), juce::Image (juce::Image::ARGB, frameSize, frameSize, true)));
    slider->setLookAndFeel (nullptr);
}

namespace
{
    struct NamedLookCase
    {
        const char* name;
        // A factory and not a finished look: each look is built inside the test, once the cached
        // strip is already held, and goes away with its row.
        std::function<std::unique_ptr<FilmStripKnobLook>()> make;
        // Only a reference, so the asset has to outlive the table.
        const Assets::Asset& strip;
        int frames;
        double minimum, maximum, value;
        int frame;
    };

    // Gives the looks' constructors one common signature, so that different types fit the same
    // table column. Look must derive from FilmStripKnobLook, or the returned pointer does not
    // convert.
    template <typename Look>
    std::unique_ptr<FilmStripKnobLook> make() { return std::make_unique<Look>(); }

    // The frames follow from the rules above: a third of 119 is 39.7, so 40; 5000 Hz lies 4900 /
    // 19900 along its range, 29.3, so 30; 100 Hz lies 80 / 480 along, 19.8, so 20; +6 dB is 64 +
    // 32 = 96.
    const NamedLookCase namedLookCases[] {
        { "2A PREAMP at its default",   make<CustomLookAndFeel2A>, Assets::preampKnobStrip,     120, 0.15f, 1.0, 0.1507f, 15 },
        { "2B SAMPLE RATE at a third",  make<CustomLookAndFeel2B>, Assets::sampleRateKnobStrip, 120, 0.0, 1.0, 1.0 / 3.0, 40 },
        { "2D trim ring at +6 dB",      make<CustomLookAndFeel2D>, Assets::trimRingStrip,       130, -12.0, 12.0, 6.0,    96 },
        { "2F LP at 5000 Hz",           make<CustomLookAndFeel2F>, Assets::filterKnobStrip,     120, 100.0, 20000.0, 5000.0, 30 },
        { "2G HP at 100 Hz",            make<CustomLookAndFeel2G>, Assets::filterKnobStrip,     120, 20.0, 500.0, 100.0,  20 },
    };

    // Cuts one frame out of a strip whose frames are stacked downwards, frame 0 on top. The
    // clipped image still refers to the strip's pixels, so it is copied before the conversion to
    // ARGB. The height is a whole-number division, so the strip should be an exact multiple of the
    // frame count.
    juce::Image frameOf (const juce::Image& strip, int frames, int frame)
    {
        const auto height = strip.getHeight() / frames;
        return strip.getClippedImage ({ 0, frame * height, strip.getWidth(), height }).createCopy()
                    .convertedToFormat (juce::Image::ARGB);
    }
}

TEST (KnobLooks, EachNamedLookDrawsItsOwnStripFrameByPixel)
{
    for (const auto& c : namedLookCases)
    {
        const auto strip = juce::ImageCache::getFromMemory (c.strip.data, c.strip.size);
        const auto expected = frameOf (strip, c.frames, c.frame);
        // If the next frame looked the same, a look that is off by one would pass unnoticed, so
        // the row is refused first. The row's frame must not be the last in the strip, as frame +
        // 1 is cut too.
        ASSERT_FALSE (samePixels (expected, frameOf (strip, c.frames, c.frame + 1))) << c.name << ": neighbours must differ";

        auto look = c.make();
        // Equal pixel data pointers mean one shared image, not two equal ones. The local strip
        // keeps the cache entry in use while the look is built, so a look that goes through the
        // cache must get this very image.
        EXPECT_TRUE (look->filmStrip.getPixelData() == strip.getPixelData()) << c.name << ": shares the cached strip";

        // At the frame's own size the copy is exact, also for the stretching ring look.
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        // Without an interval, a value such as 1/3 is not snapped to a step before the look sees
        // it.
        slider.setRange (c.minimum, c.maximum, 0.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setSize (expected.getWidth(), expected.getHeight());
        slider.setLookAndFeel (look.get());
        EXPECT_TRUE (samePixels (render (slider), expected)) << c.name;
        slider.setLookAndFeel (nullptr);
    }
}

//==============================================================================
namespace
{
    struct LevelCase
    {
        const char* name;
        float level;
        int frame;
    };

    // The frames fit 37 times the level, rounded up and held within 0 to 37: 0.5 gives 18.5 and
    // frame 19, 0.97 gives 35.9 and frame 36, 0.98 gives 36.3 and already the last frame. Negative
    // levels and not-a-number end at 0, infinity at 37.
    const LevelCase levelCases[] {
        { "silence",        0.0f,  0 },
        { "negative",      -0.5f,  0 },
        { "not a number",   std::numeric_limits<float>::quiet_NaN(), 0 },
        { "half",           0.5f,  19 },
        { "0.97",           0.97f, 36 },
        { "0.98",           0.98f, 37 },
        { "full",           1.0f,  37 },
        { "above full",     5.0f,  37 },
        { "infinite",       std::numeric_limits<float>::infinity(), 37 },
    };
}

TEST (FilmStripComponent, ShowsTheFrameOfThePublishedLevel)
{
    // Declared before the strip component, which reads it at each drawing, so that it is destroyed
    // after it. Storing a new level here is all a test needs to do to change the frame.
    std::atomic<float> level { 0.0f };
    FilmStripComponent bar (level, 1.0f);
    bar.stripImage = numberedStrip (8, 4, 38);
    // Has to match the 38 frames of the strip above, which makes 37 the highest index.
    bar.numFrames = 38;

    for (const auto& c : levelCases)
    {
        level = c.level;

        // The frame depends on the level alone, never on the size it is stretched to.
        for (auto [width, height] : { std::pair { 8, 4 }, std::pair { 128, 29 } })
        {
            bar.setSize (width, height);
            EXPECT_EQ (frameShownAt (render (bar), width / 2, height / 2), c.frame) << c.name << " at " << width;
        }
    }
}

TEST (FilmStripComponent, DrawsNothingBeforeItHasAStrip)
{
    std::atomic<float> level { 0.5f };
    FilmStripComponent bar (level, 1.0f);
    bar.setSize (8, 4);
    EXPECT_TRUE (samePixels (render (bar), juce::Image (juce::Image::ARGB, 8, 4, true)));
}

//==============================================================================
namespace
{
    // Button images are strips of two frames, so the halves are simply frame numbers 0 and 1.
    constexpr int upperHalf = 0, lowerHalf = 1;
}

TEST (ImageButtons, AKeyShowsItsLowerHalfInItsUpperHalfWhileHeldDown)
{
    VevavUzureriSimpleButton key ("Save Button");
    key.buttonImage = numberedStrip (60, 60, 2);
    key.setSize (45, 90);

    const struct { juce::Button::ButtonState state; int shown; } cases[] {
        { juce::Button::buttonNormal, upperHalf },
        { juce::Button::buttonOver,   upperHalf },
        { juce::Button::buttonDown,   lowerHalf },
    };

    for (const auto& c : cases)
    {
        key.setState (c.state);
        const auto image = render (key);
        EXPECT_EQ (frameShownAt (image, 22, 22), c.shown) << "state " << (int) c.state;
        // The key is twice as high as wide: the picture fills the upper 45 by 45 pixels, and row
        // 67 is the middle of the part below.
        EXPECT_EQ (frameShownAt (image, 22, 67), -1) << "the lower half of the key stays blank";
    }
}

TEST (ImageButtons, ASwitchShowsItsUpperHalfWhileOnWhateverTheMouseDoes)
{
    Retrotogglebutton toggle ("autoGainButton");
    toggle.buttonImage = numberedStrip (73, 120, 2);
    toggle.setSize (73, 120);

    for (auto on : { true, false })
    {
        toggle.setToggleState (on, juce::dontSendNotification);

        for (auto state : { juce::Button::buttonNormal, juce::Button::buttonOver, juce::Button::buttonDown })
        {
            toggle.setState (state);
            const auto image = render (toggle);
            const auto expected = on ? upperHalf : lowerHalf;
            // Probing near the top and near the bottom shows that the chosen half fills the whole
            // switch, unlike a key, which leaves its lower part blank.
            EXPECT_EQ (frameShownAt (image, 36, 5), expected) << "on " << on << " state " << (int) state;
            EXPECT_EQ (frameShownAt (image, 36, 115), expected) << "on " << on << " state " << (int) state;
        }
    }
}

TEST (ImageButtons, TheBlankLowerHalfOfAKeyStillClicksOnScreen)
{
    VevavUzureriSimpleButton key ("Next Preset Button");
    key.buttonImage = numberedStrip (60, 60, 2);
    key.setSize (45, 90);
    int clicks = 0;
    key.onClick = [&] { ++clicks; };

    OnScreen window (key);
    Mouse mouse (key);

    // Row 80 is below the picture, which ends at row 45. The press must count there although
    // nothing is drawn, and the click is counted once the button is released.
    mouse.press ({ 22.0f, 80.0f });
    EXPECT_EQ (frameShownAt (render (key), 22, 22), lowerHalf) << "pressed from below, the key shows as down";
    mouse.release ({ 22.0f, 80.0f });
    EXPECT_EQ (clicks, 1);

    mouse.click ({ 22.0f, 20.0f });
    EXPECT_EQ (clicks, 2);
}

TEST (ImageButtons, WithoutAnImageDrawNothingButStillClick)
{
    Retrotogglebutton toggle ("monoButton");
    toggle.setSize (20, 30);
    EXPECT_TRUE (samePixels (render (toggle), juce::Image (juce::Image::ARGB, 20, 30, true)));

    OnScreen window (toggle);
    Mouse (toggle).click ({ 10.0f, 15.0f });
    // Nothing here turns toggling on, so the switch has to flip its own state when clicked.
    EXPECT_TRUE (toggle.getToggleState());
}

//==============================================================================
namespace
{
    /** Draws one menu item into a black image the size of a menu row. */
    juce::Image menuItem (PresetLookAndFeel& look, bool isActive, bool isHighlighted, bool isTicked)
    {
        juce::Image image (juce::Image::ARGB, 240, 30, true);
        juce::Graphics g (image);
        // The black ground has brightness 0, so brightness found later comes from what the look
        // has drawn. The null text colour leaves the choice of colour to the look.
        g.fillAll (juce::Colours::black);
        look.drawPopupMenuItem (g, image.getBounds(), false, isActive, isHighlighted, isTicked, false,
                                "Preset", {}, nullptr, nullptr);
        return image;
    }

    // Looks for a pixel brighter than half. Light grey, at 211 of 255, is well above that, while
    // faint antialiased edges are passed over. The right and bottom bounds are exclusive.
    bool anyLitPixel (const juce::Image& image, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                    return true;

        return false;
    }
}

TEST (PresetLookAndFeel, TicksOnlyTheCurrentPresetInTheLeftColumn)
{
    PresetLookAndFeel look;
    const auto iconColumn = juce::Rectangle<int> (0, 0, PresetLookAndFeel::iconColumnWidth, 30);

    EXPECT_TRUE (anyLitPixel (menuItem (look, true, false, true), iconColumn));
    // Without a tick the column must stay dark, which also shows that the text does not start
    // inside it.
    EXPECT_FALSE (anyLitPixel (menuItem (look, true, false, false), iconColumn));
    EXPECT_TRUE (anyLitPixel (menuItem (look, true, false, false), { 40, 0, 200, 30 })) << "the text follows the column";
}

TEST (PresetLookAndFeel, HighlightsOnlyActiveItemsAndNeverDimsInactiveOnes)
{
    PresetLookAndFeel look;
    const auto highlight = look.findColour (juce::PopupMenu::highlightedBackgroundColourId);

    // The pixel at (1, 1) is close to the corner and away from the text, so it shows the row's
    // background alone.
    EXPECT_EQ (menuItem (look, true, true, false).getPixelAt (1, 1), highlight);
    EXPECT_EQ (menuItem (look, false, true, false).getPixelAt (1, 1), juce::Colour (juce::Colours::black));

    // The brightest text pixel is the text colour itself: inactive items keep the light grey.
    auto brightest = [] (const juce::Image& image)
    {
        // A default colour is transparent black with brightness 0, so the first brighter pixel
        // replaces it.
        juce::Colour best;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                    best = image.getPixelAt (x, y);
        return best;
    };

    EXPECT_EQ (brightest (menuItem (look, false, false, false)), juce::Colour (juce::Colours::lightgrey));
    EXPECT_EQ (brightest (menuItem (look, true, false, false)), juce::Colour (juce::Colours::lightgrey));
}

TEST (PresetLookAndFeel, LeavesTheSelectorBareAndTheMenuBlack)
{
    PresetLookAndFeel look;
    EXPECT_TRUE (look.findColour (juce::ComboBox::backgroundColourId).isTransparent());
    EXPECT_TRUE (look.findColour (juce::ComboBox::outlineColourId).isTransparent());

    juce::Image image (juce::Image::ARGB, 50, 40, true);
    juce::Graphics g (image);
    look.drawPopupMenuBackground (g, 50, 40);
    // Square corners: the corner pixels are covered (a rounded corner would leave them clear); the
    // rasteriser's edge coverage may leave the last pixel a hair short of opaque.
    for (auto corner : { juce::Point<int> (0, 0), { 49, 0 }, { 0, 39 }, { 49, 39 } })
    {
        const auto pixel = image.getPixelAt (corner.x, corner.y);
        EXPECT_GT (pixel.getAlpha(), 0xf0) << corner.toString();
        EXPECT_EQ (pixel.getBrightness(), 0.0f) << corner.toString();
    }

    juce::ComboBox box;
    const auto font = look.getComboBoxFont (box);
    // The expected name is read from the embedded font data itself, so a look that fell back to a
    // system font would be caught without the name being written here.
    const auto embedded = juce::Typeface::createSystemTypefaceFor (Assets::presetFont.data, (size_t) Assets::presetFont.size);
    EXPECT_EQ (font.getTypefaceName(), embedded->getName());
    EXPECT_FLOAT_EQ (font.getHeight(), PresetLookAndFeel::fontHeight);
}
