/*
 * Draws and updates the small widgets of the editor: tempo and beat, CPU load, the busy overlay,
 * favourite presets, recent MIDI input and a held tip. The metronome, the CPU meter and the
 * overlay are driven from outside through tick(), refresh() and poll(), whose results tell the
 * caller whether something moved or shows; the MIDI list runs a timer of its own. The beat display
 * and the CPU meter boil their picture down to an integer key, stored by both refresh() and
 * paint(), and ask for a repaint only when it changes. Transport and MIDI come from the shared
 * data, the rest from a weakly held processor.
 */
#include "TopBarWidgets.h"
#include "PanelPainting.h"
#include "StyleSheet.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"

//==============================================================================
MetronomeDisplay::MetronomeDisplay() : sharedData (getSharedData())
{
}

// Negative keys stand for the two empty pictures: no position and a tempo of zero. Otherwise the
// beat sits below the numerator: in 4/4 at position 6.5 the beat is 2 and the key 4 * 4096 + 2 =
// 16386. Anything new that paintPosition() takes from the position must enter the key too, or
// refresh() will miss its changes.
int MetronomeDisplay::shownKeyFor (const juce::Optional<juce::AudioPlayHead::PositionInfo>& pos)
{
    if (! pos.hasValue())
        return -1;
    if (auto bpm = pos->getBpm())
        if (*bpm == 0.0)
            return -2;

    int numerator = 4;
    const int beat = beatFor (*pos, numerator);
    return numerator * 4096 + beat;
}

bool MetronomeDisplay::refresh()
{
    // Counted as drawn once asked for: a hidden display is drawn anew when it shows.
    const auto key = shownKeyFor (sharedData->playHead.getPosition());
    if (key == paintedKey)
        return false;

    paintedKey = key;
    repaint();
    return true;
}

int MetronomeDisplay::beatFor (const juce::AudioPlayHead::PositionInfo& pos, int& numerator)
{
    numerator = 4;
    if (auto sig = pos.getTimeSignature())
        if (sig->numerator > 0)
            numerator = sig->numerator;

    const auto ppq = pos.getPpqPosition();
    const int whole = ppq.hasValue() ? (int) *ppq : 0;
    // The second modulo handles positions before zero, where % gives a negative result: -1 in a
    // bar of 4 becomes (-1 + 4) % 4 = 3. The result therefore stays within 0 to numerator - 1.
    return ((whole % numerator) + numerator) % numerator;
}

void MetronomeDisplay::paintPosition (juce::Graphics& g, const juce::AudioPlayHead::PositionInfo& pos)
{
    // Only a tempo that is present and zero blanks the display; a position without a tempo still
    // paints its beats.
    if (auto bpm = pos.getBpm())
        if (*bpm == 0.0)
            return;

    int numerator = 4;
    const int beat = beatFor (pos, numerator);
    const float b = (float) getWidth() / (float) numerator;

    const auto seed = juce::LookAndFeel::getDefaultLookAndFeel().findColour (VnColourIds::seed);
    const bool lightPalette = seed.getBrightness() >= 0.5f;
    auto colour = findColour (VnColourIds::accent);

    // The colour carries over from block to block, so each one is shifted a little further in hue
    // and is darker than the one before. In a display 120 wide with 4 beats, b is 30 and each
    // block 29 wide, which leaves a gap of one pixel.
    for (int i = 0; i <= beat; ++i)
    {
        colour = colour.withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
        const juce::Rectangle<float> block ((float) i * b, 0.0f, b - 1.0f, (float) getHeight());
        g.setColour (colour);
        g.fillRect (block);

        if (lightPalette)
        {
            g.setColour (seed.withMultipliedBrightness (0.5f));
            g.drawRect (block, 1.0f);
        }
    }
}

void MetronomeDisplay::paint (juce::Graphics& g)
{
    const auto pos = sharedData->playHead.getPosition();
    // The key comes from the same position that is painted, so a repaint from elsewhere, such as
    // the window being uncovered, does not cause another one at the next refresh().
    paintedKey = shownKeyFor (pos);
    if (pos.hasValue())
        paintPosition (g, *pos);
}

//==============================================================================
MetronomeWidget::MetronomeWidget() : sharedData (getSharedData())
{
    tapButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (VnColourIds::text));
    tapButton.addListener (this);
    addAndMakeVisible (tapButton);
    addAndMakeVisible (display);

    // Matches the initial shownTempo, so tick() leaves the field alone until the tempo differs
    // from 120.
    tempoField.setText ("120", juce::dontSendNotification);
    // One click starts editing, and leaving the field keeps the typed text, which then arrives in
    // labelTextChanged().
    tempoField.setEditable (true, false, false);
    tempoField.addListener (this);
    addAndMakeVisible (tempoField);
}

MetronomeWidget::~MetronomeWidget()
{
    tapButton.removeListener (this);
    tempoField.removeListener (this);
}

void MetronomeWidget::resized()
{
    // The first 25 pixels stay free for the caption that paint() draws. At a width of 200 the
    // button spans 25 to 55, the field 55 to 95 and the beat display 95 to 197.
    tapButton.setBounds (25, 2, 30, getHeight() - 4);
    tempoField.setBounds (tapButton.getRight(), 3, 40, getHeight() - 6);
    display.setBounds (tempoField.getRight(), 4, getWidth() - 3 - tempoField.getRight(), getHeight() - 8);
}

void MetronomeWidget::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::panelBackground));
    g.setColour (findColour (VnColourIds::raisedBackground));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (11.0f, juce::Font::italic));
    g.drawText ("BPM", 3, 0, 25, getHeight(), juce::Justification::centredLeft);
}

void MetronomeWidget::disarmTap()
{
    tapTime = 0.0;
    tapButton.setColour (juce::TextButton::buttonOnColourId, findColour (VnColourIds::raisedBackground));
    tapButton.setColour (juce::TextButton::textColourOffId, findColour (VnColourIds::text));
}

// A tapTime of zero means that no tap is waiting. The first tap stores its time and lights the
// button; the second sets the tempo and disarms, so a third tap begins a new pair.
void MetronomeWidget::tap (double nowMs)
{
    if (tapTime == 0.0)
    {
        tapTime = nowMs;
        tapButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold);
        tapButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
        return;
    }

    const double interval = nowMs - tapTime;
    // Taps at 1000 and 1500 ms are 500 ms apart, which gives 120. Two taps with the same time
    // would divide by zero and count as 300 instead; 100 ms gives 600, which the limit below
    // brings down to 300.
    const double bpm = interval > 0.0 ? 60000.0 / interval : 300.0;
    sharedData->playHead.setBpm ((float) juce::jlimit (20.0, 300.0, bpm));
    disarmTap();
}

void MetronomeWidget::labelTextChanged (juce::Label*)
{
    // Text without a number reads as 0 and so sets the lowest tempo, 20; a typed 500 sets 300.
    sharedData->playHead.setBpm (juce::jlimit (20.0f, 300.0f, tempoField.getText().getFloatValue()));
}

// Compares the transport with what was shown at the last call. With no position or no tempo it
// assumes 120, and with no musical position 0, so a silent transport settles after one call and
// stops counting as moving.
bool MetronomeWidget::tick (double nowMs)
{
    const auto pos = sharedData->playHead.getPosition();
    const auto bpm = pos.hasValue() ? pos->getBpm() : juce::Optional<double>();
    const double tempo = bpm.hasValue() ? *bpm : 120.0;
    // The transport counts as playing by default: it moves when its position does.
    const double ppq = pos.hasValue() ? pos->getPpqPosition().orFallback (0.0) : 0.0;
    bool moving = ppq != shownPpq;
    shownPpq = ppq;

    if (tempo != shownTempo)
    {
        shownTempo = tempo;
        // Sent without notification: otherwise showing 127.9 as 127 would come back through
        // labelTextChanged() and set the transport to the cut-off value.
        tempoField.setText (juce::String ((int) shownTempo), juce::dontSendNotification);
        moving = true;
    }

    // Called in a statement of its own, not after an || with moving, because the display has to be
    // refreshed even when something else has already moved.
    if (display.refresh())
        moving = true;

    // A lone tap lapses after two seconds, so while tick() is being called, the slowest tempo that
    // can be tapped is 60000 / 2000 = 30.
    if (tapTime != 0.0 && nowMs - tapTime > 2000.0)
        disarmTap();

    return moving || isTapArmed();
}

//==============================================================================
CPU_Monitor::CPU_Monitor (InternalPlugin* p) : processor (p)
{
}

CPU_Monitor::~CPU_Monitor() = default;

bool CPU_Monitor::update (float a)
{
    // NaN has to be stopped here: it would pass through the sum and the limit into shownLoad, and
    // every later step starts from shownLoad, so the meter would never recover.
    if (std::isnan (a))
        return false;

    // Written as a step towards the reading, so a steady reading gives a steady value (0.95 s + 0.05 a
    // in floats would swing between two neighbours and redraw the meter at every tick).
    shownLoad = a > shownLoad ? a : shownLoad + 0.05f * (a - shownLoad);
    // A rise is taken over at once, while a fall covers a twentieth of the distance per reading:
    // from 0.80 with a reading of 0.40 the next value is 0.78. The limit keeps readings outside 0
    // to 1 from overrunning the bar and the key.
    shownLoad = juce::jlimit (0.0f, 1.0f, shownLoad);
    return true;
}

// Packs the four drawn quantities into one number, rounded as the picture needs them. Alpha and
// redness reach at most 255 and fit their factors of 256; the bar width fits its factor while the
// meter is narrower than 4096 pixels. At width 100 with load and reading both 0.5 the parts are
// 50, 50, 128 and 0, and the key is 13425082368, too large for 32 bits. It is never negative, so
// the initial paintedKey of -1 matches no picture.
juce::int64 CPU_Monitor::shownKey() const noexcept
{
    const auto percent = (juce::int64) (shownLoad * 100.0f);
    const auto barWidth = (juce::int64) juce::roundToInt ((float) getWidth() * shownLoad);
    const auto alpha = (juce::int64) juce::roundToInt (shownLoad * 255.0f);
    const auto redness = (juce::int64) juce::roundToInt (juce::jlimit (0.0f, 1.0f, (lastReading - 0.5f) * 2.0f) * 255.0f);
    return ((percent * 4096 + barWidth) * 256 + alpha) * 256 + redness;
}

bool CPU_Monitor::refresh()
{
    auto* p = processor.get();
    if (p == nullptr)
        return false;

    const float a = p->getCpuLoad();
    // Cleared before the reading is judged, so a NaN counts as not moving. The comparison below
    // must come before lastReading is overwritten.
    readingMoved = false;
    if (update (a))
    {
        readingMoved = a != lastReading;
        lastReading = a;
    }

    // Counted as drawn once asked for: a hidden meter is drawn anew when it shows.
    if (shownKey() == paintedKey)
        return false;

    paintedKey = shownKey();
    repaint();
    return true;
}

void CPU_Monitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::wells));
    paintedKey = shownKey();

    if (processor.get() == nullptr)
        return;

    const float a = lastReading;
    auto bar = juce::Colours::green;
    // Red sets in only while the shown load is above half, but its share follows the latest
    // reading: 0.75 mixes in half red, 1.0 full red. While the bar slowly falls after a peak, the
    // colour can thus already be back to green.
    if (shownLoad > 0.5f)
        bar = bar.interpolatedWith (juce::Colours::red, juce::jlimit (0.0f, 1.0f, (a - 0.5f) * 2.0f));

    // The load also serves as the opacity, so a nearly idle meter shows a short and faint bar.
    g.setColour (bar.withAlpha (shownLoad));
    g.fillRect (0.0f, 0.0f, (float) getWidth() * shownLoad, (float) getHeight());

    g.setColour (bar.withBrightness (1.0f - shownLoad).withBrightness (0.95f));
    g.setFont (makeFont (juce::jmin (12.0f, (float) getHeight())));
    g.drawText (juce::String ((int) (shownLoad * 100.0f)) + "%", getLocalBounds(), juce::Justification::centred);
}

//==============================================================================
NotificationScreen::NotificationScreen (InternalPlugin* p) : processor (p)
{
    setAlwaysOnTop (true);
    // Clicks go through the overlay to the editor beneath it.
    setInterceptsMouseClicks (false, false);
    setSize (10, 10);
    toFront (false);
}

void NotificationScreen::resized()
{
    // setBounds() leads back into resized() when the size changes; the comparison ends that after
    // one round, once the overlay covers its parent.
    if (auto* parent = getParentComponent())
        if (getBounds() != parent->getLocalBounds())
            setBounds (parent->getLocalBounds());
}

// Visibility and text are decided separately: during a download or a load the overlay is made
// visible, yet getText() is empty and paint() draws nothing. The dot counter runs 0, 1, 2, 3 and
// back to 0, which getText() turns into one to four dots, and it stands still while there is
// nothing to show.
bool NotificationScreen::poll()
{
    auto* p = processor.get();
    if (p == nullptr)
        return false;

    const bool busy = p->getApiAdaptor().isDownloading() || p->isLoading();
    const bool show = busy || p->statusText.isNotEmpty();

    if (! show)
    {
        setVisible (false);
        return false;
    }

    setVisible (true);
    repaint();
    dotCount = (dotCount + 1) % 4;
    return true;
}

juce::String NotificationScreen::getText() const
{
    auto* p = processor.get();
    if (p == nullptr)
        return {};

    // The same dots go on both sides so that the centred words stay in place as the dots grow:
    // with a count of 2, a save reads "... Saving ...".
    const auto dots = juce::String::repeatedString (".", dotCount + 1);

    // The order of these checks is the priority: a download silences every text, an upload comes
    // before a load, and the status text appears only when none of the others applies.
    if (p->getApiAdaptor().isDownloading())
        return {};
    if (p->getApiAdaptor().longPost.load())
        return dots + " Uploading " + dots;
    if (p->isLoading())
        return {};
    if (p->isSaving())
        return dots + " Saving " + dots;
    if (p->statusText.isNotEmpty())
        return dots + " " + p->statusText + " " + dots;
    return {};
}

void NotificationScreen::paint (juce::Graphics& g)
{
    auto* p = processor.get();
    if (p == nullptr)
        return;

    deriveColoursFromParent();

    const auto text = getText();
    if (text.isEmpty())
        return;

    // Checked here as well because a change of the parent's size does not by itself call resized()
    // on this child.
    if (auto* parent = getParentComponent())
        if (getBounds() != parent->getLocalBounds())
            setBounds (parent->getLocalBounds());

    const int w = getWidth(), h = getHeight();
    // The box is at most 210 x 90 and never more than half the overlay each way: an overlay of 300
    // x 400 gets 150 x 90, placed at (75, 155).
    const int boxW = juce::jmin (210, w / 2), boxH = juce::jmin (90, h / 2);
    const juce::Rectangle<int> box ((w - boxW) / 2, (h - boxH) / 2, boxW, boxH);

    g.fillAll (findColour (VnColourIds::panelBackground).withAlpha (0.5f));
    paintGlassPanel (g, box.toFloat(), findColour (VnColourIds::raisedBackground));

    const float progress = p->progress.load();
    // Zero progress means no bar. With a bar the text moves up 15 pixels to make room below the
    // middle.
    const int textY = h / 2 - 10 - (progress != 0.0f ? 15 : 0);

    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (14.0f));
    g.drawText (text, box.getX(), textY, box.getWidth(), 20, juce::Justification::centred);

    if (progress != 0.0f)
    {
        const auto c = findColour (VnColourIds::text).interpolatedWith (findColour (VnColourIds::accent), progress / 100.0f);
        g.setColour (c);
        const juce::Rectangle<int> frame (box.getX() + 10, h / 2 + 13, box.getWidth() - 20, 20);
        g.drawRect (frame, 2);
        // Progress counts in percent. The frame is 20 narrower than the box and the fill keeps 4
        // pixels clear at each end, hence 28: in a box 210 wide, 50 percent fills 182 * 50 / 100 =
        // 91 pixels.
        g.fillRect (juce::Rectangle<float> ((float) frame.getX() + 4.0f, (float) frame.getY() + 4.0f,
                                            (float) (box.getWidth() - 28) * progress / 100.0f, 12.0f));
    }
}

//==============================================================================
PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin* p, int slotNumber) : processor (p), slot (slotNumber)
{
    // Registered twice: the listener reports processor changes, the change broadcaster reports
    // loaded settings. Both lead to a repaint, which reads the favourite afresh.
    if (p != nullptr)
    {
        p->addListener (this);
        p->addChangeListener (this);
    }
    setRepaintsOnMouseActivity (true);
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    // If the processor has already gone, its listener lists went with it and there is nothing to
    // remove.
    if (auto* p = processor.get())
    {
        p->removeListener (this);
        p->removeChangeListener (this);
    }
}

juce::String PresetQuickLaunch::PresetButton::getPresetName() const
{
    auto* p = processor.get();
    return p != nullptr ? p->getFavourite (slot) : juce::String();
}

void PresetQuickLaunch::PresetButton::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // May arrive on any thread: repaint later, unless the button is gone by then.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<PresetButton> (this)]
    {
        if (auto* b = safe.getComponent())
            b->repaint();
    });
}

void PresetQuickLaunch::PresetButton::pressAt (int x)
{
    auto* p = processor.get();
    if (p == nullptr)
        return;

    // Each change goes to the processor at once: a copy written back when the editor closes would
    // put back what the button showed, even favourites the settings brought after it was built.
    if (const auto presetName = getPresetName(); presetName.isNotEmpty())
    {
        // The last pixels on the right are the clear zone around the "x": in a button 100 wide, 76
        // and above clear the slot and anything to the left loads the preset. An empty slot has no
        // such zone, and a press anywhere stores the loaded preset.
        if (x > getWidth() - 25)
            p->setFavourite (slot, {});
        else
            p->loadPreset (presetName, false);
    }
    else
    {
        p->setFavourite (slot, p->getLoadedPresetName());
    }

    repaint();
}

void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    pressAt (e.x);
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    const int w = getWidth(), h = getHeight();

    const auto presetName = getPresetName();
    auto base = findColour (VnColourIds::border);
    // The two factors multiply, so a filled slot under the pointer is drawn at 1.8 times the base
    // brightness.
    if (isMouseOver (true))
        base = base.withMultipliedBrightness (1.5f);
    if (presetName.isNotEmpty())
        base = base.withMultipliedBrightness (1.2f);

    g.setColour (base);
    g.fillRoundedRectangle (2.0f, 2.0f, (float) (w - 4), (float) (h - 4), (float) h / 4.0f);

    auto* p = processor.get();
    // The test for a name keeps an empty slot from being marked as loaded when the processor has
    // no loaded preset name either.
    const bool loaded = p != nullptr && presetName.isNotEmpty() && presetName == p->getLoadedPresetName();
    g.setColour (findColour (loaded ? VnColourIds::accent : VnColourIds::text));
    g.setFont (makeFont (juce::jmin (13.0f, (float) h * 0.45f)));
    g.drawText (presetName.isNotEmpty() ? presetName : juce::String (" - set - "), 10, 4, w - 39, h - 8,
                juce::Justification::centredLeft, true);

    // Uses the same limit as pressAt(), so the "x" turns red only where a press would clear the
    // slot. Change both together.
    const bool overX = isMouseOver (true) && getMouseXYRelative().x > w - 25;
    g.setFont (makeFont (15.0f));
    g.setColour (presetName.isNotEmpty() && overX ? juce::Colours::darkred : juce::Colours::lightgrey);
    g.drawText (presetName.isNotEmpty() ? "x" : "+", juce::Rectangle<float> ((float) w - 23.0f, (float) h / 2.0f - 7.5f, 15.0f, 15.0f),
                juce::Justification::centred);

    paintLightGradient (g, *this);
}

PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* p)
{
    // All the buttons are made at once and resized() only shows or hides them, so a slot keeps its
    // number at any width. The array holds plain pointers that this object owns.
    for (int slot = 0; slot < numSlots; ++slot)
    {
        auto* b = new PresetButton (p, slot);
        buttons.add (b);
        addAndMakeVisible (b);
    }
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // Array does not delete what its pointers refer to. Each button takes itself out of this
    // parent as it is deleted, which needs the parent to be still alive.
    for (auto* b : buttons)
        delete b;
    buttons.clear();
}

int PresetQuickLaunch::getNumVisibleButtons() const
{
    int n = 0;
    for (auto* b : buttons)
        n += b->isVisible() ? 1 : 0;
    return n;
}

void PresetQuickLaunch::resized()
{
    // One button per 100 pixels, but at least 4 and at most 10. A width of 650 shows 6 buttons,
    // each (650 - 8) / 6 = 107 wide, starting at 4, 111, 218 and so on; a width of 250 still shows
    // 4, each 60 wide.
    const int n = juce::jlimit (4, numSlots, getWidth() / 100);
    const int w = (getWidth() - 8) / n;

    for (int i = 0; i < buttons.size(); ++i)
    {
        buttons[i]->setVisible (i < n);
        if (i < n)
            buttons[i]->setBounds (4 + i * w, 4, w, getHeight() - 8);
    }
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    const auto r = getLocalBounds().toFloat();
    g.setColour (findColour (VnColourIds::raisedBackground));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (findColour (VnColourIds::border));
    g.drawRoundedRectangle (r.reduced (0.5f), 4.0f, 1.0f);
}

//==============================================================================
MidiMonitor::MidiMonitor() : sharedData (getSharedData())
{
    startTimer (100);
}

MidiMonitor::~MidiMonitor()
{
    stopTimer();
}

std::optional<juce::MidiMessage> MidiMonitor::getMessage (int age) const
{
    const int size = MySharedData::RecentMidi::size;
    if (! juce::isPositiveAndBelow (age, size))
        return std::nullopt;

    // The write index names the slot to be filled next, so the newest message lies one before it.
    // Counting back can go below zero, which the added size wraps round: with a write index of 1
    // and an age of 2 the result is size - 2.
    const int newest = sharedData->recentMidi.getWriteIndex() - 1;
    const int index = (((newest - age) % size) + size) % size;
    return sharedData->recentMidi.getReceived (index);
}

// Compares what was played, not how: controller values and velocities are ignored, and a note-off
// matches the note-on of the same key and channel. Other kinds of message never match, nor does
// anything before a first pick.
bool MidiMonitor::isSelectedMatch (const juce::MidiMessage& m) const
{
    if (m.isController() && selected.isController())
        return m.getChannel() == selected.getChannel() && m.getControllerNumber() == selected.getControllerNumber();

    if ((m.isNoteOn() || m.isNoteOff()) && (selected.isNoteOn() || selected.isNoteOff()))
        return m.getChannel() == selected.getChannel() && m.getNoteNumber() == selected.getNoteNumber();

    return false;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::wells));
    g.setFont (makeFont (12.0f));

    // Too low for the list of rows, so only the newest message is shown, centred.
    if (getHeight() < 26)
    {
        if (const auto newest = getMessage (0))
        {
            g.setColour (findColour (VnColourIds::text));
            g.drawText (newest->getDescription(), getLocalBounds(), juce::Justification::centred, true);
        }
    }
    else
    {
        for (int k = 0; k < numRows; ++k)
        {
            const auto m = getMessage (k);
            if (! m.has_value())
                break;   // older slots have not been reached either

            g.setColour (findColour (isSelectedMatch (*m) ? VnColourIds::accent : VnColourIds::text));
            g.drawText (m->getDescription(), 4, rowHeight * k, getWidth() - 8, rowHeight, juce::Justification::centredLeft, true);
        }
    }

    g.setColour (findColour (VnColourIds::border));
    g.drawRect (getLocalBounds(), 2);
}

// Rows run from the newest down, 22 pixels each, so a press at y = 50 picks the message of age 2.
// The pick is a copy and outlasts its slot in the ring being overwritten.
void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // A row without a message selects nothing.
    if (const auto m = getMessage (e.y / rowHeight))
    {
        selected = *m;
        repaint();
    }
}

//==============================================================================
HeldTip::HeldTip (juce::Component& c, const juce::String& tip, juce::Rectangle<int> screenArea,
                  std::function<juce::Point<float>()> pointer, juce::Point<float> restingPosition)
    : client (&c), text (tip), pointerOnScreen (std::move (pointer)), restingAt (restingPosition)
{
    setOpaque (false);
    setAlwaysOnTop (true);
    setWantsKeyboardFocus (false);
    // The tip must not catch the pointer itself, or the client beneath it would lose the events
    // that end the tip.
    setInterceptsMouseClicks (false, false);

    auto* window = c.getTopLevelComponent();
    window->addChildComponent (this);
    // Converts the area from screen to window coordinates, then shifts it inside the window, where
    // a child would otherwise be clipped. The tip was added hidden, so it first appears in its
    // final place.
    setBounds (window->getLocalArea (nullptr, screenArea).constrainedWithin (window->getLocalBounds()));
    setVisible (true);

    // The watch hears the client's own events only, not those of its children, hence the false.
    c.addMouseListener (&pointerWatch, false);
    c.addComponentListener (this);
}

HeldTip::~HeldTip()
{
    letGo();
}

void HeldTip::paint (juce::Graphics& g)
{
    getLookAndFeel().drawTooltip (g, text, getWidth(), getHeight());
}

void HeldTip::goUnlessResting()
{
    // A window appearing or going away under the resting pointer sends an entry and a move where it
    // rests: only a real move lets go. The display's pointer, not the event's position, which goes
    // through where JUCE thinks the window is (a window manager's frame can put that a few pixels off).
    if (pointerOnScreen() != restingAt)
        letGo();
}

// May run more than once, from a pointer event, a component event and finally the destructor: the
// first run clears client, and later ones find nothing left to undo. If the client has been
// deleted, the safe pointer is already null and no listener is removed. The object itself lives
// on, hidden and out of the window, until its owner deletes it.
void HeldTip::letGo()
{
    if (auto* c = client.getComponent())
    {
        c->removeMouseListener (&pointerWatch);
        c->removeComponentListener (this);
    }
    client = nullptr;
    setVisible (false);
    if (auto* window = getParentComponent())
        window->removeChildComponent (this);
}
