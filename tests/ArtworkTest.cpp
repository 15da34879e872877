/*
 * Checks the embedded images and fonts against the sizes, frame layouts and colours expected of
 * them. The table of images drives the general tests, and later tests decode single images and
 * measure their pixels frame by frame through forEachPixel. PNG headers are also read byte by
 * byte, because a decoded image no longer tells its palette form or bit depth. Every test decodes
 * what it needs, so the tests share only constant tables and helpers and can run in any order.
 */
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "Assets.h"

namespace
{
    // How the pixels are stored in the file. The first test turns each form into an expected
    // colour type, bit depth and presence of a tRNS chunk.
    enum class PngForm { palette8Opaque, palette8Transparent, palette4Transparent, rgba8 };

    // Frames are stacked from top to bottom, so the whole image is frameHeight * frames high: the
    // level bar has 29 * 38 = 1102 rows.
    struct ImageRow
    {
        const char* name;
        const Assets::Asset& asset;
        int width, frameHeight, frames;
        PngForm form;
    };

    // The values also choose which tests apply to a row: the opaque form selects the full-coverage
    // test, 38 or more frames the clear-edge test, and a width of 60 the key-icon test. A new
    // image that matches one of these is tested the same way.
    const ImageRow imageRows[] {
        { "panel background",   Assets::panelBackground,       999, 848, 1,   PngForm::palette8Opaque },
        { "preamp knob",        Assets::preampKnobStrip,       287, 276, 120, PngForm::palette8Transparent },
        { "sample-rate knob",   Assets::sampleRateKnobStrip,   266, 274, 120, PngForm::palette8Transparent },
        { "filter knob",        Assets::filterKnobStrip,       121, 144, 120, PngForm::palette8Transparent },
        { "trim ring",          Assets::trimRingStrip,         64,  64,  130, PngForm::palette8Transparent },
        { "level bar",          Assets::levelBarStrip,         128, 29,  38,  PngForm::rgba8 },
        { "AG switch",          Assets::autoGainSwitchImage,   73,  120, 2,   PngForm::palette8Opaque },
        { "mono/stereo switch", Assets::monoStereoSwitchImage, 132, 201, 2,   PngForm::palette8Opaque },
        { "save key",           Assets::saveKeyImage,          60,  60,  2,   PngForm::palette8Transparent },
        { "delete key",         Assets::deleteKeyImage,        60,  60,  2,   PngForm::palette8Transparent },
        { "previous key",       Assets::previousKeyImage,      60,  60,  2,   PngForm::palette4Transparent },
        { "next key",           Assets::nextKeyImage,          60,  60,  2,   PngForm::palette4Transparent },
    };

    // All zeros stand for data that is not a PNG, which then fails the size comparison.
    struct PngHeader
    {
        int width = 0, height = 0, bitDepth = 0, colourType = 0;
        bool hasTransparencyChunk = false;
    };

    uint32_t readBigEndian (const unsigned char* p)
    {
        // PNG stores its numbers with the highest byte first: 00 00 03 E7 gives 3 * 256 + 231 =
        // 999. Each byte is widened before shifting, since a byte promoted to int could overflow
        // when shifted by 24.
        return (uint32_t (p[0]) << 24) | (uint32_t (p[1]) << 16) | (uint32_t (p[2]) << 8) | uint32_t (p[3]);
    }

    /** Reads IHDR and looks for a tRNS chunk before the image data. */
    PngHeader readPngHeader (const Assets::Asset& asset)
    {
        const auto* bytes = reinterpret_cast<const unsigned char*> (asset.data);
        const size_t size = (size_t) asset.size;
        static constexpr unsigned char signature[] { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };

        PngHeader header;
        // 33 bytes are the 8 of the signature plus a whole IHDR chunk: 4 for the length, 4 for the
        // type, 13 of data and 4 for the checksum.
        if (size < 33 || std::memcmp (bytes, signature, sizeof (signature)) != 0)
            return header;

        // IHDR's data starts at 16, after the signature and the chunk's length and type. Width and
        // height take four bytes each, which puts the bit depth at 24 and the colour type at 25.
        header.width = (int) readBigEndian (bytes + 16);
        header.height = (int) readBigEndian (bytes + 20);
        header.bitDepth = bytes[24];
        header.colourType = bytes[25];

        for (size_t pos = 8; pos + 8 <= size;)
        {
            const auto length = readBigEndian (bytes + pos);
            const juce::String type (reinterpret_cast<const char*> (bytes + pos + 4), 4);
            if (type == "tRNS")
                header.hasTransparencyChunk = true;
            // The PNG standard places tRNS before the first IDAT, so there is nothing left to look
            // for.
            if (type == "IDAT")
                break;
            // The stored length counts the data alone; the other 12 bytes are the length, type and
            // checksum fields. From IHDR at 8 with 13 bytes of data the next chunk is at 33.
            pos += 12 + length;
        }
        return header;
    }

    juce::Image decode (const Assets::Asset& asset)
    {
        return juce::ImageFileFormat::loadFrom (asset.data, (size_t) asset.size);
    }

    /** Calls visit (x, y, colour) for every pixel of one frame of a vertical strip. */
    void forEachPixel (const juce::Image& strip, int frameHeight, int frame,
                       const std::function<void (int, int, juce::Colour)>& visit)
    {
        // Maps just this frame's rows, so the y given to visit starts at 0 in every frame. The
        // frame has to lie inside the image.
        const juce::Image::BitmapData pixels (strip, 0, frame * frameHeight, strip.getWidth(), frameHeight);
        for (int y = 0; y < frameHeight; ++y)
            for (int x = 0; x < strip.getWidth(); ++x)
                visit (x, y, pixels.getPixelColour (x, y));
    }

    int countPixels (const juce::Image& strip, int frameHeight, int frame, const std::function<bool (juce::Colour)>& test)
    {
        int count = 0;
        forEachPixel (strip, frameHeight, frame, [&] (int, int, juce::Colour c) { count += test (c) ? 1 : 0; });
        return count;
    }

    // The mean of the three channels, from 0 for black to 1 for white. It ignores alpha, so
    // callers test opacity separately where it matters.
    float brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / (3.0f * 255.0f); }
    bool isOpaque (juce::Colour c) { return c.getAlpha() == 255; }
}

TEST (Artwork, EveryImageHasItsPixelSizeFrameLayoutAndPngForm)
{
    for (const auto& row : imageRows)
    {
        SCOPED_TRACE (row.name);
        // The header shows how the file is stored and the decoded image below shows what JUCE
        // makes of it, so the size is checked on both.
        const auto header = readPngHeader (row.asset);
        EXPECT_EQ (header.width, row.width);
        EXPECT_EQ (header.height, row.frameHeight * row.frames);

        switch (row.form)
        {
            case PngForm::palette8Opaque:
                EXPECT_EQ (header.colourType, 3);
                EXPECT_EQ (header.bitDepth, 8);
                // A palette image gets its transparency from a tRNS chunk, so its absence means
                // that no palette entry is transparent.
                EXPECT_FALSE (header.hasTransparencyChunk);
                break;
            case PngForm::palette8Transparent:
            case PngForm::palette4Transparent:
                EXPECT_EQ (header.colourType, 3);
                // Both transparent palette forms share this branch and differ only in depth, 4
                // bits or 8.
                EXPECT_EQ (header.bitDepth, row.form == PngForm::palette4Transparent ? 4 : 8);
                EXPECT_TRUE (header.hasTransparencyChunk);
                break;
            case PngForm::rgba8:
                EXPECT_EQ (header.colourType, 6);
                EXPECT_EQ (header.bitDepth, 8);
                break;
        }

        const auto image = decode (row.asset);
        // Ends the test here, since the size checks below would say nothing useful about an image
        // that failed to decode.
        ASSERT_TRUE (image.isValid());
        EXPECT_EQ (image.getWidth(), row.width);
        EXPECT_EQ (image.getHeight(), row.frameHeight * row.frames);
        EXPECT_EQ (image.getHeight() / row.frames, row.frameHeight);
        EXPECT_EQ (image.getHeight() % row.frames, 0);
    }
}

TEST (Artwork, OpaqueImagesCoverEveryPixel)
{
    for (const auto& row : imageRows)
    {
        if (row.form != PngForm::palette8Opaque)
            continue;

        SCOPED_TRACE (row.name);
        const auto image = decode (row.asset);
        // Treats the whole image as a single frame, so all of its frames are covered in one pass.
        EXPECT_EQ (countPixels (image, image.getHeight(), 0, [] (juce::Colour c) { return ! isOpaque (c); }), 0);
    }
}

TEST (Artwork, StripFramesAreClearAlongTheirEdgesSoNoFrameBleedsIntoTheNext)
{
    for (const auto& row : imageRows)
    {
        // Leaves the five long strips: three knobs, the trim ring and the level bar, whose 38
        // frames are the fewest among them. The two-frame switches and keys are skipped.
        if (row.form == PngForm::palette8Opaque || row.frames < 38)
            continue;

        SCOPED_TRACE (row.name);
        const auto image = decode (row.asset);
        for (int frame = 0; frame < row.frames; ++frame)
        {
            int edgeAlpha = 0;
            forEachPixel (image, row.frameHeight, frame, [&] (int x, int y, juce::Colour c)
            {
                // Keeps the highest alpha found on the outermost rows and columns, so a single
                // faintly visible pixel is enough to fail the frame.
                if (x == 0 || y == 0 || x == row.width - 1 || y == row.frameHeight - 1)
                    edgeAlpha = std::max (edgeAlpha, (int) c.getAlpha());
            });
            EXPECT_EQ (edgeAlpha, 0) << "frame " << frame;
        }
    }
}

namespace
{
    // Each knob draws its pointer in a different colour, so every row brings its own test for what
    // counts as pointer.
    struct KnobRow
    {
        const char* name;
        const Assets::Asset& asset;
        int frameHeight;
        float centreX, centreY;   // the knob's axis inside a frame
        float pointerRadius;      // pointer pixels lie inside this radius
        std::function<bool (juce::Colour)> isPointer;
    };

    /** Angle of the pointer's centroid, clockwise from twelve o'clock, in degrees. */
    double pointerAngle (const juce::Image& strip, const KnobRow& knob, int frame)
    {
        double sumX = 0, sumY = 0;
        int count = 0;
        forEachPixel (strip, knob.frameHeight, frame, [&] (int x, int y, juce::Colour c)
        {
            // Half a pixel is added because a pixel's centre lies between its edges; dx and dy are
            // then offsets from the knob's axis.
            const auto dx = x + 0.5 - knob.centreX, dy = y + 0.5 - knob.centreY;
            // Partly transparent pixels are left out, and the radius keeps out similar colours
            // farther from the axis.
            if (isOpaque (c) && std::hypot (dx, dy) < knob.pointerRadius && knob.isPointer (c))
            {
                sumX += dx;
                sumY += dy;
                ++count;
            }
        });
        // A handful of stray pixels would still yield an angle, so a minimum count is needed for
        // it to mean anything.
        EXPECT_GT (count, 50) << knob.name << " frame " << frame << " shows no pointer";
        // Image rows count downwards, so negating y makes twelve o'clock zero: sums of (10, 0)
        // give 90 degrees and (-10, 10) give -135. Dividing the sums by the count would not change
        // the angle.
        return juce::radiansToDegrees (std::atan2 (sumX, -sumY));
    }
}

TEST (Artwork, KnobPointersTurnClockwiseFromHalfPastSevenThroughTwelveToHalfPastFour)
{
    const KnobRow knobs[] {
        { "preamp", Assets::preampKnobStrip, 276, 143.5f, 138.0f, 85.0f,
          [] (juce::Colour c) { return brightness (c) < 0.25f; } },              // dark groove on the beige bar
        { "sample rate", Assets::sampleRateKnobStrip, 274, 133.0f, 137.0f, 66.0f,
          [] (juce::Colour c) { return brightness (c) > 0.6f; } },               // light line on dark brown
        { "filter", Assets::filterKnobStrip, 144, 60.5f, 70.0f, 38.0f,
          [] (juce::Colour c) { return c.getRed() > 150 && c.getRed() - c.getGreen() > 64; } },   // orange
    };

    // 120 frames over 270 degrees: 2.27 degrees a frame. The centroid of a few hundred anti-aliased
    // pixels moves by 1.8 to 2.8 degrees from frame to frame, so each step must lie within half
    // a nominal step of it and the end points within a frame's turn of their clock positions.
    constexpr double travel = 135.0, step = 2.0 * travel / 119.0;
    for (const auto& knob : knobs)
    {
        SCOPED_TRACE (knob.name);
        const auto strip = decode (knob.asset);
        std::vector<double> angles;
        for (int frame = 0; frame < 120; ++frame)
            angles.push_back (pointerAngle (strip, knob, frame));

        EXPECT_NEAR (angles.front(), -travel, step);
        // 120 frames have 119 steps between them, so no frame is exactly upright: frame 60 is
        // nominally at -135 + 60 * 2.269 = 1.1 degrees.
        EXPECT_NEAR (angles[60], -travel + 60 * step, step);
        EXPECT_NEAR (angles.back(), travel, step);
        // The travel ends well before 180 degrees on both sides, so angles do not wrap and a plain
        // difference is enough. Each step may lie between about 1.13 and 3.40 degrees.
        for (size_t frame = 1; frame < angles.size(); ++frame)
            EXPECT_NEAR (angles[frame] - angles[frame - 1], step, 0.5 * step) << "frame " << frame;
    }
}

TEST (Artwork, TrimRingGrowsItsArcBothWaysFromTheTopAndKeepsItsBottomRowsClear)
{
    const auto strip = decode (Assets::trimRingStrip);
    constexpr int size = 64, clearRows = 7;
    // Alpha is tested as well because brightness ignores it, so a bright but nearly transparent
    // pixel does not count.
    const auto isLit = [] (juce::Colour c) { return c.getAlpha() > 128 && brightness (c) > 0.7f; };

    std::vector<int> lit;
    for (int frame = 0; frame < 130; ++frame)
    {
        int bottomAlpha = 0, litCount = 0;
        double litX = 0;
        forEachPixel (strip, size, frame, [&] (int x, int y, juce::Colour c)
        {
            // With 64 rows of which 7 stay clear, these are rows 57 to 63.
            if (y >= size - clearRows)
                bottomAlpha = std::max (bottomAlpha, (int) c.getAlpha());
            if (isLit (c))
            {
                ++litCount;
                // Adds up signed distances from the vertical centre line: column 10 counts as 10.5
                // - 32 = -21.5. A negative total means that the arc leans to the left.
                litX += x + 0.5 - size / 2.0;
            }
        });
        EXPECT_EQ (bottomAlpha, 0) << "frame " << frame;
        lit.push_back (litCount);

        // frames 1 to 64 grow counter-clockwise (to the left), 66 to 129 clockwise (to the right)
        if (frame != 0 && frame != 65)
        {
            // Frames 0 and 65 are left out because they show no arc and so have no side.
            EXPECT_EQ (litX < 0, frame < 65) << "frame " << frame;
        }
    }

    // The strip holds two runs of 65 frames, and each begins with an empty ring.
    EXPECT_EQ (lit[0], 0);
    EXPECT_EQ (lit[65], 0);
    for (int frame = 1; frame < 130; ++frame)
    {
        // Growth is compared from frame 2 and from frame 67 onwards. Frame 65 drops back to empty,
        // so it cannot exceed the full arc of frame 64.
        if (frame != 1 && frame != 65 && frame != 66)
        {
            EXPECT_GT (lit[(size_t) frame], lit[(size_t) frame - 1]) << "frame " << frame;
        }
    }

    // the two halves are mirror images, so the full arcs are alike
    EXPECT_NEAR (lit[64], lit[129], lit[64] * 0.05);
}

TEST (Artwork, LevelBarLightsMoreOfItselfFrameByFrameAndEndsWithAWhiteBlock)
{
    const auto strip = decode (Assets::levelBarStrip);
    constexpr int frameHeight = 29, frames = 38;
    // the lower bar overlaps the upper one by 12 rows and lies on top, so those rows stay clear
    constexpr int overlapRows = 12;

    // Lies below any count, so frame 0 passes the strict comparison although nothing is lit in it.
    int previousLit = -1;
    for (int frame = 0; frame < frames; ++frame)
    {
        int lit = 0, white = 0, overlapAlpha = 0;
        forEachPixel (strip, frameHeight, frame, [&] (int, int y, juce::Colour c)
        {
            lit += c.getAlpha() > 128 && brightness (c) > 0.6f ? 1 : 0;
            // Brightness above 0.98 needs a channel sum of at least 750 out of 765, so only nearly
            // pure, fully opaque white counts.
            white += c.getAlpha() == 255 && brightness (c) > 0.98f ? 1 : 0;
            // These are rows 0 to 11 of every frame.
            if (y < overlapRows)
                overlapAlpha = std::max (overlapAlpha, (int) c.getAlpha());
        });
        EXPECT_GT (lit, previousLit) << "frame " << frame;
        // Works in both directions: the last frame has to contain white and no earlier frame may.
        EXPECT_EQ (white > 0, frame == frames - 1) << "frame " << frame;
        EXPECT_EQ (overlapAlpha, 0) << "frame " << frame;
        if (frame == 0)
        {
            EXPECT_EQ (lit, 0);
        }
        previousLit = lit;
    }
}

TEST (Artwork, KeyIconsShowTheSameShapeGreyAboveAndWhiteBelow)
{
    for (const auto& row : imageRows)
    {
        // The width picks out the four keys, the only images in the table that are 60 pixels wide.
        if (row.width != 60)
            continue;

        SCOPED_TRACE (row.name);
        const auto image = decode (row.asset);
        // Leaves out the soft edge pixels, whose colours would blur the comparison of grey and
        // white.
        const auto isInk = [] (juce::Colour c) { return c.getAlpha() > 200; };
        const int upperInk = countPixels (image, 60, 0, isInk), lowerInk = countPixels (image, 60, 1, isInk);
        // Without ink the brightness limits below would hold for an empty icon too, so a minimum
        // is required first.
        EXPECT_GT (upperInk, 100);
        // the same icon in both halves: palette rounding moves only a few edge pixels
        EXPECT_NEAR (upperInk, lowerInk, upperInk * 0.05);

        // Each starts at the opposite extreme, so the first ink pixel replaces it or equals it.
        // Limiting the brightest pixel above and the darkest below bounds all the ink in each
        // half.
        float upperBrightest = 0, lowerDarkest = 1;
        forEachPixel (image, 60, 0, [&] (int, int, juce::Colour c) { if (isInk (c)) upperBrightest = std::max (upperBrightest, brightness (c)); });
        forEachPixel (image, 60, 1, [&] (int, int, juce::Colour c) { if (isInk (c)) lowerDarkest = std::min (lowerDarkest, brightness (c)); });
        EXPECT_LT (upperBrightest, 0.7f);
        EXPECT_GT (lowerDarkest, 0.9f);
    }
}

namespace
{
    bool lampIsLit (const juce::Image& image, int frameHeight, int frame, int x, int y)
    {
        const auto c = image.getPixelAt (x, frame * frameHeight + y);
        // Accepts a yellow to orange glow: strong red, medium green and limited blue. White fails
        // on blue and dark colours fail on red.
        return c.getRed() > 200 && c.getGreen() > 110 && c.getBlue() < 140;
    }
}

TEST (Artwork, SwitchLampsNameTheStateEachHalfShows)
{
    // AG: upper half (parameter on, fixed make-up) dark, lower half lit
    const auto autoGain = decode (Assets::autoGainSwitchImage);
    EXPECT_FALSE (lampIsLit (autoGain, 120, 0, 36, 20));
    EXPECT_TRUE (lampIsLit (autoGain, 120, 1, 36, 20));

    // mono/stereo: upper half (on, stereo) lights the lower key's lamp, lower half the upper key's
    const auto monoStereo = decode (Assets::monoStereoSwitchImage);
    constexpr int lampX = 66, monoLampY = 21, stereoLampY = 111;
    // Both lamps are checked in both halves, so one that stays lit or dark in both is noticed.
    // With frames of 201 rows, the sampled image rows are 21, 111, 222 and 312.
    EXPECT_FALSE (lampIsLit (monoStereo, 201, 0, lampX, monoLampY));
    EXPECT_TRUE (lampIsLit (monoStereo, 201, 0, lampX, stereoLampY));
    EXPECT_TRUE (lampIsLit (monoStereo, 201, 1, lampX, monoLampY));
    EXPECT_FALSE (lampIsLit (monoStereo, 201, 1, lampX, stereoLampY));
}

TEST (Artwork, SwitchImagesMatchThePanelAlongTheirEdges)
{
    // The rectangle is in panel pixels and has the size of one frame, so a frame's pixel maps to
    // the panel by adding the rectangle's corner.
    struct Switch { const char* name; const Assets::Asset& asset; juce::Rectangle<int> placeOnPanel; };
    const Switch switches[] {
        { "AG", Assets::autoGainSwitchImage, { 376, 325, 73, 120 } },
        { "mono/stereo", Assets::monoStereoSwitchImage, { 432, 472, 132, 201 } },
    };

    const auto panel = decode (Assets::panelBackground);
    for (const auto& s : switches)
    {
        SCOPED_TRACE (s.name);
        const auto image = decode (s.asset);
        const auto area = s.placeOnPanel;
        for (int state = 0; state < 2; ++state)
        {
            int mismatches = 0;
            forEachPixel (image, area.getHeight(), state, [&] (int x, int y, juce::Colour c)
            {
                // Only a border two pixels wide has to match; the inside differs with the switch's
                // state.
                const bool onEdge = x < 2 || y < 2 || x >= area.getWidth() - 2 || y >= area.getHeight() - 2;
                // The comparison is exact, since a small difference in colour would show as a seam
                // around the switch. For the AG switch, pixel (0, 0) is held against panel pixel
                // (376, 325).
                if (onEdge && c != panel.getPixelAt (area.getX() + x, area.getY() + y))
                    ++mismatches;
            });
            EXPECT_EQ (mismatches, 0) << "state " << state;
        }
    }
}

TEST (Artwork, BothFontsLoadWithTheirFamilyNames)
{
    struct FontRow { const Assets::Asset& asset; const char* family; const char* characters; };
    const FontRow fonts[] {
        { Assets::lcdFont, "QV7R LCD Rounded", "0123456789.-Hz" },
        { Assets::presetFont, "Roboto", "Default Preset 01" },
    };

    for (const auto& row : fonts)
    {
        SCOPED_TRACE (row.family);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (row.asset.data, (size_t) row.asset.size);
        // The typeface is dereferenced below, so a font that fails to load ends the test here.
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), row.family);
        EXPECT_EQ (typeface->getStyle(), "Regular");

        for (const auto c : juce::String (row.characters))
        {
            // A blank has no outline, so the check below would fail for it even in a complete
            // font.
            if (c == ' ')
                continue;
            juce::Path outline;
            typeface->getOutlineForGlyph ((int) c, outline);
            EXPECT_FALSE (outline.isEmpty()) << "no glyph for " << juce::String::charToString (c);
        }
    }
}

TEST (Artwork, SampleRateTextFitsTheDisplayAtSeventyEightPoints)
{
    const juce::Font font (juce::Typeface::createSystemTypefaceFor (Assets::lcdFont.data, (size_t) Assets::lcdFont.size));
    const auto display = font.withPointHeight (78.0f);

    // the display label is 250 x 50 with JUCE's default label border of 5 left and right, 1 top and bottom
    const juce::Rectangle<float> textArea (5.0f, 1.0f, 240.0f, 48.0f);
    for (const auto* text : { "2000 Hz ", "48000 Hz ", "192000 Hz " })
    {
        SCOPED_TRACE (text);
        // Measured before the fitting below, which may squeeze a line that is too wide and so hide
        // the overflow.
        EXPECT_LE (display.getStringWidthFloat (juce::String (text).trim()), textArea.getWidth());

        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (display, text, textArea.getX(), textArea.getY(), textArea.getWidth(),
                              textArea.getHeight(), juce::Justification::right, 1);
        juce::Path ink;
        glyphs.createPath (ink);
        const auto bounds = ink.getBounds();
        // The text area runs from 1 to 49, so the digits have to stay at least one more unit clear
        // of it at the top and bottom.
        EXPECT_GE (bounds.getY(), 2.0f);
        EXPECT_LE (bounds.getBottom(), 48.0f);
        // digits tall enough to read across the room: three quarters of the display's height
        EXPECT_GT (bounds.getHeight(), 36.0f);
    }
}
