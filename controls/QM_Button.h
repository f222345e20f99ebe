#pragma once
#include "editor/ColorShiftingComponent.h"
#include "controls/ParamLinkableComponent.h"
#include "params/MidiParam.h"
#include <functional>
#include <memory>

class MySharedData;

/** The push or toggle button of the framework, bound weakly to one parameter that it switches
    between 0 and 1. It shows the parameter's colour and icon, lights up while the parameter is
    on, glows while it waits for MIDI learn or is modulated, and offers the learn menu on a
    right click. */
class QM_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    explicit QM_Button (MidiParam* param);
    ~QM_Button() override;

    /** The bound parameter; when none is bound (or it is gone) a new 0..1 parameter "button" is
        made, owned by this button, and bound. */
    MidiParam* getOrCreateParam();
    MidiParam* getParam() const { return param.get(); }

    /** Non-zero shapes draw a square body (component property "square"). */
    void setSquare (int newShape);
    int getShape() const noexcept { return shape; }

    /** The glow in force: radius 0 when none. */
    float getGlowRadius() const noexcept        { return glowRadius; }
    juce::Colour getGlowColour() const noexcept { return glowColour; }

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override              { return false; }
    bool keyStateChanged (bool, juce::Component*) override                          { return false; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClick;

private:
    void refresh();
    bool hasUsableParam() const { return param != nullptr && param->getValueObject() != nullptr; }

    std::shared_ptr<MySharedData> sharedData;
    juce::GlowEffect glow;
    float glowRadius = 0.0f;
    juce::Colour glowColour;
    int shape = 12;
    juce::WeakReference<MidiParam> param;
    std::unique_ptr<MidiParam> ownParam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Button)
};
