/*
 * Shows a processor's modulators as a scrolling row of frames with a META panel on the left and a
 * MIDI panel on the right, and links them to knobs by mouse. The parts meet in the shared data,
 * which holds the selected modulator and the link mode flag. LinkPressDispatcher listens on the
 * desktop's windows: in link mode a press on a knob edits the selected modulator's link to it, and
 * then each observer hears of the press and whether link mode took it. The row rebuilds its frames
 * when the modulator list or the shared data broadcasts, and a timer check repairs frames that
 * have fallen out of step. A frame is open while it is selected or pinned, and resized animates it
 * to the matching width.
 */
#include "controls/ModRow.h"
#include "controls/ModLinkViewer.h"
#include "controls/ModGraphs.h"
#include "controls/CurveEditor.h"
#include "controls/QM_Slider.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/SharedWhileHeld.h"
#include "editor/Windows.h"
#include "params/MidiMod.h"
#include "params/ParameterValueObject.h"
#include <algorithm>
#include <cmath>

namespace
{
// One of these keys turns a press on a knob into a toggle of its link, and also keeps link mode on
// for the next knob.
bool isToggleModifier (juce::ModifierKeys m) noexcept
{
    return m.isShiftDown() || m.isCtrlDown() || m.isAltDown();
}

// Tests the modulator alone, not whether an editor is on screen: it must be switched on and have a
// type. A typed modulator that is switched off therefore counts as not live.
bool isShowingEditor (const AutoMod& mod) noexcept
{
    return mod.isEnabled() && mod.getModType() != AutoMod::typeEmpty;
}

/** The knob that is the pressed component or one of its parents. */
QM_Slider* knobOf (juce::Component* pressed)
{
    if (pressed == nullptr)
        return nullptr;

    if (auto* knob = dynamic_cast<QM_Slider*> (pressed))
        return knob;

    return pressed->findParentComponentOfClass<QM_Slider>();
}

// isParentOf looks through every level, so a child of a child counts as within.
bool isWithin (const juce::Component* c, const juce::Component& ancestor)
{
    return c != nullptr && (c == &ancestor || ancestor.isParentOf (c));
}

/** The two images of an icon button: the icon filled transparent, stroked in each state's colour. */
void setIconImages (juce::DrawableButton& button, const juce::Path& icon, juce::Colour off, float offThickness,
                    juce::Colour on, float onThickness)
{
    juce::DrawablePath normal, toggled;
    normal.setPath (icon);
    normal.setFill (juce::Colours::transparentBlack);
    normal.setStrokeFill (off);
    normal.setStrokeThickness (offThickness);
    toggled.setPath (icon);
    toggled.setFill (juce::Colours::transparentBlack);
    toggled.setStrokeFill (on);
    toggled.setStrokeThickness (onThickness);
    // The button makes its own copies of the images, so the two local drawables may go out of
    // scope.
    button.setImages (&normal, nullptr, nullptr, nullptr, &toggled);
    button.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    button.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
    button.setColour (juce::DrawableButton::backgroundOnColourId, juce::Colours::transparentBlack);
}

void paintSidePanel (juce::Graphics& g, juce::Component& panel, bool collapsed, const juce::String& caption,
                     float expandedBrightness, float captionAlpha, juce::Rectangle<int> captionArea)
{
    const auto border = panel.findColour (VnColourIds::border);
    const auto text = panel.findColour (VnColourIds::text);
    const float w = (float) panel.getWidth(), h = (float) panel.getHeight();

    if (collapsed)
    {
        g.setColour (caption == "META" ? border.withBrightness (0.3f) : border);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
        // The caption is turned to read upwards. For a panel 20 wide and 210 high the box below is
        // (-95, 95, 210, 20), centred on (10, 105), and the quarter turn about that point lays it
        // exactly over the panel.
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, w / 2.0f, h / 2.0f));
        g.setColour (text.withAlpha (0.5f));
        g.setFont (makeFont (10.0f, juce::Font::bold));
        // The box (0, 0, H, W) turned about the centre.
        const juce::Rectangle<float> box ((w - h) / 2.0f, (h - w) / 2.0f, h, w);
        g.drawText (caption, box, juce::Justification::centred, false);
        return;
    }

    g.setColour (border.withBrightness (expandedBrightness));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (text.withAlpha (captionAlpha));
    g.setFont (makeFont (14.0f));
    g.drawText (caption, captionArea, juce::Justification::centred, true);
}
} // namespace

//==============================================================================
int findLinkTo (const AutoMod& mod, const ParameterValueObject* vo)
{
    // A missing value object matches nothing, not even a target that has none itself.
    if (vo == nullptr)
        return -1;

    const auto& links = mod.getLinks();

    // Compares value objects, not parameters, so a link made through one parameter is also found
    // through another one sharing its object. Links whose target has gone are passed over.
    for (int i = 0; i < links.size(); ++i)
        if (auto* p = links.getReference (i).target.get(); p != nullptr && p->getValueObject() == vo)
            return i;

    return -1;
}

int findModIndex (InternalPlugin& processor, const AutoMod* mod)
{
    // The lock covers the search alone, so the index holds only until the list changes next. A
    // modulator that is not listed gives -1.
    const juce::ScopedLock sl (processor.mods.getLock());
    return processor.mods.indexOf (mod);
}

LinkEdit linkModToParam (MidiParam* param, AutoMod::Ptr mod, juce::ModifierKeys modifiers)
{
    // This is the one way to get none; each path below edits a link.
    if (param == nullptr || mod == nullptr || param->getValueObject() == nullptr)
        return LinkEdit::none;

    const int index = findLinkTo (*mod, param->getValueObject());

    // Without a modifier a press never removes: a link at 0.3 goes back to 1, and a missing one is
    // added at 1.
    if (! isToggleModifier (modifiers))
    {
        if (index >= 0)
        {
            mod->setLinkScalar (index, 1.0f);
            return LinkEdit::rescaled;
        }

        mod->addLink (param, 1.0f);
        return LinkEdit::added;
    }

    if (index < 0)
    {
        mod->addLink (param, 1.0f);
        return LinkEdit::added;
    }

    const float scale = mod->getLinks().getReference (index).scalar;

    // With a modifier, a link that has an effect is removed. NaN counts as such a link, so a
    // broken scale is cleared instead of kept.
    if (scale != 0.0f || std::isnan (scale))
    {
        mod->removeLink (index);
        return LinkEdit::removed;
    }

    // A link of scale 0 still exists (and is counted): it only gets its scale back.
    mod->setLinkScalar (index, 1.0f);
    return LinkEdit::rescaled;
}

//==============================================================================
std::shared_ptr<LinkPressDispatcher> LinkPressDispatcher::get()
{
    return sharedWhileHeld<LinkPressDispatcher>();
}

LinkPressDispatcher::LinkPressDispatcher() : sharedData (getSharedData())
{
    // There are no observers yet, so this starts listening only if link mode is already on.
    updateListening();
}

LinkPressDispatcher::~LinkPressDispatcher()
{
    // The focus listener is registered exactly while watching is true.
    if (watching)
        juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopListeningOnWindows();
}

void LinkPressDispatcher::addObserver (DesktopPressObserver* o)
{
    // Adding an observer twice has no effect, so it hears each press once and has one entry in
    // showing.
    if (o == nullptr || observers.contains (o))
        return;

    observers.add (o);
    // A component counts as an observer while it is showing, and its WhileShowing leads back to
    // updateListening. An observer that is no component gets a null entry, which updateListening
    // treats as showing all the time.
    if (auto* c = dynamic_cast<juce::Component*> (o))
        showing.emplace_back (o, std::make_unique<WhileShowing> (c, [this] (bool) { updateListening(); }));
    else
        showing.emplace_back (o, nullptr);
    updateListening();
}

void LinkPressDispatcher::removeObserver (DesktopPressObserver* o)
{
    // The entry in showing has to go as well, or updateListening would go on counting an observer
    // that no longer exists.
    observers.removeAllInstancesOf (o);
    showing.erase (std::remove_if (showing.begin(), showing.end(), [o] (const auto& s) { return s.first == o; }),
                   showing.end());
    updateListening();
}

void LinkPressDispatcher::updateListening()
{
    // With link mode off and no observer showing, neither the focus listener nor the mouse
    // listeners stay registered. Whatever changes one of these conditions must be followed by a
    // call here.
    const bool wanted = sharedData->modHighlight.load()
                     || std::any_of (showing.begin(), showing.end(),
                                     [] (const auto& s) { return s.second == nullptr || s.second->isShowing(); });
    if (wanted == watching)
    {
        if (wanted)
            listenOnWindows();   // a window may have come since
        return;
    }

    watching = wanted;
    if (wanted)
    {
        juce::Desktop::getInstance().addFocusChangeListener (this);
        listenOnWindows();
    }
    else
    {
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        stopListeningOnWindows();
    }
}

void LinkPressDispatcher::listenOnWindows()
{
    // Entries of windows that have been destroyed read as null. They are dropped first, so the
    // search below compares living windows only.
    windows.erase (std::remove_if (windows.begin(), windows.end(), [] (const auto& w) { return w == nullptr; }),
                   windows.end());

    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* window = desktop.getComponent (i);
        if (std::find (windows.begin(), windows.end(), window) == windows.end())
        {
            // The flag asks for events of nested children too, so the eventComponent of a press is
            // the component actually hit, and knobOf can climb from there.
            window->addMouseListener (this, true);
            windows.emplace_back (window);
        }
    }
}

void LinkPressDispatcher::stopListeningOnWindows()
{
    for (auto& window : windows)
        if (window != nullptr)
            window->removeMouseListener (this);
    windows.clear();
}

// Tells whether link mode took the press, not whether a link was made: a refusing filter or a knob
// without a usable parameter also gives true. Without link mode, a selected modulator or a knob
// under the pointer the result is false and nothing has changed.
bool LinkPressDispatcher::handleLinkPress (juce::Component* pressed, juce::ModifierKeys modifiers)
{
    if (! sharedData->modHighlight.load())
        return false;

    // A counted reference, because the selection may be cleared below while the modulator is still
    // in use here.
    AutoMod::Ptr selected (sharedData->selectedMod.get());
    auto* knob = knobOf (pressed);

    if (selected == nullptr || knob == nullptr)
        return false;

    // Starts at the knob itself and climbs to the window, so any enclosing panel can refuse. A
    // refused press ends here, which leaves link mode on and the selection as it was.
    for (auto* c = static_cast<juce::Component*> (knob); c != nullptr; c = c->getParentComponent())
        if (auto* filter = dynamic_cast<LinkPressFilter*> (c))
            if (filter->refusesLinkPress (*knob, *selected))
                return true;

    // Counts each edit, removals and rescalings included.
    if (linkModToParam (knob->getParam(), selected, modifiers) != LinkEdit::none)
        ++linksMade;

    // A plain press links one knob and ends link mode. With shift, ctrl or alt held it stays on,
    // and several knobs can be pressed in turn.
    if (! isToggleModifier (modifiers))
    {
        sharedData->modHighlight = false;

        // A frame's modulator stays selected, so its frame stays open; the side panels let go.
        const int type = selected->getModType();
        if (type == AutoMod::typeMeta || type == AutoMod::typeMidi)
            sharedData->setSelectedMod (nullptr);
    }

    return true;
}

void LinkPressDispatcher::mouseDown (const juce::MouseEvent& e)
{
    const bool wasLinkPress = handleLinkPress (e.eventComponent, e.mods);
    if (wasLinkPress)
        updateListening();   // link mode may have ended

    // An observer's reaction may add or destroy other observers. The loop walks a copy, and asking
    // the real list before each call skips those that have gone meanwhile.
    for (auto* o : juce::Array<DesktopPressObserver*> (observers))
        if (observers.contains (o))
            o->desktopMouseDown (e, wasLinkPress);
}

void LinkPressDispatcher::mouseMove (const juce::MouseEvent& e)
{
    forwardMove (&e);
}

void LinkPressDispatcher::forwardMove (const juce::MouseEvent* e)
{
    // Without an event the observers are still told, through one that has no component and sits at
    // (0, 0). A receiver must therefore allow a null eventComponent and not rely on the position.
    if (e == nullptr)
    {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        const juce::MouseEvent any (source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, nullptr, nullptr,
                                    juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false);
        for (auto* o : juce::Array<DesktopPressObserver*> (observers))
            if (observers.contains (o))
                o->desktopMouseMoved (any);
        return;
    }

    for (auto* o : juce::Array<DesktopPressObserver*> (observers))
        if (observers.contains (o))
            o->desktopMouseMoved (*e);
}

//==============================================================================
RackSidePanel::RackSidePanel (InternalPlugin* p, const juce::String& expanded, const juce::String& folded,
                              const juce::String& linkName, const juce::String& linkTooltip)
    : shared (getSharedData()), processor (p),
      collapseButton (expanded, expanded), linkButton (linkName, juce::DrawableButton::ImageFitted),
      dispatcher (LinkPressDispatcher::get()), expandedText (expanded), collapsedText (folded)
{
    collapseButton.setClickingTogglesState (true);
    collapseButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    collapseButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    collapseButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff808080));
    collapseButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // The button has already toggled itself by the time this runs, so its state is the one wanted.
    collapseButton.onClick = [this] { setCollapsed (collapseButton.getToggleState()); };
    addAndMakeVisible (collapseButton);

    setIconImages (linkButton, getDefaultIconPath (90), juce::Colour (0xff808080), 2.3f, juce::Colours::white, 2.5f);
    linkButton.setClickingTogglesState (true);
    linkButton.setTooltip (linkTooltip);
    linkButton.onClick = [this]
    {
        if (auto* m = getPanelMod())
        {
            // Flag and colour are set before the selection, so whatever reacts to the selection
            // finds them in place. Switching the button off selects the modulator as well.
            shared->modHighlight = linkButton.getToggleState();
            shared->modHighlightColour = findColour (VnColourIds::text);
            shared->setSelectedMod (m);
            dispatcher->linkModeChanged();
        }
        refreshLinkButton();
    };
    // Added hidden: refreshLinkButton shows it once the panel has a modulator and is unfolded.
    addChildComponent (linkButton);

    dispatcher->addObserver (this);
}

RackSidePanel::~RackSidePanel()
{
    dispatcher->removeObserver (this);
}

void RackSidePanel::refreshLinkButton()
{
    auto* m = getPanelMod();
    linkButton.setVisible (m != nullptr && ! collapsed);

    // Lit only while link mode is on for this panel's own modulator, so the button goes out at the
    // next refresh after another modulator was selected.
    if (m != nullptr)
        linkButton.setToggleState (shared->modHighlight.load() && shared->selectedMod.get() == m,
                                   juce::dontSendNotification);
}

void RackSidePanel::setCollapsed (bool shouldCollapse)
{
    collapsed = shouldCollapse;
    // Also needed when unfoldOnPress is the caller, as the button has not been clicked then. No
    // notification is sent, so onClick does not run again.
    collapseButton.setToggleState (collapsed, juce::dontSendNotification);
    collapseButton.setButtonText (collapsed ? collapsedText : expandedText);
    // The panel arranges its children for the new state itself. The row then gives it its new
    // width, 20 folded or 120 (META) or 180 (MIDI) unfolded.
    resized();

    if (auto* row = findParentComponentOfClass<ModRow>())
        row->resized();
}

// Returns true whenever the panel was folded on entry, even if the press left it so; the callers
// then skip their own handling. A press anywhere in the same window unfolds it, not just one on
// the panel.
bool RackSidePanel::unfoldOnPress (juce::Component* pressed)
{
    if (! collapsed)
        return false;

    const bool inThisWindow = pressed != nullptr && pressed->getTopLevelComponent() == getTopLevelComponent();
    // The collapse button is left out because its own click follows: unfolding here would clear
    // its toggle, and the click would set it again and fold the panel straight back.
    if (inThisWindow && ! isWithin (pressed, collapseButton))
        setCollapsed (false);

    return true;
}

//==============================================================================
MetaModPanel::MetaModPanel (InternalPlugin* p)
    : RackSidePanel (p, "<<", ">>", "linkMeta", "Link this meta knob to a slider or knob")
{
}

MetaModPanel::~MetaModPanel()
{
    knobs.clear();
}

AutoMod* MetaModPanel::getPanelMod() const
{
    // selectedIndex is kept when the knobs are rebuilt, so it may lie past the end of a shorter
    // list. The panel then has no modulator.
    return juce::isPositiveAndBelow (selectedIndex, metaMods.size()) ? metaMods[selectedIndex] : nullptr;
}

void MetaModPanel::refreshKnobs()
{
    // Only the counts are compared. With an equal count the knobs stay as they are, so a rebuild
    // of the rack does not destroy one that is being dragged.
    if (processor == nullptr || processor->metaMods.size() == knobs.size())
        return;

    // The knobs go first, since each works on a metaParam inside one of the modulators in
    // metaMods.
    knobs.clear();
    metaMods.clear();

    for (int j = 0; j < processor->metaMods.size(); ++j)
    {
        AutoMod::Ptr entry;
        {
            const juce::ScopedLock sl (processor->metaMods.getLock());
            entry = processor->metaMods[j];
        }

        if (auto* meta = dynamic_cast<MetaMod*> (entry.get()))
        {
            // A modulator and its knob are added as a pair, so one index serves both arrays; the
            // selection and refusesLinkPress depend on that.
            metaMods.add (meta);
            auto* knob = knobs.add (new QM_Slider (&meta->metaParam));
            knob->relativeDragOnly = true;
            const juce::String name ("Meta " + juce::String (j + 1));
            if (knob->getName() != name)
                knob->setCaption (name);
            addAndMakeVisible (knob);
        }
    }

    resized();
}

void MetaModPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    collapseButton.setBounds (2, 2, 16, 16);

    if (collapsed)
    {
        for (auto* k : knobs)
            k->setVisible (false);
        linkButton.setVisible (false);
        return;
    }

    linkButton.setBounds (w - 18, 2, 16, 16);

    const int t = juce::jmin (juce::jmax (h - 8, 0), 22);
    const float areaW = (float) juce::jmax (w - 8, 0);
    const float areaH = (float) (juce::jmax (h - 8, 0) - t);
    const int n = knobs.size();

    if (n > 0)
    {
        // Two columns. With four knobs in a panel of 120 x 210, the area is 112 x 180, a cell is
        // 56 x 90 and a knob 56 - 8 = 48 px. The first lands at (8, 47), the second at (64, 47)
        // and the third at (8, 137). An odd last knob gets a row of its own.
        const int rows = (n + 1) / 2;
        const float g = areaH / (float) rows, c = areaW / 2.0f;
        const float s = juce::jlimit (30.0f, 50.0f, juce::jmin (g, c) - 8.0f);

        for (int i = 0; i < n; ++i)
        {
            const float x = 4.0f + (float) (i % 2) * c + (c - s) / 2.0f;
            const float y = 4.0f + (float) t + (float) (i / 2) * g + (g - s) / 2.0f;
            knobs[i]->setBounds ((int) x, (int) y, (int) s, (int) s);
            knobs[i]->setVisible (true);
        }
    }

    refreshLinkButton();
}

void MetaModPanel::paint (juce::Graphics& g)
{
    if (! collapsed && juce::isPositiveAndBelow (selectedIndex, knobs.size()) && knobs[selectedIndex]->isVisible())
    {
        paintSidePanel (g, *this, false, "META", 0.25f, 0.5f, { 0, 4, getWidth(), juce::jmin (getHeight(), 14) });
        g.setColour (findColour (VnColourIds::text).withAlpha (0.15f));
        // The parent paints before its children, so this light square lies behind the knob and
        // shows 2 px around it.
        g.fillRoundedRectangle (knobs[selectedIndex]->getBounds().expanded (2).toFloat(), 3.0f);
        return;
    }

    paintSidePanel (g, *this, collapsed, "META", 0.25f, 0.5f, { 0, 4, getWidth(), juce::jmin (getHeight(), 14) });
}

// Keeps a meta modulator from being linked to its own knob, while the other meta knobs remain
// valid targets.
bool MetaModPanel::refusesLinkPress (QM_Slider& knob, AutoMod& selected)
{
    const int i = knobs.indexOf (&knob);
    return i >= 0 && metaMods[i] == &selected;
}

void MetaModPanel::desktopMouseDown (const juce::MouseEvent& e, bool wasLinkPress)
{
    auto* pressed = e.eventComponent;

    if (unfoldOnPress (pressed))
        return;

    for (int i = 0; i < knobs.size(); ++i)
    {
        if (isWithin (pressed, *knobs[i]))
        {
            selectedIndex = i;

            // A press that belongs to link mode picks a target, so it must not replace the
            // modulator being linked. The first test covers a press that has just ended link mode,
            // the second one made while the mode is still on.
            if (! wasLinkPress && ! shared->modHighlight.load())
                if (auto* meta = metaMods[i])
                    shared->setSelectedMod (meta);

            refreshLinkButton();
            repaint();
            return;
        }
    }

    refreshLinkButton();
}

//==============================================================================
MidiModPanel::MidiModPanel (InternalPlugin* p)
    : RackSidePanel (p, ">>", "<<", "linkMidi", "Link this MIDI mod to a slider or knob")
{
}

MidiModPanel::~MidiModPanel()
{
    sourceButtons.clear();
    curveEditor.reset();
}

MidiMod* MidiModPanel::getMidiMod() const
{
    return dynamic_cast<MidiMod*> (midiMod.get());
}

void MidiModPanel::rebuild()
{
    // Button i stands for entry i of the list, so the panel is up to date once there are as many
    // buttons as MIDI modulators, and later calls return here.
    if (processor == nullptr || processor->midiMods.size() == sourceButtons.size())
        return;

    // The editor works on a curve inside the modulator, so it goes before midiMod lets go of it.
    curveEditor.reset();
    sourceButtons.clear();
    midiMod = nullptr;
    midiList = &processor->midiMods;

    if (midiList->isEmpty())
        return;

    AutoMod::Ptr first;
    {
        const juce::ScopedLock sl (midiList->getLock());
        first = midiList->getFirst();
    }

    auto* mm = dynamic_cast<MidiMod*> (first.get());
    if (mm == nullptr)
        return;

    midiMod = first;
    curveEditor = std::make_unique<CurveEditor> (&mm->curve);
    addAndMakeVisible (*curveEditor);

    const char* names[] = { "Velocity", "Aftertouch", "MPE X", "MPE Y", "Note", "Release" };

    // The names, the icons from 70 on and the processor's list share one order, because the
    // button's index is what chooseSource looks up.
    for (int i = 0; i < MidiMod::numSources; ++i)
    {
        auto* b = sourceButtons.add (new juce::DrawableButton (names[i], juce::DrawableButton::ImageFitted));
        juce::DrawablePath normal, on;
        normal.setPath (getDefaultIconPath (70 + i));
        normal.setFill (juce::Colours::white.withAlpha (0.6f));
        on.setPath (getDefaultIconPath (70 + i));
        on.setFill (juce::Colour (0xff800080));
        b->setImages (&normal, nullptr, nullptr, nullptr, &on);
        b->setClickingTogglesState (true);
        b->setTooltip (juce::String (names[i]) + " Modulation Source");
        b->onClick = [this, i] { chooseSource (i); };
        addAndMakeVisible (b);
    }

    refreshSourceButtons();
    resized();
}

// Copies the entry under the list's lock, then points the panel, the curve editor and the shared
// selection at it. An index past the list, or an entry of another class, leaves the current source
// in place.
void MidiModPanel::chooseSource (int index)
{
    if (midiList != nullptr && juce::isPositiveAndBelow (index, midiList->size()))
    {
        AutoMod::Ptr entry;
        {
            const juce::ScopedLock sl (midiList->getLock());
            entry = (*midiList)[index];
        }

        if (auto* mm = dynamic_cast<MidiMod*> (entry.get()))
        {
            midiMod = entry;
            if (curveEditor != nullptr)
                curveEditor->setCurve (&mm->curve);
            shared->setSelectedMod (mm);
        }
    }

    // A click has already flipped the button's own toggle. Setting them all from the modulator in
    // use makes them act as a radio group: clicking the lit one leaves it lit.
    refreshSourceButtons();
    refreshLinkButton();
}

void MidiModPanel::refreshSourceButtons()
{
    if (auto* mm = getMidiMod())
        for (int i = 0; i < sourceButtons.size(); ++i)
            sourceButtons[i]->setToggleState (i == mm->getSourceIndex(), juce::dontSendNotification);
}

void MidiModPanel::resized()
{
    const int w = getWidth(), h = getHeight();

    // Hidden children keep their old bounds here; unfolding sets the bounds again and makes them
    // visible.
    if (collapsed)
    {
        collapseButton.setBounds (w - 18, 2, 16, 16);
        if (curveEditor != nullptr)
            curveEditor->setVisible (false);
        for (auto* b : sourceButtons)
            b->setVisible (false);
        linkButton.setVisible (false);
        return;
    }

    collapseButton.setBounds (w - 19, 2, 17, 17);
    linkButton.setBounds (2, 2, 16, 16);
    refreshLinkButton();

    if (midiMod == nullptr || sourceButtons.isEmpty())
        return;

    // For a panel of 180 x 210, a is 184 - 8 = 176 and b is 172, so each button row is 176 / 6 =
    // 29 px and the buttons are 25 x 25. The curve starts at x 37 and is 135 x 168. The jmax calls
    // turn sizes that would go negative into 0.
    const int a = juce::jmax (juce::jmax (h - 26, 0) - 8, 0);
    const int b = juce::jmax (w - 8, 0);
    const int s = a / 6;
    const int c = juce::jmin (s, b);

    for (int i = 0; i < sourceButtons.size(); ++i)
    {
        sourceButtons[i]->setBounds (6, 32 + i * s, juce::jmax (c - 4, 0), juce::jmax (s - 4, 0));
        sourceButtons[i]->setVisible (true);
    }

    if (curveEditor != nullptr)
    {
        curveEditor->setBounds (c + 8, 34, juce::jmax (b - c - 8, 0), juce::jmax (a - 8, 0));
        curveEditor->setVisible (true);
    }
}

void MidiModPanel::paint (juce::Graphics& g)
{
    const int t = juce::jmin (getHeight(), 20);
    paintSidePanel (g, *this, collapsed, "MIDI", 0.25f, 0.6f,
                    { 2, 2, juce::jmax (getWidth() - 4, 0), juce::jmax (t - 4, 0) });
}

bool MidiModPanel::refusesLinkPress (QM_Slider& knob, AutoMod& selected)
{
    // Concerns knobs inside this panel, and only while the MIDI modulator it currently shows is
    // the selected one.
    return isWithin (&knob, *this) && &selected == midiMod.get();
}

void MidiModPanel::desktopMouseDown (const juce::MouseEvent& e, bool)
{
    if (! unfoldOnPress (e.eventComponent))
        refreshLinkButton();
}

//==============================================================================
ModRow::ModContainer::ModContainer (AutoMod::Ptr m)
    : mod (m), shared (getSharedData()), dispatcher (LinkPressDispatcher::get())
{
    // The constructor allows a null modulator: the frame is then grey.
    const auto colour = m != nullptr ? m->colour : juce::Colours::grey;

    palette.buildPalette (colour);
    palette.setColour (VnColourIds::wells, colour.withAlpha (0.33f));
    setLookAndFeel (&palette);
    setColour (VnColourIds::seed, colour);

    const auto pale = colour.withBrightness (0.66f).withSaturation (0.25f);
    const auto strong = pale.interpolatedWith (colour, 0.65f);

    setIconImages (ioButton, palette.getIconPath (0), pale, 1.2f, strong, 1.2f);
    ioButton.setClickingTogglesState (true);
    ioButton.setToggleState (m != nullptr && isShowingEditor (*m), juce::dontSendNotification);
    ioButton.setTooltip ("Enable/Disable Modulator");
    ioButton.onClick = [this]
    {
        if (mod != nullptr && mod->isEnabled() != ioButton.getToggleState())
        {
            mod->setEnabled (ioButton.getToggleState());
            mod->sendChangeMessage();
        }
        // The change message arrives later, so the buttons and the picture are brought up to date
        // here without waiting for changeListenerCallback.
        refreshHeaderButtons();
        repaint();
    };

    {
        auto copy = palette.getIcon (24).createCopy();
        clearButton.setImages (copy.get());
        clearButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        clearButton.setColour (juce::DrawableButton::backgroundColourId, juce::Colours::transparentBlack);
        clearButton.setToggleState (m != nullptr && m->getModType() != AutoMod::typeEmpty, juce::dontSendNotification);
        clearButton.setTooltip ("Clear/Remove Modulator");
        clearButton.onClick = [this] { clearOrRemove(); };
    }

    setIconImages (linkButton, palette.getIconPath (90), pale, 2.3f, strong, 2.5f);
    linkButton.setClickingTogglesState (true);
    linkButton.setTooltip ("Link\nLink this mod to a slider or knob");
    linkButton.onClick = [this]
    {
        shared->modHighlight = linkButton.getToggleState();
        shared->modHighlightColour = mod != nullptr ? mod->colour : juce::Colours::white;
        shared->setSelectedMod (mod.get());
        dispatcher->linkModeChanged();
        refreshHeaderButtons();
    };

    setIconImages (pinButton, palette.getIconPath (69), pale, 1.5f, strong, 1.7f);
    pinButton.setClickingTogglesState (true);
    pinButton.setToggleState (true, juce::dontSendNotification);
    pinButton.setTooltip ("Pin Modulator open");
    pinButton.onClick = [this]
    {
        // isOpen also holds for a selected frame. The selection therefore has to go before the row
        // lays out, or the unpinned frame would stay open.
        if (! pinButton.getToggleState() && shared->selectedMod.get() == mod.get())
            shared->selectedMod = nullptr;   // quietly: the rack only closes this frame
        if (auto* row = getRow())
            row->resized();
        // The row may only have started an animation, leaving this frame's size as it was. The
        // direct call shows or hides the editor for the new state right away.
        resized();
    };

    setIconImages (showLinksButton, palette.getIconPath (67), pale, 1.5f, strong, 1.7f);
    showLinksButton.setTooltip ("Show Links\nView all parameters linked to this modulator");
    showLinksButton.onClick = [this]
    {
        openLinkViewer (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt());
    };

    for (auto* b : { &ioButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
        addAndMakeVisible (b);

    dispatcher->addObserver (this);
    setMouseClickGrabsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);

    // These stay out of sight until refreshHeaderButtons finds the pointer over the frame and sets
    // their visibility and alpha.
    for (auto* b : { &ioButton, &clearButton, &linkButton })
        b->setVisible (false);
    for (auto* b : { &ioButton, &clearButton, &linkButton, &pinButton })
        b->setAlpha (0.0f);

    mod = nullptr;   // setMod builds the editor
    setMod (m);
}

ModRow::ModContainer::~ModContainer()
{
    // The fades run in the desktop's shared animator, so they are stopped before the buttons go.
    for (auto* b : { &ioButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
        juce::Desktop::getInstance().getAnimator().cancelAnimation (b, false);

    if (mod != nullptr)
        mod->removeChangeListener (this);

    dispatcher->removeObserver (this);
    // The editor was created by the modulator and is destroyed while mod still holds it.
    editor.reset();
    // The palette is a member and is destroyed before the Component base class, which must not be
    // left pointing at it.
    setLookAndFeel (nullptr);
}

// Moves the change listener from the old modulator to the new one and swaps the editor. Null is
// allowed and leaves the frame without an editor.
void ModRow::ModContainer::setMod (AutoMod::Ptr newMod)
{
    if (mod != nullptr)
        mod->removeChangeListener (this);

    mod = newMod;

    if (mod != nullptr)
        mod->addChangeListener (this);

    std::unique_ptr<juce::Component> fresh (mod != nullptr ? mod->createEditor() : nullptr);

    if (editor != nullptr)
        removeChildComponent (editor.get());

    editor = std::move (fresh);

    if (editor != nullptr)
        addAndMakeVisible (*editor);

    ioButton.setToggleState (mod != nullptr && isShowingEditor (*mod), juce::dontSendNotification);
    // The new editor has no bounds yet, and the frame's own size has not changed, so the layout is
    // asked for directly.
    resized();
    repaint();
}

bool ModRow::ModContainer::isSelectedMod() const
{
    return mod != nullptr && shared->selectedMod.get() == mod.get() && getRow() != nullptr;
}

bool ModRow::ModContainer::isOpen() const
{
    // One test decides the frame's width in the row (250 or 100), whether the editor shows, and
    // which header buttons may appear. Its result changes with the shared selection, so a change
    // there calls for a new layout of the row.
    return isSelectedMod() || isPinned();
}

void ModRow::ModContainer::fadeOut (juce::Component& button)
{
    if (! button.isVisible())
        return;

    // The animator fades a proxy picture of the button, so the real one can be hidden at once and
    // takes no more clicks.
    juce::Desktop::getInstance().getAnimator().animateComponent (&button, button.getBounds(), 0.0f, 500, true, 1.0, 1.0);
    button.setVisible (false);
}

void ModRow::ModContainer::refreshHeaderButtons()
{
    if (mod == nullptr)
        return;

    const bool open = isOpen();
    const bool typed = isShowingEditor (*mod);
    const bool over = isMouseOver (true);

    // Fades still running are cancelled first, otherwise they would go on over buttons that are
    // meant to be fully visible again.
    if (over)
    {
        auto& animator = juce::Desktop::getInstance().getAnimator();
        for (auto* b : { &ioButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
            animator.cancelAnimation (b, false);

        ioButton.setVisible (open);
        linkButton.setVisible (open && typed);
        showLinksButton.setVisible (open && typed);
        pinButton.setVisible (open && typed);
        // The clear button shares its place with the link button, so exactly one of them shows on
        // an open frame. Since typed also asks for the modulator to be on, a typed modulator has
        // to be switched off before it can be cleared.
        clearButton.setVisible (open && ! typed);
        clearButton.setToggleState (mod->getModType() != AutoMod::typeEmpty, juce::dontSendNotification);

        for (auto* b : { &ioButton, &clearButton, &linkButton, &showLinksButton, &pinButton })
            b->setAlpha (1.0f);

        lastHover = true;
        return;
    }

    // Link mode may have ended, or moved to another modulator, without this button being clicked.
    if (linkButton.getToggleState() && (shared->selectedMod.get() != mod.get() || ! shared->modHighlight.load()))
        linkButton.setToggleState (false, juce::dontSendNotification);

    // The fade starts once when the pointer leaves. This method also runs at each press on the
    // desktop, and would otherwise start it over.
    if (! lastHover)
        return;   // already faded

    lastHover = false;
    fadeOut (ioButton);
    fadeOut (clearButton);

    // While this modulator is being linked its lit button stays, to show where the link comes
    // from.
    if (! (linkButton.getToggleState() && typed))
        fadeOut (linkButton);

    fadeOut (showLinksButton);
    fadeOut (pinButton);
}

void ModRow::ModContainer::resized()
{
    const int w = getWidth(), h = getHeight();
    ioButton.setBounds (3, 3, 17, 17);
    pinButton.setBounds (ioButton.getRight(), 3, 17, 17);
    linkButton.setBounds (w - 20, 3, 17, 17);
    clearButton.setBounds (w - 20, 3, 17, 17);
    showLinksButton.setBounds (w - 37, 3, 17, 17);

    if (editor != nullptr)
    {
        const bool show = isOpen();
        editor->setVisible (show);
        if (show)
        {
            // checkFrames takes an open frame as stale when its editor is hidden, has no size or
            // is nearly transparent, so visibility, alpha and bounds are all set here.
            editor->setAlpha (1.0f);
            editor->repaint();
        }
        editor->setBounds (4, 22, w - 8, h - 24);
    }
}

void ModRow::ModContainer::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (mod == nullptr || source != mod.get())
        return;

    ioButton.setToggleState (isShowingEditor (*mod), juce::dontSendNotification);
    refreshHeaderButtons();
    resized();
    repaint();
}

void ModRow::ModContainer::desktopMouseDown (const juce::MouseEvent& e, bool wasLinkPress)
{
    // Counts only a press on the bare frame. One on a button or inside the editor has another
    // eventComponent, and ModRow::desktopMouseDown finds the frame around it.
    if (! wasLinkPress && e.eventComponent == this && getRow() != nullptr && ! isSelectedMod())
        shared->setSelectedMod (mod.get());

    // A link press may have ended link mode.
    linkButton.setToggleState (shared->modHighlight.load() && shared->selectedMod.get() == mod.get(),
                               juce::dontSendNotification);
    refreshHeaderButtons();
}

// Works in two steps: the first use turns a typed modulator into an empty slot, and a second one
// takes the empty slot out of the list. Without a row or a processor, or for a modulator no longer
// listed, nothing happens.
void ModRow::ModContainer::clearOrRemove()
{
    auto* row = getRow();
    auto* processor = row != nullptr ? row->getProcessor() : nullptr;

    if (processor == nullptr || mod == nullptr)
        return;

    const int index = findModIndex (*processor, mod.get());
    if (index < 0)
        return;

    if (mod->getModType() != AutoMod::typeEmpty)
    {
        // Read before the type changes, because the slot may hold another object afterwards and
        // the comparison would fail.
        const bool wasSelected = shared->selectedMod.get() == mod.get();
        processor->createModOfType (index, AutoMod::typeEmpty);
        if (wasSelected)
            shared->setSelectedMod (nullptr);
        row->rebuildContainers();
    }
    else
    {
        // Nothing of this frame is used after the call: when the rack sees the shorter list it
        // moves the modulators down over the frames and deletes the last frame, which may be this
        // one.
        processor->removeMod (index);
    }
}

juce::Component* ModRow::ModContainer::openLinkViewer (juce::Point<int> screenPosition)
{
    auto* row = getRow();
    auto* processor = row != nullptr ? row->getProcessor() : nullptr;

    if (processor == nullptr || mod == nullptr)
        return nullptr;

    auto* viewer = new ModLinkViewer (processor, mod);
    viewer->setVisible (true);
    // The corner lies 10 px up and left of the pointer, so a pointer at (500, 300) starts inside a
    // window at (490, 290). The window's timer waits for such a visit before it considers closing.
    viewer->setTopLeftPosition (screenPosition - juce::Point<int> (10, 10));
    viewer->openOnDesktop();   // moved inside the display's work area where the pointer is near its edge
    return viewer;
}

bool ModRow::ModContainer::hasNewFrame()
{
    if (mod == nullptr)
        return false;

    const bool open = isOpen(), live = isShowingEditor (*mod);
    // Packs the three states into one number: a pinned, live frame that is not selected gives 1 +
    // 2 = 3, and selecting it gives 7. Any change of the number is one new frame.
    const int look = (open ? 1 : 0) | (live ? 2 : 0) | (isSelectedMod() ? 4 : 0);

    if (std::exchange (drawnLook, look) != look)
        return true;

    // getHistory takes new values once more than two wait.
    return ! open && live && mod->historyQueue.getNumReady() > 2;
}

void ModRow::ModContainer::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    // A frame this small, as may occur while it is being animated, is left unpainted.
    if (h <= 14 || w < 40 || mod == nullptr)
        return;

    const bool selected = isSelectedMod();
    const bool live = isShowingEditor (*mod);
    auto frame = findColour (VnColourIds::border);
    frame = selected ? frame.withBrightness (0.4f).withSaturation (0.6f) : frame.withBrightness (0.2f).withSaturation (0.3f);
    if (! live)
        frame = frame.withMultipliedSaturation (0.6f).withMultipliedBrightness (0.6f);

    g.setGradientFill (juce::ColourGradient (frame, 0.0f, 0.0f, frame.withBrightness (0.1f), 0.0f, (float) h, false));
    g.fillRoundedRectangle (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f, 4.0f);

    auto nameColour = frame.withLightness (0.6f);
    if (! live)
        nameColour = nameColour.withAlpha (0.5f);
    g.setColour (nameColour);
    g.setFont (makeFont (14.0f));
    g.drawText (mod->getModName(), 0, 4, w, 12, juce::Justification::centred, true);

    // An open frame has its editor in this place, and a modulator that is off or empty has no
    // trace to show.
    if (isOpen() || ! live)
        return;

    auto history = mod->getHistory();
    // y grows downwards, so the values are negated to draw positive output upwards. Values that
    // are not finite become 0, since one of them would spoil the bounds of the path.
    for (auto& v : history)
        v = std::isfinite (v) ? -v : 0.0f;

    auto path = buildSpanningPath (history.getRawDataPointer(), history.size());
    const auto bounds = path.getBounds();

    // Scaling to fit divides by the width and height, and a history of fewer than two values has
    // no width.
    if (bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f)
    {
        // Stretches the trace over the lower half without keeping its proportions: in a frame 210
        // high it spans y 99 to 196. The path always covers -1 to 1, so a weak signal stays small
        // instead of filling the height.
        path.applyTransform (path.getTransformToScaleToFit (4.0f, (float) h / 2.0f - 6.0f, (float) w - 8.0f,
                                                            (float) h / 2.0f - 8.0f, false));
        g.setColour (mod->colour);
        g.strokePath (path, juce::PathStrokeType (1.33f));
    }
}

//==============================================================================
ModRow::ModRow (InternalPlugin* p)
    : processor (p), shared (getSharedData()), dispatcher (LinkPressDispatcher::get())
{
    ModLinkViewer::installAsLinkEditor();

    metaPanel = std::make_unique<MetaModPanel> (processor);
    midiPanel = std::make_unique<MidiModPanel> (processor);
    addChildComponent (*metaPanel);
    addChildComponent (*midiPanel);
    addAndMakeVisible (viewport);
    // The content is a member of the row, so the viewport is told not to delete it.
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, true);

    addButton.onClick = [this]
    {
        AutoMod::Ptr added;
        if (processor != nullptr)
            added = processor->addMod (AutoMod::typeEmpty);
        refreshLayout();

        // The new frame is made now rather than on the list's broadcast, so that it can be
        // scrolled into view at once.
        if (added != nullptr)
        {
            rebuildContainers();
            revealFrameOf (added.get());
        }
    };
    addButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addButton.getProperties().set ("square", true);
    addButton.getProperties().set ("alwaysOn", true);
    addButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff555555));
    addButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    content.addAndMakeVisible (addButton);

    // The frames are made after the constructor has returned. The row may be gone by then, hence
    // the weak reference.
    juce::MessageManager::callAsync ([safe = juce::WeakReference<ModRow> (this)]
    {
        if (auto* row = safe.get())
            row->rebuildContainers();
    });

    // Leads into resized, which uses both panels without testing them, so they have to exist by
    // now.
    setSize (430, 210);

    if (processor != nullptr)
        processor->getModListBroadcaster().addChangeListener (this);
    shared->addChangeListener (this);

    dispatcher->addObserver (this);
    startTimer (checkIntervalMs);
    refreshLayout();
}

ModRow::~ModRow()
{
    // The timer and the registrations end first, so no callback can reach a row whose panels and
    // frames are already gone.
    stopTimer();
    dispatcher->removeObserver (this);
    if (processor != nullptr)
        processor->getModListBroadcaster().removeChangeListener (this);
    shared->removeChangeListener (this);

    midiPanel.reset();
    metaPanel.reset();

    const juce::ScopedLock sl (containersLock);
    for (auto* c : containers)
        juce::Desktop::getInstance().getAnimator().cancelAnimation (c, false);
    containers.clear();
}

// Matches the frames to the list by position: frame k shows the k-th modulator that is not a MIDI
// one. If B leaves A, B, C, the second frame is given C and the third is dropped.
void ModRow::rebuildContainers()
{
    if (processor == nullptr)
        return;

    // The copy holds counted references, so the modulators stay alive while the frames are built,
    // and the list's lock is not held while editors are created.
    juce::ReferenceCountedArray<AutoMod> copy;
    {
        const juce::ScopedLock sl (processor->mods.getLock());
        for (auto* m : processor->mods)
            copy.add (m);
    }

    int k = 0;

    for (auto* m : copy)
    {
        if (m == nullptr || m->getModType() == AutoMod::typeMidi)
            continue;

        if (auto* existing = containers[k])
        {
            // A frame that already shows this modulator is left alone and keeps its editor.
            if (existing->getMod() != m)
                existing->setMod (m);
        }
        else
        {
            // Built outside the lock, which covers only the change to the array.
            auto* fresh = new ModContainer (m);
            {
                const juce::ScopedLock sl (containersLock);
                containers.add (fresh);
            }
            content.addAndMakeVisible (fresh);   // the new frame already shows m
        }

        ++k;
    }

    while (containers.size() > k)
    {
        auto* last = containers.getLast();
        // The desktop's animator may still be moving this frame, so it is stopped before the frame
        // is deleted.
        juce::Desktop::getInstance().getAnimator().cancelAnimation (last, false);
        content.removeChildComponent (last);
        const juce::ScopedLock sl (containersLock);
        containers.removeLast();
    }

    for (auto* c : containers)
        if (auto* m = c->getMod())
            c->setColour (juce::TextButton::buttonColourId, m->colour);

    // A restored session may have made them already.
    processor->ensureMetaMods ((processor->pluginUniqueId == 33 || processor->pluginUniqueId == 34) ? 4 : 2);

    // Comes after ensureMetaMods, which may have lengthened the list these knobs are made from.
    // resized follows last, as it shows each panel only when its list has entries.
    metaPanel->refreshKnobs();
    midiPanel->rebuild();
    resized();
    repaint();
}

// Recolours and lays out the frames there are. Making and dropping frames is left to
// rebuildContainers.
void ModRow::refreshLayout()
{
    addButton.setVisible (true);

    for (int k = 0; k < containers.size(); ++k)
    {
        auto* c = containers[k];
        c->setVisible (true);

        AutoMod::Ptr m;
        if (processor != nullptr)
        {
            const juce::ScopedLock sl (processor->mods.getLock());
            m = processor->mods[k];
        }

        if (m != nullptr)
        {
            c->setColour (juce::TextButton::buttonColourId, m->colour);
            c->repaint();
        }
    }

    resized();
    repaint();
}

void ModRow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if ((processor != nullptr && source == &processor->getModListBroadcaster()) || source == shared.get())
    {
        rebuildContainers();
        // A hidden rack has stopped its timer, and its checks resume in visibilityChanged when it
        // is shown.
        if (isTimerRunning())
            checkPace.hurry (*this);
    }
}

void ModRow::visibilityChanged()
{
    ColorShiftingComponent::visibilityChanged();

    // A hidden rack checks nothing; shown again, it catches up with what changed meanwhile.
    if (! isVisible())
    {
        stopTimer();
    }
    else if (! isTimerRunning())
    {
        checkPace.hurry (*this);
        // Checked at once, so frames that went stale while the rack was hidden do not wait for the
        // next tick.
        timerCallback();
    }
}

void ModRow::timerCallback()
{
    checkPace.lookedAt (*this, checkFrames());
}

/** True when it rebuilt the frames or one of them is moving. */
bool ModRow::checkFrames()
{
    if (processor == nullptr)
        return false;

    // The list without its MIDI entries must match the frames one to one: with 8 modulators, 6 of
    // them MIDI, there should be 2 frames.
    if (processor->mods.size() - processor->midiMods.size() != containers.size())
    {
        rebuildContainers();
        return true;
    }

    bool stale = false, moving = false;
    {
        // If another thread holds the list, this check is skipped and the next tick tries again,
        // instead of making the message thread wait.
        const juce::ScopedTryLock sl (processor->mods.getLock());

        if (sl.isLocked())
        {
            int k = 0;

            for (int j = 0; j < processor->mods.size() && ! stale; ++j)
            {
                auto* m = processor->mods.getObjectPointerUnchecked (j);
                if (m == nullptr || m->getModType() == AutoMod::typeMidi)
                    continue;

                // Advances for the same entries as rebuildContainers does, so frame and modulator
                // are compared in the same order. Both places must skip the same types.
                auto* c = containers[k++];
                if (c == nullptr || c->getMod() != m || c->getEditor() == nullptr)
                {
                    stale = true;
                    break;
                }

                if (c->isOpen())
                {
                    auto* e = c->getEditor();
                    const bool animating = juce::Desktop::getInstance().getAnimator().isAnimating (c);
                    moving = moving || animating;
                    // An open frame is meant to be 250 wide. Being under 240 is normal while it is
                    // still growing, but with no animation running it means the frame never got
                    // there.
                    if ((c->getWidth() < 240 && ! animating) || ! e->isVisible() || e->getWidth() == 0
                        || e->getHeight() == 0 || e->getAlpha() < 0.1f)
                        stale = true;
                }
            }
        }
    }

    // The rebuild waits until the lock above has been released, as it takes that lock itself and
    // creates editors.
    if (stale || (metaPanel != nullptr && metaPanel->getNumKnobs() != processor->metaMods.size()))
    {
        rebuildContainers();
        return true;
    }

    return moving;
}

void ModRow::resized()
{
    const int w = getWidth(), h = getHeight();
    int a = 0, b = 0;

    if (processor != nullptr && ! processor->metaMods.isEmpty())
    {
        a = metaPanel->isCollapsed() ? 20 : 120;
        metaPanel->setBounds (0, 0, a, h);
        metaPanel->setVisible (true);
    }
    else
    {
        metaPanel->setVisible (false);
    }

    if (processor != nullptr && ! processor->midiMods.isEmpty())
    {
        b = midiPanel->collapsed ? 20 : 180;
        midiPanel->setBounds (w - b, 0, b, h);
        midiPanel->setVisible (true);
    }
    else
    {
        midiPanel->setVisible (false);
    }

    // Leaves a gap of 4 px on each side. In a row 800 wide with both panels unfolded it starts at
    // 124 and is 800 - 180 - 120 - 8 = 492 wide, ending at 616 beside the MIDI panel at 620.
    viewport.setBounds (a + 4, 0, w - b - a - 8, h);
    const int vw = viewport.getWidth(), vh = viewport.getHeight();

    // Starts with the 20 px of the add button; each frame then adds its width and a gap of 2. One
    // open and two closed frames make 20 + 252 + 204 = 476.
    int total = 20;
    for (auto* c : containers)
        total += c->isOpen() ? 252 : 102;

    const int contentWidth = juce::jmax (vw, total);
    content.setSize (contentWidth, vh);
    // Room for the scroll bar is taken off only when the frames do not fit and it will appear.
    const int rowHeight = total > vw ? vh - viewport.getScrollBarThickness() : vh;

    // Centres the frames: 476 in a view of 492 start at x 8. When they do not fit, the content is
    // exactly as wide as they are and they start at 0.
    int x = contentWidth / 2 - total / 2;
    auto& animator = juce::Desktop::getInstance().getAnimator();

    for (auto* c : containers)
    {
        const int cw = c->isOpen() ? 250 : 100;
        const juce::Rectangle<int> target (x, 0, cw, rowHeight);

        // A frame already on its way to this place is left alone. Otherwise each further call of
        // resized would start its 333 ms over again.
        if (c->getBounds() != target && animator.getComponentDestination (c) != target)
        {
            // A frame just made has no bounds to grow from, so it is put in place directly.
            if (c->getBounds().isEmpty())
                c->setBounds (target);
            else
                animator.animateComponent (c, target, 1.0f, 333, false, 1.0, 0.5);
        }

        x += cw + 2;
    }

    addButton.setBounds (x, 0, 20, rowHeight);
}

void ModRow::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The viewport reports whether it could use the wheel. If it could not, the event goes on to
    // the base class.
    if (! viewport.useMouseWheelMoveIfNeeded (e.getEventRelativeTo (&viewport), wheel))
        ColorShiftingComponent::mouseWheelMove (e, wheel);
}

void ModRow::revealFrameOf (const AutoMod* m)
{
    ModContainer* frame = nullptr;
    for (auto* c : containers)
        if (c->getMod() == m)
            frame = c;

    if (frame == nullptr)
        return;

    // Where the frame is going (its width may be animating), with the "+" that follows the last one.
    auto area = juce::Desktop::getInstance().getAnimator().isAnimating (frame)
                    ? juce::Desktop::getInstance().getAnimator().getComponentDestination (frame)
                    : frame->getBounds();
    // The last frame is shown together with the add button after it, so another modulator can be
    // added without scrolling.
    if (frame == containers.getLast())
        area = area.getUnion (addButton.getBounds());

    int x = viewport.getViewPositionX();
    const int visible = viewport.getViewWidth();
    // Moves the view as little as needed: with a view 300 wide at 0, a frame from 400 to 650
    // brings it to 350. The left edge is tested last, so it wins when the area is wider than the
    // view.
    if (area.getRight() > x + visible)
        x = area.getRight() - visible;
    if (area.getX() < x)
        x = area.getX();

    viewport.setViewPosition (x, viewport.getViewPositionY());
}

namespace
{
/** The rack's horizontal scroll bar: the wheel, turned either way, moves the row as it does
    anywhere else over the rack. */
class RackScrollBar : public juce::ScrollBar
{
public:
    RackScrollBar (bool isVertical, juce::Viewport& owner) : juce::ScrollBar (isVertical), viewport (owner) {}

    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override
    {
        if (! viewport.useMouseWheelMoveIfNeeded (e.getEventRelativeTo (&viewport), wheel))
            juce::ScrollBar::mouseWheelMove (e, wheel);
    }

private:
    juce::Viewport& viewport;
};
} // namespace

juce::ScrollBar* ModRow::RackViewport::createScrollBarComponent (bool isVertical)
{
    // The viewport owns the bar it gets here, so the bar's reference back to the viewport stays
    // valid for as long as the bar exists.
    return new RackScrollBar (isVertical, *this);
}

void ModRow::paint (juce::Graphics& g)
{
    const auto raised = findColour (VnColourIds::raisedBackground);
    g.setGradientFill (juce::ColourGradient (raised.withAlpha (0.0f), 0.0f, 0.0f, raised, 0.0f, (float) getHeight(), false));
    g.fillAll();
}

void ModRow::desktopMouseDown (const juce::MouseEvent& e, bool wasLinkPress)
{
    auto* pressed = e.eventComponent;

    // A press that made a link must not also select the frame around the pressed knob. Presses
    // outside the rack leave the selection as it is.
    if (wasLinkPress || pressed == nullptr || ! isParentOf (pressed))
        return;

    // The search through the parents does not include the component itself, so a press on the bare
    // frame is tested first.
    auto* container = dynamic_cast<ModContainer*> (pressed);
    if (container == nullptr)
        container = pressed->findParentComponentOfClass<ModContainer>();

    if (container != nullptr && container->getMod() != nullptr)
        shared->setSelectedMod (container->getMod());
}
