#include <gtest/gtest.h>

#include "EditorFixtures.h"
#include "PresetFixtures.h"

using namespace EditorFixtures;
using Editor = GuipluginAudioProcessorEditor;

namespace
{
    juce::Image asset (const Assets::Asset& a) { return juce::ImageCache::getFromMemory (a.data, a.size); }

    /** One picture of the artwork that a control shows at the default parameters, and where it goes. */
    struct ArtworkPiece
    {
        const char* name;
        juce::Image image;
        int frames, frame;
        juce::Rectangle<int> bounds;
        bool upperHalfOnly = false;
    };

    // The frames the defaults select: PREAMP 0.1507 under the skewed rule, SAMPLE RATE, LP and mix at
    // their maxima, HP at its minimum, the trims in the middle (empty ring), AG off (lower half), stereo kept
    // (upper half), keys up, meters silent.
    std::vector<ArtworkPiece> defaultPieces()
    {
        return {
            { "PREAMP knob",      asset (Assets::preampKnobStrip),       120, 15,  { 93, 452, 287, 276 } },
            { "SAMPLE RATE knob", asset (Assets::sampleRateKnobStrip),   120, 119, { 630, 452, 266, 274 } },
            { "LP knob",          asset (Assets::filterKnobStrip),       120, 119, { 248, 158, 121, 144 } },
            { "HP knob",          asset (Assets::filterKnobStrip),       120, 0,   { 87, 158, 121, 144 } },
            { "I knob",           asset (Assets::trimRingStrip),         130, 0,   { 33, 22, 55, 55 } },
            { "M knob",           asset (Assets::trimRingStrip),         130, 128, { 170, 22, 55, 55 } },
            { "AG switch",        asset (Assets::autoGainSwitchImage),   2,   1,   { 376, 325, 73, 120 } },
            { "mono switch",      asset (Assets::monoStereoSwitchImage), 2,   0,   { 432, 472, 132, 201 } },
            { "save key",         asset (Assets::saveKeyImage),          2,   0,   { 655, 31, 45, 90 }, true },
            { "next key",         asset (Assets::nextKeyImage),          2,   0,   { 601, 32, 45, 90 }, true },
            { "upper level strip", asset (Assets::levelBarStrip),        38,  0,   { 756, 31, 128, 29 } },
            { "lower level strip", asset (Assets::levelBarStrip),        38,  0,   { 756, 48, 128, 29 } },
        };
    }

    /** The artwork as the window should show it: the panel with each piece drawn over its place. */
    juce::Image composeArtwork (int width, int height, const std::vector<ArtworkPiece>& pieces)
    {
        juce::Image picture (juce::Image::ARGB, width, height, true);
        juce::Graphics g (picture);
        g.drawImage (asset (Assets::panelBackground), 0, 0, width, height, 0, 0, 999, 848);
        g.addTransform (juce::AffineTransform::scale ((float) width / 999.0f));

        for (const auto& piece : pieces)
        {
            const auto frameHeight = piece.image.getHeight() / piece.frames;
            auto target = piece.bounds;
            if (piece.upperHalfOnly)
                target = target.withHeight (target.getHeight() / 2);
            else if (piece.frames > 2 && piece.image.getWidth() == target.getWidth())
                target = target.withHeight (frameHeight); // knobs keep their frame's own size

            g.drawImage (piece.image, target.getX(), target.getY(), target.getWidth(), target.getHeight(),
                         0, piece.frame * frameHeight, piece.image.getWidth(), frameHeight);
        }

        return picture;
    }

    int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                           std::abs (a.getBlue() - b.getBlue()));
    }

    juce::File snapshotFolder() { return juce::File (QV7R_BINARY_DIR).getChildFile ("snapshots"); }

    void writePng (const juce::Image& image, const juce::String& name)
    {
        snapshotFolder().createDirectory();
        const auto file = snapshotFolder().getChildFile (name);
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }
}

TEST (EditorSnapshot, ShowsEveryControlOverItsPlaceInTheArtworkAtDefaultAndFullSize)
{
    PresetFixtures::FreshHome home;
    auto processor = ProcessorFixtures::makeProcessor();
    ProcessorFixtures::prepare (*processor, 48000.0, 512);
    Editor editor (*processor, settingsIn (home.documents().getSiblingFile ("settings")));
    const auto pieces = defaultPieces();

    // Sampled on a 7 x 7 grid inside each piece, away from edges where scaling blends neighbours.
    // 24 levels of 255 allow for the different resampling paths of a scaled child and a scaled copy;
    // a control that is off by a few pixels moves its edges and marks across those points by far more.
    constexpr int grid = 7, tolerance = 24;

    for (auto [width, height] : { std::pair { 549, 466 }, std::pair { 999, 848 } })
    {
        editor.setSize (width, height);
        const auto shown = render (editor);
        writePng (shown, "editor-" + juce::String (width) + "x" + juce::String (height) + ".png");

        const auto expected = composeArtwork (width, height, pieces);
        const auto panel = composeArtwork (width, height, {});
        const auto scale = (float) width / 999.0f;

        for (const auto& piece : pieces)
        {
            auto area = (piece.bounds.toFloat() * scale).reduced (piece.bounds.toFloat().getWidth() * scale * 0.15f,
                                                                  piece.bounds.toFloat().getHeight() * scale * 0.15f);
            if (piece.upperHalfOnly)
                area = area.withHeight (area.getHeight() * 0.4f);

            int differsFromPanel = 0;

            for (int i = 0; i < grid; ++i)
            {
                for (int j = 0; j < grid; ++j)
                {
                    const auto x = juce::roundToInt (area.getX() + area.getWidth() * (float) i / (grid - 1));
                    const auto y = juce::roundToInt (area.getY() + area.getHeight() * (float) j / (grid - 1));
                    EXPECT_LE (channelDistance (shown.getPixelAt (x, y), expected.getPixelAt (x, y)), tolerance)
                        << piece.name << " at " << x << ", " << y << " in the " << width << " wide window";
                    differsFromPanel += channelDistance (expected.getPixelAt (x, y), panel.getPixelAt (x, y)) > tolerance;
                }
            }

            EXPECT_GT (differsFromPanel, 0) << piece.name << ": the sampled points must see the control itself";
        }
    }

    // The LCD text sits in the display window: some of its pixels are the light blue of the digits.
    editor.setSize (999, 848);
    const auto full = render (editor);
    int lightBlue = 0;
    for (int y = 257; y < 307; ++y)
        for (int x = 617; x < 867; ++x)
            lightBlue += channelDistance (full.getPixelAt (x, y), juce::Colours::lightblue) < 16;

    EXPECT_GT (lightBlue, 100) << "the display shows 48000 Hz";
}
