#pragma once
#include "editor/ColorShiftingComponent.h"
#include "editor/WhileShowing.h"
#include "controls/ParamLinkableComponent.h"
#include "controls/KnobDrawing.h"
#include "params/MidiParam.h"
#include <array>
#include <functional>
#include <memory>

class MySharedData;
class InternalPlugin;
class QM_Slider;

//==============================================================================
/** The value text of a parameter in musical units: note names, beat fractions ("1/4 trip"),
    ratios ("4.0:1 "), seconds and kilo-units, or its value label. Empty without a parameter. */
juce::String getValueText (const MidiParam* param);

/** The 0..1 position the host sees for a proportion of the parameter's own range: the two run
    opposite ways while the parameter is inverted. Controls read getValue and write
    setNormalisedValue in this one domain. */
inline float hostPositionFor (const MidiParam& param, float proportion) noexcept
{
    return param.isInverted() ? 1.0f - proportion : proportion;
}

/** Runs one edit of a parameter inside a host gesture of its own (begin, change, end). When a
    gesture is already open (a drag, another control of the same value) the edit joins it and
    leaves it open. */
template <typename Edit>
void editInOneGesture (MidiParam& param, Edit&& edit)
{
    const bool opened = ! param.isTouched();
    if (opened)
        param.beginGesture();

    edit();

    if (opened)
        param.endGesture();
}

//==============================================================================
/** The caption of a knob, which shows the value text for a while when the value changes or the
    mouse enters, and the text editor of the knob's text entry. It paints the caption or, for a
    knob in value-box mode, a name and a value box. */
class NameAndValueLabel : public juce::Label,
                          public juce::Timer,
                          public juce::ChangeListener
{
public:
    explicit NameAndValueLabel (QM_Slider& owner);
    ~NameAndValueLabel() override;

    /** Setting the name also stores it as the caption. */
    void setName (const juce::String& newName) override;
    const juce::String& getCaption() const noexcept   { return caption; }

    /** Follows another parameter's changes (null: none). */
    void followParam (MidiParam* param);

    /** The value text of the followed parameter; remembers the value it shows. */
    juce::String getValueText();

    /** Shows the value text and returns to the caption after holdMilliseconds. */
    void showValueText (int holdMilliseconds);
    bool isShowingValue() const noexcept              { return isTimerRunning(); }

    void paint (juce::Graphics&) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The normalised value last shown (-1 before any). */
    float lastShownValue = -1.0f;

private:
    QM_Slider& owner;
    juce::String caption;
    juce::WeakReference<MidiParam> followed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameAndValueLabel)
};

//==============================================================================
/** The framework's knob: a control bound weakly to one parameter, shown as a rotary knob, a
    horizontal or vertical bar, a two-state switch or a name-and-value box, with a caption that
    shows the value text while the value changes.

    Left drag edits (shift, ctrl or alt for fine steps), alt-click resets to the default, a right
    click opens the parameter menu, ctrl-click opens the link editor, a double click opens text
    entry. Every edit runs inside a host gesture. A knob whose parameter is gone paints a dark
    fill and ignores the mouse. */
class QM_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Label::Listener
{
public:
    explicit QM_Slider (MidiParam* param);
    ~QM_Slider() override;

    /** Binds another parameter (weakly). useLearnerName: the caption becomes its learner name. */
    void setParam (MidiParam* param, bool useLearnerName);
    MidiParam* getParam() const noexcept                { return param.get(); }

    void setCaption (const juce::String& caption);
    /** The label's caption from the component name (or the learner name), its visibility and
        colours. */
    void refreshNameLabel();
    NameAndValueLabel& getLabel() noexcept              { return label; }

    enum class Look { none, rotary, horizontalBar, verticalBar, twoState };
    /** How the knob draws and drags at its current size and parameter. */
    Look getLook() const;
    /** A parameter whose current range is exactly 0..1 with whole values: a switch. */
    bool isTwoState() const;

    //==============================================================================
    /** Sets the parameter to its default, in a gesture of its own (alt-click). */
    void resetToDefault();
    /** Opens the parameter menu at the knob. */
    void showParameterMenu();
    /** Opens the list of value labels (a release without a drag on a labelled parameter). */
    void showValueLabelMenu();
    /** Opens the parameter's link editor under the knob (above it where the display's work area
        ends below), when a link editor factory is installed. */
    void openLinkEditor();
    /** Opens the parameter editor (range, MIDI monitor and map) in a floating window. */
    void openParameterEditor();
    /** The text that text entry starts from: the value as entry reads it. */
    juce::String getEditText() const;
    /** Applies an entered text; texts that are not a plain number, or that equal the text entry
        started from, change nothing. */
    void applyEnteredText (const juce::String& text);

    /** Makes and opens the link editor of a parameter for a processor (null processor allowed),
        placed by the knob whose screen bounds it is given. Installed by the modulation interface;
        the editor it returns deletes itself when it closes. */
    static std::function<juce::Component* (MidiParam&, InternalPlugin*, juce::Rectangle<int> knobOnScreen)> linkEditorFactory;

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void moved() override;
    /** The knobs' shared periodic look: a modulated knob is repainted when the modulation it shows
        has moved (a knob whose modulator does not run is left alone). Returns whether it repainted.
        One timer looks at every knob: every pulseFastMs while any of them repaints, and every
        pulseIdleMs after a second in which none did. */
    bool pulse();
    static constexpr int pulseFastMs = 33, pulseIdleMs = 250;
    /** The shared timer's interval now (0: no knob exists). */
    static int getPulseInterval();
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void labelTextChanged (juce::Label*) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override;

    //==============================================================================
    bool relativeDragOnly = false;
    bool valueBoxMode = false;
    bool showCaption = true;
    float dragStartValue = 0.0f;

    /** The knob colour and its half and quarter brightness, as last painted. */
    juce::Colour knobColour, knobColourHalf, knobColourQuarter;

    const KnobLayer& getLayer (int role) const          { return layers[(size_t) role]; }
    const juce::Image& getBodyFrame() const noexcept    { return bodyFrame; }
    const SharedKnobCache& getKnobCache() const noexcept { return *knobCache; }

private:
    bool canEdit() const;
    bool isLinkMode() const;
    void applyDrag (const juce::MouseEvent& e);
    void markLayersDirty (bool track, bool body, bool lighting, bool pointer);

    // Drawing (KnobDrawing.cpp)
    void rebuildDrawings();
    void renderLayer (int role, juce::Rectangle<float> bodySquare, float angle);
    void paintRotary (juce::Graphics&, MidiParam&);
    void paintBar (juce::Graphics&, MidiParam&, int length, int thickness);
    void paintSwitch (juce::Graphics&, MidiParam&);
    void paintLinkOverlay (juce::Graphics&, MidiParam&, bool hover);

    std::shared_ptr<MySharedData> sharedData;
    std::shared_ptr<SharedKnobCache> knobCache;
    std::array<KnobLayer, SharedKnobCache::numDrawings> layers;
    juce::Path arcPath;
    float arcAngle = -1.0f;
    juce::Rectangle<float> arcSquare;
    juce::Image bodyFrame;
    juce::Point<float> lastScreenPosition;
    bool drawnModulated = false;
    float drawnModulation = 0.0f;
    juce::WeakReference<MidiParam> param;
    NameAndValueLabel label;
    juce::Colour storedColour;
    juce::String editStartText;
    bool dragGestureOpen = false;

    /** Re-lights the knob when its place on the screen has changed. */
    void screenPositionMayHaveChanged();

    /** Tells the knob when it, a parent or its window has moved (the light comes from the top of
        the display: see the lighting layer). */
    class ScreenWatcher : public juce::ComponentMovementWatcher
    {
    public:
        explicit ScreenWatcher (QM_Slider& k) : juce::ComponentMovementWatcher (&k), knob (k) {}
        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        void componentMovedOrResized (bool wasMoved, bool) override   { if (wasMoved) knob.screenPositionMayHaveChanged(); }
        void componentPeerChanged() override                          { knob.screenPositionMayHaveChanged(); }
        void componentVisibilityChanged() override                    {}

    private:
        QM_Slider& knob;
    };

    ScreenWatcher screenWatcher { *this };
    std::shared_ptr<class QM_SliderPulse> sliderPulse;
    /** The knob is looked at by the pulse only while it shows: a hidden panel's knobs cost nothing. */
    WhileShowing pulseWhileShowing { this, [this] (bool showing) { pulseWhenShowing (showing); } };
    void pulseWhenShowing (bool showing);

    friend class NameAndValueLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Slider)
};
