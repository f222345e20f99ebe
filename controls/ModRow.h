#pragma once
#include "editor/SyncRepaintComponent.h"
#include "editor/StyleSheet.h"
#include "editor/SlowingPoll.h"
#include "editor/WhileShowing.h"
#include "params/AutoMod.h"
#include <memory>
#include <utility>
#include <vector>

class InternalPlugin;
class MySharedData;
class QM_Slider;
class MetaMod;
class MidiMod;
class CurveEditor;

//==============================================================================
/** What the link rule did. */
enum class LinkEdit { none, added, rescaled, removed };

/** The link rule: links a modulator to a parameter (parameters that share a value object count
    as one target). Without shift, ctrl or alt an existing link is set back to scale 1.0, else a
    link at 1.0 is added; with one of them held the rule toggles: a link of non-zero scale is
    removed, one of scale 0 set to 1.0, a missing one added. Every edit goes through the
    modulator's published links, which keep the value object's link count. Message thread. */
LinkEdit linkModToParam (MidiParam* param, AutoMod::Ptr mod,
                         juce::ModifierKeys modifiers = juce::ModifierKeys::currentModifiers);

/** The first link of mod whose live parameter has the value object vo, -1 for none. */
int findLinkTo (const AutoMod& mod, const ParameterValueObject* vo);

/** The position of mod in the processor's modulator list, read under the list's lock; -1 when it
    is not there (any more). */
int findModIndex (InternalPlugin& processor, const AutoMod* mod);

//==============================================================================
/** A component that sees every press in the program's windows, through the link dispatcher.
    wasLinkPress tells that the press was a link-mode press on a knob, which the dispatcher has
    handled (linked, or refused): observers leave such a press alone. */
class DesktopPressObserver
{
public:
    virtual ~DesktopPressObserver() = default;
    virtual void desktopMouseDown (const juce::MouseEvent&, bool wasLinkPress) = 0;
    virtual void desktopMouseMoved (const juce::MouseEvent&) {}
};

/** A panel whose own knobs must not be linked to the selected modulator (a meta knob to its own
    meta modulator, the MIDI panel's knobs to its MIDI modulator). */
class LinkPressFilter
{
public:
    virtual ~LinkPressFilter() = default;
    virtual bool refusesLinkPress (QM_Slider& knob, AutoMod& selected) = 0;
};

/** The one handler of a press in link mode, shared by every rack of the module. It hears the
    presses in all of the program's windows; a press on a knob while link mode is on and a
    modulator is selected applies the link rule once (whatever number of frames and panels are
    open), then, without a modifier, ends link mode. Every other component that wants the
    program's presses observes them through it, after the link is made.
    It listens only while it has a use: while one of its observers shows or link mode is on. It
    listens on each of the program's windows (every one on the desktop, looked over again whenever
    the focus moves or its use changes) rather than desktop-wide: a desktop listener makes JUCE ask
    the display for the pointer's position ten times a second for as long as it exists. */
class LinkPressDispatcher : public juce::MouseListener,
                            private juce::FocusChangeListener
{
public:
    /** The module's dispatcher, made by the first caller and kept by its holders. */
    static std::shared_ptr<LinkPressDispatcher> get();

    LinkPressDispatcher();
    ~LinkPressDispatcher() override;

    /** An observer that is a component counts as a use while it shows, any other always. */
    void addObserver (DesktopPressObserver* o);
    void removeObserver (DesktopPressObserver* o);

    /** To be called once link mode was turned on or off: while it is on, presses are watched
        whatever shows. */
    void linkModeChanged()                            { updateListening(); }

    /** Whether presses and moves anywhere in the program reach it now. */
    bool isWatchingDesktop() const noexcept           { return watching; }

    /** Handles one press: true when it was a link press (whether it linked or was refused). */
    bool handleLinkPress (juce::Component* pressed, juce::ModifierKeys modifiers);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override  { forwardMove (nullptr); }
    void mouseExit (const juce::MouseEvent&) override   { forwardMove (nullptr); }

    int getLinksMade() const noexcept                 { return linksMade; }

private:
    void forwardMove (const juce::MouseEvent*);
    void updateListening();
    /** Listens on every window on the desktop not yet listened on. */
    void listenOnWindows();
    void stopListeningOnWindows();
    void globalFocusChanged (juce::Component*) override  { if (watching) listenOnWindows(); }

    std::shared_ptr<MySharedData> sharedData;
    juce::Array<DesktopPressObserver*> observers;
    /** Whether each observer shows (none for one that is no component). */
    std::vector<std::pair<DesktopPressObserver*, std::unique_ptr<WhileShowing>>> showing;
    bool watching = false;
    std::vector<juce::Component::SafePointer<juce::Component>> windows;
    int linksMade = 0;

    JUCE_DECLARE_NON_COPYABLE (LinkPressDispatcher)
};

//==============================================================================
/** One of the rack's two side panels: a caption, a collapse button that folds the panel to a
    20 px strip (any press elsewhere in its window unfolds it), and a link button that starts link
    mode for the panel's current modulator. */
class RackSidePanel : public ColorShiftingComponent,
                      public DesktopPressObserver,
                      public LinkPressFilter
{
public:
    RackSidePanel (InternalPlugin* processor, const juce::String& expandedText, const juce::String& collapsedText,
                   const juce::String& linkName, const juce::String& linkTooltip);
    ~RackSidePanel() override;

    bool isCollapsed() const noexcept                  { return collapsed; }
    /** The modulator the link button links (the chosen meta knob's, the chosen MIDI source's). */
    virtual AutoMod* getPanelMod() const = 0;
    /** Shows the link button while the panel is open and has a modulator, toggled on while that
        modulator is linking. */
    void refreshLinkButton();

    std::shared_ptr<MySharedData> shared;
    InternalPlugin* processor;
    bool collapsed = false;
    juce::TextButton collapseButton;
    juce::DrawableButton linkButton;

protected:
    void setCollapsed (bool shouldCollapse);
    /** A press anywhere in this panel's window but on the collapse button unfolds a folded panel;
        true when the panel was folded (the press is then done with). */
    bool unfoldOnPress (juce::Component* pressed);

    std::shared_ptr<LinkPressDispatcher> dispatcher;

private:
    const juce::String expandedText, collapsedText;
};

//==============================================================================
/** The left end of the rack: one knob per meta modulator, in two columns, under "META". */
class MetaModPanel : public RackSidePanel
{
public:
    explicit MetaModPanel (InternalPlugin* processor);
    ~MetaModPanel() override;

    void refreshKnobs();
    int getNumKnobs() const noexcept                   { return knobs.size(); }
    QM_Slider* getKnob (int i) const noexcept          { return knobs[i]; }
    AutoMod* getPanelMod() const override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void desktopMouseDown (const juce::MouseEvent&, bool wasLinkPress) override;
    bool refusesLinkPress (QM_Slider& knob, AutoMod& selected) override;

    int selectedIndex = -1;
    juce::OwnedArray<QM_Slider> knobs;
    juce::Array<MetaMod*> metaMods;
};

//==============================================================================
/** The right end of the rack: the MIDI modulators' sources and the curve of the chosen one. */
class MidiModPanel : public RackSidePanel
{
public:
    explicit MidiModPanel (InternalPlugin* processor);
    ~MidiModPanel() override;

    void rebuild();
    void refreshSourceButtons();
    /** Chooses the MIDI modulator at a source's position of the MIDI-modulator list. */
    void chooseSource (int index);
    AutoMod* getPanelMod() const override              { return midiMod.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    void desktopMouseDown (const juce::MouseEvent&, bool wasLinkPress) override;
    bool refusesLinkPress (QM_Slider& knob, AutoMod& selected) override;

    /** Held while shown: the panel draws its curve, so it keeps the modulator alive. */
    juce::ReferenceCountedObjectPtr<AutoMod> midiMod;
    std::unique_ptr<CurveEditor> curveEditor;
    ModList* midiList = nullptr;
    juce::OwnedArray<juce::DrawableButton> sourceButtons;

private:
    MidiMod* getMidiMod() const;
};

//==============================================================================
/** The modulation rack: the meta panel, a scrolling row of one frame per modulator with that
    modulator's editor, a "+" button, and the MIDI panel. */
class ModRow : public ColorShiftingComponent,
               public juce::ChangeListener,
               public juce::Timer,
               public DesktopPressObserver
{
public:
    explicit ModRow (InternalPlugin* processor);
    ~ModRow() override;

    InternalPlugin* getProcessor() const noexcept     { return processor; }

    void rebuildContainers();
    void refreshLayout();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    /** Checks that the frames match the processor's modulators, every 100 ms while the rack is
        visible (and at once when it shows again). */
    void timerCallback() override;
    void visibilityChanged() override;
    void resized() override;
    void paint (juce::Graphics&) override;
    /** The wheel anywhere over the rack (the side panels too) scrolls its row of frames. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    /** A press in a frame, or on anything inside one, selects the frame's modulator. */
    void desktopMouseDown (const juce::MouseEvent&, bool wasLinkPress) override;

    /** Scrolls the row so that the frame of a modulator, and the "+" after it when it is the last,
        are in view. */
    void revealFrameOf (const AutoMod* mod);

    /** The row's viewport: a vertical wheel over its horizontal scroll bar scrolls it too (a plain
        scroll bar takes only sideways wheel movement). */
    class RackViewport : public juce::Viewport
    {
    public:
        RackViewport()  { recreateScrollbars(); }

    protected:
        juce::ScrollBar* createScrollBarComponent (bool isVertical) override;
    };

    /** One frame of the rack. */
    class ModContainer : public SyncRepaintComponent,
                         public juce::ChangeListener,
                         public DesktopPressObserver
    {
    public:
        explicit ModContainer (AutoMod::Ptr mod);
        ~ModContainer() override;

        void setMod (AutoMod::Ptr newMod);
        AutoMod* getMod() const noexcept               { return mod.get(); }
        bool isPinned() const                          { return pinButton.getToggleState(); }
        /** Open: selected (inside a rack) or pinned; open frames show the editor. */
        bool isOpen() const;
        bool isSelectedMod() const;
        void refreshHeaderButtons();
        juce::Component* getEditor() const noexcept    { return editor.get(); }

        void paint (juce::Graphics&) override;
        /** The frame is drawn anew when it opens or closes, is selected, or its modulator is
            switched on or off; a closed frame also while new output reaches its history trace.
            The editor inside repaints what it shows by itself. */
        bool hasNewFrame() override;
        void resized() override;
        void mouseMove (const juce::MouseEvent&) override     { refreshHeaderButtons(); }
        void mouseEnter (const juce::MouseEvent&) override    { refreshHeaderButtons(); }
        void mouseExit (const juce::MouseEvent&) override     { refreshHeaderButtons(); }
        void focusLost (FocusChangeType) override             { resized(); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override;
        void desktopMouseDown (const juce::MouseEvent&, bool wasLinkPress) override;
        void desktopMouseMoved (const juce::MouseEvent&) override  { refreshHeaderButtons(); }

        /** The "showLinks" action: a link viewer of this modulator near a screen position. */
        juce::Component* openLinkViewer (juce::Point<int> screenPosition);

        juce::DrawableButton ioButton { "IO", juce::DrawableButton::ImageFitted },
                             clearButton { "clearButton", juce::DrawableButton::ImageFitted },
                             linkButton { "link", juce::DrawableButton::ImageFitted },
                             showLinksButton { "showLinks", juce::DrawableButton::ImageFitted },
                             pinButton { "pin", juce::DrawableButton::ImageFitted };

    private:
        void clearOrRemove();
        void fadeOut (juce::Component& button);
        ModRow* getRow() const                         { return findParentComponentOfClass<ModRow>(); }

        AutoMod::Ptr mod;
        std::shared_ptr<MySharedData> shared;
        std::shared_ptr<LinkPressDispatcher> dispatcher;
        StyleSheet palette;
        std::unique_ptr<juce::Component> editor;
        bool lastHover = false;
        int drawnLook = -1;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModContainer)
    };

    int getNumContainers() const                      { return containers.size(); }
    ModContainer* getContainer (int i) const          { return containers[i]; }
    MetaModPanel& getMetaPanel() noexcept             { return *metaPanel; }
    MidiModPanel& getMidiPanel() noexcept             { return *midiPanel; }
    juce::Viewport& getViewport() noexcept            { return viewport; }
    juce::TextButton& getAddButton() noexcept         { return addButton; }

    /** The rack checks its frames against the modulator list every checkIntervalMs while
        anything changes or moves, every checkIdleMs once all has been still for a second (a check
        of its own is a wake of the program, beside the display's frames). */
    static constexpr int checkIntervalMs = 100, checkIdleMs = 1000;

private:
    bool checkFrames();
    SlowingPoll checkPace { checkIntervalMs, checkIdleMs };
    InternalPlugin* processor;
    std::shared_ptr<MySharedData> shared;
    std::shared_ptr<LinkPressDispatcher> dispatcher;
    std::unique_ptr<MetaModPanel> metaPanel;
    std::unique_ptr<MidiModPanel> midiPanel;
    RackViewport viewport;
    juce::Component content;
    juce::CriticalSection containersLock;
    juce::OwnedArray<ModContainer> containers;
    juce::TextButton addButton { "+" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ModRow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModRow)
};
