/*
 * Paints knobs off screen and checks single pixels, hues and pixel counts of the result, covering
 * rotary knobs, bars, two-state switches, link mode tints, colour changes and the shared body
 * frames. Most tests build a KnobRig, set up its parameter or value object, take a snapshot and
 * read the image at computed places. Because the knob is painted without its parent, a pixel
 * nothing was drawn on stays transparent, so a low alpha means "not drawn here". Colours and
 * layers held by the knob are read after a snapshot, so that they belong to the state just
 * painted. Images saved along the way are for viewing and decide no result.
 */
#include "ControlsTestSupport.h"
#include "controls/ModEditors.h"
#include "core/MySharedData.h"
#include "params/CurveMod.h"
#include <cmath>

using KnobDrawing = vntest::StyleSheetTest;
using vntest::KnobRig;

namespace
{
// Both lie far from the blue that KnobRig gives its parameter, so a pixel tells which colour was
// drawn.
const juce::Colour red (0xffff0000), green (0xff00ff00);

/** The knob alone (no caption), painted into a transparent image. */
juce::Image snapshot (QM_Slider& knob)
{
    // This stays off after the call, so a test that looks at the caption has to call
    // createComponentSnapshot itself. At scale 1 one image pixel is one unit of the knob's
    // coordinates, which the fixed pixel positions below rely on.
    knob.showCaption = false;
    knob.refreshNameLabel();
    return knob.createComponentSnapshot (knob.getLocalBounds(), true, 1.0f);
}

/** The pixel at a fraction r of the knob's radius and an angle in degrees clockwise from 12
    o'clock, for a knob of size w x h (knob square d = min(h - 18, w - 8) at y 4). */
juce::Colour pixelAt (const juce::Image& image, float degrees, float r)
{
    // For a knob of 110 x 120, d is min(102, 102) = 102 and the centre is (55, 55). With r = 0.9
    // the distance from the centre is 45.9, so 0 degrees gives pixel (55, 9) and 90 degrees gives
    // (101, 55).
    const float w = (float) image.getWidth(), h = (float) image.getHeight();
    const float d = juce::jmin (h - 18.0f, w - 8.0f);
    const float cx = w * 0.5f, cy = 4.0f + d * 0.5f;
    const float a = juce::degreesToRadians (degrees);
    // Image rows count downwards, so the cosine is subtracted to put 0 degrees at the top; sine
    // for x then makes angles grow clockwise.
    return image.getPixelAt (juce::roundToInt (cx + r * d * 0.5f * std::sin (a)),
                             juce::roundToInt (cy - r * d * 0.5f * std::cos (a)));
}

// Channels may differ by less than 20 of 255 and alpha by less than 0.06, which leaves room for
// blending and rounding. getPixelAt returns the colour with alpha divided out, so pure red drawn
// at half opacity still has a red channel near 255 and is told apart by alpha alone.
bool isColour (juce::Colour pixel, juce::Colour expected, float alpha)
{
    return std::abs (pixel.getFloatAlpha() - alpha) < 0.06f
        && std::abs ((int) pixel.getRed() - (int) expected.getRed()) < 20
        && std::abs ((int) pixel.getGreen() - (int) expected.getGreen()) < 20
        && std::abs ((int) pixel.getBlue() - (int) expected.getBlue()) < 20;
}

/** Pixels with some alpha, and how many of them have hue h (saturated ones only). */
std::pair<int, int> countHue (const juce::Image& image, float hue)
{
    int opaque = 0, matching = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Faint, dark and greyish pixels are left out of both counts: with 8-bit channels
            // their hue depends on rounding, and a pure grey has none.
            if (c.getAlpha() < 40 || c.getBrightness() < 0.15f || c.getSaturation() < 0.2f)
                continue;
            ++opaque;
            if (vntest::hueDistance (c.getHue(), hue) < 0.03f)
                ++matching;
        }
    return { opaque, matching };
}
} // namespace

TEST_F (KnobDrawing, EachLayerIsRenderedInTheParametersColour)
{
    // A size of 110 x 120 gives a knob square of 102, the number the body frame's expected width
    // below is based on.
    KnobRig rig (110, 120);
    rig.param.setNormalisedValue (0.5f, false);
    const auto hue = rig.param.getValueObject()->getColour().getHue();
    vntest::savePng (snapshot (rig.knob), "knob-plain");

    // Indexed by role, so the order and number of names must follow the drawings of
    // SharedKnobCache.
    const char* names[] = { "track", "body", "lighting", "pointer" };
    for (int role = 0; role < SharedKnobCache::numDrawings; ++role)
    {
        SCOPED_TRACE (names[role]);
        const auto& layer = rig.knob.getLayer (role);
        ASSERT_NE (layer.working, nullptr);
        EXPECT_FALSE (layer.dirty);
        const auto& image = role == SharedKnobCache::body ? rig.knob.getBodyFrame() : layer.image;
        vntest::savePng (image, juce::String ("knob-layer-") + names[role]);

        const auto [coloured, matching] = countHue (image, hue);
        // The lighting may consist of greys and highlights alone, so it needs no minimum. The
        // check after this one still holds for it: with no coloured pixels it compares 0 with 0,
        // and a pixel of a foreign hue would fail it.
        if (role != SharedKnobCache::lighting)
            EXPECT_GT (coloured, 20);
        EXPECT_EQ (matching, coloured);
    }

    // The master body drawing is colourless; the frame shown is recoloured to the knob colour.
    EXPECT_EQ (rig.knob.getLayer (SharedKnobCache::body).image.getWidth(), SharedKnobCache::frameSize);
    EXPECT_EQ (rig.knob.getBodyFrame().getWidth(), juce::roundToInt (102.0f * 0.75f));
}

TEST_F (KnobDrawing, ValueArcCoversTheSweepUpToTheValue)
{
    // The sweep is 270 degrees, from 225 over the top to 135. The probes at 232 and 128 therefore
    // sit 7 degrees inside its ends, and 180 lies in the gap at the bottom. A value of 0.5 ends at
    // 225 + 135 = 360, the top, so 300 is covered and 60 is not.
    struct Case { const char* name; float value; float degrees; bool arc; };
    const Case cases[] = {
        { "minimum: no arc at the start", 0.0f, 232.0f, false },
        { "minimum: no arc at the top", 0.0f, 0.0f, false },
        { "maximum: arc at the start", 1.0f, 232.0f, true },
        { "maximum: arc at the top", 1.0f, 0.0f, true },
        { "maximum: arc at the end", 1.0f, 128.0f, true },
        { "maximum: nothing below the knob", 1.0f, 180.0f, false },
        { "half: arc before the top", 0.5f, 300.0f, true },
        { "half: no arc after it", 0.5f, 60.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (110, 120);
        rig.param.setNormalisedValue (c.value, false);
        const auto image = snapshot (rig.knob);
        // The arc brightens with the value: factor 0.35 at the minimum, 0.675 at half and 1.0 at
        // the maximum. The knob colour is read after the snapshot, so that it is the one this
        // paint used.
        const auto valueColour = rig.knob.knobColour.withBrightness (c.value * 0.65f + 0.35f);
        const auto pixel = pixelAt (image, c.degrees, 0.9f);
        if (c.arc)
            EXPECT_TRUE (isColour (pixel, valueColour, 1.0f)) << pixel.toDisplayString (true);
        else
            EXPECT_LT (pixel.getAlpha(), 10);
    }
}

TEST_F (KnobDrawing, ModulationRangeAndRecordingAreDrawnOverTheTrack)
{
    KnobRig rig (110, 120, { 0.0f, 100.0f });
    rig.param.modColour = red;
    rig.param.setValueInUnits (50.0f);
    // The sum counts in normalised units although the range is 0 to 100: 50 units are 0.5, and 0.5
    // + 0.2 gives 0.7. The sum is set first and then published through the value object.
    rig.param.setModulationSum (0.2f);
    rig.param.getValueObject()->publishModulation();

    auto image = snapshot (rig.knob);
    vntest::savePng (image, "knob-modulated");
    // The band from the value (12 o'clock) to the modulated value (0.7: 54 degrees on), half opaque.
    EXPECT_TRUE (isColour (pixelAt (image, 27.0f, 0.9f), red, 0.5f)) << pixelAt (image, 27.0f, 0.9f).toDisplayString (true);
    // 80 degrees is past the band's end at 54, so neither the band nor the value arc may reach it.
    EXPECT_LT (pixelAt (image, 80.0f, 0.9f).getAlpha(), 10);
    // The value arc before it is untouched.
    EXPECT_TRUE (isColour (pixelAt (image, 300.0f, 0.9f), rig.knob.knobColour.withBrightness (0.675f), 1.0f));

    // The modulation is taken back first; otherwise its red band would still cover 0 to 54
    // degrees, where the narrowed range is probed at 45.
    rig.param.setModulationSum (0.0f);
    rig.param.getValueObject()->publishModulation();
    // Limits of 25 and 75 on a scale of 0 to 100 lie at 225 + 67.5 = 292.5 degrees and 67.5
    // degrees past the top. The probe at 45 is inside them and beyond the value arc, so the yellow
    // shows alone; 100 is outside.
    rig.param.setRange (25.0f, 75.0f);
    image = snapshot (rig.knob);
    vntest::savePng (image, "knob-narrowed");
    EXPECT_TRUE (isColour (pixelAt (image, 45.0f, 0.9f), juce::Colour (0xffffff00), 0.3f)) << pixelAt (image, 45.0f, 0.9f).toDisplayString (true);
    EXPECT_LT (pixelAt (image, 100.0f, 0.9f).getAlpha(), 10);

    // 250 degrees is within the sweep of a value of one half. Alpha 0.5 there means the opaque
    // value arc is not drawn beneath the red while recording; with it the pixel would be fully
    // opaque.
    rig.param.getValueObject()->recording = true;
    image = snapshot (rig.knob);
    EXPECT_TRUE (isColour (pixelAt (image, 250.0f, 0.9f), red, 0.5f)) << pixelAt (image, 250.0f, 0.9f).toDisplayString (true);
}

TEST_F (KnobDrawing, TheLookFollowsTheShape)
{
    struct Case { const char* name; int w, h; bool relativeOnly, twoState; QM_Slider::Look look; };
    const Case cases[] = {
        { "square", 60, 60, false, false, QM_Slider::Look::rotary },
        { "wide", 100, 40, false, false, QM_Slider::Look::horizontalBar },
        { "tall", 30, 100, false, false, QM_Slider::Look::verticalBar },
        { "wide, relative dragging", 100, 40, true, false, QM_Slider::Look::rotary },
        { "tall, relative dragging", 30, 100, true, false, QM_Slider::Look::rotary },
        { "two states", 60, 60, false, true, QM_Slider::Look::twoState },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (c.w, c.h);
        rig.knob.relativeDragOnly = c.relativeOnly;
        // With the rig's range of 0 to 1, whole values leave just two states.
        rig.param.getValueObject()->integerValues = c.twoState;
        EXPECT_EQ (rig.knob.getLook(), c.look);
    }
}

TEST_F (KnobDrawing, ATooSmallRotaryKnobDrawsNothing)
{
    // A height of 20 less 18 leaves a knob square of 2 pixels. The value is at its maximum so that
    // an arc, if one were drawn, would have its full length.
    KnobRig rig (30, 20);
    rig.param.setNormalisedValue (1.0f, false);
    const auto image = snapshot (rig.knob);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
}

TEST_F (KnobDrawing, BarsFillUpToTheValue)
{
    // At half value the fill ends at 50 of 100 pixels. The probes at 25 and 75 lie midway in each
    // half, and a vertical bar fills from the bottom, so its filled probe is the one at y 75.
    for (const bool vertical : { false, true })
    {
        SCOPED_TRACE (vertical ? "vertical" : "horizontal");
        KnobRig rig (vertical ? 30 : 100, vertical ? 100 : 30);
        rig.param.setNormalisedValue (0.5f, false);
        const auto image = snapshot (rig.knob);
        vntest::savePng (image, vertical ? "knob-vertical-bar" : "knob-horizontal-bar");

        // Inside the value (left, or bottom) the knob colour; past it the well colour.
        const auto filled = vertical ? image.getPixelAt (15, 75) : image.getPixelAt (25, 15);
        const auto empty = vertical ? image.getPixelAt (15, 25) : image.getPixelAt (75, 15);
        EXPECT_LT (vntest::hueDistance (filled.getHue(), rig.knob.knobColour.getHue()), 0.03f);
        EXPECT_GT (filled.getSaturation(), 0.3f);
        EXPECT_TRUE (isColour (empty, rig.knob.findColour (VnColourIds::wells), 1.0f)) << empty.toDisplayString (true);
    }
}

// A bar sits sunk in the panel: its frame is dark along the top edge and light along the bottom one,
// from end to end.
TEST_F (KnobDrawing, ABarsFrameIsDarkAtTheTopAndLightAtTheBottom)
{
    KnobRig rig (100, 30);
    // At the minimum no fill covers the middle, so the edges are compared with the empty well.
    rig.param.setNormalisedValue (0.0f, false);
    const auto image = snapshot (rig.knob);
    for (int x : { 10, 50, 90 })
    {
        const auto top = image.getPixelAt (x, 0), bottom = image.getPixelAt (x, 29), inside = image.getPixelAt (x, 15);
        EXPECT_LT (top.getPerceivedBrightness(), inside.getPerceivedBrightness()) << x << ": " << top.toDisplayString (true);
        EXPECT_GT (bottom.getPerceivedBrightness(), inside.getPerceivedBrightness()) << x << ": " << bottom.toDisplayString (true);
    }
}

TEST_F (KnobDrawing, ASwitchShowsItsSecondIconWhenOn)
{
    KnobRig rig (40, 40);
    auto* vo = rig.param.getValueObject();
    vo->integerValues = true;
    juce::Path square;
    // Both icons have the same shape, so only the fill colour tells which one was drawn. The path
    // spans 0 to 10, so the pixel read at (20, 26) shows it only if the knob moves or scales it
    // into its own area.
    square.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    vo->iconPath = square;
    vo->altIconPath = square;
    vo->iconFill = juce::FillType (red);
    vo->iconStroke = juce::FillType (red);
    vo->altIconFill = juce::FillType (green);
    vo->altIconStroke = juce::FillType (green);

    for (const float value : { 0.0f, 1.0f })
    {
        rig.param.setNormalisedValue (value, false);
        const auto centre = snapshot (rig.knob).getPixelAt (20, 26);
        EXPECT_TRUE (isColour (centre, value == 1.0f ? green : red, 1.0f)) << centre.toDisplayString (true);
        EXPECT_FALSE (rig.knob.getLabel().isVisible());
    }
}

TEST_F (KnobDrawing, ASwitchShowsItsCaptionAndWhereItStands)
{
    // Pixels something was drawn on, in rows [top, bottom) of an image.
    auto inkIn = [] (const juce::Image& image, int top, int bottom)
    {
        int n = 0;
        for (int y = top; y < juce::jmin (bottom, image.getHeight()); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                n += image.getPixelAt (x, y).getAlpha() > 60 ? 1 : 0;
        return n;
    };

    // The curve modulator's "Loop Mode" as a rack frame shows it (an editor of 242 x 126), and a
    // switch whose parameter has no icons; both named only by their parameter, as the editors do.
    auto curveMod = vntest::makeMod<CurveMod>();
    vntest::DarkPanel frame;
    frame.setSize (242, 126);
    CurveModUI curveUI (curveMod.get());
    frame.addAndMakeVisible (curveUI);
    curveUI.setBounds (frame.getLocalBounds());

    KnobRig plain (70, 30);
    // Whole values in the rig's range of 0 to 1 make this a switch, and no icon is set, so its
    // state has to be drawn in some other way.
    plain.param.getValueObject()->integerValues = true;
    plain.knob.setName ({});
    plain.knob.refreshNameLabel();

    // Each knob must be paired with the parameter it is bound to, since the loop sets the
    // parameter and looks at the knob. The members are references, so the editor and the rig have
    // to outlive the cases.
    struct Case { const char* name; QM_Slider& knob; MidiParam& param; };
    const Case cases[] = { { "Loop Mode", *curveUI.knobs[2], curveMod->loopModeParam },
                           { "switch without icons", plain.knob, plain.param } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (c.knob.getLook(), QM_Slider::Look::twoState);
        // The state is searched from row 14 down, so 25 rows leave at least 11 for it.
        ASSERT_GE (c.knob.getHeight(), 25);

        juce::Image states[2];
        for (int on : { 0, 1 })
        {
            c.param.setNormalisedValue ((float) on, false);
            // Taken directly, because snapshot() would switch the caption off. Scale 1 keeps the
            // row numbers below valid; the enlarged picture of the parent is only saved.
            states[on] = c.knob.createComponentSnapshot (c.knob.getLocalBounds(), true, 1.0f);
            auto* parent = c.knob.getParentComponent();
            vntest::savePng (parent->createComponentSnapshot (parent->getLocalBounds(), true, 3.0f),
                             juce::String ("switch-") + c.name + (on ? "-on" : "-off"));

            EXPECT_GT (inkIn (states[on], 0, 10), 15) << "the caption";
            EXPECT_GT (inkIn (states[on], 14, c.knob.getHeight()), 15) << "the state";
        }

        int differing = 0;
        for (int y = 0; y < states[0].getHeight(); ++y)
            for (int x = 0; x < states[0].getWidth(); ++x)
                differing += states[0].getPixelAt (x, y) != states[1].getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (differing, 15) << "on and off look different";
    }
}

TEST_F (KnobDrawing, LinkModeTintsEveryKnob)
{
    auto shared = getSharedData();
    struct Case { const char* name; int links; juce::Colour colour; float alpha; };
    const Case cases[] = {
        { "not linked: white", 0, juce::Colours::white, 0.125f },
        { "linked: the modulation colour", 1, red, 0.3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KnobRig rig (60, 60);
        rig.param.modColour = red;
        for (int i = 0; i < c.links; ++i)
            rig.param.getValueObject()->addLink();

        // The flag is shared by all knobs, so it is cleared right after the image is taken, before
        // a check can fail. Left on, it would tint the knobs of later tests too.
        shared->modHighlight = true;
        const auto image = snapshot (rig.knob);
        shared->modHighlight = false;
        // Pixel (1, 1) is in the corner, outside the round knob: its square is 42 wide in a knob
        // of 60, so it starts at x 9. Only the tint can colour it, and the second snapshot shows
        // that it goes away with the flag.
        EXPECT_TRUE (isColour (image.getPixelAt (1, 1), c.colour, c.alpha)) << image.getPixelAt (1, 1).toDisplayString (true);
        EXPECT_EQ (snapshot (rig.knob).getPixelAt (1, 1).getAlpha(), 0);
    }
}

TEST_F (KnobDrawing, ColoursFollowLearningAndActivity)
{
    KnobRig rig (60, 60);
    snapshot (rig.knob);
    const auto plain = rig.knob.knobColour;
    EXPECT_NEAR (plain.getBrightness(), 0.75f, 0.01f);

    {
        vntest::NoticeRecorder notices;
        rig.param.startMidiLearn();
    }
    snapshot (rig.knob);
    // Learning moves the colour 30 % of the way to green. The exact comparison works because both
    // sides are computed from the same plain colour.
    EXPECT_EQ (rig.knob.knobColour, plain.interpolatedWith (juce::Colour (0xff008000), 0.3f));

    rig.param.setEnabled (false);
    snapshot (rig.knob);
    EXPECT_FALSE (rig.knob.isEnabled());
    EXPECT_NEAR (rig.knob.getAlpha(), 0.5f, 0.01f);
}

TEST_F (KnobDrawing, TheBodyFramesAreSharedAndReleasedWithTheLastKnob)
{
    // Only a weak pointer leaves the inner block, so the test itself does not keep the cache
    // alive.
    std::weak_ptr<SharedKnobCache> weak;
    {
        // Two different sizes, to show that the cache does not depend on the size of the knob.
        KnobRig first (60, 60), second (80, 80);
        snapshot (first.knob);
        EXPECT_EQ (&first.knob.getKnobCache(), &second.knob.getKnobCache());
        weak = getSharedKnobCache();

        // This reference and the two frames taken from it are valid only while a knob holds the
        // cache, so they must stay inside this block.
        const auto& cache = first.knob.getKnobCache();
        ASSERT_TRUE (cache.rendered);
        const auto& start = cache.frames[0];
        const auto& end = cache.frames[127];
        EXPECT_EQ (start.getWidth(), SharedKnobCache::frameSize);

        // The notch at the top of the body turns with the frames: 225 degrees at frame 0.
        int differing = 0;
        for (int y = 0; y < start.getHeight(); ++y)
            for (int x = 0; x < start.getWidth(); ++x)
                differing += start.getPixelAt (x, y) != end.getPixelAt (x, y) ? 1 : 0;
        EXPECT_GT (differing, 20);
    }
    // Both knobs are gone here. Any other owner, such as a static pointer or a knob still alive
    // elsewhere in the process, would make this fail.
    EXPECT_TRUE (weak.expired());
}
