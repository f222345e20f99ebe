#pragma once
#include "editor/SyncRepaintComponent.h"
#include "params/AutoMod.h"

class InternalPlugin;
class QM_Slider;

/** A link's scale in percent (-100..100), with bars that show the modulator's current output. */
class ModSlider : public juce::Slider,
                  public SyncRepaintProxy
{
public:
    explicit ModSlider (AutoMod::Ptr mod);
    void paint (juce::Graphics&) override;
    /** The output bars are drawn anew only when they have moved by a pixel. */
    bool hasNewFrame() override;

    AutoMod::Ptr mod;

private:
    float currentOutput() const;
    int drawnBarTop = -1;
};

/** Sets the scale of mod's link to param (parameters sharing a value object are one target): a
    missing link is added, and a scale of 0 removes the link rather than keep one that does nothing. */
void setLinkScale (AutoMod& mod, MidiParam* param, float scale);

/** The floating link editor: the links that end at one parameter (one row per modulator), or
    the links of one modulator (one row per parameter), each with its scale; an "add" menu links
    more. It holds its processor weakly and closes itself when the processor goes, when it is taken
    off the desktop with the processor's panels, when the keyboard focus leaves it, or about 3.2 s
    after the pointer has left it. */
class ModLinkViewer : public ColorShiftingComponent,
                      public juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    ModLinkViewer (InternalPlugin* processor, MidiParam* param);
    ModLinkViewer (InternalPlugin* processor, AutoMod::Ptr mod);
    ~ModLinkViewer() override;

    /** The knobs' link editor, opened centred under the knob at knobOnScreen (above it when the
        display's work area ends below; where it stands when no knob is given): null without a
        processor (a knob outside an editor, such as one of this window's own rows). */
    static ModLinkViewer* createFor (MidiParam& param, InternalPlugin* processor,
                                     juce::Rectangle<int> knobOnScreen = {});

    /** Where a window of a size goes for a knob: centred 2 px under it, or 2 px above it when the
        work area ends below and there is room above; always moved inside the work area. */
    static juce::Rectangle<int> placeByKnob (juce::Rectangle<int> knob, juce::Rectangle<int> window,
                                             juce::Rectangle<int> workArea);
    /** The window moved (not resized) into the work area; one larger than the area keeps its top
        left corner at the area's. */
    static juce::Rectangle<int> keptInside (juce::Rectangle<int> window, juce::Rectangle<int> workArea);
    /** The work area (the part of a display that windows may use) of the display showing an area. */
    static juce::Rectangle<int> workAreaFor (juce::Rectangle<int> screenArea);
    /** Makes knobs open this window on a ctrl-click and from their menu. */
    static void installAsLinkEditor();

    /** Puts the window on the desktop, listed with its processor's panels, inside the work area
        of its display, and focuses it. It stays inside that area when its rows make it grow. */
    void openOnDesktop();

    void rebuild();
    void buildParamCentric();
    void buildModCentric();
    void showAddModMenu();
    void showAddParamMenu();

    bool isParamCentric() const noexcept              { return param.get() != nullptr; }
    int getNumRows() const noexcept                   { return sliders.size(); }
    ModSlider* getSlider (int row) const noexcept     { return sliders[row]; }
    QM_Slider* getKnob (int row) const noexcept       { return knobs[row]; }
    bool isClosing() const noexcept                   { return closing; }
    int getOutsideTicks() const noexcept              { return outsideTicks; }

    void timerCallback() override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void focusLost (FocusChangeType) override;
    void parentHierarchyChanged() override;

private:
    void buildCommon();
    void clearRows();
    void closeNow();
    void keepInsideWorkArea();
    /** The modulators of type other than 0 of the three lists, in order. */
    juce::Array<AutoMod::Ptr> linkableMods() const;

    juce::WeakReference<InternalPlugin> processor;
    juce::WeakReference<MidiParam> param;
    AutoMod::Ptr mod;
    juce::OwnedArray<ModSlider> sliders;
    juce::OwnedArray<juce::DrawableButton> icons;
    juce::OwnedArray<QM_Slider> knobs;
    juce::Array<juce::WeakReference<MidiParam>> rowParams;   // the parameter of each mod-centric row
    juce::DrawableButton addButton { "add", juce::DrawableButton::ImageFitted };
    juce::Label title;
    juce::ComponentDragger dragger;
    bool closing = false, closeArmed = false, menuOpen = false, wasOnDesktop = false, inResized = false;
    int outsideTicks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModLinkViewer)
};
