#pragma once
#include "editor/ColorShiftingComponent.h"
#include "editor/SyncRepaintComponent.h"
#include "editor/ComboBoxes.h"
#include "controls/QM_Button.h"
#include <memory>

class Vornelle_AP;
class InternalPlugin;

/** A pad of the on-screen grid: the pad's colour with a radial shade, desaturated while held and
    fading back over ten ticks after release, labelled with the parameter's name. */
class VN_Button : public QM_Button,
                  public juce::Timer
{
public:
    explicit VN_Button (MidiParam* padParam);

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** The body colour for a pad colour, its value and the fade counter. */
    static juce::Colour bodyColour (juce::Colour padColour, float value, float counter) noexcept;

    float fadeCounter = 10.0f;
};

/** A column of yellow dots showing the processor's MIDI input or output activity. */
class MidiLevelIndicator : public SyncRepaintComponent
{
public:
    MidiLevelIndicator (InternalPlugin* processor, bool showOutput);
    void paint (juce::Graphics& g) override;

    /** A new frame only when the level moved by a step that the dots show. */
    bool hasNewFrame() override;

    InternalPlugin* processor;
    bool output;

private:
    float currentLevel() const;
    int dotCount() const noexcept;
    int shownStep (float level) const noexcept;

    int paintedStep = -1;
};

/** The 10 x 10 grid: the 64 pads in the middle, the 8 top, bottom, left and right buttons around them. */
class VornelleGrid : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit VornelleGrid (Vornelle_AP* processor);

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override { resized(); }

    Vornelle_AP* processor;
    juce::OwnedArray<QM_Button> top, bottom, left, right;
    juce::OwnedArray<VN_Button> pads;
};

/** The product's page: key, octave and scale choosers, MIDI meters and the pad grid. It reads and
    writes the processor's scale and base note and follows its change broadcasts. */
class VornelleUI : public ColorShiftingComponent,
                   public juce::Button::Listener,
                   public juce::Value::Listener,
                   public juce::ComboBox::Listener,
                   public juce::ChangeListener
{
public:
    explicit VornelleUI (Vornelle_AP* processor);
    ~VornelleUI() override;

    /** Shows the processor's scale, octave and key in the choosers, without notifications. */
    void updateFromProcessor();

    void buttonClicked (juce::Button*) override {}
    void valueChanged (juce::Value&) override {}
    void comboBoxChanged (juce::ComboBox* chooser) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    struct Scale { const char* name; int mask; };
    static const std::array<Scale, 17> scales;
    static const juce::StringArray keyNames, octaveNames;

    QM_ComboBox scaleChooser { "mode", nullptr };
    QM_ComboBox keyChooser { "key", nullptr };
    QM_ComboBox octaveChooser { "octave", nullptr };
    std::unique_ptr<MidiLevelIndicator> inputMeter, outputMeter;
    std::unique_ptr<VornelleGrid> grid;
    Vornelle_AP* processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VornelleUI)
};
