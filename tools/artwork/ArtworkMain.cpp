// SPDX-License-Identifier: GPL-3.0-or-later
// Paints the plug-in's three pictures and the desktop icon and writes them as PNG files:
//   background.png  1600 x 800  (the editor's 800 x 400 window at twice the size)
//   switch_off.png  1080 x 512
//   switch_on.png   1080 x 512
//   icon.png         256 x 256  (the Standalone application's icon)
//
// Usage: morvane_artwork <output folder> [<font folder>]
//
// Everything is drawn with JUCE's software renderer, so the result is the same
// on every machine with the same fonts (DejaVu, shipped by Debian's
// fonts-dejavu-core). Positions below are in picture pixels: editor pixels x 2.

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>
#include <cstdio>

namespace
{
using juce::Colour;
using juce::Point;

constexpr float pi = juce::MathConstants<float>::pi;

// The ground's darkest and brightest colours: every ground pixel lies between.
const Colour groundDark (1, 0, 13);
const Colour groundLight (9, 7, 34);

const Colour largeDiscColour (106, 33, 198);
const Colour smallDiscColour (17, 74, 221);

// The rotary arc of JUCE's default knob: 216 to 504 degrees, clockwise from 12 o'clock.
constexpr float arcStart = 1.2f * pi;
constexpr float arcEnd = 2.8f * pi;

Point<float> polar (Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

//==============================================================================
struct Fonts
{
    juce::Typeface::Ptr bold, light;

    static juce::Typeface::Ptr loadFile (const juce::File& file)
    {
        juce::MemoryBlock data;

        if (! file.loadFileAsData (data) || data.isEmpty())
        {
            std::fprintf (stderr, "cannot read font %s\n", file.getFullPathName().toRawUTF8());
            return nullptr;
        }

        return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
    }

    bool load (const juce::File& folder)
    {
        bold = loadFile (folder.getChildFile ("DejaVuSans-Bold.ttf"));
        light = loadFile (folder.getChildFile ("DejaVuSans-ExtraLight.ttf"));
        return bold != nullptr && light != nullptr;
    }
};

// A line of capitals as an outline, scaled so that the capital height is
// exactly `capHeight` and centred on `centre` (horizontally on the ink,
// vertically on the capitals).
juce::Path capitals (const juce::Typeface::Ptr& typeface, const juce::String& text,
                     Point<float> centre, float capHeight, float tracking)
{
    constexpr float referenceHeight = 100.0f;
    const auto font = juce::Font (typeface).withHeight (referenceHeight).withExtraKerningFactor (tracking);

    juce::GlyphArrangement reference;
    reference.addLineOfText (font, "H", 0.0f, 0.0f);
    juce::Path h;
    reference.createPath (h);
    const auto referenceCap = h.getBounds().getHeight();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f); // baseline at y = 0
    juce::Path path;
    glyphs.createPath (path);

    const auto scale = capHeight / referenceCap;
    const auto ink = path.getBounds();
    path.applyTransform (juce::AffineTransform::translation (-ink.getCentreX(), 0.0f)
                             .scaled (scale)
                             .translated (centre.x, centre.y + capHeight * 0.5f));
    return path;
}

//==============================================================================
// The ground: a soft radial light behind the centre, fading to the darkest
// violet at the corners, finely dithered so that the few levels available do
// not show as bands. Every pixel stays between groundDark and groundLight.
void paintGround (juce::Image& image)
{
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    juce::Random random (0x4d6f7276);
    const auto w = image.getWidth();
    const auto h = image.getHeight();

    for (int y = 0; y < h; ++y)
    {
        for (int x = 0; x < w; ++x)
        {
            const auto dx = ((float) x - 800.0f) / 980.0f;
            const auto dy = ((float) y - 330.0f) / 620.0f;
            const auto d = std::sqrt (dx * dx + dy * dy);
            auto t = juce::jlimit (0.0f, 1.0f, 1.0f - d);
            t = t * t * (3.0f - 2.0f * t);

            // A lower band behind the row of small knobs, a shade lighter.
            const auto band = juce::jlimit (0.0f, 1.0f, ((float) y - 566.0f) / 6.0f) * 0.22f;
            t = juce::jlimit (0.0f, 1.0f, t * 0.85f + band);

            auto channel = [&] (int dark, int light)
            {
                const auto v = (float) dark + t * (float) (light - dark) + (random.nextFloat() - 0.5f) * 0.9f;
                return (juce::uint8) juce::jlimit (dark, light, juce::roundToInt (v));
            };

            pixels.setPixelColour (x, y, Colour (channel (groundDark.getRed(), groundLight.getRed()),
                                                 channel (groundDark.getGreen(), groundLight.getGreen()),
                                                 channel (groundDark.getBlue(), groundLight.getBlue())));
        }
    }
}

// A recessed plate (value windows, the scope): darkest ground inside, a
// hairline that is lit from above.
void paintRecess (juce::Graphics& g, juce::Rectangle<float> r, float corner)
{
    g.setColour (groundDark);
    g.fillRoundedRectangle (r, corner);

    juce::ColourGradient rim (Colour (0, 0, 0).withAlpha (0.0f), r.getX(), r.getY(),
                              Colour (150, 120, 230).withAlpha (0.30f), r.getX(), r.getBottom(), false);
    g.setGradientFill (rim);
    g.drawRoundedRectangle (r.expanded (1.0f), corner + 1.0f, 1.5f);
}

// Bezel, scale and shadow around a knob's disc; the disc itself is one flat colour.
void paintKnob (juce::Graphics& g, Point<float> centre, float discRadius, Colour discColour,
                bool large, juce::Rectangle<float> valueWindow)
{
    const auto bezel = large ? 14.0f : 7.0f;
    const auto outer = discRadius + bezel;

    // Soft shadow, in the ground's own darkest colour.
    for (int i = 8; i > 0; --i)
    {
        const auto spread = (float) i * (large ? 3.0f : 1.6f);
        g.setColour (groundDark.withAlpha (0.16f));
        g.fillEllipse (juce::Rectangle<float> (2.0f * (outer + spread), 2.0f * (outer + spread))
                           .withCentre (centre.translated (0.0f, large ? 8.0f : 4.0f)));
    }

    // Machined bezel: lit from the top, a fine bright edge on the inside.
    {
        juce::ColourGradient metal (Colour (78, 66, 118), centre.x, centre.y - outer,
                                    Colour (20, 15, 42), centre.x, centre.y + outer, false);
        metal.addColour (0.45, Colour (44, 36, 78));
        g.setGradientFill (metal);
        g.fillEllipse (juce::Rectangle<float> (2.0f * outer, 2.0f * outer).withCentre (centre));

        g.setColour (Colour (255, 255, 255).withAlpha (0.10f));
        g.drawEllipse (juce::Rectangle<float> (2.0f * outer - 2.0f, 2.0f * outer - 2.0f).withCentre (centre), 1.5f);

        g.setColour (groundDark.withAlpha (0.85f));
        g.drawEllipse (juce::Rectangle<float> (2.0f * discRadius + 3.0f, 2.0f * discRadius + 3.0f).withCentre (centre), 3.0f);
    }

    // Scale: ticks round the arc the thumb travels, left clear under the value window.
    if (large)
    {
        constexpr int ticks = 41;

        for (int i = 0; i < ticks; ++i)
        {
            const auto a = arcStart + (arcEnd - arcStart) * (float) i / (float) (ticks - 1);
            const auto major = (i % 5) == 0;
            const auto r0 = outer + 7.0f;
            const auto r1 = outer + (major ? 22.0f : 14.0f);
            const auto p0 = polar (centre, r0, a);
            const auto p1 = polar (centre, r1, a);

            if (valueWindow.expanded (6.0f).intersects (juce::Rectangle<float> (p0, p1).expanded (2.0f)))
                continue;

            g.setColour (Colour (255, 255, 255).withAlpha (major ? 0.75f : 0.28f));
            g.drawLine ({ p0, p1 }, major ? 3.0f : 2.0f);
        }
    }
    else
    {
        // Two small dots mark the ends of the travel.
        for (auto a : { arcStart, arcEnd })
        {
            g.setColour (Colour (255, 255, 255).withAlpha (0.55f));
            g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre (polar (centre, outer + 8.0f, a)));
        }
    }

    // The disc: one flat colour, with a hairline of light only at its very edge.
    g.setColour (discColour);
    g.fillEllipse (juce::Rectangle<float> (2.0f * discRadius, 2.0f * discRadius).withCentre (centre));

    juce::ColourGradient edge (Colour (255, 255, 255).withAlpha (0.35f), centre.x, centre.y - discRadius,
                               Colour (255, 255, 255).withAlpha (0.0f), centre.x, centre.y + discRadius * 0.2f, false);
    g.setGradientFill (edge);
    g.drawEllipse (juce::Rectangle<float> (2.0f * discRadius - 2.0f, 2.0f * discRadius - 2.0f).withCentre (centre), 1.5f);
}

//==============================================================================
// The scope in the middle: what a flanger does. A comb filter's response with
// its notches, drawn at several moments of the sweep (fading trails), and the
// LFO that moves them.
void paintScope (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto corner = 22.0f;

    // Housing and glass.
    {
        juce::ColourGradient housing (Colour (74, 60, 120), area.getX(), area.getY() - 8.0f,
                                      Colour (16, 12, 36), area.getX(), area.getBottom() + 8.0f, false);
        g.setGradientFill (housing);
        g.fillRoundedRectangle (area.expanded (8.0f), corner + 8.0f);

        juce::ColourGradient glass (Colour (4, 3, 22), area.getCentreX(), area.getY(),
                                    Colour (1, 0, 10), area.getCentreX(), area.getBottom(), false);
        g.setGradientFill (glass);
        g.fillRoundedRectangle (area, corner);
    }

    juce::Graphics::ScopedSaveState clip (g);
    juce::Path glassShape;
    glassShape.addRoundedRectangle (area, corner);
    g.reduceClipRegion (glassShape);

    const auto plot = area.reduced (26.0f, 24.0f).withTrimmedBottom (58.0f);
    const auto lfoBand = juce::Rectangle<float> (plot.getX(), plot.getBottom() + 14.0f, plot.getWidth(), 34.0f);

    // Graticule.
    g.setColour (Colour (150, 130, 255).withAlpha (0.07f));
    for (int i = 0; i <= 10; ++i)
        g.drawVerticalLine (juce::roundToInt (plot.getX() + plot.getWidth() * (float) i / 10.0f), plot.getY(), plot.getBottom());
    for (int i = 0; i <= 4; ++i)
        g.drawHorizontalLine (juce::roundToInt (plot.getY() + plot.getHeight() * (float) i / 4.0f), plot.getX(), plot.getRight());

    // Comb response |1 + g e^{-j w tau}| in dB over a linear frequency axis.
    auto response = [&] (float delay, float gain)
    {
        juce::Path p;
        constexpr int steps = 560;

        for (int i = 0; i <= steps; ++i)
        {
            const auto f = (float) i / (float) steps;
            const auto phase = 2.0f * pi * f * delay;
            const auto re = 1.0f + gain * std::cos (phase);
            const auto im = gain * std::sin (phase);
            const auto db = 20.0f * std::log10 (std::sqrt (re * re + im * im) + 1.0e-4f);
            const auto norm = juce::jlimit (0.0f, 1.0f, (db + 24.0f) / 32.0f); // -24..+8 dB
            const Point<float> pt (plot.getX() + f * plot.getWidth(), plot.getBottom() - norm * plot.getHeight());

            if (i == 0)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
        }

        return p;
    };

    const auto strokeGradient = [&] (float alpha)
    {
        juce::ColourGradient grad (Colour (70, 140, 255).withAlpha (alpha), plot.getX(), 0.0f,
                                   Colour (236, 96, 222).withAlpha (alpha), plot.getRight(), 0.0f, false);
        grad.addColour (0.5, Colour (160, 92, 255).withAlpha (alpha));
        return grad;
    };

    // Trails: the same comb a moment earlier, fading out.
    const float delays[] = { 2.9f, 3.15f, 3.4f, 3.65f };
    for (int i = 0; i < 3; ++i)
    {
        g.setGradientFill (strokeGradient (0.10f + 0.09f * (float) i));
        g.strokePath (response (delays[i], 0.92f), juce::PathStrokeType (2.0f, juce::PathStrokeType::curved));
    }

    // The current response: filled beneath, glowing line on top.
    const auto current = response (delays[3], 0.92f);
    {
        juce::Path fill (current);
        fill.lineTo (plot.getRight(), plot.getBottom());
        fill.lineTo (plot.getX(), plot.getBottom());
        fill.closeSubPath();
        juce::ColourGradient under (Colour (140, 80, 255).withAlpha (0.30f), 0.0f, plot.getY(),
                                    Colour (40, 60, 220).withAlpha (0.0f), 0.0f, plot.getBottom(), false);
        g.setGradientFill (under);
        g.fillPath (fill);
    }

    for (auto [width, alpha] : { std::pair { 16.0f, 0.05f }, { 10.0f, 0.09f }, { 6.0f, 0.18f } })
    {
        g.setGradientFill (strokeGradient (alpha));
        g.strokePath (current, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setGradientFill (strokeGradient (1.0f));
    g.strokePath (current, juce::PathStrokeType (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (Colour (255, 255, 255).withAlpha (0.55f));
    g.strokePath (current, juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The LFO that drives the sweep, with the moment shown above marked.
    {
        g.setColour (Colour (150, 130, 255).withAlpha (0.10f));
        g.drawHorizontalLine (juce::roundToInt (lfoBand.getCentreY()), lfoBand.getX(), lfoBand.getRight());

        juce::Path lfo;
        constexpr int steps = 300;
        for (int i = 0; i <= steps; ++i)
        {
            const auto f = (float) i / (float) steps;
            const Point<float> pt (lfoBand.getX() + f * lfoBand.getWidth(),
                                   lfoBand.getCentreY() - 0.5f * lfoBand.getHeight() * std::sin (2.0f * pi * 2.0f * f));
            i == 0 ? lfo.startNewSubPath (pt) : lfo.lineTo (pt);
        }

        g.setColour (Colour (120, 170, 255).withAlpha (0.16f));
        g.strokePath (lfo, juce::PathStrokeType (7.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (Colour (120, 170, 255).withAlpha (0.85f));
        g.strokePath (lfo, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        const auto f = 0.19f;
        const Point<float> dot (lfoBand.getX() + f * lfoBand.getWidth(),
                                lfoBand.getCentreY() - 0.5f * lfoBand.getHeight() * std::sin (2.0f * pi * 2.0f * f));
        g.setColour (Colour (255, 255, 255).withAlpha (0.20f));
        g.fillEllipse (juce::Rectangle<float> (22.0f, 22.0f).withCentre (dot));
        g.setColour (juce::Colours::white);
        g.fillEllipse (juce::Rectangle<float> (9.0f, 9.0f).withCentre (dot));
    }

    // Glass sheen.
    juce::ColourGradient sheen (Colour (255, 255, 255).withAlpha (0.06f), area.getX(), area.getY(),
                                Colour (255, 255, 255).withAlpha (0.0f), area.getX(), area.getY() + area.getHeight() * 0.45f, false);
    g.setGradientFill (sheen);
    g.fillRoundedRectangle (area.withHeight (area.getHeight() * 0.45f), corner);
}

// The maker's emblem: a ring holding two copies of one wave, the second a
// little behind the first, which is all a flanger is.
void paintEmblem (juce::Graphics& g, Point<float> centre)
{
    constexpr float radius = 46.0f;
    const auto ring = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);

    juce::ColourGradient rim (Colour (190, 160, 255).withAlpha (0.75f), centre.x, centre.y - radius,
                              Colour (90, 60, 180).withAlpha (0.35f), centre.x, centre.y + radius, false);
    g.setGradientFill (rim);
    g.drawEllipse (ring, 3.0f);

    auto wave = [&] (float phase)
    {
        juce::Path p;
        constexpr int steps = 120;
        const auto halfWidth = radius * 0.66f;

        for (int i = 0; i <= steps; ++i)
        {
            const auto f = (float) i / (float) steps;
            const auto envelope = std::sin (pi * f);
            const Point<float> pt (centre.x - halfWidth + 2.0f * halfWidth * f,
                                   centre.y - radius * 0.42f * envelope * std::sin (2.0f * pi * 1.5f * f + phase));
            i == 0 ? p.startNewSubPath (pt) : p.lineTo (pt);
        }

        return p;
    };

    const juce::PathStrokeType stroke (4.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (Colour (70, 140, 255).withAlpha (0.9f));
    g.strokePath (wave (0.9f), stroke);
    g.setColour (Colour (236, 120, 235));
    g.strokePath (wave (0.0f), stroke);
}

//==============================================================================
// The application icon: the maker's emblem on a rounded tile of the window's ground.
juce::Image paintIcon()
{
    constexpr float size = 256.0f;
    juce::Image image (juce::Image::ARGB, (int) size, (int) size, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const auto tile = juce::Rectangle<float> (size, size).reduced (8.0f);
    const auto centre = tile.getCentre();
    constexpr float corner = 44.0f;

    juce::ColourGradient ground (groundLight, centre.x, centre.y - 24.0f, groundDark, tile.getRight(),
                                 tile.getBottom(), true);
    g.setGradientFill (ground);
    g.fillRoundedRectangle (tile, corner);
    g.setColour (Colour (150, 120, 230).withAlpha (0.35f));
    g.drawRoundedRectangle (tile.reduced (1.0f), corner - 1.0f, 2.0f);

    // The emblem is drawn at a radius of 46 picture pixels; here it nearly fills the tile.
    const auto scale = 90.0f / 46.0f;
    g.addTransform (juce::AffineTransform::scale (scale, scale, centre.x, centre.y));
    paintEmblem (g, centre);
    return image;
}

//==============================================================================
juce::Image paintBackground (const Fonts& fonts)
{
    juce::Image image (juce::Image::ARGB, 1600, 800, true, juce::SoftwareImageType());
    paintGround (image);
    juce::Graphics g (image);

    // Knob centres and the value windows above them (the knobs' text boxes).
    const Point<float> delayCentre (302.5f, 340.5f), lfoCentre (1297.5f, 340.5f);
    const float smallX[] = { 376.5f, 588.0f, 799.5f, 1011.5f, 1223.0f };
    const float smallLeft[] = { 149.0f, 255.0f, 360.0f, 466.0f, 572.0f }; // editor pixels
    constexpr float smallY = 672.0f;

    auto textBox = [] (float sliderX, float sliderY, float sliderWidth)
    {
        return juce::Rectangle<float> (2.0f * (sliderX + (sliderWidth - 80.0f) * 0.5f), 2.0f * sliderY, 160.0f, 40.0f);
    };

    // Title.
    {
        const Point<float> centre (800.0f, 64.0f);
        const auto word = capitals (fonts.bold, "MORVANE", { 0.0f, 0.0f }, 26.0f, 0.32f);
        const auto rest = capitals (fonts.light, "ANALOG FLANGER", { 0.0f, 0.0f }, 26.0f, 0.32f);
        const auto gap = 30.0f;
        const auto total = word.getBounds().getWidth() + gap + rest.getBounds().getWidth();
        auto left = centre.x - total * 0.5f;

        juce::Path title (word);
        title.applyTransform (juce::AffineTransform::translation (left - word.getBounds().getX(), centre.y));
        left += word.getBounds().getWidth() + gap;
        juce::Path second (rest);
        second.applyTransform (juce::AffineTransform::translation (left - rest.getBounds().getX(), centre.y));
        title.addPath (second);

        // A faint violet glow behind the letters.
        for (auto [grow, alpha] : { std::pair { 10.0f, 0.05f }, { 5.0f, 0.09f } })
        {
            g.setColour (Colour (150, 90, 255).withAlpha (alpha));
            g.strokePath (title, juce::PathStrokeType (grow, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

        g.setColour (juce::Colours::white);
        g.fillPath (title);

        // Hairlines either side, fading outwards.
        const auto bounds = title.getBounds();
        for (auto side : { -1.0f, 1.0f })
        {
            const auto inner = side < 0 ? bounds.getX() - 34.0f : bounds.getRight() + 34.0f;
            const auto outerX = inner + side * 250.0f;
            juce::ColourGradient line (Colour (180, 150, 255).withAlpha (0.55f), inner, centre.y,
                                       Colour (180, 150, 255).withAlpha (0.0f), outerX, centre.y, false);
            g.setGradientFill (line);
            g.fillRect (juce::Rectangle<float> (juce::jmin (inner, outerX), centre.y - 1.0f, std::abs (outerX - inner), 2.0f));
            g.setColour (Colour (180, 150, 255).withAlpha (0.8f));
            g.fillEllipse (juce::Rectangle<float> (6.0f, 6.0f).withCentre ({ inner - side * 10.0f, centre.y }));
        }
    }

    // Separator above the lower row: a hairline lit in the middle.
    {
        juce::ColourGradient line (Colour (170, 140, 255).withAlpha (0.0f), 120.0f, 566.0f,
                                   Colour (170, 140, 255).withAlpha (0.0f), 1480.0f, 566.0f, false);
        line.addColour (0.5, Colour (170, 140, 255).withAlpha (0.30f));
        g.setGradientFill (line);
        g.fillRect (120.0f, 565.0f, 1360.0f, 2.0f);
    }

    // Value windows under the knobs' text boxes and under the output readout.
    const auto delayWindow = textBox (66.0f, 75.0f, 170.0f);
    const auto lfoWindow = textBox (564.0f, 75.0f, 170.0f);
    paintRecess (g, delayWindow, 6.0f);
    paintRecess (g, lfoWindow, 6.0f);
    for (auto left : smallLeft)
        paintRecess (g, textBox (left, 287.0f, 80.0f), 6.0f);
    paintRecess (g, juce::Rectangle<float> (1360.0f, 690.0f, 130.0f, 40.0f), 4.0f);

    // Knobs.
    paintKnob (g, delayCentre, 152.0f, largeDiscColour, true, delayWindow);
    paintKnob (g, lfoCentre, 152.0f, largeDiscColour, true, lfoWindow);
    for (auto x : smallX)
        paintKnob (g, { x, smallY }, 58.0f, smallDiscColour, false, {});

    paintEmblem (g, { 150.0f, 672.0f });

    // The sync switch sits in a slot; its picture is drawn by the button.
    paintRecess (g, juce::Rectangle<float> (698.0f, 189.0f, 76.0f, 40.0f), 20.0f);

    // The scope.
    paintScope (g, juce::Rectangle<float> (526.0f, 256.0f, 548.0f, 266.0f));

    // Captions.
    g.setColour (juce::Colours::white);
    g.fillPath (capitals (fonts.bold, "DELAY", { 303.0f, 517.0f }, 25.0f, 0.12f));
    g.fillPath (capitals (fonts.bold, "LFO", { 1297.5f, 517.0f }, 25.0f, 0.12f));

    const std::pair<const char*, float> smallCaptions[] = {
        { "WIDTH", 375.0f }, { "SPEED", 588.0f }, { "FEEDBACK", 800.0f }, { "COLOR", 1011.0f }, { "MIX", 1224.0f }, { "OUTPUT", 1425.0f },
    };
    for (const auto& [text, x] : smallCaptions)
        g.fillPath (capitals (fonts.bold, text, { x, 754.0f }, 22.0f, 0.08f));

    g.fillPath (capitals (fonts.bold, "SYNC", { 824.0f, 208.0f }, 22.0f, 0.08f));

    return image;
}

//==============================================================================
// The switch: a pill spanning x 7..1072 with a white disc at the left (off)
// or at the right (on). Outside the pill the picture is transparent.
juce::Image paintSwitch (bool on)
{
    juce::Image image (juce::Image::ARGB, 1080, 512, true, juce::SoftwareImageType());
    juce::Graphics g (image);

    const juce::Rectangle<float> pill (7.0f, 7.0f, 1065.0f, 498.0f);
    g.setColour (on ? Colour (0, 213, 79) : Colour (128, 128, 128));
    g.fillRoundedRectangle (pill, pill.getHeight() * 0.5f);

    const auto disc = on ? juce::Rectangle<float> (597.0f, 40.0f, 431.0f, 431.0f)
                         : juce::Rectangle<float> (51.0f, 40.0f, 431.0f, 431.0f);
    g.setColour (juce::Colours::white);
    g.fillEllipse (disc);
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
        return false;
    }

    std::printf ("wrote %s (%d x %d)\n", file.getFullPathName().toRawUTF8(), image.getWidth(), image.getHeight());
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <output folder> [<font folder>]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;

    const auto outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto fontFolder = juce::File (argc > 2 ? juce::String (argv[2]) : juce::String ("/usr/share/fonts/truetype/dejavu"));

    Fonts fonts;
    if (! fonts.load (fontFolder))
        return 1;

    if (! outputFolder.createDirectory())
    {
        std::fprintf (stderr, "cannot create %s\n", outputFolder.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto ok = writePng (paintBackground (fonts), outputFolder.getChildFile ("background.png"))
                 && writePng (paintSwitch (false), outputFolder.getChildFile ("switch_off.png"))
                 && writePng (paintSwitch (true), outputFolder.getChildFile ("switch_on.png"))
                 && writePng (paintIcon(), outputFolder.getChildFile ("icon.png"));
    return ok ? 0 : 1;
}
