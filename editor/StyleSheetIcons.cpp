#include "StyleSheet.h"

using namespace juce;

namespace
{
/** Outline of a path as a fillable shape. */
Path outlineOf (const Path& p, float width, PathStrokeType::JointStyle joint = PathStrokeType::curved,
                PathStrokeType::EndCapStyle cap = PathStrokeType::rounded)
{
    Path out;
    PathStrokeType (width, joint, cap).createStrokedPath (out, p);
    return out;
}

Path line (float x1, float y1, float x2, float y2, float width)
{
    Path p;
    p.addLineSegment (Line<float> (x1, y1, x2, y2), width);
    return p;
}

Path powerSymbol()
{
    Path arc;
    arc.addCentredArc (10.0f, 11.0f, 7.0f, 7.0f, 0.0f, 0.65f, MathConstants<float>::twoPi - 0.65f, true);
    Path p = outlineOf (arc, 2.2f);
    p.addPath (line (10.0f, 2.0f, 10.0f, 10.0f, 2.2f));
    return p;
}

Path personShape()
{
    Path p;
    p.addEllipse (6.5f, 1.0f, 7.0f, 7.0f);
    p.startNewSubPath (2.0f, 19.0f);
    p.cubicTo (2.0f, 12.0f, 6.0f, 9.5f, 10.0f, 9.5f);
    p.cubicTo (14.0f, 9.5f, 18.0f, 12.0f, 18.0f, 19.0f);
    p.closeSubPath();
    return p;
}

Path globeShape()
{
    Path lines;
    lines.addEllipse (1.0f, 1.0f, 18.0f, 18.0f);
    lines.addEllipse (6.0f, 1.0f, 8.0f, 18.0f);
    lines.startNewSubPath (1.0f, 10.0f);  lines.lineTo (19.0f, 10.0f);
    lines.startNewSubPath (3.0f, 5.5f);   lines.lineTo (17.0f, 5.5f);
    lines.startNewSubPath (3.0f, 14.5f);  lines.lineTo (17.0f, 14.5f);
    return outlineOf (lines, 1.3f);
}

Path chainShape()
{
    Path links;
    links.addRoundedRectangle (1.0f, 6.0f, 11.0f, 8.0f, 4.0f);
    links.addRoundedRectangle (8.0f, 6.0f, 11.0f, 8.0f, 4.0f);
    return outlineOf (links, 1.6f);
}

Path knobShape()
{
    Path p;
    Path ring;
    ring.addCentredArc (10.0f, 10.0f, 8.0f, 8.0f, 0.0f, -2.4f, 2.4f, true);
    p.addPath (outlineOf (ring, 2.0f));
    p.addEllipse (6.0f, 6.0f, 8.0f, 8.0f);
    p.addPath (line (10.0f, 10.0f, 14.5f, 5.5f, 1.6f));
    return p;
}

Path glyphPath (const String& text, float height)
{
    GlyphArrangement glyphs;
    glyphs.addLineOfText (makeFont (height), text, 0.0f, 0.0f);
    Path p;
    glyphs.createPath (p);
    return p;
}

Path arrowPath (float x1, float y1, float x2, float y2, float thickness = 1.5f, float head = 5.0f)
{
    Path p;
    p.addArrow (Line<float> (x1, y1, x2, y2), thickness, head, head * 0.8f);
    return p;
}
} // namespace

void StyleSheet::buildIcons()
{
    const auto P8 = palette[8];
    const auto P2 = palette[2];
    const auto clear = Colours::transparentBlack;

    auto set = [this] (int index, const Path& path, FillType fill, FillType strokeFill, float thickness)
    {
        auto& icon = icons[(size_t) index];
        icon.setPath (path);
        icon.setFill (fill);
        icon.setStrokeFill (strokeFill);
        icon.setStrokeThickness (thickness);
    };

    // Every icon starts from an empty path with JUCE's defaults for a new drawable.
    for (auto& icon : icons)
    {
        icon.setPath (Path());
        icon.setFill (Colours::black);
        icon.setStrokeFill (Colours::black);
        icon.setStrokeType (PathStrokeType (0.0f));
    }

    // 0: power switch (enable, MIDI modulator kind)
    set (0, powerSymbol(), Colours::grey, clear, 1.0f);

    // 1: meta modulator (a knob)
    set (1, knobShape(), Colours::gold, clear, 1.0f);

    // 2: live (a broadcast dot with rings)
    {
        Path p;
        p.addEllipse (6.0f, 6.0f, 8.0f, 8.0f);
        Path rings;
        rings.addCentredArc (10.0f, 10.0f, 8.5f, 8.5f, 0.0f, 0.5f, 2.6f, true);
        rings.addCentredArc (10.0f, 10.0f, 8.5f, 8.5f, 0.0f, -2.6f, -0.5f, true);
        p.addPath (outlineOf (rings, 1.5f));
        set (2, p, Colours::lightblue, Colours::lightblue.withAlpha (0.3f), 2.0f);
    }

    // 8: preview (play triangle)
    {
        Path p;
        p.addTriangle (3.0f, 2.0f, 18.0f, 10.0f, 3.0f, 18.0f);
        set (8, p, Colours::green, Colours::darkgreen, 3.0f);
    }

    // 14: cancel (a red X)
    {
        Path p = line (3.0f, 3.0f, 17.0f, 17.0f, 2.5f);
        p.addPath (line (17.0f, 3.0f, 3.0f, 17.0f, 2.5f));
        set (14, p, Colours::red, clear, 3.0f);
    }

    // 19: download (arrow down into a tray)
    {
        Path p = arrowPath (10.0f, 1.0f, 10.0f, 13.0f, 2.0f, 7.0f);
        Path tray;
        tray.startNewSubPath (2.0f, 12.0f);
        tray.lineTo (2.0f, 18.0f);
        tray.lineTo (18.0f, 18.0f);
        tray.lineTo (18.0f, 12.0f);
        p.addPath (outlineOf (tray, 1.8f));
        set (19, p, Colours::white, clear, 1.0f);
    }

    // 20: save (a floppy disk)
    {
        Path body;
        body.startNewSubPath (2.0f, 2.0f);
        body.lineTo (15.0f, 2.0f);
        body.lineTo (18.0f, 5.0f);
        body.lineTo (18.0f, 18.0f);
        body.lineTo (2.0f, 18.0f);
        body.closeSubPath();
        Path p = outlineOf (body, 1.5f);
        p.addRectangle (6.0f, 2.0f, 7.0f, 5.0f);
        p.addRectangle (5.0f, 11.0f, 10.0f, 5.0f);
        set (20, p, Colours::white, clear, 1.5f);
    }

    // 24: remove (a cross)
    {
        Path p;
        p.startNewSubPath (4.0f, 4.0f);  p.lineTo (16.0f, 16.0f);
        p.startNewSubPath (16.0f, 4.0f); p.lineTo (4.0f, 16.0f);
        auto& icon = icons[24];
        icon.setPath (p);
        icon.setFill (P8);
        icon.setStrokeThickness (6.0f);
    }

    // 32: mute (speaker with a slash)
    {
        Path p;
        p.startNewSubPath (2.0f, 7.0f);
        p.lineTo (6.0f, 7.0f);
        p.lineTo (11.0f, 2.0f);
        p.lineTo (11.0f, 18.0f);
        p.lineTo (6.0f, 13.0f);
        p.lineTo (2.0f, 13.0f);
        p.closeSubPath();
        p.addPath (line (13.0f, 7.0f, 19.0f, 13.0f, 1.6f));
        p.addPath (line (19.0f, 7.0f, 13.0f, 13.0f, 1.6f));
        set (32, p, Colours::red, clear, 3.0f);
    }

    // 35: invert (two opposed arrows)
    {
        Path p = arrowPath (2.0f, 6.0f, 18.0f, 6.0f, 1.8f, 6.0f);
        p.addPath (arrowPath (18.0f, 14.0f, 2.0f, 14.0f, 1.8f, 6.0f));
        ColourGradient grad (Colours::grey.withBrightness (0.8f), 0.0f, 0.0f, Colours::grey.withBrightness (0.2f), 0.0f, 20.0f, false);
        auto& icon = icons[35];
        icon.setPath (p);
        icon.setFill (grad);
        icon.setStrokeThickness (1.0f);
    }

    // 40: desktop (a window with an arrow out of it)
    {
        Path frame;
        frame.addRectangle (2.0f, 5.0f, 13.0f, 12.0f);
        Path p = outlineOf (frame, 1.5f);
        p.addRectangle (2.0f, 5.0f, 13.0f, 3.0f);
        p.addPath (arrowPath (10.0f, 11.0f, 18.0f, 2.0f, 1.5f, 5.0f));
        set (40, p, P8, clear, 1.0f);
    }

    // 41, 42: explore (a list: three rows of a dot and a bar)
    {
        Path p;
        for (int row = 0; row < 3; ++row)
        {
            const float y = 3.0f + 6.0f * (float) row;
            p.addEllipse (2.0f, y, 3.5f, 3.5f);
            p.addRoundedRectangle (7.5f, y + 0.5f, 10.5f, 2.5f, 1.0f);
        }
        set (41, p, Colours::grey, clear, 4.0f);
        set (42, p, Colours::gold, clear, 4.0f);
    }

    // 45: main menu (three bars)
    {
        Path p;
        for (int row = 0; row < 3; ++row)
            p.addRoundedRectangle (2.0f, 3.5f + 5.5f * (float) row, 16.0f, 2.5f, 1.2f);
        set (45, p, Colours::lightblue, clear, 1.5f);
    }

    // 46: pack (a box)
    {
        Path p;
        p.startNewSubPath (2.0f, 6.0f);
        p.lineTo (10.0f, 2.0f);
        p.lineTo (18.0f, 6.0f);
        p.lineTo (18.0f, 15.0f);
        p.lineTo (10.0f, 19.0f);
        p.lineTo (2.0f, 15.0f);
        p.closeSubPath();
        set (46, p, Colours::grey, Colours::grey.withAlpha (0.33f), 2.0f);
    }

    // 53, 54: account / local content (a person)
    set (53, personShape(), Colours::grey.withAlpha (0.6f), clear, 2.0f);
    set (54, personShape(), Colours::lightblue, clear, 2.0f);

    // 55, 56: online (a globe)
    set (55, globeShape(), Colours::grey.withAlpha (0.6f), clear, 2.0f);
    set (56, globeShape(), Colours::lightblue, clear, 2.0f);

    // 58: learn (a MIDI socket)
    {
        Path ring;
        ring.addEllipse (1.0f, 1.0f, 18.0f, 18.0f);
        Path p = outlineOf (ring, 1.6f);
        const float r = 6.0f;
        for (int i = 0; i < 5; ++i)
        {
            const float a = MathConstants<float>::pi * (0.75f + 0.25f * (float) i) + MathConstants<float>::halfPi;
            p.addEllipse (10.0f + r * std::sin (a) - 1.2f, 10.0f - r * std::cos (a) - 1.2f, 2.4f, 2.4f);
        }
        set (58, p, Colours::lightgreen, clear, 1.0f);
    }

    // 60: quantise (a staircase)
    {
        Path stairs;
        stairs.startNewSubPath (2.0f, 18.0f);
        stairs.lineTo (2.0f, 14.0f);  stairs.lineTo (7.0f, 14.0f);
        stairs.lineTo (7.0f, 9.0f);   stairs.lineTo (12.0f, 9.0f);
        stairs.lineTo (12.0f, 4.0f);  stairs.lineTo (18.0f, 4.0f);
        set (60, outlineOf (stairs, 1.8f, PathStrokeType::mitered, PathStrokeType::square), Colours::lightgrey, clear, 1.0f);
    }

    // 61: plain modulator (a rising ramp); also "Add"
    {
        Path p;
        p.startNewSubPath (2.0f, 18.0f);
        p.lineTo (18.0f, 2.0f);
        p.lineTo (18.0f, 18.0f);
        p.closeSubPath();
        set (61, p, P8, P8, 0.0f);
    }

    // 64: folder outline
    {
        Path folder;
        folder.startNewSubPath (2.0f, 4.0f);
        folder.lineTo (8.0f, 4.0f);
        folder.lineTo (10.0f, 6.0f);
        folder.lineTo (18.0f, 6.0f);
        folder.lineTo (18.0f, 17.0f);
        folder.lineTo (2.0f, 17.0f);
        folder.closeSubPath();
        set (64, outlineOf (folder, 1.5f), Colours::white, clear, 1.5f);
    }

    // 66: sync (two arrows in a circle)
    {
        Path arcs;
        arcs.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 0.3f, 2.7f, true);
        arcs.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 3.45f, 5.85f, true);
        Path p = outlineOf (arcs, 1.6f);
        p.addTriangle (16.5f, 11.5f, 19.5f, 7.5f, 13.5f, 8.0f);
        p.addTriangle (3.5f, 8.5f, 0.5f, 12.5f, 6.5f, 12.0f);
        set (66, p, Colours::gold, Colours::gold.withAlpha (0.5f), 1.33f);
    }

    // 67: show links (a chain)
    set (67, chainShape(), Colours::silver, clear, 1.2f);

    // 68: unlock / buy (a padlock)
    {
        Path shackle;
        shackle.addCentredArc (10.0f, 8.0f, 4.5f, 5.0f, 0.0f, -MathConstants<float>::halfPi, MathConstants<float>::halfPi, true);
        shackle.lineTo (14.5f, 9.0f);
        Path p = outlineOf (shackle, 1.8f);
        p.addPath (line (5.5f, 8.0f, 5.5f, 9.0f, 1.8f));
        p.addRoundedRectangle (3.0f, 9.0f, 14.0f, 10.0f, 2.0f);
        set (68, p, Colours::gold, Colours::gold.withAlpha (0.5f), 2.0f);
    }

    // 69: pin
    {
        Path p;
        p.addEllipse (6.0f, 1.0f, 8.0f, 8.0f);
        p.addTriangle (7.0f, 7.0f, 13.0f, 7.0f, 10.0f, 13.0f);
        p.addPath (line (10.0f, 12.0f, 10.0f, 19.0f, 1.2f));
        set (69, p, Colours::white, clear, 1.5f);
    }

    // 70..75: MIDI sources
    {
        // 70 velocity: bars of rising height
        Path vel;
        for (int i = 0; i < 4; ++i)
            vel.addRectangle (2.0f + 4.5f * (float) i, 16.0f - 4.0f * (float) i, 3.0f, 2.0f + 4.0f * (float) i);
        set (70, vel, Colours::white, Colours::white, 0.0f);

        // 71 aftertouch: a key with an arrow pressing down
        Path at = arrowPath (10.0f, 1.0f, 10.0f, 12.0f, 1.5f, 5.0f);
        at.addRectangle (3.0f, 13.0f, 14.0f, 5.0f);
        set (71, at, Colours::white, Colours::white, 0.0f);

        // 72 MPE X: a horizontal double arrow
        Path mx = arrowPath (10.0f, 10.0f, 19.0f, 10.0f, 1.5f, 5.0f);
        mx.addPath (arrowPath (10.0f, 10.0f, 1.0f, 10.0f, 1.5f, 5.0f));
        set (72, mx, Colours::white, Colours::white, 0.0f);

        // 73 MPE Y: a vertical double arrow
        Path my = arrowPath (10.0f, 10.0f, 10.0f, 19.0f, 1.5f, 5.0f);
        my.addPath (arrowPath (10.0f, 10.0f, 10.0f, 1.0f, 1.5f, 5.0f));
        set (73, my, Colours::white, Colours::white, 0.0f);

        // 74 note: a note head with a stem
        Path note;
        note.addEllipse (3.0f, 12.0f, 7.0f, 5.5f);
        note.addRectangle (8.6f, 2.0f, 1.4f, 13.0f);
        note.addRectangle (8.6f, 2.0f, 6.0f, 1.6f);
        set (74, note, Colours::white, Colours::white, 0.0f);

        // 75 release: a key with an arrow going up
        Path rel = arrowPath (10.0f, 12.0f, 10.0f, 1.0f, 1.5f, 5.0f);
        rel.addRectangle (3.0f, 13.0f, 14.0f, 5.0f);
        set (75, rel, Colours::white, clear, 2.0f);
    }

    // 76: buy ("$")
    set (76, glyphPath ("$", 20.0f), Colours::green, Colours::green, 0.0f);

    // 78: browse (a magnifier)
    {
        Path glass;
        glass.addEllipse (2.0f, 2.0f, 11.0f, 11.0f);
        Path p = outlineOf (glass, 1.8f);
        p.addPath (line (11.5f, 11.5f, 18.0f, 18.0f, 2.6f));
        set (78, p, Colours::white, clear, 1.0f);
    }

    // 84: ADSR envelope
    {
        Path env;
        env.startNewSubPath (1.0f, 18.0f);
        env.lineTo (5.0f, 2.0f);
        env.lineTo (9.0f, 9.0f);
        env.lineTo (14.0f, 9.0f);
        env.lineTo (19.0f, 18.0f);
        set (84, outlineOf (env, 1.8f), Colours::orange, clear, 1.0f);
    }

    // 85: admin (a gear)
    {
        Path gear;
        const int teeth = 8;
        for (int i = 0; i < teeth * 2; ++i)
        {
            const float a = MathConstants<float>::twoPi * (float) i / (float) (teeth * 2);
            const float r = (i % 2 == 0) ? 9.0f : 6.5f;
            const Point<float> pt (10.0f + r * std::sin (a), 10.0f - r * std::cos (a));
            if (i == 0) gear.startNewSubPath (pt); else gear.lineTo (pt);
        }
        gear.closeSubPath();
        gear.addEllipse (7.0f, 7.0f, 6.0f, 6.0f);
        gear.setUsingNonZeroWinding (false);
        set (85, gear, Colours::lightgrey, clear, 2.0f);
    }

    // 86: noise wave (fresh random points on every build)
    {
        Path noise;
        auto& rng = Random::getSystemRandom();
        noise.startNewSubPath (0.0f, 0.0f);
        for (int i = 0; i < 40; ++i)
            noise.lineTo ((float) i, 200.0f * rng.nextFloat() - 100.0f);
        noise.lineTo (41.0f, 0.0f);
        noise.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
        icons[86].setPath (noise);
    }

    // 87: LFO (one period of a sine)
    {
        Path sine;
        for (int k = 0; k <= 20; ++k)
        {
            const Point<float> pt ((float) k, 10.0f * std::sin ((float) k * MathConstants<float>::pi / 10.0f));
            if (k == 0) sine.startNewSubPath (pt); else sine.lineTo (pt);
        }
        set (87, sine, Colours::white, clear, 1.5f);
    }

    // 88: colours (a square swatch)
    {
        Path p;
        p.addRoundedRectangle (1.0f, 1.0f, 9.0f, 9.0f, 1.5f);
        const ColourGradient grad (Colours::red, 0.0f, 0.0f, Colours::blue, 10.0f, 10.0f, false);
        set (88, p, grad, grad, 2.0f);
    }

    // 89: audio & MIDI (a speaker with waves)
    {
        Path p;
        p.startNewSubPath (1.0f, 7.0f);
        p.lineTo (5.0f, 7.0f);
        p.lineTo (10.0f, 2.0f);
        p.lineTo (10.0f, 18.0f);
        p.lineTo (5.0f, 13.0f);
        p.lineTo (1.0f, 13.0f);
        p.closeSubPath();
        Path waves;
        waves.addCentredArc (10.0f, 10.0f, 4.5f, 4.5f, 0.0f, 0.6f, 2.55f, true);
        waves.addCentredArc (10.0f, 10.0f, 8.0f, 8.0f, 0.0f, 0.6f, 2.55f, true);
        p.addPath (outlineOf (waves, 1.4f));
        set (89, p, Colours::grey, Colours::grey.withAlpha (0.6f), 1.2f);
    }

    // 90: link (a chain link, tilted)
    {
        Path p = chainShape();
        p.applyTransform (AffineTransform::rotation (-MathConstants<float>::pi / 4.0f, 10.0f, 10.0f));
        set (90, p, Colours::lightblue.withMultipliedBrightness (1.2f), clear, 2.0f);
        icons[90].setStrokeType (PathStrokeType (1.75f));
    }

    // 91: refresh (a circular arrow)
    {
        Path arc;
        arc.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 0.5f, MathConstants<float>::twoPi - 0.4f, true);
        Path p = outlineOf (arc, 2.0f);
        p.addTriangle (8.0f, 0.5f, 14.5f, 3.5f, 8.5f, 7.0f);
        set (91, p, Colours::lightgreen, clear, 4.0f);
    }

    // 92: step sequencer (bars of different heights)
    {
        Path p;
        const float heights[] = { 8.0f, 14.0f, 5.0f, 11.0f };
        for (int i = 0; i < 4; ++i)
            p.addRectangle (1.5f + 4.5f * (float) i, 19.0f - heights[i], 3.5f, heights[i]);
        set (92, p, Colours::lightgreen, Colours::green, 1.0f);
    }

    // 93: envelope follower / curve (a wave inside its envelope)
    {
        Path env;
        env.startNewSubPath (1.0f, 17.0f);
        env.cubicTo (4.0f, 2.0f, 8.0f, 2.0f, 19.0f, 14.0f);
        Path p = outlineOf (env, 1.8f);
        Path wave;
        wave.startNewSubPath (1.0f, 17.0f);
        for (int i = 1; i <= 9; ++i)
            wave.lineTo (1.0f + 2.0f * (float) i, (i % 2 == 1) ? 8.0f + (float) i * 0.8f : 17.0f);
        p.addPath (outlineOf (wave, 0.9f));
        set (93, p, Colours::lightgrey.withAlpha (0.8f), clear, 1.0f);
    }

    // 94: automation & mods (a knob with a modulation wave)
    {
        Path p = knobShape();
        p.applyTransform (AffineTransform::scale (0.7f).translated (0.0f, 0.0f));
        Path wave;
        for (int k = 0; k <= 10; ++k)
        {
            const Point<float> pt (8.0f + 1.2f * (float) k, 16.0f - 3.0f * std::sin ((float) k * MathConstants<float>::pi / 5.0f));
            if (k == 0) wave.startNewSubPath (pt); else wave.lineTo (pt);
        }
        p.addPath (outlineOf (wave, 1.4f));
        set (94, p, Colours::lightblue, clear, 1.0f);
    }

    // Icons that follow the surface colour of the palette.
    {
        Path p;
        p.addRoundedRectangle (1.0f, 1.0f, 18.0f, 18.0f, 3.0f);
        set (95, p, P2, P8, 1.0f);
    }
}
