/*
 * Checks the behaviour that editor components share: colours derived from the parent, a light
 * gradient, faded edges, paced repaints and mouse events passed from children to their owner.
 * Colour tests build small component trees and call deriveColoursFromParent() by hand, from the
 * top down, since each level starts from its parent's result. Pacing tests pass made-up times in
 * seconds to onDisplayRefresh(), so no real display timing is involved. The drawing tests read
 * pixels from images, and the mouse test sends events through a real window.
 */
#include "EditorTestSupport.h"
#include "editor/SyncRepaintComponent.h"
#include "editor/ChildMouseEvents.h"
#include "core/MySharedData.h"

using EditorComponentBases = vntest::StyleSheetTest;

namespace
{
// Works out independently what a colour should be after a number of nesting levels, for exact
// comparison with what the panels derive.
juce::Colour shifted (juce::Colour c, int levels)
{
    // One step per level, not one combined step: a juce::Colour holds 8 bits per channel, so each
    // level rounds, and a single larger step could miss the exact match.
    for (int i = 0; i < levels; ++i)
        c = c.withRotatedHue (0.02f).withMultipliedSaturation (1.01f).withMultipliedBrightness (0.95f);
    return c;
}

struct Panel : ColorShiftingComponent {};
} // namespace

TEST_F (EditorComponentBases, EachNestingLevelShiftsTheParentsColours)
{
    const auto S = juce::Colour::fromHSV (0.3f, 0.5f, 0.8f, 1.0f);
    juce::Component root;
    root.setColour (VnColourIds::seed, S);
    root.setColour (VnColourIds::text, juce::Colours::white.withAlpha (0.9f));
    Panel child, grandChild;
    root.addChildComponent (child);
    child.addChildComponent (grandChild);

    // The child must come first, because the grandchild takes its colours from the child's shifted
    // ones.
    child.deriveColoursFromParent();
    grandChild.deriveColoursFromParent();

    EXPECT_EQ (child.findColour (VnColourIds::seed), child.shift (S));
    const auto g = grandChild.findColour (VnColourIds::seed);
    // Two levels from S: hue 0.3 + 2 * 0.02 = 0.34, saturation factor 1.01 squared = 1.0201,
    // brightness factor 0.95 squared = 0.9025. The tolerance covers the rounding to 8 bits.
    EXPECT_NEAR (vntest::hueDistance (g.getHue(), 0.34f), 0.0f, 0.01f);
    EXPECT_NEAR (g.getSaturation(), 0.5f * 1.0201f, 0.01f);
    EXPECT_NEAR (g.getBrightness(), 0.8f * 0.9025f, 0.01f);
    EXPECT_EQ (g, shifted (S, 2));

    // Widget ids follow the shifted text colour of the parent.
    EXPECT_EQ (child.findColour (juce::Label::textColourId), child.shift (root.findColour (VnColourIds::text)));
    EXPECT_EQ (child.findColour (juce::Label::outlineColourId), juce::Colour());
    EXPECT_EQ (child.findColour (juce::TextEditor::highlightColourId), child.findColour (VnColourIds::text).withAlpha (0.4f));
}

TEST_F (EditorComponentBases, UnchangedSeedSetsNothingTheSecondTime)
{
    juce::Component root;
    root.setColour (VnColourIds::seed, juce::Colours::teal);
    Panel panel;
    root.addChildComponent (panel);

    panel.deriveColoursFromParent();
    // Red is a marker: it survives only if the next derivation sees the same seed and sets
    // nothing. A colour set by hand therefore lasts until the parent's seed changes, as the orange
    // seed below shows.
    panel.setColour (VnColourIds::panelBackground, juce::Colours::red);
    panel.deriveColoursFromParent();
    EXPECT_EQ (panel.findColour (VnColourIds::panelBackground), juce::Colours::red);

    // A new seed higher up reaches the panel at its next derivation.
    root.setColour (VnColourIds::seed, juce::Colours::orange);
    panel.deriveColoursFromParent();
    EXPECT_NE (panel.findColour (VnColourIds::panelBackground), juce::Colours::red);
    EXPECT_EQ (panel.findColour (VnColourIds::seed), panel.shift (juce::Colours::orange));
}

TEST_F (EditorComponentBases, ALonePanelKeepsItsColours)
{
    Panel panel;
    panel.setColour (VnColourIds::seed, juce::Colours::pink);
    // With no parent there is nothing to derive from, so the seed must stay as it is, not shift by
    // a level.
    panel.deriveColoursFromParent();
    EXPECT_EQ (panel.findColour (VnColourIds::seed), juce::Colours::pink);
}

TEST_F (EditorComponentBases, LightSpotSitsAboveACentredPanel)
{
    const auto monitor = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    juce::Component panel;
    // Without a parent the bounds are screen coordinates; x runs from 100 left to 100 right of the
    // monitor's centre, so the panel is centred on it.
    panel.setBounds (monitor.getCentreX() - 100, monitor.getY() + 300, 200, 400);
    panel.setColour (VnColourIds::border, juce::Colours::white);

    const auto img = vntest::paintInto (200, 400, [&] (juce::Graphics& g) { paintLightGradient (g, panel); });

    // P = (w/2, h/2 - r1) with r1 = min (w/2, h/2) * 1.25; 5 % opacity there, clear in the middle ring.
    const int spotY = 200 - 125;
    // For 200 x 400, r1 = min (100, 200) * 1.25 = 125, which puts the spot at y = 75. An opacity
    // of 5 % is 0.05 * 255, about 13.
    EXPECT_NEAR (img.getPixelAt (100, spotY).getAlpha(), 13, 2);
    EXPECT_EQ (img.getPixelAt (90, spotY), img.getPixelAt (110, spotY));
    EXPECT_GT (img.getPixelAt (100, spotY).getAlpha(), img.getPixelAt (100, spotY + 40).getAlpha());
    EXPECT_LT (img.getPixelAt (100, spotY + 90).getAlpha(), 2);
}

//==============================================================================
TEST (EditorEdgeFade, BorderSizesFromTheTable)
{
    // The border is 3 % of the shorter side, rounded down and capped at 40: 1333 gives 39.99 and
    // so 39, 5000 would give 150 and gets 40. Below 34 pixels it is 0, as 33 gives 0.99.
    struct Case { int w, h, border; };
    const Case cases[] = { { 100, 100, 3 }, { 34, 1000, 1 }, { 1334, 1334, 40 }, { 1333, 1333, 39 },
                           { 33, 500, 0 }, { 500, 20, 0 }, { 5000, 5000, 40 } };
    for (auto c : cases)
        EXPECT_EQ (EdgeFadeFilter::borderFor (c.w, c.h, 0.03f), c.border) << c.w << " x " << c.h;
}

TEST (EditorEdgeFade, MaskValuesScaleEveryByte)
{
    juce::Image img (juce::Image::ARGB, 3, 1, true);
    // Opaque pixels, so the premultiplied bytes in the image equal the plain colour values.
    for (int x = 0; x < 3; ++x)
        img.setPixelAt (x, 0, juce::Colour ((juce::uint8) 200, 100, 50, (juce::uint8) 255));

    juce::Image mask (juce::Image::SingleChannel, 3, 1, true);
    {
        // The inner scope ends write access before applyMask uses the mask. Stepping by
        // pixelStride avoids assuming that neighbouring pixels are one byte apart.
        juce::Image::BitmapData m (mask, juce::Image::BitmapData::writeOnly);
        m.getLinePointer (0)[0] = 0;
        m.getLinePointer (0)[m.pixelStride] = 255;
        m.getLinePointer (0)[2 * m.pixelStride] = 127;
    }

    EdgeFadeFilter::applyMask (img, mask);
    juce::Image::BitmapData data (img, juce::Image::BitmapData::readOnly);
    auto* line = data.getLinePointer (0);
    // Read as raw premultiplied pixels: getPixelAt would divide the alpha back out and hide the
    // scaling of the colour bytes.
    const auto* p0 = reinterpret_cast<const juce::PixelARGB*> (line);
    const auto* p1 = reinterpret_cast<const juce::PixelARGB*> (line + data.pixelStride);
    const auto* p2 = reinterpret_cast<const juce::PixelARGB*> (line + 2 * data.pixelStride);

    EXPECT_EQ (p0->getNativeARGB(), 0u);
    EXPECT_EQ (p1->getAlpha(), 255);
    EXPECT_EQ (p1->getRed(), 200);
    // A mask value m scales by (m + 1) / 256, so 255 changes nothing and 127 halves: alpha 255
    // becomes 127, red 200 becomes 100, blue 50 becomes 25.
    EXPECT_EQ (p2->getAlpha(), (255 * 128) >> 8);
    EXPECT_EQ (p2->getRed(), (200 * 128) >> 8);
    EXPECT_EQ (p2->getBlue(), (50 * 128) >> 8);
}

TEST_F (EditorComponentBases, EdgeFadedComponentIsClearAtItsRimAndSolidInside)
{
    struct Graph : SyncRepaintComponent
    {
        Graph() { enableEdgeFade(); }
        // Solid white everywhere, so any transparency in the rendered image comes from the fade.
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::white); }
    } graph;
    graph.setSize (400, 300);

    const auto img = vntest::render (graph);
    EXPECT_EQ (img.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_LT (img.getPixelAt (200, 0).getAlpha(), 40);
    EXPECT_EQ (img.getPixelAt (200, 150).getAlpha(), 255);
    EXPECT_EQ (graph.edgeFade.getMask().getWidth(), 400);
    vntest::savePng (img, "edge-fade");
}

TEST_F (EditorComponentBases, PacedRepaintsPerDisplayRate)
{
    struct Case { double hz; int perSecond; };
    // 36 repaints from 144 refreshes is every fourth on average, 27.8 ms apart; 30 from 60 is
    // every second, 33.3 ms apart. At 30 Hz no refresh is skipped.
    for (auto c : { Case { 60.0, 30 }, Case { 144.0, 36 }, Case { 30.0, 30 } })
    {
        // A new component for each rate, because every run starts again at 1000.0 and must not be
        // held back by an earlier run's last repaint.
        SyncRepaintComponent comp;
        int repaints = 0;
        const int frames = (int) c.hz;
        for (int k = 0; k < frames; ++k)
            repaints += comp.onDisplayRefresh (1000.0 + k / c.hz) ? 1 : 0;
        EXPECT_EQ (repaints, c.perSecond) << c.hz << " Hz";
    }

    SyncRepaintComponent comp;
    EXPECT_TRUE (comp.onDisplayRefresh (10.0));
    // 24 ms after the last repaint is too soon.
    EXPECT_FALSE (comp.onDisplayRefresh (10.024));
    comp.setEnabled (false);
    // Refused although ten seconds have passed. The refusal does not count as a repaint, so the
    // same time is accepted once the component is enabled again.
    EXPECT_FALSE (comp.onDisplayRefresh (20.0));
    comp.setEnabled (true);
    EXPECT_TRUE (comp.onDisplayRefresh (20.0));
}

TEST_F (EditorComponentBases, GraphPaintingSwitchStopsOnlyTheProxy)
{
    auto shared = getSharedData();
    // Declared before the proxy, so it is destroyed after it and the proxy's pointer stays valid.
    juce::Slider slider;
    SyncRepaintProxy proxy (&slider);
    SyncRepaintComponent comp;

    shared->noGraphPainting = true;
    EXPECT_FALSE (proxy.onDisplayRefresh (5.0));
    EXPECT_TRUE (comp.onDisplayRefresh (5.0));

    shared->noGraphPainting = false;
    // The call refused at 5.0 left no repaint time behind, so 5.0 passes now, and 5.01 is then
    // only 10 ms later.
    EXPECT_TRUE (proxy.onDisplayRefresh (5.0));
    EXPECT_FALSE (proxy.onDisplayRefresh (5.01));
}

TEST_F (EditorComponentBases, ChildMouseEventsReachTheOwnerOncePerEvent)
{
    struct Owner : juce::Component
    {
        Owner()
        {
            setSize (100, 50);
            addAndMakeVisible (child);
            child.setBounds (50, 0, 50, 50);
        }

        void mouseDown (const juce::MouseEvent&) override  { ++downs; }
        void mouseDrag (const juce::MouseEvent&) override  { ++drags; }
        void mouseUp (const juce::MouseEvent&) override    { ++ups; }

        juce::Component child;
        // Constructed before the constructor body adds the child, so a child added later must be
        // covered too.
        ChildMouseEvents childEvents { *this };
        int downs = 0, drags = 0, ups = 0;
    } owner;

    // Puts the owner in a native window, which gives it the peer that the mouse events are sent
    // through.
    owner.addToDesktop (0);
    owner.setVisible (true);

    struct Case { const char* where; juce::Point<float> at; };
    // The child covers x from 50 to 100, so 70 hits it and 10 hits the owner itself. A count of 0
    // would mean a lost child event, 2 an event delivered twice.
    for (auto c : { Case { "on the owner", { 10.0f, 10.0f } }, Case { "on a child", { 70.0f, 10.0f } } })
    {
        owner.downs = owner.drags = owner.ups = 0;
        vntest::sendMouseThroughPeer (owner, c.at, true);
        // Moved by 3 pixels with the button still down, which makes it a drag; the next call
        // releases at the same spot.
        vntest::sendMouseThroughPeer (owner, c.at + juce::Point<float> (3.0f, 3.0f), true);
        vntest::sendMouseThroughPeer (owner, c.at + juce::Point<float> (3.0f, 3.0f), false);
        EXPECT_EQ (owner.downs, 1) << c.where;
        EXPECT_EQ (owner.drags, 1) << c.where;
        EXPECT_EQ (owner.ups, 1) << c.where;
    }

    owner.removeFromDesktop();
}
