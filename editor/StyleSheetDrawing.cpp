/*
 * Draws and measures JUCE's stock widgets in the house style; JUCE calls these overrides while it
 * paints or lays out a component. Colours come mainly from the ids that buildPalette and
 * applyWidgetColours set, looked up through the widget where its own setting should win, or
 * through the style sheet itself. Several methods turn the hue slightly with a widget's position
 * or size, using hueSpread as the divisor. Text is set in makeFont's faces, and a few methods also
 * change the widget they paint, which works because JUCE ignores settings that stay the same.
 */
#include "StyleSheet.h"
#include "online/ButtonPainting.h"

using namespace juce;

namespace
{
// A result of 1.0 would be a full turn of the hue circle: a component at (300, 150) in its parent
// gets 450 / 15000 = 0.03, about 11 degrees.
float hueOffsetOf (const Component& c) { return hueOffsetFor (c.getX(), c.getY()); }
}

//==============================================================================
void StyleSheet::drawScrollbar (Graphics& g, ScrollBar& bar, int x, int y, int width, int height, bool vertical,
                                int thumbStart, int thumbSize, bool, bool)
{
    g.fillAll (bar.findColour (ScrollBar::backgroundColourId));

    Path track, thumb;
    const float fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    // The radius is half the track's thickness, which rounds the ends into half circles: a bar 10
    // px wide has a track 8 px wide with radius 4.
    if (vertical)
        track.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fw - 2.0f) * 0.5f);
    else
        track.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f, (fh - 2.0f) * 0.5f);

    // With no thumb the path stays empty, and the fills and the stroke further down draw nothing.
    if (thumbSize > 0)
    {
        if (vertical)
            thumb.addRoundedRectangle (fx + 2.0f, (float) thumbStart + 2.0f, fw - 4.0f, (float) thumbSize - 4.0f, (fw - 4.0f) * 0.5f);
        else
            thumb.addRoundedRectangle ((float) thumbStart + 2.0f, fy + 2.0f, (float) thumbSize - 4.0f, fh - 4.0f, (fh - 4.0f) * 0.5f);
    }

    const auto thumbColour = bar.findColour (ScrollBar::thumbColourId);

    // Both helpers shade across the bar's thickness, not along it. For a vertical bar 10 px wide
    // at x = 0, this one runs from 0 to 7 and axisB from 6 to 10; outside that span the end
    // colours simply continue.
    auto axisA = [&] (Colour c1, Colour c2)
    {
        return vertical ? ColourGradient (c1, fx, 0.0f, c2, fx + 0.7f * fw, 0.0f, false)
                        : ColourGradient (c1, 0.0f, fy, c2, 0.0f, fy + 0.7f * fh, false);
    };
    auto axisB = [&] (Colour c1, Colour c2)
    {
        return vertical ? ColourGradient (c1, fx + 0.6f * fw, 0.0f, c2, fx + fw, 0.0f, false)
                        : ColourGradient (c1, 0.0f, fy + 0.6f * fh, c2, 0.0f, fy + fh, false);
    };

    // Asks the style sheet, not the bar. applyWidgetColours sets this id, so this is the usual
    // branch; with the same colour at both ends the gradient is flat.
    if (isColourSpecified (ScrollBar::trackColourId))
    {
        const auto trackColour = bar.findColour (ScrollBar::trackColourId);
        g.setGradientFill (axisA (trackColour, trackColour));
    }
    else
    {
        // Without a track colour, the track is a darkened thumb colour: black at about 27 percent
        // over it, easing to about 10 percent.
        g.setGradientFill (axisA (thumbColour.overlaidWith (Colour (0x44000000)), thumbColour.overlaidWith (Colour (0x19000000))));
    }
    g.fillPath (track);

    // A second pass over the same path darkens only the far edge, whatever colour the track has.
    g.setGradientFill (axisB (Colours::transparentBlack, Colour (0x19000000)));
    g.fillPath (track);

    g.setColour (thumbColour);
    g.fillPath (thumb);

    {
        // The narrowed clip must end with this block, or the outline below would be stroked on one
        // half of the thumb only.
        Graphics::ScopedSaveState save (g);

        // Taking the remainder, not a second half, covers the odd pixel: a width of 11 starts at 5
        // and is 6 wide.
        if (vertical)
            g.reduceClipRegion (x + width / 2, y, width - width / 2, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height - height / 2);

        g.setGradientFill (axisB (Colour (0x10000000), Colours::transparentBlack));
        g.fillPath (thumb);
    }

    g.setColour (Colour (0x4c000000));
    g.strokePath (thumb, PathStrokeType (0.4f));
}

//==============================================================================
void StyleSheet::drawButtonBackground (Graphics& g, Button& b, const Colour&, bool highlighted, bool down)
{
    // The colour JUCE passes in is ignored. Text and drawable buttons share this one painter, so a
    // change to it shows on both.
    fillButtonBackground (g, b, highlighted, down, b.getToggleState());
}

void StyleSheet::drawDrawableButton (Graphics& g, DrawableButton& b, bool highlighted, bool down)
{
    // The button's image is a child component that paints itself, so only the background is needed
    // here.
    fillButtonBackground (g, b, highlighted, down, b.getToggleState());
}

Font StyleSheet::getTextButtonFont (TextButton&, int buttonHeight)
{
    // The text takes 70 percent of the height up to a limit: 20 px gives 14, while 30 px would
    // give 21 and is held at 16.
    return makeFont (jmin (0.7f * (float) buttonHeight, 16.0f));
}

void StyleSheet::drawButtonText (Graphics& g, TextButton& b, bool, bool)
{
    // The 4 px margin on each side would leave at most 3 px for text in a button this small.
    if (b.getWidth() < 12 || b.getHeight() < 12)
        return;

    g.setFont (getTextButtonFont (b, b.getHeight()));

    // Derived from the button's fill colour, not from the textColour ids, so setting those on a
    // button does not change its text here. The fixed lightness keeps the text pale on any fill.
    auto c = b.findColour (TextButton::buttonOnColourId).brighter (0.3f).withLightness (0.86f).withRotatedHue (hueOffsetOf (b));

    if (! b.isEnabled())
        c = c.withAlpha (0.33f);

    // This adds to the step above: a button that is both disabled and off is faint as well as dim.
    if (! b.getToggleState())
        c = c.withMultipliedBrightness (0.66f);

    g.setColour (c);
    g.drawFittedText (b.getButtonText(), b.getLocalBounds().reduced (4), Justification::centred, 2);
}

void StyleSheet::drawToggleButton (Graphics& g, ToggleButton& b, bool, bool)
{
    // There is no tick box; on and off differ only by this colour, which the frame and the caption
    // share.
    const auto c = b.getToggleState() ? Colours::gold
                                      : b.findColour (VnColourIds::text).withAlpha (0.33f).withMultipliedSaturation (0.5f);
    g.setColour (c);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) b.getWidth() - 2.0f, (float) b.getHeight() - 2.0f, 5.0f, 0.7f);
    // The size stops growing once the button is 16 px high, where 0.75 * 16 reaches 12.
    g.setFont (makeFont (jmin (0.75f * (float) b.getHeight(), 12.0f)));
    g.drawFittedText (b.getButtonText(), b.getLocalBounds(), Justification::centred, 10);
}

//==============================================================================
void StyleSheet::fillTextEditorBackground (Graphics& g, int, int, TextEditor& e)
{
    g.fillAll (e.isEnabled() ? e.findColour (TextEditor::backgroundColourId) : e.findColour (VnColourIds::raisedBackground));
}

void StyleSheet::drawTextEditorOutline (Graphics& g, int width, int height, TextEditor& e)
{
    auto c = e.findColour (TextEditor::outlineColourId);

    // Disabled is tested first, so such an editor never shows the focus colour. A read-only one
    // keeps the normal outline even with focus, as nothing can be typed there. The argument true
    // also counts focus held by a child component.
    if (! e.isEnabled())
        c = c.withAlpha (0.5f);
    else if (e.hasKeyboardFocus (true) && ! e.isReadOnly())
        c = e.findColour (TextEditor::focusedOutlineColourId);

    g.setColour (c);
    g.drawRect (0, 0, width, height, 1);
}

//==============================================================================
void StyleSheet::drawTreeviewPlusMinusBox (Graphics& g, const Rectangle<float>& area, Colour background,
                                           bool isOpen, bool isMouseOver)
{
    Path p;
    // Drawn in a unit square and scaled afterwards: pointing down when open, to the right when
    // closed.
    if (isOpen)
        p.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        p.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    // For a 20 by 20 area the target is 16 by 10 at (2, 5). Proportions are kept when fitting, so
    // the triangle becomes 10 by 10 in the middle of it.
    const Rectangle<float> target (area.getX() + 2.0f, area.getY() + 0.25f * area.getHeight(),
                                   area.getWidth() - 4.0f, 0.5f * area.getHeight());
    p.applyTransform (p.getTransformToScaleToFit (target, true));

    // At full strength contrasting() gives black or white, and the fixed brightness turns either
    // into mid grey, so hovering shows through alpha alone.
    g.setColour (background.contrasting (1.0f).withAlpha (isMouseOver ? 0.8f : 0.5f).withBrightness (0.5f));
    g.fillPath (p);
}

//==============================================================================
void StyleSheet::drawPopupMenuBackground (Graphics& g, int width, int height)
{
    const float w = (float) width, h = (float) height;
    // The hue turn grows with the menu: 200 by 300 gives 500 * 1.1 / 15000, about 0.037 of the
    // circle, reached at the corner opposite the origin because the gradients are radial.
    const float d = (w + h) * 1.1f / (float) hueSpread;

    ColourGradient grad (findColour (VnColourIds::raisedBackground), 0.0f, 0.0f,
                         findColour (VnColourIds::panelBackground).darker (0.4f).withRotatedHue (d), w, h, true);
    g.setGradientFill (grad);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    const auto outline = findColour (VnColourIds::highlight);
    ColourGradient outlineGrad (outline, 0.0f, 0.0f, outline.withRotatedHue (d), w, h, true);
    g.setGradientFill (outlineGrad);
    // The half-pixel inset puts the 1 px line fully inside the component; on the edge itself, half
    // of it would be clipped.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (Graphics& g, const Rectangle<int>& area, const String& sectionName)
{
    // The two halves are integer divisions. A header at (0, 60) is turned by 30 / 15000 = 0.002,
    // so headers further down the menu drift slowly in hue.
    const float offset = (float) (area.getX() / 2 + area.getY() / 2) / (float) hueSpread;

    g.setColour (findColour (VnColourIds::raisedBackground).withRotatedHue (offset));
    g.fillRect (area);

    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (PopupMenu::headerTextColourId).withRotatedHue (offset));
    // The text box covers the top 80 percent and the text sits at its bottom, which leaves a gap
    // under it: 4 px in a 20 px header. The insets are 12 px on the left and 4 px on the right.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16, (int) (0.8f * (float) area.getHeight()),
                      Justification::bottomLeft, 1);
}

//==============================================================================
void StyleSheet::drawComboBox (Graphics& g, int width, int height, bool, int, int, int, int, ComboBox& box)
{
    g.fillAll (box.findColour (VnColourIds::wells).withAlpha (0.25f));

    const auto b = box.findColour (VnColourIds::border);
    // The border fades in from clear at the top to nearly solid at the bottom.
    g.setGradientFill (ColourGradient (b.withAlpha (0.0f), 0.0f, 0.0f, b.withAlpha (0.9f), 0.0f, (float) height, false));
    g.drawRect (0, 0, width, height, 1);

    // Passed on to the box's label, which repaints only when the value changes, so setting it
    // during painting does not cause endless repaints.
    box.setJustificationType (Justification::centred);

    // The arrow lives in a square at the right end, as wide as the shorter side. In a 100 by 20
    // box the square starts at x = 80, and the arrow's tip is at (90, 13) under a base from 86 to
    // 94. positionComboBoxText relies on the same square.
    const float m = (float) jmin (width, height), o = (float) width - m;
    Path arrow;
    arrow.addTriangle (o + 0.5f * m, 0.65f * m, o + 0.7f * m, 0.45f * m, o + 0.3f * m, 0.45f * m);

    auto c = box.findColour (VnColourIds::text).withAlpha (0.15f);
    if (! box.isEnabled())
        c = c.withMultipliedAlpha (0.3f);

    g.setColour (c);
    g.fillPath (arrow);
}

void StyleSheet::positionComboBoxText (ComboBox& box, Label& label)
{
    // JUCE's own rule leaves the text 30 px less than the box, for a button of its own that is not
    // drawn here: a 50 px box kept 14 px for its text, which cut "C#" to "..." and squeezed "Eb".
    const int arrowSide = jmin (box.getWidth(), box.getHeight());
    // A 50 by 20 box keeps 50 - 20 - 1 = 29 px for text. A box no wider than it is high would come
    // out negative, hence the lower limit of 0.
    label.setBounds (1, 1, jmax (0, box.getWidth() - arrowSide - 1), box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
Font StyleSheet::getLabelFont (Label&)
{
    // The label's own font plays no part. JUCE asks here when it needs a font for the label, such
    // as for the editor it opens; drawLabel reads the label's font directly.
    return makeFont (12.0f, Font::plain, 0.1f);
}

void StyleSheet::drawLabel (Graphics& g, Label& label)
{
    g.fillAll (label.findColour (Label::backgroundColourId));

    const int w = label.getWidth(), h = label.getHeight();

    // During editing the text editor lies on top, and drawing the text as well would show it
    // twice. Below 10 px, the 3 px margins leave less than 4 px.
    if (w >= 10 && h >= 10 && ! label.isBeingEdited())
    {
        auto c = label.findColour (Label::textColourId);
        if (! label.isEnabled())
            c = c.withMultipliedAlpha (0.25f);

        g.setColour (c);
        g.setFont (label.getFont().withExtraKerningFactor (0.1f));

        auto text = label.getText();
        // Masking goes by the component's name: one star per character when the name contains the
        // word, in any case. A text that contains the word itself, such as the caption
        // "Password:", stays readable.
        if (label.getName().containsIgnoreCase ("password") && ! text.containsIgnoreCase ("password"))
            text = String::repeatedString ("*", text.length());

        // The line limit allows one line per pixel of height, so in practice the space and the
        // minimum scale decide how the text is fitted.
        g.drawFittedText (text, 3, 3, w - 6, h - 6, label.getJustificationType(), jmax (1, h - 6),
                          label.getMinimumHorizontalScale());
    }

    const auto outline = label.findColour (Label::outlineColourId);

    if (! outline.isTransparent())
    {
        g.setGradientFill (ColourGradient (outline.withAlpha (0.0f), 0.0f, 0.0f, outline.withAlpha (0.5f), 0.0f, (float) h, false));
        g.drawRect (0, 0, w, h, 1);
    }
}

//==============================================================================
void StyleSheet::drawLinearSlider (Graphics& g, int x, int y, int, int, float, float minPos, float maxPos,
                                   const Slider::SliderStyle style, Slider& s)
{
    // Fades the whole component, children included. JUCE repaints only when the alpha really
    // changes, so this does not loop.
    s.setAlpha (s.isEnabled() ? 1.0f : 0.5f);

    // The slider's full size is used in place of the width and height JUCE passes, so the track
    // spans the whole component.
    const float W = (float) s.getWidth(), H = (float) s.getHeight();
    const float fx = (float) x, fy = (float) y;

    if (style == Slider::TwoValueHorizontal || style == Slider::TwoValueVertical)
    {
        auto c1 = findColour (VnColourIds::wells).withAlpha (0.5f);
        auto c2 = findColour (VnColourIds::text).withAlpha (0.5f);
        auto c3 = findColour (VnColourIds::text);

        g.setColour (c1);
        g.fillRoundedRectangle (fx, fy + H / 4.0f, W, H / 2.0f, 4.0f);

        if (! s.isEnabled())
        {
            c1 = c1.withMultipliedAlpha (0.5f);
            c2 = c2.withMultipliedAlpha (0.5f);
            c3 = c3.withMultipliedBrightness (0.5f);
        }

        const float len = std::abs (maxPos - minPos);

        if (style == Slider::TwoValueVertical)
        {
            g.setColour (c2);
            g.fillRoundedRectangle (fx + W / 4.0f, minPos, W / 2.0f, len, 4.0f);
            g.setColour (c3);
            for (auto p : { minPos, maxPos })
                g.drawLine (fx, p, fx + W, p, 3.0f);
        }
        else
        {
            g.setColour (c2);
            g.fillRoundedRectangle (minPos, fy + H / 4.0f, len, H / 2.0f, 4.0f);
            g.setColour (c3);
            for (auto p : { minPos, maxPos })
                g.drawLine (p, fy, p, fy + H, 3.0f);
        }
        // Has to leave before getValue() below, which JUCE asserts on for two-value sliders.
        return;
    }

    const float v = (float) s.valueToProportionOfLength (s.getValue());
    const bool spansZero = s.getMinimum() < 0.0 && s.getMaximum() > 0.0;
    // With a range on both sides of zero, the bar grows from zero and not from the left or bottom
    // end. For -10 to 10 without skew, zero is at 0.5: a value of 5 fills 0.5 to 0.75, and -5
    // fills 0.25 to 0.5.
    const float a = spansZero ? (float) s.valueToProportionOfLength (0.0) : 0.0f;
    const float lo = jmin (a, v), hi = jmax (a, v);

    if (s.isVertical())
    {
        g.setColour (s.findColour (Slider::backgroundColourId));
        g.fillRect (W / 4.0f, 0.0f, W / 2.0f, H);
        g.setColour (s.findColour (Slider::trackColourId));
        // Proportions count upwards but y counts downwards, so the top edge comes from hi: with H
        // = 100 and a span of 0.5 to 0.75, it is 25 px high starting at y = 25.
        g.fillRect (W / 4.0f, H - hi * H, W / 2.0f, (hi - lo) * H);
    }
    else
    {
        g.setColour (s.findColour (Slider::backgroundColourId));
        g.fillRect (0.0f, H / 4.0f, W, H / 2.0f);
        g.setColour (s.findColour (Slider::trackColourId));
        g.fillRect (lo * W, H / 4.0f, (hi - lo) * W, H / 2.0f);
    }

    // The position is recomputed here in pixels along the full size, to match the track above. For
    // a vertical slider it counts from the bottom, but the thumb code for that style takes its y
    // from the slider's value instead.
    drawLinearSliderThumb (g, x, y, (int) W, (int) H, v * (s.isVertical() ? H : W), minPos, maxPos, style, s);
}

void StyleSheet::drawLinearSliderThumb (Graphics& g, int, int y, int width, int height, float sliderPos, float, float,
                                        const Slider::SliderStyle style, Slider& s)
{
    if (style == Slider::LinearBar)
    {
        g.setColour (Colours::white.withAlpha (0.66f));
        g.drawLine (sliderPos, (float) y + 2.0f, sliderPos, (float) height - 2.0f);
    }

    // Only x counts, so sliders in a row drift in hue from left to right: x = 300 gives 330 /
    // 15000 = 0.022.
    const float h = (float) s.getX() * 1.1f / (float) hueSpread;
    const auto c0 = s.findColour (VnColourIds::panelBackground).withRotatedHue (h);
    const auto c20 = s.findColour (VnColourIds::border).withRotatedHue (h);
    const auto c1 = s.findColour (VnColourIds::raisedBackground).withRotatedHue (h);
    const auto c6 = s.findColour (VnColourIds::text).withRotatedHue (h);

    if (style == Slider::LinearHorizontal)
    {
        const int half = height / 2;
        const int q = half / 2;
        // Keeps the thumb inside the slider. At 200 by 20 it is 10 px wide, so its centre stays
        // between 5 and 195. The inner jmax keeps the upper limit from falling below the lower one
        // when the slider is narrower than the thumb.
        const int p = jlimit (q, jmax (q, width - q), (int) sliderPos);

        ColourGradient body (c20, 0.0f, 0.0f, c1, 0.0f, (float) height, false);
        // Two stops of the same colour make a flat band between 30 and 60 percent of the height,
        // with the shading above and below it.
        body.addColour (0.3, c0);
        body.addColour (0.6, c0);
        g.setGradientFill (body);
        g.fillRoundedRectangle ((float) (p - q), 0.0f, (float) half, (float) height, 6.0f);

        // Five grip lines around the centre. A height of 24 gives a step of 2, so they reach from
        // p - 4 to p + 4; under 12 px the step is 0 and they fall on one another.
        const int step = half / 6;
        g.setGradientFill (ColourGradient (c0, 0.0f, 0.0f, c20, 0.0f, (float) height, false));
        for (int i = -2; i <= 2; ++i)
            g.drawLine ((float) (p + i * step), 4.0f, (float) (p + i * step), (float) height - 4.0f, 0.7f);

        g.setGradientFill (ColourGradient (c6, (float) (p + q), 0.0f, c0, (float) (p + q), (float) height, true));
        g.drawRoundedRectangle ((float) (p - q), 1.0f, (float) half, (float) height - 2.0f, 6.0f, 0.5f);
        return;
    }

    // The thumb is two stacked pieces, each q high, that meet at y0. A slider 40 px wide gives m =
    // 35 and q = 8.
    const int m = jmin (width, 35), q = m / 4;

    // Without room for both pieces nothing is drawn. This also guarantees that the limits passed
    // to jlimit below are in order.
    if (q >= height - q)
        return;

    const float t = (float) s.valueToProportionOfLength (s.getValue());
    // Inverted because y grows downwards: a proportion of 0.25 in a height of 100 puts the centre
    // at 75. The limits keep both pieces inside the slider.
    const int y0 = (int) jlimit ((float) q, (float) (height - q), (1.0f - t) * (float) height);
    const float left = (float) (width / 2 - m / 2);

    // Both gradients reach c0 at y0, so the two pieces join without a visible step there.
    g.setGradientFill (ColourGradient (c6, 0.0f, (float) (y0 - q), c0, 0.0f, (float) y0, false));
    g.fillRoundedRectangle (left, (float) (y0 - q), (float) m, (float) q, 4.0f);
    g.setGradientFill (ColourGradient (c0, 0.0f, (float) y0, c1, 0.0f, (float) (y0 + q), false));
    g.fillRoundedRectangle (left, (float) y0, (float) m, (float) q, 4.0f);
    g.setColour (c0);
    g.drawRoundedRectangle (left + 3.0f, (float) y0 - (float) q / 2.0f, (float) (m - 6), (float) q, 4.0f, 1.0f);
}

void StyleSheet::drawRotarySlider (Graphics& g, int, int, int, int, float, float startAngle, float endAngle, Slider& s)
{
    // The value is written inside the dial, so the slider's own text box is switched off.
    s.setTextBoxStyle (Slider::NoTextBox, true, 0, 0);

    const float W = (float) s.getWidth(), H = (float) s.getHeight();
    const float proportion = (float) s.valueToProportionOfLength (s.getValue());

    Path bg, value;
    // A stroke is centred on its path, so 6 px come off the diameter to keep it inside: at a width
    // of 60 the radius is 27, and half the stroke brings it to 30.
    bg.addCentredArc (W / 2.0f, H / 2.0f, (W - 6.0f) / 2.0f, (H - 6.0f) / 2.0f, 0.0f, startAngle, endAngle, true);
    // The value arc covers the same share of the sweep as the value has of the range. With JUCE's
    // default angles of 1.2 to 2.8 pi, a proportion of 0.5 ends at 2 pi, straight up.
    value.addCentredArc (W / 2.0f, H / 2.0f, (W - 6.0f) / 2.0f, (H - 6.0f) / 2.0f, 0.0f, startAngle,
                         startAngle + (endAngle - startAngle) * proportion, true);

    g.setColour (s.findColour (VnColourIds::wells));
    g.strokePath (bg, PathStrokeType (6.0f));
    g.setColour (s.findColour (VnColourIds::border));
    g.strokePath (value, PathStrokeType (6.0f));

    const auto textColour = s.findColour (VnColourIds::text);
    g.setColour (textColour.withAlpha (0.6f));
    // Centred in the upper half only, so the name sits at a quarter of the height and the value,
    // centred over the whole dial, below it.
    g.drawText (s.getName(), Rectangle<float> (0.0f, 0.0f, W, H / 2.0f), Justification::centred, true);
    g.setColour (textColour);
    g.drawText (s.getTextFromValue (s.getValue()), Rectangle<float> (0.0f, 0.0f, W, H), Justification::centred, true);
}

//==============================================================================
void StyleSheet::drawCornerResizer (Graphics& g, int w, int h, bool, bool)
{
    Path p;
    // Fills the lower right half of the square, with its right angle 2 px in from the corner.
    p.addTriangle (0.0f, (float) h - 2.0f, (float) w - 2.0f, (float) h - 2.0f, (float) w - 2.0f, 0.0f);
    g.setColour (findColour (VnColourIds::text).withAlpha (0.15f));
    g.fillPath (p);
}

void StyleSheet::drawResizableFrame (Graphics& g, int w, int h, const BorderSize<int>& border)
{
    if (border.isEmpty())
        return;

    Graphics::ScopedSaveState save (g);
    const Rectangle<int> content (border.getLeft(), border.getTop(),
                                  w - border.getLeftAndRight(), h - border.getTopAndBottom());
    // The rectangle is 1 px larger than the content on each side, so its line runs just outside
    // it; excluding the content makes sure that none of the frame is painted over it.
    g.excludeClipRegion (content);
    g.setColour (findColour (VnColourIds::panelBackground));
    g.drawRect (content.expanded (1), 1);
}

//==============================================================================
TextLayout StyleSheet::layoutTooltipText (const String& text, float maxWidth)
{
    AttributedString s;
    s.setJustification (Justification::topLeft);

    const int newline = text.indexOfChar ('\n');

    // Only the first newline splits: "Gain\nDrag to change" gives a larger white title over
    // smaller light grey text, and later newlines stay in the second part. Size and colour set the
    // title apart, as makeFont ignores the bold flag.
    if (newline >= 0)
    {
        s.append (text.substring (0, newline), makeFont (14.0f, Font::bold, 0.1f), Colours::white);
        s.append ("\n", makeFont (12.0f, Font::plain, 0.1f), Colours::lightgrey);
        s.append (text.substring (newline + 1), makeFont (12.0f, Font::plain, 0.1f), Colours::lightgrey);
    }
    else
    {
        s.append (text, makeFont (12.0f, Font::plain, 0.1f), Colours::white);
    }

    TextLayout layout;
    layout.createLayout (s, maxWidth);
    return layout;
}

Rectangle<int> StyleSheet::getTooltipBounds (const String& tipText, Point<int> pos, Rectangle<int> parentArea)
{
    AttributedString s;
    s.append (tipText, makeFont (13.0f, Font::plain, 0.1f));
    TextLayout layout;
    // Long lines wrap at 400 px; shorter text keeps the box narrow.
    layout.createLayout (s, 400.0f);

    // Starts 12 px right of and 20 px below the given position. The extra 16 px of width are the 8
    // px that drawTooltip leaves on each side. A box that would stick out of the parent area is
    // moved back inside it.
    return Rectangle<int> (pos.x + 12, pos.y + 20,
                           roundToInt (layout.getWidth()) + 16,
                           roundToInt (layout.getHeight()) + 12).constrainedWithin (parentArea);
}

void StyleSheet::drawTooltip (Graphics& g, const String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;
    const auto bg = findColour (TooltipWindow::backgroundColourId);
    g.setGradientFill (ColourGradient (bg, 0.0f, 0.0f, bg.withMultipliedBrightness (0.66f), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 5.0f);

    const auto outline = findColour (TooltipWindow::outlineColourId);
    g.setGradientFill (ColourGradient (outline, 0.0f, 0.0f, outline.brighter (0.3f), 0.0f, h, false));
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);

    layoutTooltipText (text, w - 12.0f).draw (g, Rectangle<float> (8.0f, 8.0f, w - 16.0f, h - 16.0f));
}

//==============================================================================
int StyleSheet::getTabButtonBestWidth (TabBarButton& button, int depth)
{
    AttributedString s;
    s.append (button.getButtonText().trim(), makeFont ((float) depth * 0.6f));
    TextLayout layout;
    // The huge width prevents wrapping, so the layout's width is that of the text on one line.
    layout.createLayout (s, 1.0e6f);

    const int w = roundToInt (layout.getWidth()) + 2 * getTabButtonOverlap (depth);
    // The 20 px are added after limiting: at a depth of 30, tabs come out between 80 and 260 px
    // wide, however short or long the text is.
    return jlimit (2 * depth, 8 * depth, w) + 20;
}

//==============================================================================
void StyleSheet::drawTableHeaderBackground (Graphics& g, TableHeaderComponent& header)
{
    const float h = (float) header.getHeight();
    g.setGradientFill (ColourGradient (findColour (VnColourIds::raisedBackground), 0.0f, 0.0f,
                                       findColour (VnColourIds::border), 0.0f, h, false));
    g.fillAll();
    g.setColour (findColour (VnColourIds::raisedBackground));
    g.drawLine (0.0f, h, (float) header.getWidth(), h);
}

void StyleSheet::drawTableHeaderColumn (Graphics& g, TableHeaderComponent&, const String& columnName, int,
                                        int width, int height, bool, bool, int flags)
{
    // Only the first letter is raised: "rating" becomes "Rating". The first branch also covers an
    // empty name.
    auto name = columnName.length() <= 1 ? columnName.toUpperCase()
                                         : columnName.substring (0, 1).toUpperCase() + columnName.substring (1);
    // Compared after capitalising, so a first letter of either case matches. Only the drawn text
    // changes, not the column's own name.
    if (name == "User_Name")
        name = "User";

    g.setFont (makeFont (13.0f, Font::italic));
    // Read from the palette and not by id, so a colour set on the header itself has no effect on
    // this text or on the sort arrow.
    g.setColour (palette[8].withMultipliedAlpha (0.5f));
    g.drawText (name, 4, 4, width - 8, height - 8, Justification::centredLeft, false);

    const bool forwards = (flags & TableHeaderComponent::sortedForwards) != 0;
    const bool backwards = (flags & TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        const float hh = (float) height, o = (float) (width - height);
        // The gap decides which way the arrow points. At a height of 20, forwards gives 7: the
        // base lies at y = 13 and the tip at 7, pointing up. Backwards gives 13, which swaps the
        // two. A column that is not sorted has neither flag and gets no arrow.
        const float gap = forwards ? 0.35f * hh : 0.65f * hh;
        Path tri;
        tri.addTriangle (o, hh - gap, o + 0.25f * hh, gap, o + 0.5f * hh, hh - gap);
        g.setColour (palette[7]);
        g.fillPath (tri);
    }

    g.setColour (findColour (VnColourIds::raisedBackground));
    // The divider stops 3 px short of the top and bottom edges.
    g.drawLine ((float) width - 1.0f, 3.0f, (float) width - 1.0f, (float) height - 3.0f);
}
