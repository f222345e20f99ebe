#pragma once
#include "ColorShiftingComponent.h"
#include "TopBarWidgets.h"
#include <juce_audio_utils/juce_audio_utils.h>
#include <memory>

class InternalPlugin;
class MySharedData;
class QM_Button;
class ModRow;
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
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;
    void buttonClicked (juce::Button*) override;
    void comboBoxChanged (juce::ComboBox*) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void timerCallback() override;

    int getTopBarState() const noexcept      { return topBarState; }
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
    std::unique_ptr<ModRow> modRow;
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
    juce::Image texture;
    bool textureDirty = true;
    juce::Point<int> lastScreenPosition;
    float pixelScale = 1.0f;
    juce::TextButton debugButton { "DEBUG" };
    float baseWidth = 300.0f, baseHeight = 200.0f;
    bool mini = false;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

private:
    void openPanel (juce::Component* content, const juce::String& title);
    void renderTexture (int w, int h, float t);
    bool inResized = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AP_Layout)
};
