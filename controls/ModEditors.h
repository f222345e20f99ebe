#pragma once
#include "editor/SyncRepaintComponent.h"
#include "editor/ChildMouseEvents.h"
#include "controls/QM_Slider.h"
#include "controls/ModGraphs.h"
#include "controls/CurveEditor.h"
#include "params/AutoMod.h"
#include <array>
#include <limits>
#include <utility>

class ADSRMod;
class SeqMod;
class EnvFollMod;
class CurveMod;
class WaveGenMod;

/** Base of the modulator kinds' editors. It keeps its modulator alive for as long as it exists. */
class AutoModUI : public ColorShiftingComponent
{
public:
    explicit AutoModUI (AutoMod::Ptr modToEdit) : mod (std::move (modToEdit)) {}
    AutoMod* getMod() const noexcept   { return mod.get(); }

protected:
    AutoMod::Ptr mod;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoModUI)
};

/** Editor of an empty modulator slot: six buttons, each replacing the slot by a modulator of its kind. */
class BlankModUI : public ColorShiftingComponent
{
public:
    explicit BlankModUI (AutoMod::Ptr modToEdit);
    AutoMod* getMod() const noexcept   { return mod.get(); }

    class ModTypeSelector : public juce::TextButton
    {
    public:
        ModTypeSelector (const juce::String& text, int typeCode);
        void paintButton (juce::Graphics&, bool isMouseOver, bool isButtonDown) override;
        void colourChanged() override      { repaint(); }

        const int typeCode;
        std::unique_ptr<juce::Drawable> icon;
    };

    /** Asks the processor of the enclosing rack to replace this slot by a modulator of a type. */
    void requestType (int typeCode);

    void paint (juce::Graphics&) override  { deriveColoursFromParent(); }
    void resized() override;

    juce::OwnedArray<ModTypeSelector> buttons;

private:
    AutoMod::Ptr mod;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BlankModUI)
};

//==============================================================================
/** A slider on a modulator setting that is not a host parameter (a level, a range), over a meter
    of the modulator's input: at each display refresh it is repainted when what the meter shows has
    moved (a modulator that does not run leaves it alone). Such a setting has no host gesture: when
    a drag that changed it ends, the host is told once that the plug-in's state changed. */
class ModSettingSlider : public juce::Slider
{
public:
    explicit ModSettingSlider (juce::Slider::SliderStyle style);
    void mouseUp (const juce::MouseEvent&) override;

    /** One display refresh: repaints when shownMeter differs from what was drawn. */
    void onDisplayRefresh();

protected:
    /** Call when a drag has changed the setting. */
    void settingChanged()                      { changedByDrag = true; repaint(); }
    /** What the meter shows now, in whole pixels; keepMeter while the modulator is switched off,
        whose meter is left as it was last drawn. */
    virtual int shownMeter()                   { return 0; }
    static constexpr int keepMeter = std::numeric_limits<int>::min();

private:
    bool changedByDrag = false;
    int drawnMeter = -1;
    ShowingFrameAttachment vblank { this, [this] { onDisplayRefresh(); } };
};

//==============================================================================
class SeqModUI : public AutoModUI
{
public:
    explicit SeqModUI (SeqMod* modToEdit);
    ~SeqModUI() override;
    SeqMod* getSeq() const noexcept;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override  { deriveColoursFromParent(); }
    void resized() override;

    /** The step curve, drawn on with the mouse. */
    class ModGraph : public SyncRepaintComponent
    {
    public:
        explicit ModGraph (SeqMod& seq);
        void mouseDown (const juce::MouseEvent&) override;
        void mouseDrag (const juce::MouseEvent&) override;
        void mouseUp (const juce::MouseEvent&) override;
        void mouseMove (const juce::MouseEvent&) override   { repaint(); }
        void mouseExit (const juce::MouseEvent&) override   { repaint(); }
        void paint (juce::Graphics&) override;
        /** Repaints when the steps, the settings that shape them, the play dot or the step bars
            under the pointer change: a sequencer that does not run is drawn once. */
        bool hasNewFrame() override;

        void writeAt (juce::Point<float> position);

        SeqMod& seq;

    private:
        std::array<float, 12> shownState();
        std::array<float, 12> drawnState {};
    };

    juce::OwnedArray<QM_Slider> knobs;   // Length, Steps, Dest, Amt, Shape, Skew, Sync, Range
    juce::TextButton clearButton { "X" };
    ChildMouseEvents childMouseEvents { *this };   // a press anywhere inside ends record arming
    ModGraph graph;
};

//==============================================================================
class WaveGenModUI : public AutoModUI
{
public:
    explicit WaveGenModUI (WaveGenMod* modToEdit);
    WaveGenMod* getWaveGenMod() const noexcept;
    std::shared_ptr<WaveGenerator> getGenerator() const noexcept { return graph.generator; }

    void paint (juce::Graphics&) override  { deriveColoursFromParent(); }
    void resized() override;

    juce::OwnedArray<QM_Slider> knobs;   // Freq, Amp, Skew, Phase, Sync, Range
    WaveGeneratorGraph graph;
};

//==============================================================================
class ADSRModUI : public AutoModUI
{
public:
    explicit ADSRModUI (ADSRMod* modToEdit);
    ADSRMod* getADSR() const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The input meter on which the trigger level is set. */
    class TriggerLevel : public ModSettingSlider
    {
    public:
        explicit TriggerLevel (ADSRMod& mod);
        void paint (juce::Graphics&) override;
        void valueChanged() override;

        /** The trigger level for a slider proportion (0 bottom, 1 top): -60..0 dB as a gain. */
        static float levelForProportion (float proportion) noexcept;
        /** 0..1 position of a linear level on the -60..0 dB meter. */
        static float meterPosition (float level) noexcept;

        ADSRMod& mod;

    protected:
        int shownMeter() override;
    };

    ADSR_GenGraph graph;
    juce::OwnedArray<QM_Slider> knobs;   // A, D, S, R, attack/decay/release slopes, Sync
    TriggerLevel trigger;
};

//==============================================================================
class EnvFollModUI : public AutoModUI
{
public:
    explicit EnvFollModUI (EnvFollMod* modToEdit);
    EnvFollMod* getFollower() const noexcept;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The scrolling history of the follower's output and input level; each repaint moves it on. */
    class HistGraph : public SyncRepaintComponent
    {
    public:
        explicit HistGraph (EnvFollMod& mod);
        void paint (juce::Graphics&) override;
        void resized() override;
        /** Moves the history on by one step with the given levels. */
        void advance (float out, float in);
        /** A step is due while the levels move, and after they stop until the history has scrolled
            them across the whole picture (from then on a step would draw the same picture). */
        bool hasNewFrame() override;

        EnvFollMod& mod;
        juce::Image history { juce::Image::RGB, 100, 50, true };
        float lastOut = 0.0f, lastIn = 0.0f;

    private:
        /** The follower's output and input level as the history draws them (0..1); while the
            follower is switched off, the levels last drawn (its history comes to rest). */
        std::pair<float, float> currentLevels();
        int stepsToRest = 0;
        bool stepDue = false;
    };

    /** The two-thumb dB window of the follower's input. */
    class RangeTrigger : public ModSettingSlider
    {
    public:
        explicit RangeTrigger (EnvFollMod& mod);
        void paint (juce::Graphics&) override;
        void valueChanged() override;
        /** The window after a move of the thumbs: thumbs that met or crossed stay 1 dB apart. */
        static juce::Range<float> separate (float lo, float hi) noexcept;

        EnvFollMod& mod;

    protected:
        int shownMeter() override;
    };

    juce::OwnedArray<QM_Slider> knobs;   // A, R, attack slope, release slope, Sync, Hold
    HistGraph graph;
    RangeTrigger range;
};

//==============================================================================
class CurveModUI : public AutoModUI
{
public:
    explicit CurveModUI (CurveMod* modToEdit);
    CurveMod* getCurveMod() const noexcept;

    void paint (juce::Graphics&) override  { deriveColoursFromParent(); }
    void resized() override;

    CurveEditor editor;
    juce::OwnedArray<QM_Slider> knobs;   // Rate, Depth, Loop Mode
};
