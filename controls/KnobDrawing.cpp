/*
 * Draws knobs, bars and switches, along with the name and value text that goes with them, from SVG
 * drawings held in one cache that sliders share. A slider's paint first settles its colours from
 * the parameter's state, then remakes its own copies of the drawings if the base colour changed,
 * and only then draws the look in use. Rotary knobs are stacked from layers kept as images, so a
 * repaint mostly copies pixels; dirty flags and the last frame and colour decide when a layer is
 * rendered again. The rotated body frames are rendered once per cache, by the first slider that
 * rebuilds its drawings, and are tinted afterwards for each slider.
 */
#include "controls/KnobDrawing.h"
#include "controls/QM_Slider.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"
#include <BinaryData.h>
#include <cmath>

//==============================================================================
SharedKnobCache::SharedKnobCache()
{
    // A role whose text does not parse as XML keeps a null drawing. The code that uses the
    // drawings tests for null, so such a layer simply stays blank.
    for (int role = 0; role < numDrawings; ++role)
        if (auto xml = juce::parseXML (getDrawingText (role)))
            drawings[(size_t) role] = juce::Drawable::createFromSVG (*xml);
}

juce::String SharedKnobCache::getDrawingText (int role)
{
    switch (role)
    {
        case track:    return juce::String::fromUTF8 (VornelleBinary::knob_track_svg, VornelleBinary::knob_track_svgSize);
        case body:     return juce::String::fromUTF8 (VornelleBinary::knob_svg, VornelleBinary::knob_svgSize);
        case lighting: return juce::String::fromUTF8 (VornelleBinary::knob_highlights_svg, VornelleBinary::knob_highlights_svgSize);
        case pointer:  return juce::String::fromUTF8 (VornelleBinary::knob_highlights_rot_svg, VornelleBinary::knob_highlights_rot_svgSize);
        default:       return {};
    }
}

const juce::Drawable* SharedKnobCache::getDrawing (int role) const
{
    // Negative roles and roles from numDrawings upwards give null instead of reading outside the
    // array.
    return juce::isPositiveAndBelow (role, (int) numDrawings) ? drawings[(size_t) role].get() : nullptr;
}

// Draws the body upright and in its own colours into a square of frameSize pixels, the picture
// that renderFrames turns. An image that already has the right size and format is cleared and
// reused; with no drawing it is left transparent.
void SharedKnobCache::drawMaster (juce::Image& master, const juce::Drawable* bodyDrawing)
{
    const int size = frameSize;
    if (master.getWidth() != size || master.getHeight() != size || master.getFormat() != juce::Image::ARGB)
        master = juce::Image (juce::Image::ARGB, size, size, true);
    else
        master.clear (master.getBounds());

    if (bodyDrawing != nullptr)
    {
        juce::Graphics g (master);
        bodyDrawing->draw (g, 1.0f, juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                        .getTransformToFit (getDrawingArea (*bodyDrawing), { 0.0f, 0.0f, (float) size, (float) size }));
    }
}

// Frame j holds the body turned to the angle of proportion j / 127, so frame 64 stands at about
// 0.504. No tint is applied here: the frames must stay neutral because sliders of different
// colours share them.
void SharedKnobCache::renderFrames (const juce::Image& master)
{
    const auto centre = (float) frameSize * 0.5f;

    for (int j = 0; j < numFrames; ++j)
    {
        // Each frame needs an image of its own. Copying a juce::Image shares its pixels, so
        // drawing into one image over and over would leave the stored frames all showing the last
        // angle.
        juce::Image frame (juce::Image::ARGB, frameSize, frameSize, true);
        {
            juce::Graphics g (frame);
            g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            g.drawImageTransformed (master, juce::AffineTransform::rotation (KnobAngles::forProportion ((float) j / 127.0f),
                                                                              centre, centre));
        }
        frames[(size_t) j] = frame;
    }

    // Set only after the loop has filled the frames: paintRotary reads them as soon as this is
    // true, and rebuildDrawings skips the rendering from then on.
    rendered = true;
}

// Hands out the one cache, making it on first use. Only a weak pointer is kept here, so the cache
// goes when its last holder lets go and is built afresh on the next call. The lock also covers the
// construction; otherwise two callers at once could each build a cache.
std::shared_ptr<SharedKnobCache> getSharedKnobCache()
{
    static juce::SpinLock lock;
    static std::weak_ptr<SharedKnobCache> live;

    const juce::SpinLock::ScopedLockType sl (lock);
    auto cache = live.lock();
    if (cache == nullptr)
    {
        cache = std::make_shared<SharedKnobCache>();
        live = cache;
    }
    return cache;
}

/** The area a drawing was drawn for: the view box of an SVG drawing, else its bounds. */
juce::Rectangle<float> getDrawingArea (const juce::Drawable& drawing)
{
    // Fitting by the view box keeps the margins and offset a drawing has inside it. Fitting by the
    // drawn bounds would enlarge a small highlight until it filled the whole knob.
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawing))
    {
        const auto area = composite->getContentArea();
        if (! area.isEmpty())
            return area;
    }
    return drawing.getDrawableBounds();
}

//==============================================================================
void recolourImage (juce::Image& image, juce::Colour c)
{
    // The loop below reads the pixels as PixelARGB, so images of another format are left
    // unchanged.
    if (! image.isValid() || image.getFormat() != juce::Image::ARGB)
        return;

    // A pixel becomes c's hue and saturation at the pixel's own brightness. In premultiplied form
    // that is c's components scaled so that the largest equals the pixel's largest component.
    const juce::uint32 cr = c.getRed(), cg = c.getGreen(), cb = c.getBlue();
    // For c = (200, 100, 50) top is 200, and a pixel whose largest component is 128 becomes (128,
    // 64, 32). No result exceeds the pixel's old maximum, so the premultiplied rule that
    // components stay at or below alpha still holds.
    const juce::uint32 top = juce::jmax (cr, cg, cb);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < data.height; ++y)
    {
        auto* pixel = reinterpret_cast<juce::PixelARGB*> (data.getLinePointer (y));

        for (int x = 0; x < data.width; ++x, ++pixel)
        {
            const juce::uint32 alpha = pixel->getAlpha();
            if (alpha == 0)
                continue;

            const juce::uint32 m = juce::jmax (pixel->getRed(), pixel->getGreen(), pixel->getBlue());
            // Black has no hue to scale and would divide by zero, so the pixel turns grey at its
            // own brightness.
            if (top == 0)
                pixel->setARGB ((juce::uint8) alpha, (juce::uint8) m, (juce::uint8) m, (juce::uint8) m);
            else
                pixel->setARGB ((juce::uint8) alpha, (juce::uint8) (cr * m / top), (juce::uint8) (cg * m / top),
                                (juce::uint8) (cb * m / top));
        }
    }
}

//==============================================================================
void QM_Slider::paint (juce::Graphics& g)
{
    auto* p = param.get();
    // Without a parameter or its value object there is no value or colour to draw, so a plain
    // panel marks the place.
    if (p == nullptr || p->getValueObject() == nullptr)
    {
        g.fillAll (findColour (VnColourIds::wells).withAlpha (0.75f));
        return;
    }

    // This has to come before the hover and colour steps below, since both ask isEnabled().
    setEnabled (p->isActive());
    deriveColoursFromParent();
    copyAllExplicitColoursTo (label);

    const int w = getWidth(), h = getHeight();
    // In value box mode NameAndValueLabel::paint draws both the name and the value, so the slider
    // itself draws nothing.
    if (w < 5 || h < 5 || valueBoxMode)
        return;

    const bool hover = isMouseOver() && isEnabled();
    auto* vo = p->getValueObject();

    // The value object's colour counts only if it is not fully transparent; otherwise the border
    // colour stands in. Brightness is fixed at 0.75 so that the later steps can lighten or darken
    // from a known level.
    auto k = (vo->colour.getAlpha() > 0 ? vo->getColour() : findColour (VnColourIds::border)).withBrightness (0.75f);
    if (! isEnabled())
        k = k.withMultipliedSaturation (0.5f);

    // k is compared before the hover and MIDI learn tints are added, so moving the mouse over a
    // knob does not remake its drawings. The body and pointer pick up those tints through their
    // lastColour check in paintRotary.
    if (k != storedColour)
    {
        storedColour = k;
        rebuildDrawings();
    }

    knobColour = k;
    knobColourHalf = k.withMultipliedBrightness (0.5f);
    knobColourQuarter = k.withMultipliedBrightness (0.25f);

    // The factor takes the brightness of knobColour from 0.75 to 0.975, still below full.
    if (hover)
        for (auto* c : { &knobColour, &knobColourHalf, &knobColourQuarter })
            *c = c->withMultipliedBrightness (1.3f);

    // While learning, the three colours move 30% of the way to orange if the parameter already has
    // a mapping, or to green if it has none.
    if (p->isMidiLearning())
    {
        const auto target = p->hasMapping() ? juce::Colour (0xffffa500) : juce::Colour (0xff008000);
        for (auto* c : { &knobColour, &knobColourHalf, &knobColourQuarter })
            *c = c->interpolatedWith (target, 0.3f);
    }

    switch (getLook())
    {
        case Look::twoState:      paintSwitch (g, *p); break;
        case Look::horizontalBar: paintBar (g, *p, w, h); break;
        case Look::verticalBar:
        {
            // paintBar draws lying down only, so it gets length and side swapped and the result is
            // turned. The bar's left end lands at the bottom and its right end at the top, so the
            // value grows upwards. The saved state undoes the turn before the link overlay is
            // drawn.
            const juce::Graphics::ScopedSaveState state (g);
            g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi).translated (0.0f, (float) h));
            paintBar (g, *p, h, w);
            break;
        }
        case Look::rotary:        paintRotary (g, *p); break;
        case Look::none:          break;
    }

    if (isLinkMode())
        paintLinkOverlay (g, *p, hover);
}

// Gives the slider fresh copies of the shared drawings and marks the layers for rendering. A
// lastFrame of -1 matches no real frame, so the frame comparison in paintRotary fails too.
void QM_Slider::rebuildDrawings()
{
    for (int role = 0; role < SharedKnobCache::numDrawings; ++role)
    {
        auto& layer = layers[(size_t) role];
        auto* drawing = knobCache->getDrawing (role);
        layer.working = drawing != nullptr ? drawing->createCopy() : nullptr;
        layer.dirty = true;
        layer.lastFrame = -1;
    }

    // The body layer's image serves as the master for the frames and is not painted itself; the
    // body that appears on screen is bodyFrame.
    auto& master = layers[SharedKnobCache::body].image;
    SharedKnobCache::drawMaster (master, layers[SharedKnobCache::body].working.get());

    if (! knobCache->rendered)
        knobCache->renderFrames (master);
}

// Renders the track, lighting or pointer into an image with the component's own coordinates, which
// is why paintRotary can place it at 0, 0. The body does not come through here.
void QM_Slider::renderLayer (int role, juce::Rectangle<float> bodySquare, float angle)
{
    auto& layer = layers[(size_t) role];
    // Cleared even when there is no drawing, so a missing one leaves a blank image and is not
    // tried again at each paint.
    layer.dirty = false;

    const int iw = juce::jlimit (1, 120, getWidth()), ih = juce::jlimit (1, 120, getHeight());
    if (layer.image.getWidth() != iw || layer.image.getHeight() != ih)
        layer.image = juce::Image (juce::Image::ARGB, iw, ih, true);
    else
        layer.image.clear (layer.image.getBounds());

    auto* drawing = layer.working.get();
    if (drawing == nullptr)
        return;

    {
        juce::Graphics g (layer.image);
        const juce::RectanglePlacement fit (juce::RectanglePlacement::centred);

        if (role == SharedKnobCache::track)
        {
            // The outline is filled first so that the drawing lies on a solid ground. Of the wells
            // colour only the brightness survives, as recolourImage replaces hue and saturation at
            // the end.
            const auto outline = drawing->getOutlineAsPath();
            const auto t = fit.getTransformToFit (outline.getBounds(), bodySquare);
            g.setColour (findColour (VnColourIds::wells));
            g.fillPath (outline, t);
            drawing->draw (g, 1.0f, t);
        }
        else if (role == SharedKnobCache::lighting)
        {
            // The light comes from the top centre of the display the knob is on.
            const auto display = getParentMonitorArea().toFloat();
            const auto knob = getScreenBounds().toFloat().getCentre();
            // With x passed first, atan2 gives the clockwise angle from straight up. A knob
            // directly below the light gets 0; one 500 px to the left of it and 500 px below gets
            // 45 degrees, leaning right towards the light.
            const float turn = std::atan2 (display.getCentreX() - knob.x, knob.y - display.getY());
            const auto bounds = getDrawingArea (*drawing);
            // The turn is made about the drawing's own centre, in its own coordinates, and so must
            // come before the fit.
            drawing->draw (g, 1.0f, juce::AffineTransform::rotation (turn, bounds.getCentreX(), bounds.getCentreY())
                                        .followedBy (fit.getTransformToFit (bounds, bodySquare)));
        }
        else if (role == SharedKnobCache::pointer)
        {
            const auto bounds = getDrawingArea (*drawing);
            // Here the fit comes first, because the pivot is the centre of the body on screen.
            drawing->draw (g, 1.0f, fit.getTransformToFit (bounds, bodySquare)
                                        .followedBy (juce::AffineTransform::rotation (angle, bodySquare.getCentreX(),
                                                                                      bodySquare.getCentreY())));
        }
    }

    recolourImage (layer.image, role == SharedKnobCache::track ? knobColourQuarter : knobColour);
}

void QM_Slider::paintRotary (juce::Graphics& g, MidiParam& p)
{
    const int w = getWidth(), h = getHeight();
    if (w <= 25 || h <= 25)
        return;

    const float value = p.getNormalisedValue();
    // A NaN would go on into the angle and from there into the frame index, so painting stops
    // here.
    if (std::isnan (value))
        return;

    auto* vo = p.getValueObject();
    // Limiting the sum keeps the band on the dial: 0.9 with a modulation of 0.3 ends at 1. A knob
    // already at its limit and pushed further shows no band, since the two values are then equal.
    const float modulated = juce::jlimit (0.0f, 1.0f, value + p.getDisplayedModulation());
    const float angle = KnobAngles::forProportion (value);
    const auto valueColour = knobColour.withBrightness (value * 0.65f + 0.35f);

    // Leaves 4 px at the top and at least 4 at each side and 14 below. A knob of 60 by 70 gets d =
    // 52, and its body, inset by an eighth on each side, is 39 px wide.
    const float d = (float) juce::jmin (h - 18, w - 8);
    if (d < 10.0f)
        return;

    const juce::Rectangle<float> square ((float) w * 0.5f - d * 0.5f, 4.0f, d, d);
    const auto bodySquare = square.reduced (d / 8.0f);

    // Track, value, range and modulation arcs
    auto& track = layers[SharedKnobCache::track];
    if (track.dirty)
        renderLayer (SharedKnobCache::track, bodySquare, angle);

    // The arcs belong to the track: without its drawing they are left out as well.
    if (track.working != nullptr)
    {
        g.drawImageAt (track.image, 0, 0);

        // The path is rebuilt only when the angle or the square changes; other repaints fill the
        // stored one. At the start angle it stays empty.
        if (angle != arcAngle || square != arcSquare)
        {
            arcPath.clear();
            // The 0.8 is the inner radius as a share of the outer, so with d = 52 the ring is 5.2
            // px thick.
            if (angle > KnobAngles::start)
                arcPath.addPieSegment (square, KnobAngles::start, angle, 0.8f);
            arcAngle = angle;
            arcSquare = square;
        }

        g.setColour (vo->recording.load() ? juce::Colour (0xffff0000).withAlpha (0.5f) : valueColour);
        g.fillPath (arcPath);

        const auto& full = p.getFullRange();
        const auto& current = p.getCurrentRange();
        // The range arc appears only when the current range differs from the full one at either
        // end.
        if (current.start != full.start || current.end != full.end)
        {
            juce::Path range;
            range.addPieSegment (square, KnobAngles::forProportion (p.convertTo0to1 (current.start)),
                                 KnobAngles::forProportion (p.convertTo0to1 (current.end)), 0.8f);
            g.setColour (juce::Colour (0xffffff00).withAlpha (0.3f));
            g.fillPath (range);
        }

        if (modulated != value)
        {
            // Sorting the two angles lets the same code draw modulation downwards as well as
            // upwards.
            const float a0 = juce::jmin (angle, KnobAngles::forProportion (modulated));
            const float a1 = juce::jmax (angle, KnobAngles::forProportion (modulated));
            juce::Path band, edge;
            band.addPieSegment (square, a0, a1, 0.45f);
            edge.addPieSegment (square, a0, a1, 0.8f);
            g.setColour (p.modColour.withAlpha (0.5f));
            g.fillPath (band);
            g.setColour (p.modColour);
            g.strokePath (edge, juce::PathStrokeType (1.0f));
        }
    }

    // Body: the shared frame of this angle, scaled to the body and recoloured, kept while the
    // frame and the colour stay the same.
    auto& body = layers[SharedKnobCache::body];
    // The body and pointer move in steps of whole frames, while the value arc follows the exact
    // angle. A small change within one frame therefore redraws the arc but reuses both images.
    const int frame = KnobAngles::frameFor (angle);
    const int bw = juce::roundToInt (bodySquare.getWidth()), bh = juce::roundToInt (bodySquare.getHeight());

    if (knobCache->rendered && bw > 0 && bh > 0)
    {
        if (body.dirty || frame != body.lastFrame || knobColour != body.lastColour)
        {
            body.dirty = false;
            const auto& source = knobCache->frames[(size_t) frame];
            // recolourImage writes into the pixels, so the shared frame must not be tinted itself.
            // At equal size rescaled would return an image sharing those pixels, hence the
            // explicit copy.
            bodyFrame = (bw == SharedKnobCache::frameSize && bh == SharedKnobCache::frameSize)
                            ? source.createCopy()
                            : source.rescaled (bw, bh, juce::Graphics::highResamplingQuality);
            recolourImage (bodyFrame, knobColour);
            body.lastFrame = frame;
            body.lastColour = knobColour;
        }

        // Images are drawn with the current opacity, and the arcs may have left a translucent
        // colour set.
        g.setOpacity (1.0f);
        g.drawImageAt (bodyFrame, (int) bodySquare.getX(), (int) bodySquare.getY());
    }

    auto& lighting = layers[SharedKnobCache::lighting];
    // The lighting does not depend on the value, so turning the knob never renders it again.
    if (lighting.dirty)
        renderLayer (SharedKnobCache::lighting, bodySquare, angle);
    g.drawImageAt (lighting.image, 0, 0);

    auto& pointer = layers[SharedKnobCache::pointer];
    if (pointer.dirty || frame != pointer.lastFrame || knobColour != pointer.lastColour)
    {
        renderLayer (SharedKnobCache::pointer, bodySquare, angle);
        pointer.lastFrame = frame;
        pointer.lastColour = knobColour;
    }
    g.drawImageAt (pointer.image, 0, 0);
}

// The longer side is taken as the length, and e, the normalised value, is the share of it that is
// filled.
void QM_Slider::paintBar (juce::Graphics& g, MidiParam& p, int w, int h)
{
    const float length = (float) juce::jmax (w, h), side = (float) juce::jmin (w, h);
    const float e = p.getNormalisedValue();

    g.setColour (findColour (VnColourIds::wells));
    g.fillRect (0.0f, 0.0f, length, side);

    // The fill brightens with the value, from half of knobColourHalf's brightness at 0 to 0.9 of
    // it at 1.
    g.setColour (knobColourHalf.withMultipliedBrightness (0.4f * e + 0.5f));
    g.fillRect (1.5f, 1.5f, e * length, side - 3.0f);

    // Recording takes precedence: while it runs, the modulation span is not drawn.
    if (p.getValueObject()->recording.load())
    {
        g.setColour (juce::Colour (0xffff0000).withAlpha (0.5f));
        g.fillRect (1.5f, 1.5f, (length - 8.0f) * e, side - 3.0f);
    }
    else if (p.isModulated())
    {
        const float from = e * length;
        const float to = juce::jlimit (0.0f, 1.0f, e + p.getDisplayedModulation()) * length;
        // The span may run either way, so its left edge is the smaller end. The gradient keeps the
        // true direction, clear at the value and strongest at the modulated position: 0.5 with
        // +0.25 on a 200 px bar fades in from 100 to 150.
        const juce::Rectangle<float> span (juce::jmin (from, to), 0.0f, std::abs (to - from), side);
        const juce::ColourGradient gradient (p.modColour.withAlpha (0.0f), from, 0.0f, p.modColour.withAlpha (0.33f), to, 0.0f, false);
        g.setGradientFill (gradient);
        g.fillRect (span);
        g.drawRect (span, 2.0f);
    }

    const auto valueColour = knobColour.withBrightness (e * 0.65f + 0.35f);
    g.setGradientFill (juce::ColourGradient (valueColour.withBrightness (0.0f).withAlpha (0.2f), 0.0f, 0.0f,
                                             valueColour.withBrightness (0.8f).withAlpha (0.2f), 0.0f, side, false));
    g.drawRect (juce::Rectangle<float> (-0.5f, -0.5f, length + 1.0f, side + 1.0f));
}

void QM_Slider::paintSwitch (juce::Graphics& g, MidiParam& p)
{
    label.setVisible (false);

    // The caption is the one the hidden label would show: the knob's name, or the parameter's
    // learner name for a knob that was given none.
    auto area = getLocalBounds().toFloat();
    // Only switches at least 25 px high have room for the caption: 10 px of text and a 2 px gap
    // come off the top before the icon is placed.
    if (getHeight() >= 25)
    {
        g.setFont (makeFont (10.0f));
        g.setColour (findColour (VnColourIds::text).withAlpha (0.7f));
        g.drawText (label.getCaption(), area.withHeight (10.0f), juce::Justification::centred, false);
        area.removeFromTop (12.0f);
    }
    area = area.reduced (2.0f);

    auto* vo = p.getValueObject();
    // Only exactly 1 counts as on; a value in between shows the off state.
    const bool on = p.getNormalisedValue() == 1.0f;

    if (area.isEmpty())
        return;

    juce::DrawablePath icon;
    icon.setPath (on ? vo->altIconPath : vo->iconPath);
    icon.setFill (on ? vo->altIconFill : vo->iconFill);
    icon.setStrokeFill (on ? vo->altIconStroke : vo->iconStroke);
    icon.setStrokeThickness (1.75f);

    if (! icon.getPath().isEmpty())
    {
        // Icons shrink to fit but are not enlarged beyond their own size.
        icon.drawWithin (g, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        return;
    }

    // A switch without icons still shows where it stands: a small toggle, filled while on.
    const float th = juce::jmin (area.getHeight(), 12.0f), tw = juce::jmin (area.getWidth(), 2.0f * th);
    const auto track = juce::Rectangle<float> (tw, th).withCentre (area.getCentre());
    const auto colour = findColour (VnColourIds::text);
    // In a 24 by 12 track the thumb is 7 px across, with its centre 6 px from the right end when
    // on and from the left end when off.
    const auto thumb = juce::Rectangle<float> (th, th).reduced (2.5f)
                           .withCentre ({ on ? track.getRight() - th / 2.0f : track.getX() + th / 2.0f, track.getCentreY() });
    g.setColour (colour.withAlpha (on ? 0.45f : 0.15f));
    g.fillRoundedRectangle (track, th / 2.0f);
    g.setColour (colour.withAlpha (0.8f));
    g.drawRoundedRectangle (track.reduced (0.5f), th / 2.0f, 1.0f);
    g.fillEllipse (thumb);
}

// Lays a veil over the finished control in link mode. Hovering outranks existing links, and a
// control with neither gets a faint white one.
void QM_Slider::paintLinkOverlay (juce::Graphics& g, MidiParam& p, bool hover)
{
    juce::Colour c = juce::Colours::white;
    float alpha = 0.125f;

    if (hover)
    {
        c = sharedData->modHighlightColour;
        alpha = 0.3f;
    }
    else if (p.getValueObject()->hasModLinks())
    {
        c = p.modColour;
        alpha = 0.3f;
    }

    g.setColour (c.withAlpha (alpha));
    g.fillRect (getLocalBounds());

    if (hover)
    {
        g.setColour (c.withAlpha (1.0f));
        g.drawRect (getLocalBounds(), 1);
    }
}

//==============================================================================
void NameAndValueLabel::paint (juce::Graphics& g)
{
    // While the text is being edited the editor shows it, and drawing here as well would double
    // it.
    if (getCurrentTextEditor() != nullptr)
        return;

    auto colour = findColour (textColourId);
    if (! owner.isEnabled())
        colour = colour.withMultipliedSaturation (0.5f).withAlpha (0.4f);

    const int w = getWidth(), h = getHeight();

    if (owner.valueBoxMode)
    {
        const auto nameFont = makeFont (9.0f, juce::Font::plain, 0.1f);
        g.setFont (nameFont);
        g.setColour (colour.withAlpha (0.7f));

        juce::Rectangle<int> box;
        // A wide label puts the name to the left of the value box: at 90 by 30 with a 30 px name,
        // the box runs from 32 to 88. Otherwise the name sits above the box, with a 4 px gap
        // between them.
        if ((float) w >= 1.5f * (float) h)
        {
            const int nameWidth = nameFont.getStringWidth (caption);
            g.drawText (caption, 0, 0, nameWidth, h, juce::Justification::centredLeft, false);
            box = { nameWidth + 2, 0, w - nameWidth - 4, h };
        }
        else
        {
            g.drawText (caption, 0, 0, w, h / 2 - 2, juce::Justification::centredBottom, false);
            box = { 0, h / 2 + 2, w, h / 2 - 2 };
        }

        g.setColour (colour.withAlpha (0.1f));
        g.fillRect (box);

        g.setFont (makeFont (11.0f, juce::Font::plain, 0.1f));
        g.setColour (colour);
        // Cutting at the first space drops a unit, so "440 Hz" shows as "440"; text without a
        // space is shown whole.
        g.drawText (::getValueText (followed.get()).upToFirstOccurrenceOf (" ", false, false), box,
                    juce::Justification::centred, false);
        return;
    }

    g.setFont (makeFont (12.0f, juce::Font::plain, 0.1f));
    g.setColour (colour);

    // The owner's shape, not the label's, decides the layout. A height of zero counts as square,
    // which avoids the division.
    const float ratio = owner.getHeight() > 0 ? (float) owner.getWidth() / (float) owner.getHeight() : 1.0f;
    const auto text = getText();

    if (ratio > 0.5f && ratio < 2.0f)
    {
        g.drawFittedText (text, getLocalBounds(), juce::Justification::centredBottom, 1);
    }
    else if (ratio >= 2.0f)
    {
        // Below 20 by 10 px the text is left out.
        if (w >= 20 && h >= 10)
            g.drawFittedText (text, getLocalBounds().reduced (3), juce::Justification::centred, 1, getMinimumHorizontalScale());
    }
    else
    {
        // Along a vertical bar the text reads upwards.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, (float) w * 0.5f,
                                                         (float) h - (float) w * 0.5f));
        // The rectangle is as long as the label is high, and the turn about the middle of its
        // left-end square brings it exactly over the label. At 20 by 100, the corner (0, 80) goes
        // to (0, 100) and (100, 100) goes to (20, 0).
        g.drawFittedText (text, juce::Rectangle<int> (0, h - w, h, w), juce::Justification::centred, 1, getMinimumHorizontalScale());
    }
}
