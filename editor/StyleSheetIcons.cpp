/*
 * Draws the editor's icons as vector paths and keeps each one for reuse. A request through getIcon
 * checks the index, calls buildIcon if that slot's flag is down, raises the flag and hands out a
 * reference to the stored drawable. buildIcons only lowers the flags, so it belongs after a change
 * to the palette: an icon requested between the two would be kept in the old colours. The helpers
 * return shapes ready to be filled, mostly laid out in a box of about 20 by 20 units with y
 * growing downwards.
 */
#include "StyleSheet.h"

using namespace juce;

namespace
{
/** Outline of a path as a fillable shape. */
Path outlineOf (const Path& p, float width, PathStrokeType::JointStyle joint = PathStrokeType::curved,
                PathStrokeType::EndCapStyle cap = PathStrokeType::rounded)
{
    // The result holds only the outline of the stroke, not the centre line passed in. Half the
    // width lies on either side: at 2.2 the shape grows by 1.1 each way, and rounded caps push
    // open ends out by the same amount.
    Path out;
    PathStrokeType (width, joint, cap).createStrokedPath (out, p);
    return out;
}

// Gives a thin closed rectangle around the segment, so it can be filled directly. Its ends are cut
// square at the given points, unlike the rounded ends that outlineOf gives by default.
Path line (float x1, float y1, float x2, float y2, float width)
{
    Path p;
    p.addLineSegment (Line<float> (x1, y1, x2, y2), width);
    return p;
}

Path powerSymbol()
{
    Path arc;
    // JUCE measures arc angles clockwise from 12 o'clock. Running from 0.65 to 2 pi - 0.65 leaves
    // a gap of 1.3 radians, about 74 degrees, at the top, where the upright bar goes. The final
    // true starts a new sub-path, so no line joins the arc to the origin.
    arc.addCentredArc (10.0f, 11.0f, 7.0f, 7.0f, 0.0f, 0.65f, MathConstants<float>::twoPi - 0.65f, true);
    Path p = outlineOf (arc, 2.2f);
    p.addPath (line (10.0f, 2.0f, 10.0f, 10.0f, 2.2f));
    return p;
}

Path personShape()
{
    Path p;
    p.addEllipse (6.5f, 1.0f, 7.0f, 7.0f);
    // The shoulders rise to y = 9.5 while the head ends at y = 8, which keeps a gap of 1.5 between
    // them. Closing the sub-path draws the straight base along y = 19.
    p.startNewSubPath (2.0f, 19.0f);
    p.cubicTo (2.0f, 12.0f, 6.0f, 9.5f, 10.0f, 9.5f);
    p.cubicTo (14.0f, 9.5f, 18.0f, 12.0f, 18.0f, 19.0f);
    p.closeSubPath();
    return p;
}

Path globeShape()
{
    // The lines are collected first and stroked together, so they share one width. The outer
    // circle has radius 9 around (10, 10); at y = 5.5 it spans about x = 2.2 to 17.8, so bars from
    // 3 to 17 stay inside it.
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
    // The links cover x = 1 to 12 and 8 to 19, so they interlock over 4 units. The corner size of
    // 4 is half the height of 8, which makes the ends semicircles. The pair is centred on (10,
    // 10), which case 90 needs for its rotation.
    Path links;
    links.addRoundedRectangle (1.0f, 6.0f, 11.0f, 8.0f, 4.0f);
    links.addRoundedRectangle (8.0f, 6.0f, 11.0f, 8.0f, 4.0f);
    return outlineOf (links, 1.6f);
}

Path knobShape()
{
    Path p;
    Path ring;
    // The ring runs from -2.4 to 2.4 radians around the top, leaving about 1.48 radians, or 85
    // degrees, open at the bottom like the dead zone of a rotary control.
    ring.addCentredArc (10.0f, 10.0f, 8.0f, 8.0f, 0.0f, -2.4f, 2.4f, true);
    p.addPath (outlineOf (ring, 2.0f));
    p.addEllipse (6.0f, 6.0f, 8.0f, 8.0f);
    p.addPath (line (10.0f, 10.0f, 14.5f, 5.5f, 1.6f));
    return p;
}

// The text baseline sits at y = 0, so the glyphs lie mostly at negative y instead of inside the
// 20-unit box that the other helpers draw in.
Path glyphPath (const String& text, float height)
{
    GlyphArrangement glyphs;
    glyphs.addLineOfText (makeFont (height), text, 0.0f, 0.0f);
    Path p;
    glyphs.createPath (p);
    return p;
}

// The head sits at the second point, so swapping the end points turns the arrow round. The head is
// as wide as the head argument and 0.8 times as long: 5 gives a head 5 wide and 4 long.
Path arrowPath (float x1, float y1, float x2, float y2, float thickness = 1.5f, float head = 5.0f)
{
    Path p;
    p.addArrow (Line<float> (x1, y1, x2, y2), thickness, head, head * 0.8f);
    return p;
}
} // namespace

// The old drawables stay in their slots until they are requested again. A reference obtained
// earlier points at the same object, which buildIcon then changes in place.
void StyleSheet::buildIcons()
{
    // Drawn icons are built again from the new palette when they are next asked for: a palette
    // change (and the start) costs nothing for the icons nobody shows.
    iconBuilt.fill (false);
}

// Although const, a first request writes the slot and its flag, so calls belong on one thread at a
// time. The reference is into this object's own storage and must not outlive it.
const juce::DrawablePath& StyleSheet::getIcon (int index) const
{
    // The function returns a reference, so the fallback has to outlive the call. This one instance
    // serves each out-of-range request.
    static const juce::DrawablePath empty;

    // Accepts 0 to numIcons - 1. This must come before both array accesses below, because
    // buildIcon does no range check of its own.
    if (! juce::isPositiveAndBelow (index, numIcons))
        return empty;

    if (! iconBuilt[(size_t) index])
    {
        // The flag goes up only after the build has returned, so a build left by an exception
        // would be tried again on the next request.
        buildIcon (index);
        iconBuilt[(size_t) index] = true;
    }

    return icons[(size_t) index];
}

// Rebuilds one slot in place; the index must already be valid. The case numbers are what callers
// pass to getIcon, so renumbering a case changes which picture they get.
void StyleSheet::buildIcon (int index) const
{
    // These two entries are all that the icons take from the palette. Cases 24, 40, 61 and 95 use
    // them; the other icons have fixed colours and look the same after a palette change.
    const auto P8 = palette[8];
    const auto P2 = palette[2];
    // JUCE draws no stroke when its fill is fully transparent, so a thickness passed along with
    // this colour has no visible effect.
    const auto clear = Colours::transparentBlack;
    auto& icon = icons[(size_t) index];

    // Every icon starts from an empty path with JUCE's defaults for a new drawable.
    icon.setPath (Path());
    // Cases 24, 35 and 86 rely on these resets because they set only some of the properties: 24
    // and 35 keep the black stroke fill, and 86 replaces nothing but the path.
    icon.setFill (Colours::black);
    icon.setStrokeFill (Colours::black);
    // This also restores mitred joints and butt ends. Later calls to setStrokeThickness change the
    // width alone, so those styles hold for every icon's own stroke.
    icon.setStrokeType (PathStrokeType (0.0f));

    // The stroke is set before the path, so that the path is stroked once, with its own thickness.
    auto set = [&icon] (const Path& path, FillType fill, FillType strokeFill, float thickness)
    {
        icon.setStrokeThickness (thickness);
        icon.setFill (fill);
        icon.setStrokeFill (strokeFill);
        icon.setPath (path);
    };

    switch (index)
    {
        // power switch (enable, MIDI modulator kind)
        case 0:  set (powerSymbol(), Colours::grey, clear, 1.0f); break;

        // meta modulator (a knob)
        case 1:  set (knobShape(), Colours::gold, clear, 1.0f); break;

        // live (a broadcast dot with rings)
        case 2:
        {
            Path p;
            p.addEllipse (6.0f, 6.0f, 8.0f, 8.0f);
            Path rings;
            // The arcs cover the right and left sides and leave gaps of about one radian at top
            // and bottom. Each starts its own sub-path, otherwise a line would run from the end of
            // the first to the start of the second.
            rings.addCentredArc (10.0f, 10.0f, 8.5f, 8.5f, 0.0f, 0.5f, 2.6f, true);
            rings.addCentredArc (10.0f, 10.0f, 8.5f, 8.5f, 0.0f, -2.6f, -0.5f, true);
            p.addPath (outlineOf (rings, 1.5f));
            set (p, Colours::lightblue, Colours::lightblue.withAlpha (0.3f), 2.0f);
            break;
        }

        // preview (play triangle)
        case 8:
        {
            Path p;
            p.addTriangle (3.0f, 2.0f, 18.0f, 10.0f, 3.0f, 18.0f);
            set (p, Colours::green, Colours::darkgreen, 3.0f);
            break;
        }

        // cancel (a red X)
        case 14:
        {
            Path p = line (3.0f, 3.0f, 17.0f, 17.0f, 2.5f);
            p.addPath (line (17.0f, 3.0f, 3.0f, 17.0f, 2.5f));
            set (p, Colours::red, clear, 3.0f);
            break;
        }

        // download (arrow down into a tray)
        case 19:
        {
            // The head is 5.6 long (7 times 0.8), so it spans y = 7.4 to 13 and its tip dips just
            // below the tray's rim at y = 12.
            Path p = arrowPath (10.0f, 1.0f, 10.0f, 13.0f, 2.0f, 7.0f);
            Path tray;
            tray.startNewSubPath (2.0f, 12.0f);
            tray.lineTo (2.0f, 18.0f);
            tray.lineTo (18.0f, 18.0f);
            tray.lineTo (18.0f, 12.0f);
            p.addPath (outlineOf (tray, 1.8f));
            set (p, Colours::white, clear, 1.0f);
            break;
        }

        // save (a floppy disk)
        case 20:
        {
            Path body;
            body.startNewSubPath (2.0f, 2.0f);
            body.lineTo (15.0f, 2.0f);
            body.lineTo (18.0f, 5.0f);
            body.lineTo (18.0f, 18.0f);
            body.lineTo (2.0f, 18.0f);
            body.closeSubPath();
            // Only the body is turned into an outline. The two rectangles are added afterwards, so
            // they stay solid blocks inside a hollow frame.
            Path p = outlineOf (body, 1.5f);
            p.addRectangle (6.0f, 2.0f, 7.0f, 5.0f);
            p.addRectangle (5.0f, 11.0f, 10.0f, 5.0f);
            set (p, Colours::white, clear, 1.5f);
            break;
        }

        // remove (a cross; its stroke keeps the default black)
        case 24:
        {
            Path p;
            // Two separate lines enclose no area, so the visible cross comes from the 6-unit
            // stroke. Thickness and fill are set before the path here too, as in the set lambda.
            p.startNewSubPath (4.0f, 4.0f);  p.lineTo (16.0f, 16.0f);
            p.startNewSubPath (16.0f, 4.0f); p.lineTo (4.0f, 16.0f);
            icon.setStrokeThickness (6.0f);
            icon.setFill (P8);
            icon.setPath (p);
            break;
        }

        // mute (speaker with a slash)
        case 32:
        {
            Path p;
            p.startNewSubPath (2.0f, 7.0f);
            p.lineTo (6.0f, 7.0f);
            p.lineTo (11.0f, 2.0f);
            p.lineTo (11.0f, 18.0f);
            p.lineTo (6.0f, 13.0f);
            p.lineTo (2.0f, 13.0f);
            p.closeSubPath();
            // The two bars cross at (16, 10) and form a small X to the right of the speaker, whose
            // front edge is at x = 11.
            p.addPath (line (13.0f, 7.0f, 19.0f, 13.0f, 1.6f));
            p.addPath (line (19.0f, 7.0f, 13.0f, 13.0f, 1.6f));
            set (p, Colours::red, clear, 3.0f);
            break;
        }

        // invert (two opposed arrows; the stroke keeps the default black)
        case 35:
        {
            Path p = arrowPath (2.0f, 6.0f, 18.0f, 6.0f, 1.8f, 6.0f);
            p.addPath (arrowPath (18.0f, 14.0f, 2.0f, 14.0f, 1.8f, 6.0f));
            // The gradient runs straight down in the path's own coordinates, from brightness 0.8
            // at y = 0 to 0.2 at y = 20. The upper arrow at y = 6 is therefore about 0.62 and the
            // lower one at y = 14 about 0.38.
            ColourGradient grad (Colours::grey.withBrightness (0.8f), 0.0f, 0.0f, Colours::grey.withBrightness (0.2f), 0.0f, 20.0f, false);
            icon.setStrokeThickness (1.0f);
            icon.setFill (grad);
            icon.setPath (p);
            break;
        }

        // desktop (a window with an arrow out of it)
        case 40:
        {
            Path frame;
            frame.addRectangle (2.0f, 5.0f, 13.0f, 12.0f);
            Path p = outlineOf (frame, 1.5f);
            p.addRectangle (2.0f, 5.0f, 13.0f, 3.0f);
            // The arrow starts inside the window and ends at (18, 2), beyond the frame's right
            // edge at x = 15 and its top at y = 5.
            p.addPath (arrowPath (10.0f, 11.0f, 18.0f, 2.0f, 1.5f, 5.0f));
            set (p, P8, clear, 1.0f);
            break;
        }

        // explore (a list: three rows of a dot and a bar), grey and gold
        case 41:
        case 42:
        {
            Path p;
            for (int row = 0; row < 3; ++row)
            {
                // Rows start at y = 3, 9 and 15. The bar is offset by 0.5 so that its centre, 0.5
                // + 1.25, matches the dot's centre at 1.75.
                const float y = 3.0f + 6.0f * (float) row;
                p.addEllipse (2.0f, y, 3.5f, 3.5f);
                p.addRoundedRectangle (7.5f, y + 0.5f, 10.5f, 2.5f, 1.0f);
            }
            set (p, index == 41 ? Colours::grey : Colours::gold, clear, 4.0f);
            break;
        }

        // main menu (three bars)
        case 45:
        {
            Path p;
            for (int row = 0; row < 3; ++row)
                p.addRoundedRectangle (2.0f, 3.5f + 5.5f * (float) row, 16.0f, 2.5f, 1.2f);
            set (p, Colours::lightblue, clear, 1.5f);
            break;
        }

        // pack (a box)
        case 46:
        {
            Path p;
            p.startNewSubPath (2.0f, 6.0f);
            p.lineTo (10.0f, 2.0f);
            p.lineTo (18.0f, 6.0f);
            p.lineTo (18.0f, 15.0f);
            p.lineTo (10.0f, 19.0f);
            p.lineTo (2.0f, 15.0f);
            p.closeSubPath();
            set (p, Colours::grey, Colours::grey.withAlpha (0.33f), 2.0f);
            break;
        }

        // account / local content (a person)
        case 53: set (personShape(), Colours::grey.withAlpha (0.6f), clear, 2.0f); break;
        // Shares its shape with 53 and differs only in the fill, as 56 does from 55.
        case 54: set (personShape(), Colours::lightblue, clear, 2.0f); break;

        // online (a globe)
        case 55: set (globeShape(), Colours::grey.withAlpha (0.6f), clear, 2.0f); break;
        case 56: set (globeShape(), Colours::lightblue, clear, 2.0f); break;

        // learn (a MIDI socket)
        case 58:
        {
            Path ring;
            ring.addEllipse (1.0f, 1.0f, 18.0f, 18.0f);
            Path p = outlineOf (ring, 1.6f);
            const float r = 6.0f;
            for (int i = 0; i < 5; ++i)
            {
                const float a = MathConstants<float>::pi * (0.75f + 0.25f * (float) i) + MathConstants<float>::halfPi;
                // Sine for x and minus cosine for y measure the angle clockwise from the top, as
                // JUCE's arcs do. Subtracting 1.2, half the dot's diameter, centres it, since
                // addEllipse takes the top left corner.
                p.addEllipse (10.0f + r * std::sin (a) - 1.2f, 10.0f - r * std::cos (a) - 1.2f, 2.4f, 2.4f);
            }
            set (p, Colours::lightgreen, clear, 1.0f);
            break;
        }

        // quantise (a staircase)
        case 60:
        {
            Path stairs;
            stairs.startNewSubPath (2.0f, 18.0f);
            stairs.lineTo (2.0f, 14.0f);  stairs.lineTo (7.0f, 14.0f);
            stairs.lineTo (7.0f, 9.0f);   stairs.lineTo (12.0f, 9.0f);
            stairs.lineTo (12.0f, 4.0f);  stairs.lineTo (18.0f, 4.0f);
            // Mitred joints keep the corners of the steps sharp, where the default would round
            // them. Square caps extend both ends by half the width, 0.9.
            set (outlineOf (stairs, 1.8f, PathStrokeType::mitered, PathStrokeType::square), Colours::lightgrey, clear, 1.0f);
            break;
        }

        // plain modulator (a rising ramp); also "Add"
        case 61:
        {
            Path p;
            p.startNewSubPath (2.0f, 18.0f);
            p.lineTo (18.0f, 2.0f);
            p.lineTo (18.0f, 18.0f);
            p.closeSubPath();
            set (p, P8, P8, 0.0f);
            break;
        }

        // folder outline
        case 64:
        {
            Path folder;
            folder.startNewSubPath (2.0f, 4.0f);
            folder.lineTo (8.0f, 4.0f);
            folder.lineTo (10.0f, 6.0f);
            folder.lineTo (18.0f, 6.0f);
            folder.lineTo (18.0f, 17.0f);
            folder.lineTo (2.0f, 17.0f);
            folder.closeSubPath();
            set (outlineOf (folder, 1.5f), Colours::white, clear, 1.5f);
            break;
        }

        // sync (two arrows in a circle)
        case 66:
        {
            Path arcs;
            arcs.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 0.3f, 2.7f, true);
            // This is the first arc moved on by 3.15 radians, about half a turn, so both are 2.4
            // long and face each other.
            arcs.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 3.45f, 5.85f, true);
            Path p = outlineOf (arcs, 1.6f);
            p.addTriangle (16.5f, 11.5f, 19.5f, 7.5f, 13.5f, 8.0f);
            // The first arrowhead turned half way round (10, 10): each point (x, y) becomes (20 -
            // x, 20 - y), for example (16.5, 11.5) becomes (3.5, 8.5). Move one and the other has
            // to follow.
            p.addTriangle (3.5f, 8.5f, 0.5f, 12.5f, 6.5f, 12.0f);
            set (p, Colours::gold, Colours::gold.withAlpha (0.5f), 1.33f);
            break;
        }

        // show links (a chain)
        case 67: set (chainShape(), Colours::silver, clear, 1.2f); break;

        // unlock / buy (a padlock)
        case 68:
        {
            Path shackle;
            // The upper half of an ellipse, from (5.5, 8) over the top at y = 3 to (14.5, 8). The
            // arc leaves the pen at its right end, so the next lineTo extends that leg to the body
            // at y = 9; the left leg needs its own segment.
            shackle.addCentredArc (10.0f, 8.0f, 4.5f, 5.0f, 0.0f, -MathConstants<float>::halfPi, MathConstants<float>::halfPi, true);
            shackle.lineTo (14.5f, 9.0f);
            Path p = outlineOf (shackle, 1.8f);
            p.addPath (line (5.5f, 8.0f, 5.5f, 9.0f, 1.8f));
            p.addRoundedRectangle (3.0f, 9.0f, 14.0f, 10.0f, 2.0f);
            set (p, Colours::gold, Colours::gold.withAlpha (0.5f), 2.0f);
            break;
        }

        // pin
        case 69:
        {
            Path p;
            p.addEllipse (6.0f, 1.0f, 8.0f, 8.0f);
            p.addTriangle (7.0f, 7.0f, 13.0f, 7.0f, 10.0f, 13.0f);
            p.addPath (line (10.0f, 12.0f, 10.0f, 19.0f, 1.2f));
            set (p, Colours::white, clear, 1.5f);
            break;
        }

        // MIDI sources, 70 velocity: bars of rising height
        case 70:
        {
            Path vel;
            // Each bar's top rises by the same 4 units that its height gains, so all of them stand
            // on y = 18: the first is 16 + 2, the last 4 + 14.
            for (int i = 0; i < 4; ++i)
                vel.addRectangle (2.0f + 4.5f * (float) i, 16.0f - 4.0f * (float) i, 3.0f, 2.0f + 4.0f * (float) i);
            set (vel, Colours::white, Colours::white, 0.0f);
            break;
        }

        // 71 aftertouch: a key with an arrow pressing down
        case 71:
        {
            Path at = arrowPath (10.0f, 1.0f, 10.0f, 12.0f, 1.5f, 5.0f);
            at.addRectangle (3.0f, 13.0f, 14.0f, 5.0f);
            set (at, Colours::white, Colours::white, 0.0f);
            break;
        }

        // 72 MPE X: a horizontal double arrow
        case 72:
        {
            Path mx = arrowPath (10.0f, 10.0f, 19.0f, 10.0f, 1.5f, 5.0f);
            // arrowPath puts a head on one end only, so a double arrow is two arrows sharing their
            // tail at the centre.
            mx.addPath (arrowPath (10.0f, 10.0f, 1.0f, 10.0f, 1.5f, 5.0f));
            set (mx, Colours::white, Colours::white, 0.0f);
            break;
        }

        // 73 MPE Y: a vertical double arrow
        case 73:
        {
            Path my = arrowPath (10.0f, 10.0f, 10.0f, 19.0f, 1.5f, 5.0f);
            my.addPath (arrowPath (10.0f, 10.0f, 10.0f, 1.0f, 1.5f, 5.0f));
            set (my, Colours::white, Colours::white, 0.0f);
            break;
        }

        // 74 note: a note head with a stem
        case 74:
        {
            Path note;
            note.addEllipse (3.0f, 12.0f, 7.0f, 5.5f);
            // The stem ends at x = 10, flush with the right side of the note head, which spans 3
            // to 10.
            note.addRectangle (8.6f, 2.0f, 1.4f, 13.0f);
            note.addRectangle (8.6f, 2.0f, 6.0f, 1.6f);
            set (note, Colours::white, Colours::white, 0.0f);
            break;
        }

        // 75 release: a key with an arrow going up
        case 75:
        {
            // The same end points as the aftertouch arrow in reverse order, which moves the head
            // to the top.
            Path rel = arrowPath (10.0f, 12.0f, 10.0f, 1.0f, 1.5f, 5.0f);
            rel.addRectangle (3.0f, 13.0f, 14.0f, 5.0f);
            set (rel, Colours::white, clear, 2.0f);
            break;
        }

        // buy ("$")
        case 76: set (glyphPath ("$", 20.0f), Colours::green, Colours::green, 0.0f); break;

        // browse (a magnifier)
        case 78:
        {
            Path glass;
            glass.addEllipse (2.0f, 2.0f, 11.0f, 11.0f);
            Path p = outlineOf (glass, 1.8f);
            // The lens has its centre at (7.5, 7.5) and radius 5.5, so its rim crosses the
            // diagonal near (11.4, 11.4), where the handle begins.
            p.addPath (line (11.5f, 11.5f, 18.0f, 18.0f, 2.6f));
            set (p, Colours::white, clear, 1.0f);
            break;
        }

        // ADSR envelope
        case 84:
        {
            Path env;
            // Smaller y is louder: attack up to y = 2, decay to 9, a level sustain until x = 14,
            // then release to 18. The path stays open, so no base line is drawn.
            env.startNewSubPath (1.0f, 18.0f);
            env.lineTo (5.0f, 2.0f);
            env.lineTo (9.0f, 9.0f);
            env.lineTo (14.0f, 9.0f);
            env.lineTo (19.0f, 18.0f);
            set (outlineOf (env, 1.8f), Colours::orange, clear, 1.0f);
            break;
        }

        // admin (a gear)
        case 85:
        {
            Path gear;
            const int teeth = 8;
            for (int i = 0; i < teeth * 2; ++i)
            {
                // Sixteen points lie 22.5 degrees apart, with radius 9 for even ones and 6.5 for
                // odd ones, which gives eight pointed teeth. Point 0 is straight up, at (10, 1).
                const float a = MathConstants<float>::twoPi * (float) i / (float) (teeth * 2);
                const float r = (i % 2 == 0) ? 9.0f : 6.5f;
                const Point<float> pt (10.0f + r * std::sin (a), 10.0f - r * std::cos (a));
                if (i == 0) gear.startNewSubPath (pt); else gear.lineTo (pt);
            }
            gear.closeSubPath();
            gear.addEllipse (7.0f, 7.0f, 6.0f, 6.0f);
            // With the even-odd rule the inner circle, lying inside the gear, becomes a hole. Both
            // outlines run clockwise, so the non-zero rule would fill it in. It has to be set
            // before the path is handed to the icon.
            gear.setUsingNonZeroWinding (false);
            set (gear, Colours::lightgrey, clear, 2.0f);
            break;
        }

        // noise wave (fresh random points on every build)
        case 86:
        {
            Path noise;
            auto& rng = Random::getSystemRandom();
            noise.startNewSubPath (0.0f, 0.0f);
            for (int i = 0; i < 40; ++i)
                noise.lineTo ((float) i, 200.0f * rng.nextFloat() - 100.0f);
            noise.lineTo (41.0f, 0.0f);
            // Stretches the curve to exactly 200 by 100 without keeping its proportions, so the
            // height is filled whatever the random values were. This icon's box is far larger than
            // the usual 20 units.
            noise.scaleToFit (0.0f, 0.0f, 200.0f, 100.0f, false);
            icon.setPath (noise);
            break;
        }

        // LFO (one period of a sine)
        case 87:
        {
            Path sine;
            for (int k = 0; k <= 20; ++k)
            {
                // Step k covers pi / 10 radians, so k = 20 completes the period at x = 20. The
                // wave swings between -10 and 10 around y = 0, not around the middle of the
                // 20-unit box.
                const Point<float> pt ((float) k, 10.0f * std::sin ((float) k * MathConstants<float>::pi / 10.0f));
                if (k == 0) sine.startNewSubPath (pt); else sine.lineTo (pt);
            }
            set (sine, Colours::white, clear, 1.5f);
            break;
        }

        // colours (a square swatch)
        case 88:
        {
            Path p;
            p.addRoundedRectangle (1.0f, 1.0f, 9.0f, 9.0f, 1.5f);
            const ColourGradient grad (Colours::red, 0.0f, 0.0f, Colours::blue, 10.0f, 10.0f, false);
            set (p, grad, grad, 2.0f);
            break;
        }

        // audio & MIDI (a speaker with waves)
        case 89:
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
            // Both arcs are centred on the speaker's mouth at (10, 10) and span 0.6 to 2.55
            // radians. The middle, about 1.57, points straight right.
            waves.addCentredArc (10.0f, 10.0f, 4.5f, 4.5f, 0.0f, 0.6f, 2.55f, true);
            waves.addCentredArc (10.0f, 10.0f, 8.0f, 8.0f, 0.0f, 0.6f, 2.55f, true);
            p.addPath (outlineOf (waves, 1.4f));
            set (p, Colours::grey, Colours::grey.withAlpha (0.6f), 1.2f);
            break;
        }

        // link (a chain link, tilted)
        case 90:
        {
            Path p = chainShape();
            // With y growing downwards, a negative angle turns the chain anticlockwise, here by 45
            // degrees. The pivot is the chain's own centre, so it tilts without shifting.
            p.applyTransform (AffineTransform::rotation (-MathConstants<float>::pi / 4.0f, 10.0f, 10.0f));
            set (p, Colours::lightblue.withMultipliedBrightness (1.2f), clear, 1.75f);
            break;
        }

        // refresh (a circular arrow)
        case 91:
        {
            Path arc;
            // The arc runs clockwise and stops 0.4 radians short of the top, near (7.3, 3.6). The
            // arrowhead's base begins just right of that and its tip points on across the gap.
            arc.addCentredArc (10.0f, 10.0f, 7.0f, 7.0f, 0.0f, 0.5f, MathConstants<float>::twoPi - 0.4f, true);
            Path p = outlineOf (arc, 2.0f);
            p.addTriangle (8.0f, 0.5f, 14.5f, 3.5f, 8.5f, 7.0f);
            set (p, Colours::lightgreen, clear, 4.0f);
            break;
        }

        // step sequencer (bars of different heights)
        case 92:
        {
            Path p;
            const float heights[] = { 8.0f, 14.0f, 5.0f, 11.0f };
            // The loop count must match the number of heights. Subtracting the height from 19 puts
            // all bars on one base line: the first, 8 high, starts at y = 11.
            for (int i = 0; i < 4; ++i)
                p.addRectangle (1.5f + 4.5f * (float) i, 19.0f - heights[i], 3.5f, heights[i]);
            set (p, Colours::lightgreen, Colours::green, 1.0f);
            break;
        }

        // envelope follower / curve (a wave inside its envelope)
        case 93:
        {
            Path env;
            env.startNewSubPath (1.0f, 17.0f);
            env.cubicTo (4.0f, 2.0f, 8.0f, 2.0f, 19.0f, 14.0f);
            Path p = outlineOf (env, 1.8f);
            Path wave;
            wave.startNewSubPath (1.0f, 17.0f);
            // Odd steps are peaks and even steps return to the base at y = 17. The peaks sink from
            // 8.8 at i = 1 to 15.2 at i = 9, so the zigzag fades to the right.
            for (int i = 1; i <= 9; ++i)
                wave.lineTo (1.0f + 2.0f * (float) i, (i % 2 == 1) ? 8.0f + (float) i * 0.8f : 17.0f);
            p.addPath (outlineOf (wave, 0.9f));
            set (p, Colours::lightgrey.withAlpha (0.8f), clear, 1.0f);
            break;
        }

        // automation & mods (a knob with a modulation wave)
        case 94:
        {
            Path p = knobShape();
            // Scaling works from the origin, so the knob shrinks towards the top left and its ring
            // ends near x = 13.3. That frees the lower right for the wave. The ring's width drops
            // from 2.0 to 1.4, the same as the wave's.
            p.applyTransform (AffineTransform::scale (0.7f).translated (0.0f, 0.0f));
            Path wave;
            for (int k = 0; k <= 10; ++k)
            {
                const Point<float> pt (8.0f + 1.2f * (float) k, 16.0f - 3.0f * std::sin ((float) k * MathConstants<float>::pi / 5.0f));
                if (k == 0) wave.startNewSubPath (pt); else wave.lineTo (pt);
            }
            p.addPath (outlineOf (wave, 1.4f));
            set (p, Colours::lightblue, clear, 1.0f);
            break;
        }

        // a surface swatch that follows the palette
        case 95:
        {
            Path p;
            p.addRoundedRectangle (1.0f, 1.0f, 18.0f, 18.0f, 3.0f);
            // The stroke is visible here and straddles the edge, so the swatch reaches from 0.5 to
            // 19.5.
            set (p, P2, P8, 1.0f);
            break;
        }

        // The resets at the top have already emptied the slot. getIcon marks it as built as well,
        // so it is not visited again until buildIcons lowers the flags.
        default:
            break;   // an unused index: an empty icon
    }
}
