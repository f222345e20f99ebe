/*
 * Paints stock JUCE widgets into off-screen images through the fixture's style sheet and judges
 * the result by its pixels. Tests that paint a widget mostly go through renderOn(), which lays
 * down a known background first, so that whatever differs from it was drawn by the widget. Where a
 * picture would say too little, the tests call the sheet's own functions for thumbs, tooltips and
 * tab widths and check the numbers they return or the shapes they draw. The last test puts nine
 * widgets on one panel and saves the picture.
 */
#include "EditorTestSupport.h"

using EditorStyleDrawing = vntest::StyleSheetTest;

namespace
{
// Counts the pixels in area whose alpha reaches minAlpha. Right and bottom edges are exclusive, as
// in juce::Rectangle, and with the default of 1 even a faint pixel counts.
int countOpaque (const juce::Image& img, juce::Rectangle<int> area, int minAlpha = 1)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (img.getPixelAt (x, y).getAlpha() >= minAlpha)
                ++n;
    return n;
}

// Paints the component and its children without a window. The image takes the component's size, so
// bounds have to be set before the call.
juce::Image renderOn (juce::Component& c, juce::Colour background)
{
    juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (img);
    g.fillAll (background);
    c.paintEntireComponent (g, true);
    return img;
}
} // namespace

// The heights 11 and 24 lie on either side of the twelve-pixel limit; the two buttons are
// otherwise alike.
TEST_F (EditorStyleDrawing, TextButtonTextNeedsTwelvePixels)
{
    juce::TextButton low ("WWWWWW"), tall ("WWWWWW");
    low.setBounds (0, 0, 80, 11);
    tall.setBounds (0, 0, 80, 24);
    for (auto* b : { &low, &tall })
    {
        // Both the off and the on colour are black, so the button's body stays dark whichever of
        // them is used.
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::black);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);
    }

    // The background is black; any bright pixel is text.
    auto bright = [] (const juce::Image& img)
    {
        int n = 0;
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                if (img.getPixelAt (x, y).getBrightness() > 0.3f)
                    ++n;
        return n;
    };

    EXPECT_EQ (bright (renderOn (low, juce::Colours::black)), 0);
    EXPECT_GT (bright (renderOn (tall, juce::Colours::black)), 10);
}

// The first Label argument is the name and the second the text. A name containing "password" in
// any letter case hides the text, unless the text itself contains the word, as "my password" does.
TEST_F (EditorStyleDrawing, PasswordLabelsShowStarsUnlessTheTextNamesThePassword)
{
    juce::Label secret ("User PassWord field", "abcdefghi"), plain ("name", "abcdefghi"), named ("password", "my password");
    for (auto* l : { &secret, &plain, &named })
    {
        l->setBounds (0, 0, 160, 24);
        l->setColour (juce::Label::textColourId, juce::Colours::white);
    }

    // The two labels share text, size and colour and differ in name alone, so a difference between
    // the pictures comes from the masking.
    const auto a = renderOn (secret, juce::Colours::black);
    const auto b = renderOn (plain, juce::Colours::black);
    EXPECT_NE (countOpaque (a, a.getBounds(), 255), 0);

    // Nine stars are drawn where the letters were: the pictures differ.
    int differing = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 20);

    // A control with the same text under a neutral name: the label named "password" must match it
    // pixel for pixel, which shows that its text was left readable.
    juce::Label asPlain ("name", "my password");
    asPlain.setBounds (0, 0, 160, 24);
    asPlain.setColour (juce::Label::textColourId, juce::Colours::white);
    const auto c = renderOn (named, juce::Colours::black);
    const auto d = renderOn (asPlain, juce::Colours::black);
    for (int y = 0; y < c.getHeight(); ++y)
        for (int x = 0; x < c.getWidth(); ++x)
            ASSERT_EQ (c.getPixelAt (x, y), d.getPixelAt (x, y));
}

TEST_F (EditorStyleDrawing, LinearSliderFillsFromZeroWhenTheRangeSpansIt)
{
    juce::Slider s (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // The range has to come before the value: a new Slider runs from 0 to 10, and -0.5 would be
    // clamped to 0.
    s.setRange (-1.0, 1.0);
    s.setValue (-0.5);
    s.setBounds (0, 0, 200, 20);
    s.setColour (juce::Slider::backgroundColourId, juce::Colours::black);
    s.setColour (juce::Slider::trackColourId, juce::Colours::red);

    const auto img = renderOn (s, juce::Colours::black);
    // Samples row 5 of the 20-pixel slider and accepts strong red with little green, which leaves
    // room for shading of the track colour.
    auto isTrack = [&] (int x) { auto c = img.getPixelAt (x, 5); return c.getRed() > 200 && c.getGreen() < 60; };

    // On 200 pixels, 0.0 falls at x = 100 and -0.5 at x = 50. The samples are then x = 58 and 97
    // inside the fill, and 30 and 120 outside it. A fill starting at the left end would colour 30
    // and miss 58.
    const int zeroX = (int) (s.valueToProportionOfLength (0.0) * 200.0);
    const int minusHalfX = (int) (s.valueToProportionOfLength (-0.5) * 200.0);
    EXPECT_TRUE (isTrack (minusHalfX + 8)); // clear of the thumb
    EXPECT_TRUE (isTrack (zeroX - 3));
    EXPECT_FALSE (isTrack (minusHalfX - 20));
    EXPECT_FALSE (isTrack (zeroX + 20));
}

TEST_F (EditorStyleDrawing, VerticalThumbSizeFollowsTheWidth)
{
    // The thumb is as wide as the slider up to a cap of 35. Its height is twice the integer
    // quarter of that width: 20 gives 10, and 35 gives 2 * 8 = 16.
    struct Case { int width, expectedThumbWidth; };
    for (auto c : { Case { 20, 20 }, Case { 100, 35 } })
    {
        juce::Slider s (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        s.setRange (0.0, 1.0);
        s.setValue (0.5);
        s.setBounds (0, 0, c.width, 200);
        s.setColour (juce::Slider::backgroundColourId, juce::Colours::transparentBlack);
        s.setColour (juce::Slider::trackColourId, juce::Colours::transparentBlack);
        // Three theme colours are made opaque white so that the thumb stands out on the
        // transparent image, whichever of them it is drawn with.
        s.setColour (VnColourIds::panelBackground, juce::Colours::white);
        s.setColour (VnColourIds::raisedBackground, juce::Colours::white);
        s.setColour (VnColourIds::text, juce::Colours::white);

        juce::Image img (juce::Image::ARGB, c.width, 200, true);
        {
            // The thumb is drawn by a direct call, so no track ends up in the picture. The inner
            // scope ends the Graphics before the pixels are read.
            juce::Graphics g (img);
            sheet->drawLinearSliderThumb (g, 0, 0, c.width, 200, 0.0f, 0.0f, 0.0f, juce::Slider::LinearVertical, s);
        }
        const auto area = img.getBounds();
        // The starting values lie outside the image. If nothing was drawn they stay as they are,
        // the width comes out as -1000 and the checks below fail.
        int minX = 1000, maxX = -1, minY = 1000, maxY = -1;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < c.width; ++x)
                if (img.getPixelAt (x, y).getAlpha() > 128)
                {
                    // Grows the bounding box over pixels more than half opaque, so faint
                    // antialiased edges do not widen it.
                    minX = juce::jmin (minX, x); maxX = juce::jmax (maxX, x);
                    minY = juce::jmin (minY, y); maxY = juce::jmax (maxY, y);
                }
        EXPECT_NEAR (maxX - minX + 1, c.expectedThumbWidth, 1) << "width " << c.width;
        EXPECT_NEAR (maxY - minY + 1, 2 * (c.expectedThumbWidth / 4), 1) << "width " << c.width;
        EXPECT_TRUE (area.contains (minX, minY));
    }
}

// The slider starts with a text box below; painting it is what removes the box, so the picture
// itself is thrown away.
TEST_F (EditorStyleDrawing, RotarySliderLosesItsTextBoxWhenPainted)
{
    juce::Slider s (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    s.setBounds (0, 0, 60, 60);
    s.setRange (0.0, 10.0);
    s.setValue (3.0);
    renderOn (s, juce::Colours::black);
    EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
}

TEST_F (EditorStyleDrawing, TooltipBoundsStayInsideTheParentArea)
{
    const juce::Rectangle<int> parent (0, 0, 800, 600);
    const auto free = sheet->getTooltipBounds ("Hello", { 100, 100 }, parent);
    // With room to spare, the tip sits 12 to the right of and 20 below the mouse position.
    EXPECT_EQ (free.getPosition(), juce::Point<int> (112, 120));

    // An offset of 12 from x = 790 would start the tip at 802, beyond the parent, so it is pushed
    // left until its right edge is at 800.
    const auto pushed = sheet->getTooltipBounds ("A somewhat longer tip text", { 790, 100 }, parent);
    EXPECT_EQ (pushed.getRight(), 800);
    // Measured again in a much larger area, the width is the same: the tip was moved, not
    // squeezed.
    EXPECT_EQ (pushed.getWidth(), sheet->getTooltipBounds ("A somewhat longer tip text", { 0, 0 }, { 0, 0, 2000, 2000 }).getWidth());
}

TEST_F (EditorStyleDrawing, TooltipTitleIsBoldWhiteAndTheBodyLightGrey)
{
    const auto withTitle = StyleSheet::layoutTooltipText ("Title\nBody text", 300.0f);
    // Fatal on failure, since the runs read below need both a title line and a body line.
    ASSERT_GE (withTitle.getNumLines(), 2);
    const auto& firstRun = *withTitle.getLine (0).runs.getFirst();
    const auto& lastRun = *withTitle.getLine (withTitle.getNumLines() - 1).runs.getLast();
    EXPECT_EQ (firstRun.colour, juce::Colours::white);
    EXPECT_FLOAT_EQ (firstRun.font.getHeight(), 14.0f);
    EXPECT_EQ (lastRun.colour, juce::Colours::lightgrey);
    EXPECT_FLOAT_EQ (lastRun.font.getHeight(), 12.0f);

    // Without a line break there is no title: the text keeps the body's height of 12 but is white
    // instead of light grey.
    const auto plain = StyleSheet::layoutTooltipText ("No title here", 300.0f);
    EXPECT_EQ (plain.getLine (0).runs.getFirst()->colour, juce::Colours::white);
    EXPECT_FLOAT_EQ (plain.getLine (0).runs.getFirst()->font.getHeight(), 12.0f);
}

TEST_F (EditorStyleDrawing, TabWidthStaysWithinItsBounds)
{
    juce::TabbedButtonBar bar (juce::TabbedButtonBar::TabsAtTop);
    bar.addTab ("a", juce::Colours::grey, -1);
    bar.addTab (juce::String::repeatedString ("Wide tab ", 20), juce::Colours::grey, -1);
    // The limits for a depth of 20 are 60 and 180: one letter needs less than the minimum, and 180
    // characters need more than the maximum.
    EXPECT_EQ (sheet->getTabButtonBestWidth (*bar.getTabButton (0), 20), 60);
    EXPECT_EQ (sheet->getTabButtonBestWidth (*bar.getTabButton (1), 20), 180);
}

TEST_F (EditorStyleDrawing, WidgetGalleryRendersToPng)
{
    // Declared before the widgets, so it is destroyed after them and they can detach themselves
    // from a live parent.
    juce::Component gallery;
    gallery.setSize (420, 200);
    juce::TextButton on ("On"), off ("Off");
    juce::ToggleButton toggle ("Toggle");
    juce::Label label ("l", "Label text");
    juce::Slider h (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox), v (juce::Slider::LinearVertical, juce::Slider::NoTextBox),
                 rotary (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    juce::ComboBox combo;
    combo.addItem ("Item", 1);
    combo.setSelectedId (1);
    juce::TextEditor editor;
    editor.setText ("Edit me");
    on.setToggleState (true, juce::dontSendNotification);
    toggle.setToggleState (true, juce::dontSendNotification);
    h.setValue (0.3);
    v.setRange (0, 1);
    v.setValue (0.7);
    rotary.setRange (0, 1);
    rotary.setValue (0.6);
    rotary.setName ("Knob");

    juce::Component* all[] = { &on, &off, &toggle, &label, &h, &v, &rotary, &combo, &editor };
    // Runs parallel to all[], entry by entry. Adding a widget means extending both arrays and the
    // literal 9 in the two loops.
    const juce::Rectangle<int> bounds[] = { { 10, 10, 80, 26 }, { 100, 10, 80, 26 }, { 190, 10, 80, 26 }, { 280, 10, 120, 26 },
                                            { 10, 50, 200, 24 }, { 220, 50, 30, 120 }, { 270, 50, 70, 70 }, { 10, 90, 150, 24 },
                                            { 10, 130, 150, 24 } };
    for (int i = 0; i < 9; ++i)
    {
        gallery.addAndMakeVisible (all[i]);
        all[i]->setBounds (bounds[i]);
    }

    juce::Image img (juce::Image::ARGB, 420, 200, true);
    {
        juce::Graphics g (img);
        g.fillAll (sheet->findColour (VnColourIds::panelBackground));
        gallery.paintEntireComponent (g, true);
    }
    vntest::savePng (img, "widgets");

    // Every widget draws something of its own over the panel.
    const auto background = sheet->findColour (VnColourIds::panelBackground);
    // The panel was filled with this same colour, so pixels that differ within a widget's
    // rectangle were painted by that widget.
    for (int i = 0; i < 9; ++i)
        EXPECT_GT (vntest::pixelsDifferentFrom (img, bounds[i], background), 20) << all[i]->getName();
}
