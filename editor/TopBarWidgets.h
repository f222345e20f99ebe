#pragma once
#include "ColorShiftingComponent.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>

class MySharedData;
class InternalPlugin;

/** The beat display of the shared transport: one block per beat of the bar up to the current one.
    It has no timer of its own: its owner calls refresh() as it polls the transport. */
class MetronomeDisplay : public juce::Component
{
public:
    MetronomeDisplay();

    void paint (juce::Graphics&) override;

    /** Repaints when what the display shows (the beat, the bar's length, nothing) differs from what
        it painted last. Returns whether it repainted. */
    bool refresh();

    /** Paints the blocks for a transport position. */
    void paintPosition (juce::Graphics&, const juce::AudioPlayHead::PositionInfo&);

    /** The beat within the bar (0-based) and the numerator used; a missing or zero numerator counts as 4. */
    static int beatFor (const juce::AudioPlayHead::PositionInfo&, int& numerator);

private:
    /** What the display shows for a position: equal keys paint the same blocks. */
    static int shownKeyFor (const juce::Optional<juce::AudioPlayHead::PositionInfo>&);

    std::shared_ptr<MySharedData> sharedData;
    int paintedKey = -1;
};

/** Tap tempo, a tempo field and the beat display. It has no timer of its own: its owner calls tick()
    as it polls (the editor's top bar). */
class MetronomeWidget : public juce::Component,
                        public juce::Button::Listener,
                        public juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override { tap (juce::Time::getMillisecondCounterHiRes()); }
    void labelTextChanged (juce::Label*) override;

    /** One tap at a time in milliseconds; the second tap of a pair sets the tempo. */
    void tap (double nowMs);
    /** The periodic update at a time in milliseconds: shows the transport's tempo and beat, forgets
        old taps. Returns whether anything is moving: the transport's position, the shown tempo or beat
        changed, or a tap waits for its second. */
    bool tick (double nowMs);
    bool isTapArmed() const noexcept { return tapTime != 0.0; }

    juce::Label tempoField;
    juce::TextButton tapButton { "Tap" };
    MetronomeDisplay display;

private:
    void disarmTap();

    std::shared_ptr<MySharedData> sharedData;
    double shownTempo = 120.0, shownPpq = 0.0;
    double tapTime = 0.0;
};

/** A bar and percentage of the processor's CPU load: fast rise, slow fall. It has no timer of its
    own: its owner calls refresh() every refreshIntervalMs while it polls. */
class CPU_Monitor : public juce::Component
{
public:
    explicit CPU_Monitor (InternalPlugin* processor);
    ~CPU_Monitor() override;

    void paint (juce::Graphics&) override;
    static constexpr int refreshIntervalMs = 100;

    /** Folds one load reading into the shown load; NaN leaves it as it was and returns false. */
    bool update (float load);
    float getShownLoad() const noexcept { return shownLoad; }

    /** The periodic step: reads the processor's load and repaints only when what the monitor shows
        (percentage, bar, colour) changed. Returns whether it repainted. */
    bool refresh();
    /** Whether the last reading differed from the one before (the audio runs). */
    bool isReadingMoving() const noexcept { return readingMoved; }

private:
    /** What the monitor shows for its load: equal keys draw the same pixels. */
    juce::int64 shownKey() const noexcept;

    juce::WeakReference<InternalPlugin> processor;
    float shownLoad = 0.0f, lastReading = 0.0f;
    bool readingMoved = false;
    juce::int64 paintedKey = -1;
};

/** The busy overlay of the editor: downloads and loads, uploads, saves and status texts. It has no
    timer of its own: its owner calls poll() every pollIntervalMs (the dots move once a poll). */
class NotificationScreen : public ColorShiftingComponent
{
public:
    explicit NotificationScreen (InternalPlugin* processor);

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int pollIntervalMs = 100;
    /** Shows or hides the overlay for the processor's state and moves its dots. Returns whether it shows. */
    bool poll();

    /** The text the overlay shows now; empty when it shows none. */
    juce::String getText() const;
    int getDotCount() const noexcept { return dotCount; }

private:
    juce::WeakReference<InternalPlugin> processor;
    int dotCount = 0;
};

/** The row of quick-launch buttons for the favourite presets. */
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    /** One slot: shows and changes the processor's favourite of that slot, which the processor keeps
        (and saves with its settings); the button holds no copy of its own. */
    class PresetButton : public ColorShiftingComponent,
                         public juce::AudioProcessorListener,
                         public juce::ChangeListener
    {
    public:
        PresetButton (InternalPlugin* processor, int slot);
        ~PresetButton() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        /** The processor's change messages (its settings, with the favourites, loaded after the
            editor was built): shown as they are now. */
        void changeListenerCallback (juce::ChangeBroadcaster*) override   { repaint(); }

        /** A press at x: clears, loads or stores the slot's preset name. */
        void pressAt (int x);

        /** The name of the preset in this slot (empty for an empty slot). */
        juce::String getPresetName() const;

    private:
        juce::WeakReference<InternalPlugin> processor;
        const int slot;
    };

    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumVisibleButtons() const;
    PresetButton* getButton (int slot) const { return buttons[slot]; }

    static constexpr int numSlots = 10;

private:
    juce::Array<PresetButton*> buttons;
};

/** The list of the most recent MIDI input messages of the module, from which one is picked. It
    lists only messages that arrived: empty until the first one does. */
class MidiMonitor : public juce::Component,
                    public juce::Timer
{
public:
    MidiMonitor();
    ~MidiMonitor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override { repaint(); }

    /** The message k places older than the newest one; nothing when fewer than k + 1 have arrived. */
    std::optional<juce::MidiMessage> getMessage (int age) const;
    /** The message picked by a click (an empty message until one is picked). */
    juce::MidiMessage getSelectedMessage() const { return selected; }
    bool isSelectedMatch (const juce::MidiMessage&) const;

    static constexpr int rowHeight = 22;
    static constexpr int numRows = 10;

private:
    std::shared_ptr<MySharedData> sharedData;
    juce::MidiMessage selected;
};

//==============================================================================
/** A tip kept on screen while the pointer rests over its component, drawn inside the component's window
    (a window of its own would bring a display-frame timer of its own) and watching nothing on a timer:
    it goes at the component's next pointer event (a move away from where the pointer rested, an exit,
    a press or the wheel), or when the component goes or hides. It takes over from JUCE's tooltip window,
    which asks the display for the pointer several times a second for as long as it exists. */
class HeldTip : public juce::Component,
                private juce::ComponentListener
{
public:
    /** Shows text for client where the tooltip window showed it (screenArea, in the desktop's logical
        coordinates, kept within the client's window); restingAt is where pointerOnScreen (which asks
        the display) says the pointer rests. */
    HeldTip (juce::Component& client, const juce::String& text, juce::Rectangle<int> screenArea,
             std::function<juce::Point<float>()> pointerOnScreen, juce::Point<float> restingAt);
    ~HeldTip() override;

    const juce::String& getText() const noexcept   { return text; }
    /** False once the pointer has moved on (or the component went): the tip is then hidden. */
    bool isHeld() const noexcept                  { return client != nullptr; }

    void paint (juce::Graphics&) override;

private:
    struct PointerWatch : juce::MouseListener
    {
        explicit PointerWatch (HeldTip& t) : tip (t) {}
        void mouseMove (const juce::MouseEvent&) override     { tip.goUnlessResting(); }
        void mouseEnter (const juce::MouseEvent&) override    { tip.goUnlessResting(); }
        void mouseExit (const juce::MouseEvent&) override     { tip.goUnlessResting(); }
        void mouseDown (const juce::MouseEvent&) override     { tip.letGo(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { tip.letGo(); }
        HeldTip& tip;
    };

    void componentVisibilityChanged (juce::Component&) override       { letGo(); }
    void componentParentHierarchyChanged (juce::Component&) override  { letGo(); }
    void componentBeingDeleted (juce::Component&) override            { letGo(); }

    void goUnlessResting();
    void letGo();

    juce::Component::SafePointer<juce::Component> client;
    juce::String text;
    std::function<juce::Point<float>()> pointerOnScreen;
    juce::Point<float> restingAt;
    PointerWatch pointerWatch { *this };
};
