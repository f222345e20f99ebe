/*
 * Edits how strongly modulators drive parameters, in a floating window with one vertical slider
 * per link. The window is built around either a parameter or a modulator, and in both cases a
 * slider writes through setLinkScale, which looks the link up again at each change instead of
 * remembering its position. A choice in the add menu makes the link and then rebuilds the rows,
 * and resized widens the window to hold them. A 100 ms timer watches the processor and the
 * pointer. Closing goes through closeNow, which hides the window at once and deletes it later from
 * the message loop.
 */
#include "controls/ModLinkViewer.h"
#include "controls/ModRow.h"
#include "controls/QM_Slider.h"
#include "core/InternalPlugin.h"
#include "editor/StyleSheet.h"
#include "editor/Windows.h"
#include "params/ParameterValueObject.h"

//==============================================================================
void setLinkScale (AutoMod& mod, MidiParam* param, float scale)
{
    // The sliders pass a weak reference's target, which is null once the parameter has gone. A NaN
    // or infinite scale stops here too, before it can reach a link.
    if (param == nullptr || ! std::isfinite (scale))
        return;

    const int index = findLinkTo (mod, param->getValueObject());

    // A slider moved to 0 drops its link, and moved off 0 again it lands in addLink below, so a
    // row keeps working while its link comes and goes.
    if (scale == 0.0f)
    {
        if (index >= 0)
            mod.removeLink (index);
        return;
    }

    if (index >= 0)
        mod.setLinkScalar (index, scale);
    else
        mod.addLink (param, scale);
}

//==============================================================================
ModSlider::ModSlider (AutoMod::Ptr m)
    : juce::Slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox), SyncRepaintProxy (this), mod (std::move (m))
{
    // The range is in percent, while links hold a factor: 50 here is a scale of 0.5. The interval
    // of 0 leaves the values continuous.
    setRange (-100.0, 100.0, 0.0);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 100, 20);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix (" %");
    setSliderSnapsToMousePosition (true);
    // A double click or an alt-click returns to 0, which the row's callback turns into removing
    // the link.
    setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
}

// Needs a modulator; both callers test mod first. The value is a single number read on its own, so
// a relaxed load is enough. No state, or a value that is not finite, counts as 0.
float ModSlider::currentOutput() const
{
    float x = 0.0f;
    if (auto state = mod->getCurrentState())
        x = state->lastValue.load (std::memory_order_relaxed);
    return std::isfinite (x) ? x : 0.0f;
}

bool ModSlider::hasNewFrame()
{
    if (mod == nullptr)
        return false;

    // In a slider 100 px high an output of 1 gives 0, 0 gives 50 and -1 gives 100. Rounding to
    // whole pixels drops smaller moves: 0.005 gives 49.75 and stays at 50.
    const int top = juce::roundToInt ((1.0f - currentOutput()) * (float) getHeight() / 2.0f);
    // The exchange stores the new position and compares the old one. The initial -1 matches no
    // output between -1 and 1, so the first call reports a frame.
    return std::exchange (drawnBarTop, top) != top;
}

void ModSlider::paint (juce::Graphics& g)
{
    if (mod == nullptr)
        return;

    const float x = currentOutput();

    const float w = (float) getWidth(), h = (float) getHeight();
    const float top = (1.0f - x) * h / 2.0f;
    // The gradient runs from the centre line to the bar's tip, so the tip is the strongest part
    // whether the output points up or down.
    g.setGradientFill (juce::ColourGradient (mod->colour.withAlpha (0.1f), 0.0f, h / 2.0f,
                                             mod->colour.withAlpha (0.66f), 0.0f, top, false));
    g.drawLine (3.0f, h / 2.0f, 3.0f, top, 4.0f);
    g.drawLine (w - 3.0f, h / 2.0f, w - 3.0f, top, 4.0f);

    juce::Slider::paint (g);
}

//==============================================================================
ModLinkViewer* ModLinkViewer::createFor (MidiParam& p, InternalPlugin* processor, juce::Rectangle<int> knobOnScreen)
{
    if (processor == nullptr)
        return nullptr;

    // No owner is kept for the window: closeNow deletes it, so a caller that keeps the pointer
    // should keep it in a SafePointer.
    auto* viewer = new ModLinkViewer (processor, &p);
    viewer->setVisible (true);

    // The constructor has already built the rows and grown the window through resized, so its
    // bounds hold the real size to place.
    if (! knobOnScreen.isEmpty())
        viewer->setBounds (placeByKnob (knobOnScreen, viewer->getBounds(), workAreaFor (knobOnScreen)));

    viewer->openOnDesktop();
    return viewer;
}

void ModLinkViewer::installAsLinkEditor()
{
    // Each ModRow sets this again. The lambda captures nothing, so repeating it changes nothing.
    QM_Slider::linkEditorFactory = [] (MidiParam& p, InternalPlugin* processor, juce::Rectangle<int> knob) -> juce::Component*
    {
        return createFor (p, processor, knob);
    };
}

juce::Rectangle<int> ModLinkViewer::keptInside (juce::Rectangle<int> window, juce::Rectangle<int> area)
{
    // The inner jmax keeps the upper limit from falling below the lower one, which jlimit needs.
    // In an area from 0 to 1000 a window 300 wide at 900 moves to 700; one 1200 wide has both
    // limits at 0.
    const int x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - window.getWidth()), window.getX());
    const int y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - window.getHeight()), window.getY());
    return window.withPosition (x, y);
}

juce::Rectangle<int> ModLinkViewer::placeByKnob (juce::Rectangle<int> knob, juce::Rectangle<int> window, juce::Rectangle<int> area)
{
    auto placed = window.withPosition (knob.getCentreX() - window.getWidth() / 2, knob.getBottom() + 2);

    // With a knob from y 700 to 730, a window 156 high and an area ending at 800, the place below
    // would end at 888, so the window goes to 700 - 2 - 156 = 542. With room on neither side it
    // stays below, and keptInside then pushes it up over the knob.
    if (placed.getBottom() > area.getBottom() && knob.getY() - 2 - window.getHeight() >= area.getY())
        placed.setY (knob.getY() - 2 - window.getHeight());

    return keptInside (placed, area);
}

juce::Rectangle<int> ModLinkViewer::workAreaFor (juce::Rectangle<int> screenArea)
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenArea))
        return display->userArea;

    // With no display found, keepInsideWorkArea compares the window with its own bounds and leaves
    // it where it is.
    return screenArea;
}

void ModLinkViewer::keepInsideWorkArea()
{
    // Before the window is on the desktop its place is not final. While closing, the fade enlarges
    // the bounds, and moving the window back at each step would fight the animation.
    if (! isOnDesktop() || closing)
        return;

    const auto bounds = getScreenBounds();
    const auto inside = keptInside (bounds, workAreaFor (bounds));

    if (inside != bounds)
        setTopLeftPosition (inside.getPosition());
}

ModLinkViewer::ModLinkViewer (InternalPlugin* p, MidiParam* parameter)
    : processor (p), param (parameter)
{
    // buildCommon decides by param which menu the add button opens, so param must be set by then,
    // as the initialiser list does.
    buildCommon();
    buildParamCentric();
}

ModLinkViewer::ModLinkViewer (InternalPlugin* p, AutoMod::Ptr m)
    : processor (p), mod (std::move (m))
{
    buildCommon();
    buildModCentric();
}

ModLinkViewer::~ModLinkViewer()
{
    stopTimer();
    juce::Desktop::getInstance().getAnimator().cancelAnimation (this, false);
    clearRows();
}

void ModLinkViewer::buildCommon()
{
    // Taken once: the title's font and the button's menu keep this kind even if the parameter goes
    // later and isParamCentric turns false.
    const bool paramCentric = param.get() != nullptr;

    juce::DrawablePath icon;
    icon.setPath (getDefaultIconPath (61));
    icon.setFill (juce::Colours::white);
    addButton.setImages (&icon, nullptr, nullptr, nullptr, &icon);

    setAlwaysOnTop (true);
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);

    title.setFont (makeFont (11.0f, paramCentric ? juce::Font::italic : juce::Font::bold));
    title.setJustificationType (juce::Justification::centred);
    title.setColour (juce::Label::textColourId, juce::Colours::white);
    // Presses on the title fall through to the window, so it can be dragged by its title.
    title.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (title);

    addButton.setTooltip ("Add\nAdd another mod to this chain");
    addButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0xff808080));
    addButton.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0xff808080));
    addButton.onClick = [this, paramCentric] { if (paramCentric) showAddModMenu(); else showAddParamMenu(); };
    addAndMakeVisible (addButton);

    // The processor is watched from the first moment: a window whose processor is gone closes.
    startTimer (100);
}

void ModLinkViewer::openOnDesktop()
{
    moveToDesktop (this, processor.get());
    // From here on, being off the desktop means the window was taken away. Set any earlier, it
    // could make a window still being opened look like a removed one.
    wasOnDesktop = true;
    keepInsideWorkArea();
    // Losing the focus is what closes the window when the user turns elsewhere, so it has to hold
    // the focus first.
    grabKeyboardFocus();
}

void ModLinkViewer::clearRows()
{
    sliders.clear();
    icons.clear();
    knobs.clear();
    rowParams.clear();
}

// Destroys the sliders and reads the links afresh, so it must not be called from a slider's own
// callback.
void ModLinkViewer::rebuild()
{
    clearRows();

    if (param.get() != nullptr)
        buildParamCentric();
    else if (mod != nullptr)
        buildModCentric();
}

juce::Array<AutoMod::Ptr> ModLinkViewer::linkableMods() const
{
    juce::Array<AutoMod::Ptr> result;
    auto* p = processor.get();

    if (p == nullptr)
        return result;

    for (auto* list : { &p->mods, &p->metaMods, &p->midiMods })
    {
        for (int i = 0; i < list->size(); ++i)
        {
            AutoMod::Ptr entry;
            {
                // The lock covers the copying of one pointer. The list may have shrunk since the
                // loop's test; the index then yields null, which is skipped below.
                const juce::ScopedLock sl (list->getLock());
                entry = (*list)[i];
            }

            if (entry != nullptr && entry->getModType() != AutoMod::typeEmpty)
                result.add (entry);
        }
    }

    return result;
}

void ModLinkViewer::buildParamCentric()
{
    auto* target = param.get();
    if (target == nullptr)
        return;

    title.setText ("MODS", juce::dontSendNotification);
    auto* vo = target->getValueObject();

    for (auto& m : linkableMods())
    {
        const int index = findLinkTo (*m, vo);
        if (index < 0)
            continue;

        auto* slider = sliders.add (new ModSlider (m));
        addAndMakeVisible (slider);
        // A scale of 0.25 shows as 25. Nothing is notified, so building a row does not edit the
        // link it shows.
        slider->setValue (m->getLinks().getReference (index).scalar * 100.0f, juce::dontSendNotification);

        juce::WeakReference<MidiParam> weakTarget (target);
        auto* mp = m.get();
        // The plain pointer mp stays valid because the slider owning this callback holds a counted
        // reference to the same modulator. The parameter has no such holder, hence the weak
        // reference.
        slider->onValueChange = [slider, mp, weakTarget]
        {
            setLinkScale (*mp, weakTarget.get(), (float) slider->getValue() / 100.0f);
        };

        auto* icon = icons.add (new juce::DrawableButton ("icon", juce::DrawableButton::ImageFitted));
        juce::DrawablePath image;
        image.setPath (m->getTypeIcon());
        image.setFill (m->colour.withAlpha (0.1f));
        image.setStrokeFill (m->colour);
        image.setStrokeThickness (1.0f);
        icon->setImages (&image);
        icon->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
        icon->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        addAndMakeVisible (icon);
    }

    // Called directly, since rows can change without the window changing its size, and then
    // nothing else would lay them out.
    resized();
    repaint();
}

void ModLinkViewer::buildModCentric()
{
    if (mod == nullptr)
        return;

    title.setText ("MODS", juce::dontSendNotification);
    // A copy, so the loop does not walk a list that may change while the knobs are made.
    const auto links = mod->getLinks();

    for (const auto& link : links)
    {
        auto* target = link.target.get();
        // Skipped before anything is added, so knobs, sliders and rowParams keep equal lengths and
        // one index serves a whole row.
        if (target == nullptr)
            continue;

        auto* knob = knobs.add (new QM_Slider (target));
        addAndMakeVisible (knob);

        auto* slider = sliders.add (new ModSlider (mod));
        addAndMakeVisible (slider);
        slider->setValue (link.scalar * 100.0f, juce::dontSendNotification);

        // A row follows its parameter rather than a position in the link list, which other
        // windows and the rack may change while this one is open.
        juce::WeakReference<MidiParam> weakTarget (target);
        rowParams.add (weakTarget);
        auto* mp = mod.get();
        slider->onValueChange = [slider, mp, weakTarget]
        {
            setLinkScale (*mp, weakTarget.get(), (float) slider->getValue() / 100.0f);
        };
    }

    resized();
    repaint();
}

void ModLinkViewer::showAddModMenu()
{
    auto* target = param.get();
    if (target == nullptr)
        return;

    // The pointer has to leave the window to reach the menu. Disarmed until it enters again, the
    // timer does not fade the window meanwhile.
    closeArmed = false;
    outsideTicks = 0;

    const auto mods = linkableMods();
    juce::PopupMenu menu;

    for (int i = 0; i < mods.size(); ++i)
        menu.addItem (i + 1, mods[i]->getModName(), true, findLinkTo (*mods[i], target->getValueObject()) >= 0);

    if (menu.getNumItems() == 0)
        return;

    // The menu may take the keyboard focus, and focusLost leaves the window open while this is
    // set.
    menuOpen = true;
    juce::Component::SafePointer<ModLinkViewer> safe (this);
    // The callback keeps its own copy of the modulators, so a result still names the entry that
    // was shown, even if the processor's lists have changed. Ids start at 1 because 0 means the
    // menu was dismissed.
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe, mods] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;

        self->menuOpen = false;
        if (result >= 1 && result <= mods.size())
            if (auto* p = self->param.get())
            {
                linkModToParam (p, mods[result - 1]);
                self->rebuild();
            }
    });
}

void ModLinkViewer::showAddParamMenu()
{
    auto* p = processor.get();
    if (mod == nullptr || p == nullptr)
        return;

    closeArmed = false;
    outsideTicks = 0;

    // A processor inside another one offers its parent's parameters instead of its own.
    ObjectWithParamArray* owner = p->getParentProcessor() != nullptr ? static_cast<ObjectWithParamArray*> (p->getParentProcessor())
                                                                     : static_cast<ObjectWithParamArray*> (p);
    juce::PopupMenu menu;

    for (int i = 0; i < owner->getNumParams(); ++i)
    {
        auto* candidate = owner->getParam (i);
        if (candidate == nullptr)
            continue;

        auto name = candidate->getName (256);
        if (name.isEmpty())
            name = "Param " + juce::String (i);

        // The id is the parameter's index plus one, gaps included: parameter 4 gets id 5 even when
        // parameter 3 was skipped, and the callback relies on that with getParam (result - 1).
        menu.addItem (i + 1, name, true, findLinkTo (*mod, candidate->getValueObject()) >= 0);
    }

    if (menu.getNumItems() == 0)
        return;

    menuOpen = true;
    juce::Component::SafePointer<ModLinkViewer> safe (this);
    juce::WeakReference<InternalPlugin> weakOwner (p);
    menu.showMenuAsync (juce::PopupMenu::Options(), [safe, weakOwner] (int result)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;

        self->menuOpen = false;
        auto* proc = weakOwner.get();
        if (result < 1 || proc == nullptr)
            return;

        // Looked up again, since the processors may have changed while the menu was open.
        ObjectWithParamArray* paramOwner = proc->getParentProcessor() != nullptr
                                              ? static_cast<ObjectWithParamArray*> (proc->getParentProcessor())
                                              : static_cast<ObjectWithParamArray*> (proc);

        if (auto* chosen = paramOwner->getParam (result - 1))
        {
            linkModToParam (chosen, self->mod);
            self->rebuild();
        }
    });
}

void ModLinkViewer::resized()
{
    if (inResized)
        return;

    // The setSize calls below come back into resized. That inner call returns at once, and this
    // one goes on with the new size.
    const juce::ScopedValueSetter<bool> guard (inResized, true);
    const bool paramCentric = param.get() != nullptr;
    const int s = sliders.size(), k = knobs.size();
    // A parameter's row takes one slot, a modulator's row two (knob and slider), and the add
    // button one. Three rows need 28 * 4 + 30 = 142 px in the first case and 28 * 7 + 30 = 226 px
    // in the second. Fewer rows do not make the window narrower again.
    const int slots = paramCentric ? s + 1 : s + k + 1;
    const int minWidth = juce::jmax (28 * slots + 30, 80);
    const int minHeight = paramCentric ? 156 : 132;

    if (getWidth() < minWidth)
        setSize (minWidth, minHeight);
    if (getHeight() < minHeight)
        setSize (getWidth(), minHeight);

    const int w = getWidth(), h = getHeight();
    title.setBounds (0, 2, w, 22);

    // At the minimum heights both kinds get sliders of 90 px: 156 - 66 and 132 - 42. The
    // parameter's window needs the extra height for the icons under the sliders.
    const int rowHeight = paramCentric ? h - 66 : h - 42;
    int endX = 10;

    if (paramCentric)
    {
        for (int i = 0; i < s; ++i)
        {
            sliders[i]->setBounds (10 + 28 * i, 32, 25, rowHeight);
            if (auto* icon = icons[i])
            {
                icon->setBounds (10 + 28 * i, rowHeight + 34, 25, 20);
                icon->setVisible (true);
            }
        }

        for (int i = s; i < icons.size(); ++i)
            icons[i]->setVisible (false);

        endX = 10 + 28 * s;
    }
    else
    {
        const int rows = juce::jmin (s, k);
        for (int i = 0; i < rows; ++i)
        {
            knobs[i]->setBounds (10 + 42 * i, 32, 14, rowHeight);
            sliders[i]->setBounds (24 + 42 * i, 32, 25, rowHeight);
        }

        for (auto* icon : icons)
            icon->setVisible (false);

        endX = 10 + 42 * rows;
    }

    // Without rows the button sits in the middle of the window. Beside rows its centre is at
    // rowHeight / 2 + 32, the middle of sliders that start at y 32; for 90 px sliders that is 77.
    if (slots <= 1)
        addButton.setBounds (w / 2 - 14, h / 2 - 14, 28, 28);
    else
        addButton.setBounds (endX + 2, rowHeight / 2 + 18, 28, 28);

    addButton.setVisible (true);

    // Rows added from its menu make the window wider: it stays on its display.
    keepInsideWorkArea();
}

void ModLinkViewer::paint (juce::Graphics& g)
{
    auto fill = findColour (VnColourIds::raisedBackground);
    auto outline = findColour (VnColourIds::highlight);

    if (isMouseOverOrDragging (true))
    {
        fill = fill.withMultipliedBrightness (1.3f);
        outline = outline.withMultipliedBrightness (1.3f);
    }

    if (isOnDesktop())
    {
        fill = fill.withMultipliedBrightness (1.5f);
        outline = outline.withMultipliedBrightness (1.5f);
    }

    g.setColour (fill);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (outline);
    g.drawRoundedRectangle (1.0f, 1.0f, (float) getWidth() - 2.0f, (float) getHeight() - 2.0f, 4.0f, 1.0f);
}

void ModLinkViewer::timerCallback()
{
    // Faded out, gone with its processor, or taken off the desktop from outside (the processor's panels
    // were removed; the desktop list does not own this panel, so closing is left to it).
    if (closing || processor.get() == nullptr || (wasOnDesktop && ! isOnDesktop()))
    {
        closeNow();
        return;
    }

    // Closing is armed by the pointer's first visit, so a window that opened away from the pointer
    // waits for it.
    if (! closeArmed)
        return;

    const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();

    if (getScreenBounds().contains (mouse) || isMouseOver (true))
    {
        outsideTicks = 0;
        return;
    }

    // The count reaches 31 after 31 ticks outside, and the 32nd tick starts the fade, 3.2 s after
    // the pointer left. Coming back earlier starts the count again.
    if (outsideTicks > 30)
    {
        closing = true;
        juce::Desktop::getInstance().getAnimator().animateComponent (this, getBounds().expanded (7), 0.0f, 333, false, 1.0, 0.5);
        startTimer (350);   // the next tick closes, once the fade is over
        return;
    }

    ++outsideTicks;
}

// May run again before the deletion, as hiding the window can take its focus away. The SafePointer
// of the later call then finds nothing left to delete.
void ModLinkViewer::closeNow()
{
    stopTimer();
    // Hidden before it leaves the desktop: parentHierarchyChanged closes a visible window only, so
    // removeFromDesktop does not lead back here.
    setVisible (false);

    if (isOnDesktop())
        removeFromDesktop();

    // Deleted from the message loop: this may be running inside one of its own callbacks.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ModLinkViewer> (this)]
    {
        delete safe.getComponent();
    });
}

void ModLinkViewer::parentHierarchyChanged()
{
    // Taken off the desktop from outside (the processor's panels are being removed): close.
    if (wasOnDesktop && ! isOnDesktop() && getParentComponent() == nullptr && isVisible())
        closeNow();
}

void ModLinkViewer::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (this, e);
}

void ModLinkViewer::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (this, e, nullptr);
}

void ModLinkViewer::mouseEnter (const juce::MouseEvent&)
{
    closeArmed = true;
    outsideTicks = 0;
    repaint();
}

void ModLinkViewer::focusLost (FocusChangeType)
{
    // The focus may have moved to a slider or knob inside the window, which counts as still having
    // it.
    if (menuOpen || hasKeyboardFocus (true))
        return;

    closeNow();
}
