/*
 * Connects a component to a parameter in both directions. Change messages from the parameter end
 * in refresh(), which derives the glow, the button colours and the name; a press runs through
 * mouseDown() and mouseUp(), which write the parameter and bracket the edit with a gesture;
 * paint() reads the current value anew at each call. The parameter is held weakly and may vanish
 * first, so the methods look it up again and do nothing without it or its value object.
 */
#include "QM_Button.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"
#include "online/ButtonPainting.h"

QM_Button::QM_Button (MidiParam* p)
    : sharedData (getSharedData()), param (p)
{
    if (p != nullptr)
    {
        setTooltip (p->getName (256));

        if (p->getValueObject() != nullptr)
            setName (p->getLearnerName());

        p->addChangeListener (this);
    }

    setRepaintsOnMouseActivity (true);
    refresh();
}

QM_Button::~QM_Button()
{
    // The component keeps a bare pointer to the member glow, which is destroyed before the
    // Component base, so the pointer is cleared first.
    setComponentEffect (nullptr);

    if (auto* p = param.get())
        p->removeChangeListener (this);

    param = nullptr;
    onClick = nullptr;
    sharedData.reset();
}

MidiParam* QM_Button::getOrCreateParam()
{
    if (auto* p = param.get())
        return p;

    // param is only a weak reference; ownParam is what keeps the new parameter alive.
    ownParam = std::make_unique<MidiParam> ("button", juce::NormalisableRange<float> (0.0f, 1.0f, 0.0f, 1.0f));
    param = ownParam.get();
    return ownParam.get();
}

void QM_Button::setSquare (int newShape)
{
    if (newShape != shape)
    {
        shape = newShape;
        repaint();
    }

    // Written even when the shape is unchanged: shape starts at 12, so a first setSquare (12)
    // skips the repaint but must still set the property.
    getProperties().set ("square", newShape != 0);
}

void QM_Button::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refresh();
}

void QM_Button::refresh()
{
    if (! hasUsableParam())
        return;

    auto* p = param.get();
    auto* vo = p->getValueObject();

    glowRadius = 0.0f;

    // MIDI learn takes precedence over modulation, so a parameter with both shows the learn glow:
    // orange once it has a mapping, green before.
    if (p->isMidiLearning())
    {
        glowRadius = 3.0f;
        glowColour = p->hasMapping() ? juce::Colour (0xffffa500) : juce::Colour (0xff008000);
    }
    else if (p->isModulated())
    {
        glowRadius = 3.0f;
        glowColour = findColour (VnColourIds::highlight).interpolatedWith (juce::Colour (0xff0000ff), 0.5f);
    }

    if (glowRadius > 0.0f)
    {
        glow.setGlowProperties (glowRadius, glowColour);
        setComponentEffect (&glow);
    }
    else
    {
        setComponentEffect (nullptr);
    }

    const auto colour = vo->getColour();
    // The clamp keeps the lit state visible for black and white alike. Brightness 1.0 gives 0.66
    // when on and 0.33 when off; brightness 0 gives 0.1 and 0.05.
    const float b = juce::jlimit (0.1f, 0.66f, colour.getBrightness());
    setColour (juce::TextButton::buttonOnColourId, colour.withBrightness (b));
    setColour (juce::TextButton::buttonColourId, colour.withBrightness (b * 0.5f));

    if (paramOwner != nullptr)
        setName (p->getLearnerName());

    repaint();
}

void QM_Button::mouseDown (const juce::MouseEvent&)
{
    if (! isEnabled() || ! hasUsableParam())
        return;

    auto* p = param.get();

    // A press that the learn menu takes must not switch the parameter as well, so this comes
    // before any write.
    if (p->showLearnMenu (this))
        return;

    sharedData->lastTouchedParam = p;

    const juce::Component::SafePointer<QM_Button> safe (this);

    // Read and written on the host's side (getValue / setNormalisedValue), where an inverted
    // parameter runs the other way; reading one side and writing the other would leave an
    // inverted button unchanged. A momentary button at 0 goes to 1 (and back on release); one
    // already on (set by MIDI) goes off, as a toggle does.
    const float before = p->getValue();
    p->beginGesture();
    p->setNormalisedValue (before == 0.0f ? 1.0f : 0.0f, true);

    if (onClick)
        onClick();

    // onClick is free to delete this button; members may be touched afterwards only if the safe
    // pointer still holds.
    if (safe != nullptr)
        repaint();
}

void QM_Button::mouseUp (const juce::MouseEvent& e)
{
    auto* p = param.get();
    if (p == nullptr || p->getValueObject() == nullptr)
        return;

    if (e.mods.isPopupMenu())
        return;

    // Mode 2 is the momentary one: release brings it back to 0. The write comes before
    // endGesture() so that it belongs to the same gesture as the press.
    if (p->buttonMode.load() == 2 && p->getValue() != 0.0f)
        p->setNormalisedValue (0.0f, true);

    p->endGesture();
    repaint();
}

void QM_Button::paint (juce::Graphics& g)
{
    if (! hasUsableParam())
        return;

    auto* p = param.get();
    auto* vo = p->getValueObject();
    const float v = p->getCurrentValue();

    juce::DrawablePath icon;
    // Without an alternative path a lit button keeps its normal icon, fill and stroke.
    const bool useAlt = v > 0.0f && ! vo->altIconPath.isEmpty();
    icon.setPath (useAlt ? vo->altIconPath : vo->iconPath);
    icon.setFill (useAlt ? vo->altIconFill : vo->iconFill);
    icon.setStrokeFill (useAlt ? vo->altIconStroke : vo->iconStroke);
    icon.setStrokeType (juce::PathStrokeType (1.75f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    fillButtonBackground (g, *this, isMouseOverOrDragging (true), isMouseButtonDown(), v > 0.0f);

    auto c = vo->getColour();
    const bool darkTheme = juce::LookAndFeel::getDefaultLookAndFeel().findColour (VnColourIds::seed).getBrightness() < 0.5f;
    c = c.withBrightness (darkTheme ? juce::jlimit (0.75f, 1.0f, c.getBrightness())
                                    : juce::jlimit (0.0f, 0.25f, c.getBrightness()));

    const bool hasIcon = icon.getPath().getLength() > 0.0f;

    if (! hasIcon && c.getSaturation() > 0.33f)
        c = c.withSaturation (0.33f);

    if (v <= 0.0f)
        c = c.withMultipliedSaturation (0.3f);

    const int w = getWidth(), h = getHeight();
    if (w < 10 || h < 10)
        return;

    // The margin is a fifth of the shorter side: 50 x 20 gives 4, leaving 42 x 12 for the icon.
    const int m = juce::jmin (h / 5, w / 5);

    if (hasIcon)
    {
        auto stroke = c.interpolatedWith (icon.getStrokeFill().colour, 0.5f);
        if (stroke.getLightness() > 0.66f)
            stroke = stroke.withLightness (0.66f);

        const auto iconFill = icon.getFill().colour;
        icon.setStrokeFill (stroke);
        // A transparent fill stays transparent; blending it with the parameter colour would fill
        // an icon meant as an outline.
        icon.setFill (iconFill.isTransparent() ? iconFill : c.interpolatedWith (iconFill, 0.5f));
        icon.setStrokeType (juce::PathStrokeType (1.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        icon.drawWithin (g, juce::Rectangle<int> (m, m, w - 2 * m, h - 2 * m).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    }
    else
    {
        g.setColour (c.withLightness (findColour (VnColourIds::text).getBrightness()));
        g.setFont (makeFont ((float) juce::jmin (h - 6, 14)));
        g.drawFittedText (p->getLearnerName(), m / 2, m / 2, w - m, h - m, juce::Justification::centred, 1);
    }
}
