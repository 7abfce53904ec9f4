// SPDX-License-Identifier: GPL-3.0-or-later
// The editor window: size, layout, look-and-feel colours, the painted
// background, and the pictures compiled into the plug-in.

#include "EditorTestSupport.h"

#include <BinaryData.h>

#include <cmath>

using namespace editortest;

namespace
{
// One row of the layout table: the bounds, in editor pixels, that the child at the same index must
// have. The name only labels failure messages.
struct ExpectedBounds
{
    const char* name;
    juce::Rectangle<int> bounds;
};

// Children in the order the editor adds them.
const ExpectedBounds layout[] = {
    { "delay", { 66, 75, 170, 170 } },   { "lfo", { 564, 75, 170, 170 } },      { "width", { 149, 287, 80, 80 } },
    { "speed", { 255, 287, 80, 80 } },   { "speedSynced", { 255, 287, 80, 80 } }, { "feedback", { 360, 287, 80, 80 } },
    { "color", { 466, 287, 80, 80 } },   { "mix", { 572, 287, 80, 80 } },      { "output", { 680, 345, 65, 20 } },
    { "sync", { 348, 97, 40, 15 } },
};

// Converts to ARGB so that every picture gives getPixelAt both an alpha and a colour in the same
// form, whatever format the file decodes to.
juce::Image decode (const void* data, int size)
{
    auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    return image.convertedToFormat (juce::Image::ARGB);
}

// Reads the pixel that contains a fractional point. Flooring first means 151.25 and 151.75 both
// read column 151, where plain rounding would read column 152 for the second.
juce::Colour pixel (const juce::Image& image, float x, float y)
{
    return image.getPixelAt (juce::roundToInt (std::floor (x)), juce::roundToInt (std::floor (y)));
}

::testing::AssertionResult sameRgb (juce::Colour actual, juce::Colour expected, int tolerance = 0)
{
    // The largest difference over the three channels, so tolerance 1 accepts (106, 34, 198)
    // against (106, 33, 198) but rejects (106, 35, 198).
    const auto diff = std::max ({ std::abs (actual.getRed() - expected.getRed()),
                                  std::abs (actual.getGreen() - expected.getGreen()),
                                  std::abs (actual.getBlue() - expected.getBlue()) });

    // A pixel that is not fully opaque fails whatever its colour, so a transparent or blended
    // pixel never counts as a match.
    if (diff <= tolerance && actual.getAlpha() == 255)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "got ARGB " << actual.toDisplayString (true) << ", expected RGB "
                                         << expected.toDisplayString (false) << " (tolerance " << tolerance << ")";
}

// A PNG file's IHDR: bit depth 8 and colour type 6 (RGBA).
void expectRgba8 (const char* data, int size, const char* name)
{
    // In a PNG the IHDR type sits at bytes 12 to 15, after the 8-byte signature and the 4-byte
    // chunk length. Width and height follow, which puts bit depth at byte 24 and colour type at
    // byte 25. At least 27 bytes are needed before reading them.
    ASSERT_GT (size, 26) << name;
    EXPECT_EQ (juce::String::fromUTF8 (data + 12, 4), "IHDR") << name;
    EXPECT_EQ ((int) (unsigned char) data[24], 8) << name << ": bit depth";
    EXPECT_EQ ((int) (unsigned char) data[25], 6) << name << ": colour type (RGBA)";
}

// A flat disc of the background picture, given in editor pixels. The picture tests double x and y,
// and they use the editor diameter as the radius in picture pixels.
struct Disc
{
    const char* name;
    float x, y, diameter; // editor pixels
    juce::Colour colour;
};

const juce::Colour largeDisc (106, 33, 198), smallDisc (17, 74, 221);

// There are seven discs for eight knobs because speedSynced has the same bounds as speed and
// shares its disc. The window test therefore pairs this table with its own list of seven knobs
// rather than with controls.knobs().
const Disc discs[] = {
    { "delay", 151.25f, 170.25f, 152.0f, largeDisc }, { "lfo", 648.75f, 170.25f, 152.0f, largeDisc },
    { "width", 188.25f, 336.0f, 58.0f, smallDisc },   { "speed", 294.0f, 336.0f, 58.0f, smallDisc },
    { "feedback", 399.75f, 336.0f, 58.0f, smallDisc }, { "color", 505.75f, 336.0f, 58.0f, smallDisc },
    { "mix", 611.5f, 336.0f, 58.0f, smallDisc },
};
} // namespace

//==============================================================================
class EditorWindowTest : public EditorFixture
{
};

// Runs without a window, so the bounds checked are the ones the editor has from creation, before a
// peer exists.
TEST_F (EditorWindowTest, HasItsSizeAndEveryControlItsBoundsBeforeItIsShown)
{
    openEditor (false);
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 400));

    // The comparison goes by child index, so it also fails if the editor adds its children in a
    // different order from the table's.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (editor->getChildComponent (i)->getBounds(), layout[i].bounds) << layout[i].name;
}

TEST_F (EditorWindowTest, KeepsItsSizeAndLayoutInAWindow)
{
    openEditor();
    // The window checks below, and every snapshot test, read fixed pixel positions that only hold
    // at 800 x 400.
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 400);

    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (editor->getChildComponent (i)->getBounds(), layout[i].bounds) << layout[i].name;

    // Each disc of the picture sits on the rotary area of its knob: the knob's
    // rectangle less the 20-pixel text box at its top.
    juce::Slider* knobsWithDiscs[] = { controls.delay, controls.lfo, controls.width, controls.speed,
                                       controls.feedback, controls.color, controls.mix };
    for (size_t i = 0; i < std::size (discs); ++i)
    {
        // Worked for delay: bounds 66, 75, 170, 170 trimmed by 20 become 66, 95, 170, 150. Their
        // centre is 151, 170, within 1 of the disc's 151.25, 170.25.
        const auto rotary = knobsWithDiscs[i]->getBounds().withTrimmedTop (20).toFloat();
        EXPECT_NEAR (rotary.getCentreX(), discs[i].x, 1.0f) << discs[i].name;
        EXPECT_NEAR (rotary.getCentreY(), discs[i].y, 1.0f) << discs[i].name;
    }
}

TEST_F (EditorWindowTest, SetsTheKnobColoursOnTheSharedDefaultLookAndFeel)
{
    // The shared colours are first set to red, so passing proves that opening the editor overwrote
    // them, not that the defaults already matched.
    auto& shared = juce::LookAndFeel::getDefaultLookAndFeel();
    shared.setColour (juce::Slider::thumbColourId, juce::Colours::red);
    shared.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    shared.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::red);

    openEditor (false);
    EXPECT_EQ (&editor->getLookAndFeel(), &shared) << "the editor must not install a look-and-feel of its own";
    EXPECT_EQ (shared.findColour (juce::Slider::thumbColourId), juce::Colours::white);
    EXPECT_EQ (shared.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colours::transparentWhite);
    EXPECT_EQ (shared.findColour (juce::Slider::rotarySliderFillColourId), juce::Colours::transparentWhite);
    // Read through a knob as well, to show the control resolves the same white the editor put on
    // the shared look-and-feel.
    EXPECT_EQ (controls.delay->findColour (juce::Slider::thumbColourId), juce::Colours::white);
}

// paint() stretches the picture over exactly the editor's bounds: compared
// with the picture scaled to 800 x 400 by JUCE directly, pixel by pixel.
TEST_F (EditorWindowTest, PaintsThePictureOverExactlyItsBounds)
{
    // paint is called directly into an image with no window, so only the editor's own paint draws
    // and its children do not.
    openEditor (false);

    // The image is cleared to transparent, so any pixel that paint leaves untouched keeps alpha 0
    // and fails the coverage count below.
    juce::Image painted (juce::Image::ARGB, 800, 400, true, juce::SoftwareImageType());
    {
        juce::Graphics g (painted);
        editor->paint (g);
    }

    const auto background = decode (BinaryData::background_png, BinaryData::background_pngSize);
    juce::Image expected (juce::Image::ARGB, 800, 400, true, juce::SoftwareImageType());
    {
        juce::Graphics g (expected);
        // The reference has JUCE stretch the 1600 x 800 picture into 800 x 400 itself. Both images
        // go through the same resampler, so they should differ by at most rounding.
        g.drawImage (background, { 0.0f, 0.0f, 800.0f, 400.0f }, juce::RectanglePlacement::stretchToFit);
    }

    int opaque = 0, worst = 0;
    for (int y = 0; y < 400; ++y)
    {
        for (int x = 0; x < 800; ++x)
        {
            const auto a = painted.getPixelAt (x, y), b = expected.getPixelAt (x, y);
            // JUCE's resampler leaves the last column at alpha 253, the same
            // whichever way the picture is stretched: the coverage must match.
            opaque += a.getAlpha() >= 250 && a.getAlpha() == b.getAlpha() ? 1 : 0;
            worst = std::max ({ worst, std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                std::abs (a.getBlue() - b.getBlue()) });
        }
    }

    // All 320,000 pixels must have alpha of at least 250, equal to the reference's.
    EXPECT_EQ (opaque, 800 * 400) << "the picture must cover every pixel, as the stretched picture does";
    EXPECT_LE (worst, 1);

    // The whole window, controls included, shows the discs' colours at their centres.
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // The snapshot includes the knobs, so this also shows that nothing they draw covers the disc
    // colour at each centre, within a tolerance of 1.
    for (const auto& d : discs)
        EXPECT_TRUE (sameRgb (pixel (snapshot, d.x, d.y), d.colour, 1)) << d.name;
}

//==============================================================================
TEST (EditorPictures, AreEightBitRgbaOfTheirSizes)
{
    // The format is checked on the raw file bytes, because decode's conversion to ARGB would hide
    // what the file itself stores.
    expectRgba8 (BinaryData::background_png, BinaryData::background_pngSize, "background.png");
    expectRgba8 (BinaryData::switch_off_png, BinaryData::switch_off_pngSize, "switch_off.png");
    expectRgba8 (BinaryData::switch_on_png, BinaryData::switch_on_pngSize, "switch_on.png");

    // The background is twice the editor's 800 x 400, which is why the picture tests double editor
    // coordinates.
    EXPECT_EQ (decode (BinaryData::background_png, BinaryData::background_pngSize).getBounds(), juce::Rectangle<int> (0, 0, 1600, 800));
    EXPECT_EQ (decode (BinaryData::switch_off_png, BinaryData::switch_off_pngSize).getBounds(), juce::Rectangle<int> (0, 0, 1080, 512));
    EXPECT_EQ (decode (BinaryData::switch_on_png, BinaryData::switch_on_pngSize).getBounds(), juce::Rectangle<int> (0, 0, 1080, 512));
}

// Each disc is one flat colour over most of its area, where the knob's thumb
// travels; just outside its diameter it is no longer the disc colour.
TEST (EditorPictures, BackgroundDiscsSitAtTheirCentresWithTheirSizesAndColours)
{
    const auto image = decode (BinaryData::background_png, BinaryData::background_pngSize);

    for (const auto& d : discs)
    {
        // Worked for width: the editor centre 188.25, 336 becomes 376.5, 672 in the picture, with
        // a radius of 58 picture pixels.
        const auto cx = 2.0f * d.x, cy = 2.0f * d.y, r = d.diameter; // picture pixels: radius = editor diameter
        int wrong = 0;

        // Samples every second pixel within 85 percent of the radius, where the disc must be
        // exactly its colour with no tolerance. The blended rim is left to the edge checks below.
        for (int dy = -(int) (0.85f * r); dy <= (int) (0.85f * r); dy += 2)
            for (int dx = -(int) (0.85f * r); dx <= (int) (0.85f * r); dx += 2)
                if ((float) (dx * dx + dy * dy) <= 0.85f * 0.85f * r * r)
                    wrong += sameRgb (pixel (image, cx + (float) dx, cy + (float) dy), d.colour) ? 0 : 1;

        EXPECT_EQ (wrong, 0) << d.name << ": pixels inside the disc that are not its colour";

        // These angles approximate 0, pi/2, pi and 3pi/2 radians: right, down, left and up of the
        // centre.
        for (auto angle : { 0.0f, 1.57f, 3.14f, 4.71f })
        {
            // A point 3 pixels inside the rim may be blended, hence tolerance 12. A point 3 pixels
            // outside must differ by more than 40 in some channel, or be less than opaque.
            const auto inside = pixel (image, cx + (r - 3.0f) * std::cos (angle), cy + (r - 3.0f) * std::sin (angle));
            const auto outside = pixel (image, cx + (r + 3.0f) * std::cos (angle), cy + (r + 3.0f) * std::sin (angle));
            EXPECT_TRUE (sameRgb (inside, d.colour, 12)) << d.name << " edge at angle " << angle;
            EXPECT_FALSE (sameRgb (outside, d.colour, 40)) << d.name << " beyond its edge at angle " << angle;
        }
    }
}

// White capitals: the ink of each caption is centred where the layout puts it
// and is as tall as its letter height.
TEST (EditorPictures, BackgroundCaptionsAreWhiteCapitalsAtTheirPlaces)
{
    struct Caption
    {
        const char* text;
        float x, y, height, halfWidth; // editor pixels
    };

    const Caption captions[] = {
        { "DELAY", 151.5f, 258.5f, 12.5f, 60.0f },  { "LFO", 648.75f, 258.5f, 12.5f, 40.0f },
        { "WIDTH", 187.5f, 377.0f, 11.0f, 45.0f },  { "SPEED", 294.0f, 377.0f, 11.0f, 45.0f },
        { "FEEDBACK", 400.0f, 377.0f, 11.0f, 52.0f }, { "COLOR", 505.5f, 377.0f, 11.0f, 45.0f },
        { "MIX", 612.0f, 377.0f, 11.0f, 40.0f },    { "OUTPUT", 712.5f, 377.0f, 11.0f, 45.0f },
        { "SYNC", 412.0f, 104.0f, 11.0f, 26.0f },
    };

    const auto image = decode (BinaryData::background_png, BinaryData::background_pngSize);

    for (const auto& c : captions)
    {
        juce::Rectangle<int> ink;
        // Search box in picture pixels: 4 times halfWidth wide and 4.4 times the letter height
        // tall, centred on the doubled caption centre. For SYNC that is 104 x 48.4 around 824,
        // 208, rounded to whole pixels.
        const auto box = juce::Rectangle<float> (2.0f * c.halfWidth * 2.0f, 2.0f * c.height * 2.2f)
                             .withCentre ({ 2.0f * c.x, 2.0f * c.y })
                             .toNearestInt();

        // Each near-white pixel widens ink by a 1 x 1 rectangle, so ink ends as the tight bounding
        // box of the caption's letters. The first hit starts the box, because a union with an
        // empty rectangle is not used.
        for (int y = box.getY(); y < box.getBottom(); ++y)
            for (int x = box.getX(); x < box.getRight(); ++x)
                if (const auto p = image.getPixelAt (x, y); p.getRed() > 235 && p.getGreen() > 235 && p.getBlue() > 235)
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        ASSERT_FALSE (ink.isEmpty()) << c.text;
        // The ink is measured in picture pixels and halved back to editor pixels before comparing.
        EXPECT_NEAR ((float) ink.getHeight() / 2.0f, c.height, 1.0f) << c.text << ": letter height";
        EXPECT_NEAR (ink.toFloat().getCentreY() / 2.0f, c.y, 1.0f) << c.text;
        EXPECT_NEAR (ink.toFloat().getCentreX() / 2.0f, c.x, 1.5f) << c.text;
    }
}

// The ground: very dark violet between RGB 1, 0, 13 and 9, 7, 34, everywhere
// that nothing is drawn on it.
TEST (EditorPictures, BackgroundGroundIsDarkViolet)
{
    const auto image = decode (BinaryData::background_png, BinaryData::background_pngSize);
    // Sample points in picture pixels, in the corners and in the gaps between the drawn elements.
    const juce::Point<int> ground[] = {
        { 2, 2 },      { 1597, 2 },   { 2, 797 },    { 1597, 797 }, { 800, 140 },  { 40, 400 },
        { 1560, 400 }, { 800, 548 },  { 60, 560 },   { 1540, 560 }, { 470, 140 },  { 1130, 140 },
        { 300, 24 },   { 1300, 24 },  { 800, 790 },  { 1530, 640 }, { 480, 600 },  { 1120, 780 },
    };

    for (auto p : ground)
    {
        const auto c = image.getPixelAt (p.x, p.y);
        EXPECT_EQ (c.getAlpha(), 255) << p.toString();
        EXPECT_TRUE (c.getRed() >= 1 && c.getRed() <= 9 && c.getGreen() <= 7 && c.getBlue() >= 13 && c.getBlue() <= 34)
            << "at " << p.toString() << ": " << c.toDisplayString (false);
    }
}

// Transparent outside the pill (x 7..1072); off: grey pill, white disc at the
// left; on: green pill, white disc at the right.
TEST (EditorPictures, SwitchPicturesShowThePillAndTheDisc)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size;
        juce::Colour pill;
        // Picture x of the disc's left edge. The disc is 431 pixels across, so its centre lies at
        // discLeft plus 215.5.
        float discLeft;
    };

    const Case cases[] = {
        { "off", BinaryData::switch_off_png, BinaryData::switch_off_pngSize, juce::Colour (128, 128, 128), 51.0f },
        { "on", BinaryData::switch_on_png, BinaryData::switch_on_pngSize, juce::Colour (0, 213, 79), 597.0f },
    };

    for (const auto& c : cases)
    {
        const auto image = decode (c.data, c.size);
        const auto discRight = c.discLeft + 431.0f;
        const auto discCentre = juce::Point<float> (c.discLeft + 215.5f, 255.5f);
        // The disc centre mirrored across the 1080-wide picture, where the pill shows instead of
        // the disc. For off: 51 + 215.5 = 266.5, mirrored to 1079 - 266.5 = 812.5. For on it is
        // the reverse.
        const auto otherSide = juce::Point<float> (1079.0f - discCentre.x, 255.5f);

        // Points left of x 7 and right of x 1072 on the middle row, the top and bottom rows, and
        // two corners must all be fully transparent.
        for (auto p : { juce::Point<int> (0, 256), { 3, 256 }, { 1076, 256 }, { 1079, 256 }, { 540, 0 }, { 540, 511 }, { 0, 0 }, { 1079, 511 } })
            EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0) << c.name << " at " << p.toString();

        EXPECT_TRUE (sameRgb (pixel (image, otherSide.x, otherSide.y), c.pill)) << c.name;
        EXPECT_TRUE (sameRgb (pixel (image, 540.0f, 256.0f), c.pill)) << c.name;
        EXPECT_TRUE (sameRgb (pixel (image, 540.0f, 20.0f), c.pill)) << c.name;
        EXPECT_TRUE (sameRgb (pixel (image, 540.0f, 490.0f), c.pill)) << c.name;
        // Near the pill's rounded ends the colour may be blended, hence tolerance 60.
        EXPECT_TRUE (sameRgb (pixel (image, 12.0f, 256.0f), c.pill, 60)) << c.name << ": the pill reaches x 7";
        EXPECT_TRUE (sameRgb (pixel (image, 1067.0f, 256.0f), c.pill, 60)) << c.name << ": the pill reaches x 1072";

        // The white disc and its extent.
        EXPECT_TRUE (sameRgb (pixel (image, discCentre.x, discCentre.y), juce::Colours::white)) << c.name;
        // The disc spans y 40 to 471 about 255.5, so these points lie 3 pixels inside each of its
        // four edges.
        for (auto [x, y] : { std::pair { c.discLeft + 3.0f, 255.5f }, { discRight - 3.0f, 255.5f }, { discCentre.x, 43.0f }, { discCentre.x, 468.0f } })
            EXPECT_TRUE (sameRgb (pixel (image, x, y), juce::Colours::white, 10)) << c.name << " disc at " << x << ", " << y;
        // These points lie 4 pixels outside each edge of the disc, where the pill colour must
        // show.
        for (auto [x, y] : { std::pair { c.discLeft - 4.0f, 255.5f }, { discRight + 4.0f, 255.5f }, { discCentre.x, 36.0f }, { discCentre.x, 475.0f } })
            EXPECT_TRUE (sameRgb (pixel (image, x, y), c.pill, 10)) << c.name << " pill at " << x << ", " << y;
    }
}
