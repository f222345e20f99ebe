#pragma once
#include "ColorShiftingComponent.h"
#include "SlowingPoll.h"
#include "TopBarWidgets.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>

class InternalPlugin;
class MySharedData;
class QM_Button;
class ModRow;
class ColorShifter;
class PresetsComboBox;

/** The device selector of the "Audio & Midi" page: its explicit colours reach every child. */
class QM_AudioDevSelector : public juce::AudioDeviceSelectorComponent
{
public:
    using juce::AudioDeviceSelectorComponent::AudioDeviceSelectorComponent;
    void colourChanged() override;

    /** The MIDI output box, or null when the selector shows none. */
    juce::ComboBox* getMidiOutputBox() const;

    /** An empty MIDI output choice reads "<< none >>" rather than leaving the box blank. */
    void showEmptyMidiOutputChoice();
};

/** The "Audio & Midi" page of the standalone program. It follows the device manager, so what it says
    about missing devices and the MIDI output stays current. */
class AudioSettingsLayout : public juce::Component,
                            private juce::ChangeListener,
                            private juce::AsyncUpdater
{
public:
    AudioSettingsLayout();
    ~AudioSettingsLayout() override;
    void resized() override;

    std::shared_ptr<MySharedData> sharedData;
    juce::AudioDeviceManager& deviceManager;
    QM_AudioDevSelector selector;
    /** Says why no audio device or MIDI input is available or no MIDI output chosen; hidden when all are. */
    juce::Label status;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { triggerAsyncUpdate(); }
    // After the selector has refilled its boxes for the same change.
    void handleAsyncUpdate() override;
};

/** The editor's single child: the top bar, the optional quick-launch row, the product page and
    the optional modulation rack, with the main menu and the floating panels. */
class AP_Layout : public ColorShiftingComponent,
                  public juce::Button::Listener,
                  public juce::ComboBox::Listener,
                  public juce::AudioProcessorListener,
                  public juce::Timer
{
public:
    AP_Layout (juce::Component* page, juce::AudioPluginInstance* processor);
    ~AP_Layout() override;

    void setPresetControlsVisible (bool shouldBeVisible);
    void showAudioSettings();

    /** The main menu's result; does nothing when the layout is gone (null). */
    static void mainMenuItemChosen (int result, AP_Layout* layout);
    juce::PopupMenu buildMainMenu();

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;

    /** Draws the light and grain that lie over the whole layout, children included, into the context
        of holder (the component holding the layout, drawing over its children). The layout's own
        context is scaled with the layout, where every image drawn is resampled; in the holder's, the
        surface is made once at the context's pixel size and copied pixel for pixel at each paint. */
    void paintSurfaceIn (juce::Graphics& g, const juce::Component& holder);

    /** Fills target (ARGB) with the radial gradient as JUCE's renderer draws it, then, with grain
        given, grain's levels tiled over it as an opaque grey image at grainAlpha (0-255), as a tiled
        fill of that opacity would draw it: one layer that, drawn over a scene, gives what the two would. */
    static void renderSurface (juce::Image& target, const juce::ColourGradient& gradient,
                               const juce::Image& grain, int grainAlpha);
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    /** The top bar's one poll: the enable and live states, the beat and tempo, the CPU meter and the
        busy overlay, and where the window is on screen. It polls every fastPollMs while any of them
        moves and, after a second without change, every idlePollMs; a press in the editor makes it
        fast again. */
    void timerCallback() override;
    static constexpr int fastPollMs = 50, idlePollMs = 250;

    int getTopBarState() const noexcept      { return topBarState; }
    /** Whether the modulation rack is shown below the page (the top bar's rack button is on). */
    bool isRackShown() const noexcept        { return automationTools.getToggleState(); }
    juce::Component* getPage() const noexcept { return page.get(); }
    float getBaseWidth() const noexcept      { return baseWidth; }
    float getBaseHeight() const noexcept     { return baseHeight; }
    /** The tint of the background texture for a layout width: 0 below 500 px, 0.5 from 800 px. */
    static float textureTintFor (int width) noexcept;
    void markTextureDirty() noexcept         { textureDirty = true; }

    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<juce::Component> page;
    std::unique_ptr<NotificationScreen> notificationScreen;
    MetronomeWidget metronome;
    std::unique_ptr<CPU_Monitor> cpuMonitor;
    std::unique_ptr<QM_Button> enableButton, liveButton;
    std::unique_ptr<ModRow> modRow;   // made when the rack first shows
    /** The colour popup the main menu opens: let go of when it closes, and with the layout. */
    std::unique_ptr<ColorShifter> colourPopup;
    juce::DrawableButton automationTools { "Automation Tools", juce::DrawableButton::ImageFitted };
    std::unique_ptr<PresetQuickLaunch> quickLaunch;
    juce::DrawableButton favourites { "favorites", juce::DrawableButton::ImageFitted };
    InternalPlugin* processor = nullptr;
    bool presetControlsVisible = true;
    int topBarState = 0;
    std::unique_ptr<PresetsComboBox> presetBox;
    juce::TextButton nextButton { ">" }, previousButton { "<" };
    juce::DrawableButton menuButton { "menu", juce::DrawableButton::ImageFitted },
                         saveButton { "save program", juce::DrawableButton::ImageFitted },
                         browseButton { "browse presets", juce::DrawableButton::ImageFitted },
                         refreshButton { "Refresh", juce::DrawableButton::ImageFitted };
    juce::Image surface;   // at the holder's pixel size; made again when textureDirty or its look changes
    bool textureDirty = true;
    float surfaceScale = 0.0f;
    juce::Colour surfaceColour;
    juce::Point<int> lastScreenPosition;
    juce::TextButton debugButton { "DEBUG" };
    float baseWidth = 300.0f, baseHeight = 200.0f;
    bool mini = false;
    /** Made when the pointer moves over the editor; let go when it leaves the program's windows or
        rests for tiplessRestMs (past the tip's delay: JUCE's tooltip window watches the pointer on a
        timer for as long as it exists). A tip it shows by then stays in heldTip, which watches nothing,
        until the pointer moves on; where it has shown none, nothing would show before the pointer
        moves again. tooltipRestMs bounds the wait for a tip the window holds back (while another
        program has the focus, or a button is held). */
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<HeldTip> heldTip;
    /** Where the display's pointer is now (asks the display): what the rest is judged by. */
    std::function<juce::Point<float>()> pointerOnScreen = [] { return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition(); };
    static constexpr int tooltipDelayMs = 700, tooltipRestMs = 8000, tiplessRestMs = tooltipDelayMs + 300;
    /** Whether the keyboard is still the program's (one of its windows has the focus): while a key
        taken by a parameter is held, the poll asks it, and lets go of every such key once it is not,
        as their releases go to another program from then on. */
    std::function<bool()> programInForeground = [this]
    {
        auto* top = getTopLevelComponent();
        return juce::Process::isForegroundProcess() || (top != nullptr && top->hasKeyboardFocus (true));
    };
    /** Lets go of every key the parameters took and that is still held here (the keyboard went to
        another window: its releases will not come here). */
    void releaseHeldKeys();
    /** The keys the parameters took that have not been let go of (their key codes). */
    const juce::Array<int>& getHeldKeys() const noexcept { return reportedKeys; }

private:
    /** The component right under the pointer (pointerOnScreen), when it has a tip. */
    juce::Component* componentWithATipUnderPointer() const;
    /** Once the pointer rests: hands a tip shown over to heldTip, and lets the tooltip window go when
        it has nothing to show or has waited long enough. */
    void settleTooltipWindow();

    struct PointerWatch : juce::MouseListener
    {
        explicit PointerWatch (AP_Layout& l) : layout (l) {}
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseMove (const juce::MouseEvent& e) override  { mouseEnter (e); }
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        AP_Layout& layout;
    };
    PointerWatch pointerWatch { *this };
    SlowingPoll pace { fastPollMs, idlePollMs };
    int msSinceSlowParts = 0, pointerRestMs = 0;
    juce::Point<float> restingPointer;

    void openPanel (juce::Component* content, const juce::String& title);
    bool inResized = false;

    /** Reports a key's press to the parameters (mapping it where one learns a key, pressing those
        it is mapped to); true when one took it. */
    bool reportKeyPress (const juce::KeyPress& key);
    /** Lets go of the parameters mapped to any of these key codes. */
    void letGoOfKeys (const juce::Array<int>& codes);
    static bool textFieldHasFocus();
    juce::Array<int> reportedKeys;   // pressed, taken by a parameter, not let go yet

    /** Hears every change of the keyboard focus: once it leaves the program's window (to another
        program, or to a window of its own that does not pass keys on here), the held keys are let go.
        Focus on no component at all (told too whenever one of the program's windows closes, a notice
        or a tip) lets them go only once no window of the program has the keyboard: until then their
        releases still come here. */
    struct FocusWatch : juce::FocusChangeListener
    {
        explicit FocusWatch (AP_Layout& l) : layout (l) {}
        void globalFocusChanged (juce::Component* focused) override;
        AP_Layout& layout;
    };
    FocusWatch focusWatch { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
