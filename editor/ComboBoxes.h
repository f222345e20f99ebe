#pragma once
#include "IconComboBox.h"
#include "SlowingPoll.h"
#include "WhileShowing.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

class MidiParam;
class WaveGenerator;
class WavetableManager;
class InternalPlugin;
class MySharedData;

/** A ComboBox that can follow a parameter: it repaints whenever the bound parameter changes. */
class QM_ComboBox : public juce::ComboBox,
                    public juce::ChangeListener
{
public:
    QM_ComboBox (const juce::String& name, MidiParam* param);
    ~QM_ComboBox() override;

    void setParam (MidiParam* param);
    MidiParam* getParam() const;

    void colourChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** A caption for an owner to place (not added as a child). */
    juce::Label nameLabel;

private:
    juce::WeakReference<MidiParam> param;
};

/** The wave-shape chooser: draws the five shapes of a wave generator (and noise), rendering the
    icons on a worker thread of its own whenever the generator's shape settings change. */
class WaveformComboBox : public QM_IconComboBox,
                         public juce::ChangeListener,
                         public juce::Timer,
                         public juce::AsyncUpdater
{
public:
    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    void setWaveGenerator (std::shared_ptr<WaveGenerator> generator);
    /** Builds the wave icons at once for a width (0: the box's own). */
    void updateIcons (int width);

    using WavePaths = std::array<juce::Path, 5>;
    /** The five wave paths of a generator for a size (empty paths when either side is 0). */
    static WavePaths buildWavePaths (const WaveGenerator& generator, int width, int height);

    bool isRenderPending() const noexcept { return renderPending.load(); }
    int getWorkerRuns() const noexcept    { return workerRuns.load(); }

    void resized() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

private:
    void startWorker();
    void joinWorker();

    std::shared_ptr<WaveGenerator> generator;
    std::shared_ptr<WavetableManager> tables;
    float blepOvertoneDepth = 50.0f, skew = 0.0f, toneOffset = 0.0f;
    WavePaths wavePaths;
    std::atomic<bool> renderPending { false };

    std::thread worker;
    std::mutex resultLock;
    WavePaths workerResult;
    bool workerResultReady = false;
    std::atomic<int> workerRuns { 0 };

    /** Compares the generator's shape settings with those last drawn and starts drawing anew when
        they differ; true when they did. */
    bool lookAtGenerator();

public:
    /** The generator's shape is looked at only while the box shows (shown again, it catches up at
        once): every pollMs while it changes, every idlePollMs once it has been still for a second,
        so that a shape set elsewhere (a preset, undo, automation) shows within half a second. */
    static constexpr int pollMs = 50, idlePollMs = 500;

private:
    SlowingPoll pace { pollMs, idlePollMs };
    WhileShowing pollWhileShowing { this, [this] (bool showing)
    {
        if (! showing)
            stopTimer();
        else if (! isTimerRunning())
        {
            pace.hurry (*this);
            timerCallback();
        }
    } };
};

/** The top bar's preset chooser: the processor's presets grouped by pack; loads the chosen one. */
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener
{
public:
    explicit PresetsComboBox (InternalPlugin* processor);
    ~PresetsComboBox() override;

    /** Rebuilds the shown text and the menu; leaves the menu empty when the state lock is taken. */
    void rebuildMenu();

    const juce::String& getText() const noexcept          { return text; }
    const juce::PopupMenu& getMenu() const noexcept       { return menu; }
    /** The preset name behind a menu result (empty for none). */
    juce::String getPresetForResult (int result) const   { return result >= 1 ? menuNames[result - 1] : juce::String(); }
    /** Loads the preset behind a menu result, by name. */
    void handleMenuResult (int result);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { rebuildMenu(); }

private:
    juce::PopupMenu menu;
    juce::WeakReference<InternalPlugin> processor;
    juce::String text;
    juce::StringArray menuNames;
    std::shared_ptr<MySharedData> sharedData;
};
