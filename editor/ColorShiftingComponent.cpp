/*
 * Derives a component's colours from its parent's, so that nested panels differ slightly by level,
 * and paints a soft light over a component. Colours travel down one level at a time: each
 * component reads its direct parent, so the parent has to be up to date first. The seed colour
 * doubles as the change mark, because storing the shifted seed makes the next call stop early.
 */
#include "ColorShiftingComponent.h"
#include "StyleSheet.h"

namespace
{
juce::Colour parentOwnColour (const juce::Component& parent, int id) { return parent.findColour (id, false); }
}

void ColorShiftingComponent::deriveColoursFromParent()
{
    // Set before the first shift(), so the seed test and the stored colours use the same rotation.
    // With a step of 0.02 and a brightness factor of 0.95, a parent hue of 0.50 and brightness of
    // 0.80 become 0.52 and 0.76.
    hueShift = hueStep;

    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto target = shift (parentOwnColour (*parent, VnColourIds::seed));

    // Only the seed is compared, so a parent colour that changes without its seed is not picked up
    // here.
    if (ownColour (VnColourIds::seed) == target)
        return;

    for (int id : { VnColourIds::seed, VnColourIds::raisedBackground, VnColourIds::border, VnColourIds::panelBackground,
                    VnColourIds::highlight, VnColourIds::wells, VnColourIds::accentWash, VnColourIds::paleAccent })
        setColour (id, shift (parentOwnColour (*parent, id)));

    deriveWidgetColoursFromParent();
}

void ColorShiftingComponent::deriveWidgetColoursFromParent()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    auto shifted = [&] (int id) { return shift (parentOwnColour (*parent, id)); };
    const auto T = shifted (VnColourIds::text);
    const auto T2 = shifted (VnColourIds::secondText);

    setColour (VnColourIds::text, T);
    setColour (VnColourIds::secondText, T2);
    setColour (juce::ComboBox::outlineColourId, shifted (juce::ComboBox::outlineColourId));
    setColour (juce::ComboBox::textColourId, T);
    setColour (juce::ListBox::backgroundColourId, shifted (juce::ListBox::backgroundColourId));
    setColour (juce::ListBox::outlineColourId, shifted (juce::ListBox::outlineColourId));
    setColour (juce::ListBox::textColourId, T);

    for (int id : { juce::Slider::backgroundColourId, juce::Slider::thumbColourId, juce::Slider::trackColourId,
                    juce::Slider::rotarySliderFillColourId, juce::Slider::rotarySliderOutlineColourId })
        setColour (id, shifted (id));

    setColour (juce::Slider::textBoxTextColourId, T);

    for (int id : { juce::Slider::textBoxBackgroundColourId, juce::Slider::textBoxHighlightColourId, juce::Slider::textBoxOutlineColourId })
        setColour (id, shifted (id));

    // Editors and labels are filled from the shifted panel background, not from the parent's own
    // editor and label colours.
    setColour (juce::TextEditor::backgroundColourId, shifted (VnColourIds::panelBackground));
    setColour (juce::TextEditor::textColourId, T);
    setColour (juce::TextEditor::highlightColourId, T.withAlpha (0.4f));
    setColour (juce::TextEditor::highlightedTextColourId, T2);
    setColour (juce::TextEditor::focusedOutlineColourId, shifted (VnColourIds::highlight));
    setColour (juce::TextEditor::outlineColourId, shifted (VnColourIds::border));
    setColour (juce::Label::backgroundColourId, shifted (VnColourIds::panelBackground));
    setColour (juce::Label::textColourId, T);
    setColour (juce::Label::outlineColourId, juce::Colour());
}

void paintLightGradient (juce::Graphics& g, juce::Component& c)
{
    const int w = c.getWidth(), h = c.getHeight();
    const int hw = w / 2, hh = h / 2;

    const auto base = c.findColour (VnColourIds::border, false).interpolatedWith (juce::Colours::white, 0.33f);

    const auto monitor = c.getParentMonitorArea();
    const float lightX = (float) (monitor.getX() + monitor.getWidth() / 2);
    const auto screen = c.getScreenBounds().toFloat();
    const float cx = screen.getX() + screen.getWidth() * 0.5f;
    const float cy = screen.getY() + screen.getHeight() * 0.5f;
    const float dx = cx - lightX;

    // Directly below the light dx is 0 and the angle is 2 pi, so p lies straight above the centre:
    // a 200 by 100 component gets r1 = 62.5 and p = (100, -12.5).
    const float angle = std::atan2 (dx, -cy) + juce::MathConstants<float>::pi;
    const float r1 = (float) juce::jmin (hw, hh) * 1.25f;
    const juce::Point<float> p ((float) hw + std::sin (angle) * r1, (float) hh - std::cos (angle) * r1);
    const float r2 = (float) juce::jmax (hw, hh) * 0.9f;

    juce::ColourGradient grad (base.withAlpha (0.05f), p.x, p.y,
                               base.withAlpha (0.05f).withBrightness (0.0f).withRotatedHue (0.2f), p.x + r2, p.y + r2, true);
    // Both middle stops are fully transparent: the light has faded out at 40% of the radius, and a
    // faint black comes in after 60%.
    grad.addColour (0.4, base.withAlpha (0.0f).withRotatedHue (0.1f));
    grad.addColour (0.6, base.withAlpha (0.0f).withRotatedHue (0.15f));

    g.setGradientFill (grad);
    g.fillAll();
}
