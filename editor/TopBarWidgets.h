#pragma once
#include "ColorShiftingComponent.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>

class MySharedData;
class InternalPlugin;

/** The beat display of the shared transport: one block per beat of the bar up to the current one. */
class MetronomeDisplay : public juce::Component,
                         public juce::Timer
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override { repaint(); }

    /** Paints the blocks for a transport position. */
    void paintPosition (juce::Graphics&, const juce::AudioPlayHead::PositionInfo&);

    /** The beat within the bar (0-based) and the numerator used; a missing or zero numerator counts as 4. */
    static int beatFor (const juce::AudioPlayHead::PositionInfo&, int& numerator);

private:
    std::shared_ptr<MySharedData> sharedData;
};

/** Tap tempo, a tempo field and the beat display. */
class MetronomeWidget : public juce::Component,
                        public juce::Timer,
                        public juce::Button::Listener,
                        public juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override { tick (juce::Time::getMillisecondCounterHiRes()); }
    void buttonClicked (juce::Button*) override { tap (juce::Time::getMillisecondCounterHiRes()); }
    void labelTextChanged (juce::Label*) override;

    /** One tap at a time in milliseconds; the second tap of a pair sets the tempo. */
    void tap (double nowMs);
    /** The periodic update at a time in milliseconds: shows the transport's tempo, forgets old taps. */
    void tick (double nowMs);
    bool isTapArmed() const noexcept { return tapTime != 0.0; }

    juce::Label tempoField;
    juce::TextButton tapButton { "Tap" };
    MetronomeDisplay display;

private:
    void disarmTap();

    std::shared_ptr<MySharedData> sharedData;
    double shownTempo = 120.0;
    double tapTime = 0.0;
};

/** A bar and percentage of the processor's CPU load: fast rise, slow fall. */
class CPU_Monitor : public juce::Component,
                    public juce::Timer
{
public:
    explicit CPU_Monitor (InternalPlugin* processor);
    ~CPU_Monitor() override;

    void paint (juce::Graphics&) override;
    void timerCallback() override { refresh(); }

    /** Folds one load reading into the shown load; NaN leaves it as it was and returns false. */
    bool update (float load);
    float getShownLoad() const noexcept { return shownLoad; }

    /** The periodic step: reads the processor's load and repaints only when what the monitor shows
        (percentage, bar, colour) changed. Returns whether it repainted. */
    bool refresh();

private:
    /** What the monitor shows for its load: equal keys draw the same pixels. */
    juce::int64 shownKey() const noexcept;

    juce::WeakReference<InternalPlugin> processor;
    float shownLoad = 0.0f, lastReading = 0.0f;
    juce::int64 paintedKey = -1;
};

/** The busy overlay of the editor: downloads and loads, uploads, saves and status texts. */
class NotificationScreen : public ColorShiftingComponent,
                           public juce::Timer
{
public:
    explicit NotificationScreen (InternalPlugin* processor);
    ~NotificationScreen() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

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
    class PresetButton : public ColorShiftingComponent,
                         public juce::AudioProcessorListener
    {
    public:
        PresetButton (InternalPlugin* processor, int slot);
        ~PresetButton() override;

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

        /** A press at x: clears, loads or stores the slot's preset name. */
        void pressAt (int x);

        juce::String presetName;

    private:
        juce::WeakReference<InternalPlugin> processor;
    };

    explicit PresetQuickLaunch (InternalPlugin* processor);
    ~PresetQuickLaunch() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumVisibleButtons() const;
    PresetButton* getButton (int slot) const { return buttons[slot]; }

    static constexpr int numSlots = 10;

private:
    juce::WeakReference<InternalPlugin> processor;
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
