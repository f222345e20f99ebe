#include "editor/AP_Editor.h"
#include "editor/KeyRepeat.h"
#include "editor/StyleSheet.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"

AP_Editor::AP_Editor (juce::Component* page, juce::AudioPluginInstance* p)
    : juce::AudioProcessorEditor (p),
      layout (page, p),
      processor (dynamic_cast<InternalPlugin*> (p)),
      sharedData (getSharedData())
{
    jassert (processor != nullptr);

    addAndMakeVisible (layout);
    addAndMakeVisible (surface);
    setWantsKeyboardFocus (true);
    // A key held on a control (a pad, a toggle) is one press until it is let go, however long the
    // keyboard repeats it meanwhile.
    KeyRepeat::sendRepeatsWithoutReleases();
    setFocusContainerType (FocusContainerType::focusContainer);

    auto& lf = juce::LookAndFeel::getDefaultLookAndFeel();
    auto settings = sharedData->getSettings (processor->getName());

    if (processor->isPluginActive() && settings.isValid())
    {
        const auto seedText = settings.getProperty ("UISeedColor", lf.findColour (VnColourIds::seed).toString()).toString();

        if (seedText.isNotEmpty())
            if (auto* sheet = StyleSheet::getDefault())
            {
                sheet->buildPalette (juce::Colour::fromString (seedText));
                getTopLevelComponent()->sendLookAndFeelChange();
            }
    }

    addChildComponent (d2dButton);
    d2dButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
    d2dButton.setColour (VnColourIds::border, juce::Colours::green);
    d2dButton.setClickingTogglesState (true);
    d2dButton.setToggleState (false, juce::dontSendNotification);

    if (layout.getWidth() < 300)
        layout.setSize (300, layout.getHeight());
    if (layout.getHeight() < 200)
        layout.setSize (layout.getWidth(), 200);

    const int lw = layout.getWidth(), lh = layout.getHeight();
    const double aspect = (double) lw / (double) lh;
    setResizeLimits (lw, lh, (int) (2.5 * lw), (int) (2.5 * lh));
    setResizable (true, true);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio (aspect);

    setSize (lw, lh);

    const int width = settings.getProperty ("width", (int) layout.getBaseWidth());
    if (width > 0)
    {
        setSize (width, (int) (width / aspect));

        int tallest = 0;
        for (auto& d : juce::Desktop::getInstance().getDisplays().displays)
            tallest = juce::jmax (tallest, d.userArea.getHeight());

        if (tallest > 0 && tallest < getHeight())
            setSize ((int) (aspect * 0.95 * tallest), (int) (0.95 * tallest));
    }
    layout.resized();
}

void AP_Editor::paintOverChildren (juce::Graphics&)
{
    // The usage session is reported a moment after the editor has drawn its first frame: its web
    // request, and the HTTP library that the first request opens (with the two dozen libraries that one
    // loads), then cost the window's start nothing. The first frame is drawn as the window is being
    // shown, so a report right after it would still run while the window comes up.
    if (std::exchange (sessionReportQueued, true))
        return;

    // The editor's own timer, not a free-standing one: nothing of it outlives the editor (nor, in a
    // host that unloads the plug-in right away, the library its callback lives in).
    sessionReportPending = true;
    startTimer (sessionReportDelayMs);
}

void AP_Editor::timerCallback()
{
    stopTimer();
    reportSessionIfPending();
}

void AP_Editor::reportSessionIfPending()
{
    if (std::exchange (sessionReportPending, false))
        processor->reportSessionStart();
}

AP_Editor::~AP_Editor()
{
    // An editor closed before its report was due still reports the session it started.
    reportSessionIfPending();

    auto settings = sharedData->getSettings (processor->getName());
    if (settings.isValid())
    {
        settings.setProperty ("UISeedColor", juce::LookAndFeel::getDefaultLookAndFeel().findColour (VnColourIds::seed).toString(), nullptr);
        settings.setProperty ("contrast", 0.0, nullptr);
        settings.setProperty ("sat", 0.0, nullptr);
        // The rack starts hidden: an editor closed with it shown keeps the size it had without it.
        const auto kept = layout.isRackShown() && sizeWithoutRack.x > 0 ? sizeWithoutRack : juce::Point<int> (getWidth(), getHeight());
        settings.setProperty ("width", kept.x, nullptr);
        settings.setProperty ("height", kept.y, nullptr);
    }
}

void AP_Editor::resized()
{
    // The sizes that this pass sets come back here at once: those need nothing more, while the layout
    // is still at the width they were made for. Any other size arriving meanwhile comes from the
    // window around the editor, which answered the new size with one of its own: that one is laid out
    // now, or the page would stay at a scale the editor no longer has (drawn too large and cut off).
    // The window may also answer with other sizes and then this pass's size again, after the layout
    // has followed those: it is laid out again for it.
    if (ownSizeBeingSet && getWidth() == ownSize.getWidth() && getHeight() == ownSize.getHeight() && laidOutForWidth == getWidth())
        return;
    if (resizeDepth >= maximumResizeDepth)
        return;
    const juce::ScopedValueSetter<int> depth (resizeDepth, resizeDepth + 1);

    if (layout.getHeight() > 0)
        if (auto* c = getConstrainer())
            c->setFixedAspectRatio ((double) layout.getWidth() / (double) layout.getHeight());

    const float s = (float) (getWidth() - 8) / layout.getBaseWidth();

    if (s >= minimumScale)
    {
        layout.setTransform (juce::AffineTransform::scale (s, s));
        layout.resized();
        laidOutForWidth = getWidth();
        const int wanted = (int) ((float) (layout.getHeight() + layout.getY()) * s + 4.0f);
        if (getHeight() != wanted)
            setOwnSize (getWidth(), wanted);
    }
    else
    {
        layout.setTransform ({});
        layout.resized();
        laidOutForWidth = layout.getWidth();
        setOwnSize (layout.getWidth(), layout.getHeight());
    }

    if (sharedData->showDebug.load())
    {
        d2dButton.setBounds (15, 40, 60, 30);
        d2dButton.setVisible (true);
        d2dButton.toFront (false);
    }

    if (! layout.isRackShown())
        sizeWithoutRack = { getWidth(), getHeight() };

    layout.markTextureDirty();
    surface.setBounds (getLocalArea (&layout, layout.getLocalBounds().toFloat()).getSmallestIntegerContainer());
}

void AP_Editor::setOwnSize (int w, int h)
{
    const juce::ScopedValueSetter<bool> setting (ownSizeBeingSet, true);
    const juce::ScopedValueSetter<juce::Rectangle<int>> size (ownSize, { w, h });
    setSize (w, h);
}

void AP_Editor::childBoundsChanged (juce::Component* child)
{
    if (child == &layout)
        resized();
}

bool AP_Editor::keyPressed (const juce::KeyPress& key)
{
    if (layout.keyPressed (key))
        return true;

    // Plain character keys stay here, so typing does not reach the host's shortcuts.
    return key.getTextDescription().length() == 1;
}

bool AP_Editor::keyStateChanged (bool isKeyDown)
{
    return layout.keyStateChanged (isKeyDown);
}

void AP_Editor::mouseDown (const juce::MouseEvent&)
{
    if (processor->live.getCurrentValue() != 1.0f)
        return;

    processor->intPlugEnabled.beginGesture();
    processor->intPlugEnabled.setNormalisedValue (1.0f, false);
}

void AP_Editor::mouseUp (const juce::MouseEvent&)
{
    if (processor->live.getCurrentValue() != 1.0f)
        return;

    processor->intPlugEnabled.endGesture();
    processor->intPlugEnabled.setValue (0.0f);
}
