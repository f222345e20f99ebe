/*
 * Turns mouse and text input on a knob into edits of one parameter, and that parameter's value
 * into caption text. A plain press opens a gesture, drags write host-side positions, and release,
 * loss of focus, a change of parameter or destruction closes it; dragGestureOpen records that it
 * is open, so it is closed once. The label alternates between caption and value on its own timer
 * and lends its editor for typed values. A single timer shared by the showing knobs polls
 * modulation through pulse() and asks for repaints only where something changed.
 */
#include "controls/QM_Slider.h"
#include "controls/ParameterMenu.h"
#include "controls/ParameterEditor.h"
#include "core/MySharedData.h"
#include "core/SharedWhileHeld.h"
#include "editor/AP_Layout.h"
#include "editor/SlowingPoll.h"
#include "editor/StyleSheet.h"
#include "editor/Windows.h"
#include <cmath>

std::function<juce::Component* (MidiParam&, InternalPlugin*, juce::Rectangle<int>)> QM_Slider::linkEditorFactory;

namespace
{
bool isPowerOfTwoAboveOne (double x)
{
    // Written as a negated test so that NaN fails too. The upper limit keeps the conversion to
    // long long defined and the whole number exact in a double.
    if (! (x > 1.0) || x > 1.0e15)
        return false;
    const auto n = (long long) x;
    // A power of two has a single bit set, so n & (n - 1) is 0: 8 & 7 is 0, but 6 & 5 is 4.
    return (double) n == x && (n & (n - 1)) == 0;
}

/** A number as text entry shows it: up to four decimals, without trailing zeros. */
juce::String plainNumber (double v)
{
    auto text = juce::String (v, 4);
    // Zeros go first, then the point: "2.5000" becomes "2.5" and "3.0000" becomes "3". The point
    // stops the trimming, so "100.0000" keeps the zeros of 100.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");
    // A tiny negative value such as -0.00001 is rounded to "-0.0000" and trimmed to "-0".
    return text == "-0" ? juce::String ("0") : text;
}

/** Digits with at most one point and an optional leading minus, and at least one digit. */
bool isPlainNumber (const juce::String& text)
{
    if (! text.containsOnly ("0123456789.-") || ! text.containsAnyOf ("0123456789"))
        return false;

    // The last minus must be absent (-1) or in front (0), which turns away both "5-3" and "--5".
    // First and last point coincide when there is one or none.
    const auto minus = text.lastIndexOfChar ('-');
    return (minus <= 0) && text.indexOfChar ('.') == text.lastIndexOfChar ('.');
}

/** The index of the label a 0..1 proportion shows among n labels. A value set from label k sits
    at (k - 1) / (n - 1) and must read back as label k, whatever the float rounding on the way. */
int labelIndexFor (float proportion, int n)
{
    // The cast truncates, so a product of 1.99999 would fall to label 1; the small addition lifts
    // it to 2. With n = 4, label k = 3 sits at 2/3 and reads back as index 2. n must be at least
    // 1.
    return juce::jlimit (0, n - 1, (int) ((float) (n - 1) * proportion + 1.0e-3f));
}
} // namespace

/** The one timer behind every knob's pulse(); it lives while any knob does. A timer per knob, or a
    look at every display refresh, costs an idle window more than the few knobs that move need. */
class QM_SliderPulse : private juce::Timer
{
public:
    static std::shared_ptr<QM_SliderPulse> get() { return sharedWhileHeld<QM_SliderPulse>(); }

    ~QM_SliderPulse() override { stopTimer(); }

    int interval() const { return getTimerInterval(); }

    void add (QM_Slider* s)
    {
        sliders.add (s);
        pace.hurry (*this);
    }

    void remove (QM_Slider* s)
    {
        // Takes out one entry only, so a knob must not be in the list twice. Stopping on an empty
        // list keeps the timer from running with nothing to look at.
        sliders.removeFirstMatchingValue (s);
        if (sliders.isEmpty())
            stopTimer();
    }

private:
    void timerCallback() override
    {
        bool repainted = false;
        // A repaint can make or delete knobs (a list rebuilt): each is looked at only while it exists.
        for (auto* s : juce::Array<QM_Slider*> (sliders))
            if (sliders.contains (s) && s->pulse())
                repainted = true;

        if (! sliders.isEmpty())   // the last knob gone in a repaint stopped the timer
            pace.lookedAt (*this, repainted);
    }

    // Bare pointers: each knob must take itself out before it dies, which its destructor does.
    juce::Array<QM_Slider*> sliders;
    SlowingPoll pace { QM_Slider::pulseFastMs, QM_Slider::pulseIdleMs };
};

int QM_Slider::getPulseInterval()
{
    // The result is 0 while the timer is stopped, that is, when no knob is listed.
    return QM_SliderPulse::get()->interval();
}

//==============================================================================
juce::String getValueText (const MidiParam* param)
{
    if (param == nullptr)
        return {};

    auto* vo = param->getValueObject();
    double c = param->getCurrentValue();
    juce::String prefix = param->displayFormat;
    juce::String units = vo != nullptr ? vo->units : juce::String();

    if (vo != nullptr && vo->getBeatQuantIndex() == 6)
        c = std::round (c);

    if (! param->valueLabels.isEmpty() && ! param->useValueLabels)
    {
        const auto proportion = juce::jlimit (0.0f, 1.0f, param->getNormalisableRange().convertTo0to1 ((float) c));
        return param->valueLabels[labelIndexFor (proportion, param->valueLabels.size())];
    }

    // The unit "meas" overrides the parameter's own format: a fraction when beat quantisation is
    // on, a plain number otherwise.
    if (units == "meas")
        prefix = (vo != nullptr && vo->getBeatQuantIndex() != 0) ? "1/" : "";

    bool ratio = false;

    if (prefix == "1/" || prefix == "1:")
    {
        // The sign moves into the prefix so that the tests and the reciprocal below work on a
        // positive number.
        if (c < 0.0)
        {
            prefix = "-" + prefix;
            c = -c;
        }

        // Near 0 the reciprocal would explode, and from 1 upwards a fraction makes no sense, so
        // the value is shown as it is with only its sign kept: 1.5 gives "1.5 meas".
        if (c < 0.0001 || c + 0.0001 > 1.0)
        {
            prefix = prefix.startsWith ("-") ? "-" : "";
        }
        else
        {
            // The number shown is the denominator: 0.25 becomes 4 and reads "1/4", without a unit.
            c = 1.0 / c;
            units = {};

            if (isPowerOfTwoAboveOne (std::round (c / 3.0)))
            {
                c = std::round (2.0 * c / 3.0);
                units = "trip";
            }

            if (isPowerOfTwoAboveOne (std::round (3.0 * c)))
            {
                c = std::round (1.5 * c);
                units = "dot";
            }
        }
    }
    else if (prefix == ":1")
    {
        // The value is one minus the reciprocal of the ratio: 0.75 gives 1 / 0.25 = 4, shown as
        // "4.0:1". At 1.0 the division is infinite and the infinity sign stands in. c is then set
        // to 1 to supply the digit after the colon.
        const double g = 1.0 / (1.0 - c);
        prefix = (std::isfinite (g) ? juce::String (g, 1) : juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x9e"))) + ":";
        c = 1.0;
        ratio = true;
    }

    if (! ratio && c >= 1000.0)
    {
        // 1500 ms becomes 1.5 s and 1500 Hz becomes 1.5 kHz. A ratio is left out because its c is
        // only the closing 1.
        units = units == "ms" ? juce::String ("s") : "k" + units;
        c /= 1000.0;
    }

    // Numbers above 10 are truncated below, so without this step 11.9995 would read 11 instead of
    // 12.
    if (std::abs (c) - std::floor (std::abs (c)) > 0.999)
        c = std::round (c);

    if (units == "semis" && vo != nullptr)
    {
        const auto& full = param->getFullRange();
        // A semitone range that starts at or above 0 and goes beyond 24 is taken as note numbers:
        // 60 reads "C4", with flats for the black keys. A range of -24..24 stays a number of
        // semitones.
        if (full.start >= 0.0f && full.end > 24.0f)
            return juce::MidiMessage::getMidiNoteName ((int) std::trunc (c), false, true, 4);
    }

    const double a = std::abs (c);
    const double f = a - std::floor (a);
    juce::String n;

    // Precision shrinks as the number grows: 12.7 reads "12", 2.53 reads "2.5" and 0.256 reads
    // "0.26". Fractions too small for the decimals on offer are dropped, so 2.05 reads "2".
    if (f == 0.0 || a > 10.0)
        n = juce::String ((long long) std::trunc (c));
    else if (a > 1.0)
        n = f < 0.1 ? juce::String ((long long) std::trunc (c)) : juce::String (c, 1);
    else
        n = f < 0.01 ? juce::String ((long long) std::trunc (c)) : juce::String (c, 2);

    return prefix + n + " " + units;
}

//==============================================================================
NameAndValueLabel::NameAndValueLabel (QM_Slider& knob) : owner (knob)
{
    setJustificationType (juce::Justification::centred);
    // No click opens the editor by itself; the knob does it from its double click.
    setEditable (false, false, false);
    setColour (backgroundColourId, juce::Colours::transparentBlack);
    setColour (outlineColourId, juce::Colours::transparentBlack);
    setFont (makeFont (12.0f));
    setColour (textWhenEditingColourId, findColour (juce::TextEditor::textColourId));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setWantsKeyboardFocus (false);
    // The knob under the caption takes the mouse; only the text editor, when open, takes clicks.
    setInterceptsMouseClicks (false, true);
    setSize (50, 10);
}

NameAndValueLabel::~NameAndValueLabel()
{
    followParam (nullptr);
}

void NameAndValueLabel::setName (const juce::String& newName)
{
    // Kept apart from the label's text, which shows the value for a while and needs the caption to
    // return to.
    caption = newName;
    juce::Label::setName (newName);
}

void NameAndValueLabel::followParam (MidiParam* p)
{
    // Following the same parameter again changes nothing. On a change the old one is left before
    // the new one is joined, so messages come from one parameter at a time.
    if (followed.get() == p)
        return;

    if (auto* old = followed.get())
        old->removeChangeListener (this);

    followed = p;

    if (p != nullptr)
        p->addChangeListener (this);
}

juce::String NameAndValueLabel::getValueText()
{
    auto* p = followed.get();
    if (p == nullptr)
        return {};

    // Remembered so that changeListenerCallback() can tell a new value from other changes.
    lastShownValue = p->getNormalisedValue();
    // The leading :: picks the free function; the member of the same name would hide it.
    return ::getValueText (p);
}

void NameAndValueLabel::showValueText (int holdMilliseconds)
{
    setText (getValueText(), juce::dontSendNotification);
    // Starting a running timer restarts it, so a value that keeps changing stays on show until it
    // has rested for the whole hold time.
    startTimer (holdMilliseconds);
}

void NameAndValueLabel::timerCallback()
{
    // While the user types, the text is left alone. The timer runs on and tries again at the next
    // tick, so the caption returns after the editor has closed.
    if (getCurrentTextEditor() != nullptr)
        return;

    setText (caption, juce::sendNotification);
    stopTimer();
}

void NameAndValueLabel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (auto* p = followed.get())
        if (p->getNormalisedValue() != lastShownValue)
            showValueText (1000);
}

//==============================================================================
QM_Slider::QM_Slider (MidiParam* p)
    : sharedData (getSharedData()), knobCache (getSharedKnobCache()), label (*this)
{
    linkName = "noname";
    label.setName ("name");
    addAndMakeVisible (label);

    if (p != nullptr)
    {
        setName (p->getLearnerName());
        label.setName (p->getLearnerName());
    }

    setRepaintsOnMouseActivity (true);
    setComponentEffect (nullptr);
    setOpaque (false);
    setWantsKeyboardFocus (true);
    label.setJustificationType (juce::Justification::centred);
    label.addListener (this);
    // Joins the parameter's change messages and fills the label. Without a parameter the name
    // becomes "-".
    setParam (p, false);
    repaint();
    sliderPulse = QM_SliderPulse::get();
    pulseWhenShowing (pulseWhileShowing.isShowing());
}

void QM_Slider::pulseWhenShowing (bool showing)
{
    // The shared timer is fetched at the end of the constructor; a call before that has nothing to
    // join.
    if (sliderPulse == nullptr)
        return;
    // Always leaves before joining, so repeated calls with true keep one entry. A second entry
    // would outlive the knob, as the destructor removes just one.
    sliderPulse->remove (this);
    if (showing)
        sliderPulse->add (this);
}

QM_Slider::~QM_Slider()
{
    sliderPulse->remove (this);
    label.removeListener (this);
    label.followParam (nullptr);

    if (auto* p = param.get())
    {
        p->removeChangeListener (this);
        // A knob deleted in mid-drag gets no mouseUp(), so the gesture is closed here.
        if (dragGestureOpen)
            p->endGesture();
    }
}

void QM_Slider::setParam (MidiParam* p, bool useLearnerName)
{
    if (p != param.get())
    {
        if (auto* old = param.get())
        {
            old->removeChangeListener (this);
            // The open gesture belongs to the old parameter and must end there before param is
            // replaced; clearing the flag stops mouseUp() from ending one on the new parameter
            // that was never begun.
            if (std::exchange (dragGestureOpen, false))
                old->endGesture();
        }

        param = p;

        if (p != nullptr)
        {
            p->addChangeListener (this);

            if (auto* vo = p->getValueObject())
            {
                repaint();
                setEnabled (vo->isEnabled());
            }
            else
            {
                setName ({});
            }
        }
    }

    // Runs for an unchanged parameter too, so calling setParam() again refreshes the name and
    // label.
    if (param == nullptr)
        setName ("-");
    else if (useLearnerName)
        setName (param->getLearnerName());

    refreshNameLabel();
}

void QM_Slider::setCaption (const juce::String& caption)
{
    if (caption != getName())
        setName (caption);

    refreshNameLabel();
}

void QM_Slider::refreshNameLabel()
{
    auto* p = param.get();
    auto caption = getName();
    // An empty name falls back to the parameter's learner name for the label only; the knob's own
    // name stays empty.
    if (caption.isEmpty() && p != nullptr)
        caption = p->getLearnerName();

    label.setName (caption);
    label.followParam (p);

    // A value on show is not cut short; the label's timer brings in the new caption afterwards.
    if (! label.isShowingValue())
        label.setText (caption, juce::dontSendNotification);

    label.setVisible (showCaption && isVisible());
    copyAllExplicitColoursTo (label);
}

bool QM_Slider::isTwoState() const
{
    auto* p = param.get();
    if (p == nullptr || p->getValueObject() == nullptr)
        return false;

    const auto& current = p->getCurrentRange();
    // Tests the range currently in force, so an integer parameter narrowed to 0..1 counts as a
    // switch too.
    return current.start == 0.0f && current.end == 1.0f && p->getValueObject()->integerValues;
}

QM_Slider::Look QM_Slider::getLook() const
{
    auto* p = param.get();
    if (p == nullptr || p->getValueObject() == nullptr)
        return Look::none;

    if (isTwoState())
        return Look::twoState;

    const int w = getWidth(), h = getHeight();
    // Comes before the shape tests: a knob with relative dragging stays rotary at any size.
    // Otherwise 100 x 40 is a horizontal bar, 40 x 100 a vertical one and 60 x 60 rotary.
    if (relativeDragOnly)
        return Look::rotary;
    if (w >= 2 * h)
        return Look::horizontalBar;
    if (h > 2 * w)
        return Look::verticalBar;
    return Look::rotary;
}

bool QM_Slider::canEdit() const
{
    auto* p = param.get();
    return p != nullptr && p->getValueObject() != nullptr && p->isActive() && isEnabled();
}

bool QM_Slider::isLinkMode() const
{
    return sharedData->modHighlight.load();
}

//==============================================================================
void QM_Slider::resetToDefault()
{
    auto* p = param.get();
    if (p == nullptr)
        return;

    // setNormalisedValue() takes a host-side position, so the default is converted before it is
    // written.
    const float position = hostPositionFor (*p, p->applySkew (p->getDefaultValue()));
    editInOneGesture (*p, [p, position] { p->setNormalisedValue (position, true); });
}

void QM_Slider::showParameterMenu()
{
    auto* p = param.get();
    if (p == nullptr)
        return;

    auto menu = buildParameterMenu (*p, sharedData->isAdminUser());

    if (paramOwner != nullptr)
    {
        juce::PopupMenu owned;
        buildParamMenu (paramOwner, owned, p);

        if (owned.getNumItems() > 0)
        {
            std::unique_ptr<juce::Drawable> icon;
            if (auto* sheet = StyleSheet::getDefault())
                icon = sheet->getIcon (89).createCopy();
            menu.addSubMenu ("Parameter", owned, true, std::move (icon));
        }
    }

    // The menu returns at once and answers later, when the knob may be gone; the safe pointer then
    // yields null, which the handler accepts.
    juce::Component::SafePointer<QM_Slider> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe] (int result) { handleParameterMenuResult (result, safe.getComponent()); });
}

void QM_Slider::showValueLabelMenu()
{
    auto* p = param.get();
    if (p == nullptr || p->valueLabels.isEmpty())
        return;

    // Item k shows label k - 1, the label its choice sets.
    juce::PopupMenu menu;
    // Ids start at 1 because 0 is the result of a dismissed menu.
    for (int k = 1; k <= p->valueLabels.size(); ++k)
        menu.addItem (k, p->valueLabels[k - 1]);

    juce::Component::SafePointer<QM_Slider> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this),
                        [safe] (int result) { handleValueLabelChoice (result, safe.getComponent()); });
}

void QM_Slider::openLinkEditor()
{
    auto* p = param.get();
    if (p == nullptr || linkEditorFactory == nullptr)
        return;

    InternalPlugin* processor = nullptr;
    if (auto* layout = findParentComponentOfClass<AP_Layout>())
        processor = layout->processor;

    linkEditorFactory (*p, processor, getScreenBounds());
}

void QM_Slider::openParameterEditor()
{
    auto* p = param.get();
    if (p == nullptr)
        return;

    auto* window = new SettingsWindow ("Parameter", new ParameterEditor (p), 1.25f);
    if (auto* layout = findParentComponentOfClass<AP_Layout>())
        window->setOwner (static_cast<const void*> (layout->processor));
    new Screen (window);
}

juce::String QM_Slider::getEditText() const
{
    auto* p = param.get();
    if (p == nullptr)
        return {};

    const double c = p->getCurrentValue();

    // A ratio is entered as the ratio it shows (4 for "4.0:1").
    if (p->displayFormat == ":1")
    {
        const double g = 1.0 / (1.0 - c);
        // An infinite ratio cannot be typed as a number, so the editor opens empty. Units are left
        // out throughout, since applyEnteredText() turns letters away.
        return std::isfinite (g) ? plainNumber (g) : juce::String();
    }

    return plainNumber (c);
}

void QM_Slider::applyEnteredText (const juce::String& entered)
{
    auto* p = param.get();
    const auto text = entered.trim();

    // Unchanged text must not be written back: it holds four decimals, so closing the editor on
    // 0.123456 would otherwise set 0.1235.
    if (p == nullptr || text == editStartText.trim() || ! isPlainNumber (text))
        return;

    double x = text.getDoubleValue();
    if (p->displayFormat == ":1")
        x = 1.0 - 1.0 / x;

    if (! std::isfinite (x))
        return;

    editInOneGesture (*p, [p, x] { p->setValueInUnits ((float) x); });
}

//==============================================================================
void QM_Slider::mouseEnter (const juce::MouseEvent&)
{
    label.showValueText (500);
}

void QM_Slider::mouseDown (const juce::MouseEvent& e)
{
    dragGestureOpen = false;

    if (! canEdit())
        return;

    auto* p = param.get();
    sharedData->lastTouchedParam = p;

    if (isLinkMode())
        return;

    // The order of these tests decides which action wins when modifiers are combined: the link
    // editor, then reset, then the menu. Each returns without opening a drag gesture, so the
    // following drag and release do nothing.
    if (e.mods.isCommandDown())
    {
        openLinkEditor();
        return;
    }

    if (e.mods.isAltDown())
    {
        resetToDefault();
        return;
    }

    if (e.mods.isPopupMenu())
    {
        showParameterMenu();
        return;
    }

    if (p->isMidiLearning())
    {
        p->startMidiLearn();
        return;
    }

    if (isTwoState())
    {
        // Reads and writes the host side alike, so an inverted switch flips as well.
        editInOneGesture (*p, [p] { p->setNormalisedValue (p->getValue() > 0.0f ? 0.0f : 1.0f, true); });
        return;
    }

    p->beginGesture();
    dragGestureOpen = true;
    dragStartValue = p->getValue();
    // Applied on the press itself, so a bar jumps to the pointer at once; a rotary knob has no
    // offset yet and keeps its value.
    applyDrag (e);
}

void QM_Slider::applyDrag (const juce::MouseEvent& e)
{
    auto* p = param.get();
    if (p == nullptr)
        return;

    const float w = (float) getWidth(), h = (float) getHeight();
    if (w <= 0.0f || h <= 0.0f)
        return;

    const auto offset = e.getOffsetFromDragStart().toFloat();
    float v;

    if (w >= 2.0f * h && ! relativeDragOnly)
        v = e.position.x / w;
    else if (h < 2.0f * w || relativeDragOnly)
        v = dragStartValue + (offset.x - offset.y) / 300.0f;
    else
        v = (h - e.position.y) / h;

    v = juce::jlimit (0.0f, 1.0f, v);

    // Fine adjustment keeps a tenth of the distance from the start: from 0.5, a target of 0.9
    // gives 0.54. As v is already limited, the result stays within 0..1.
    if (e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isCommandDown() || e.mods.isAltDown())
        v = dragStartValue + (v - dragStartValue) / 10.0f;

    p->setNormalisedValue (v, true);
    setMouseCursor (juce::MouseCursor::NoCursor);
    repaint();
}

void QM_Slider::mouseDrag (const juce::MouseEvent& e)
{
    // Checked anew on each move, since the knob can be disabled or link mode switched on during a
    // drag.
    if (dragGestureOpen && canEdit() && ! isLinkMode() && ! isTwoState())
        applyDrag (e);
}

void QM_Slider::mouseUp (const juce::MouseEvent& e)
{
    auto* p = param.get();
    if (p == nullptr || isLinkMode())
        return;

    // Only a plain press (the one that opened the drag gesture) ends here: the menu, reset and
    // switch presses have closed their own edits.
    if (! std::exchange (dragGestureOpen, false))
        return;

    const bool dragged = e.mouseWasDraggedSinceMouseDown();

    // A click without movement offers the labels. The menu is asynchronous, so the drag gesture
    // below ends before a choice is applied.
    if (! dragged && ! p->valueLabels.isEmpty())
        showValueLabelMenu();

    p->endGesture();

    if (dragged)
    {
        // Puts the pointer, hidden during the drag, back where the press began. The source is
        // copied because the event's own is const.
        auto source = e.source;
        source.setScreenPosition (e.getMouseDownScreenPosition().toFloat());
    }

    setMouseCursor (juce::MouseCursor::NormalCursor);
}

void QM_Slider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (param == nullptr || ! isEnabled() || ! label.isVisible())
        return;

    // Kept for comparison when the editor closes. The label's text is set before showEditor()
    // because the editor starts from it.
    editStartText = getEditText();
    label.setText (editStartText, juce::dontSendNotification);
    label.showEditor();
    repaint();
}

void QM_Slider::editorHidden (juce::Label*, juce::TextEditor& editor)
{
    // Must run before editStartText is cleared, as it compares the two.
    applyEnteredText (editor.getText());
    editStartText = {};
    label.showValueText (1000);
}

void QM_Slider::focusLost (FocusChangeType)
{
    if (auto* p = param.get())
        if (std::exchange (dragGestureOpen, false))
            p->endGesture();
}

//==============================================================================
void QM_Slider::setVisible (bool shouldBeVisible)
{
    ColorShiftingComponent::setVisible (shouldBeVisible);
    label.setVisible (shouldBeVisible && showCaption);
}

void QM_Slider::markLayersDirty (bool track, bool body, bool lighting, bool pointer)
{
    // Flag i belongs to layer i, so this order must match that of the layers. A false flag leaves
    // a layer as it is and does not clean it.
    const bool flags[] = { track, body, lighting, pointer };
    for (size_t i = 0; i < layers.size(); ++i)
        if (flags[i])
            layers[i].dirty = true;
}

void QM_Slider::lookAndFeelChanged()
{
    copyAllExplicitColoursTo (label);
    markLayersDirty (true, true, true, true);
    repaint();
}

void QM_Slider::enablementChanged()
{
    setAlpha (isEnabled() ? 1.0f : 0.5f);
}

void QM_Slider::moved()
{
    markLayersDirty (false, false, true, false);
    repaint();
}

void QM_Slider::resized()
{
    const int w = getWidth(), h = getHeight();
    // An empty size has nothing to lay out, and a height of 0 would break the ratio below.
    if (w == 0 || h == 0)
        return;

    markLayersDirty (false, true, true, true);
    for (auto& layer : layers)
        layer.lastFrame = -1;
    bodyFrame = {};

    const float ratio = (float) w / (float) h;
    const bool nearSquare = relativeDragOnly || (h > 34 && ratio >= 0.5f && ratio <= 2.0f);

    if (valueBoxMode || ! nearSquare)
        label.setBounds (getLocalBounds());
    else
        label.setBounds (0, juce::jmin (w, h - 12), w, 12);

    label.setJustificationType (juce::Justification::centredBottom);
}

void QM_Slider::ScreenWatcher::componentMovedOrResized (juce::Component& c, bool wasMoved, bool wasResized)
{
    juce::ComponentMovementWatcher::componentMovedOrResized (c, wasMoved, wasResized);

    // The watcher reports moves within the window only; the window's own move is caught here.
    if (wasMoved && &c == knob.getTopLevelComponent())
        knob.screenPositionMayHaveChanged();
}

void QM_Slider::screenPositionMayHaveChanged()
{
    const auto screen = getScreenPosition().toFloat();
    // Several notifications may report one move; only a real change of screen position costs a
    // redraw of the lighting.
    if (screen != lastScreenPosition)
    {
        lastScreenPosition = screen;
        markLayersDirty (false, false, true, false);
        repaint();
    }
}

bool QM_Slider::pulse()
{
    auto* p = param.get();
    const bool modulated = p != nullptr && p->isModulated();
    const float modulation = modulated ? p->getDisplayedModulation() : 0.0f;

    // Both are compared, because modulation can begin while its displayed amount is still 0. The
    // result tells the shared timer whether anything moved.
    if (modulated != drawnModulated || modulation != drawnModulation)
    {
        drawnModulated = modulated;
        drawnModulation = modulation;
        repaint();
        return true;
    }
    return false;
}

void QM_Slider::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Only a knob with an owner takes its name from the parameter again; otherwise a caption set
    // from outside stays.
    if (paramOwner != nullptr)
        if (auto* p = param.get())
            setCaption (p->getLearnerName());

    repaint();
}
