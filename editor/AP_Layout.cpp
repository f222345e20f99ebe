/*
 * Builds the top bar, the product page and the optional rack, and works at one natural width,
 * leaving the scaling to the editor around it. resized() places the parts from a few toggle states
 * and then sets the layout's own height, so a toggle needs no more than another resized(). A timer
 * polls the meter, the live and enable state, the window's position and the resting pointer, and
 * passes on whether something moved to set its pace. Mapped keys go to the parameters before the
 * page and stay in reportedKeys until let go or until the keyboard leaves. The light and grain are
 * rendered into an image kept until textureDirty, its size, scale or colour calls for another.
 */
#include "AP_Layout.h"
#include <optional>
#include "ColorShifter.h"
#include "ComboBoxes.h"
#include "StyleSheet.h"
#include "Windows.h"
#include "controls/ModRow.h"
#include "controls/ModLinkViewer.h"
#include "controls/QM_Button.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/Notice.h"
#include "library/PresetPages.h"
#include "online/AccountUI.h"

//==============================================================================
void QM_AudioDevSelector::colourChanged()
{
    for (auto* child : getChildren())
    {
        // The thumb colour is set after the copy, which would otherwise put a thumb colour of the
        // selector's own over the green.
        copyAllExplicitColoursTo (*child);
        child->setColour (juce::Slider::thumbColourId, juce::Colours::green);

        // JUCE's selector keeps the audio device's boxes in a nested panel, so its controls sit
        // two levels down and the children alone would miss them.
        for (auto* grandChild : child->getChildren())
        {
            copyAllExplicitColoursTo (*grandChild);
            grandChild->setColour (juce::Slider::thumbColourId, juce::Colours::green);
        }
    }
}

// The selector gives no access to its boxes, so the MIDI output box is found through the label
// attached to it. The text goes through TRANS as JUCE's own label does, so the match holds in a
// translated program. The result is null when there is no such label or it is attached to
// something other than a combo box.
juce::ComboBox* QM_AudioDevSelector::getMidiOutputBox() const
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            if (label->getText() == TRANS ("MIDI Output:"))
                return dynamic_cast<juce::ComboBox*> (label->getAttachedComponent());
    return nullptr;
}

// An id of 0 means that nothing is selected, so a chosen output is left alone. The change is made
// without a notification: the box then shows the item but does not act as if the user had picked
// an output.
void QM_AudioDevSelector::showEmptyMidiOutputChoice()
{
    // The selector lists "<< none >>" as item -1 but leaves it unselected when no output is chosen.
    if (auto* box = getMidiOutputBox())
        if (box->getSelectedId() == 0 && box->indexOfItemId (-1) >= 0)
            box->setSelectedId (-1, juce::dontSendNotification);
}

// The initialisers lean on one another: sharedData provides the device manager and the selector is
// built on it, so the members must be declared in that order. The selector offers 0 to 16 channels
// each way, in stereo pairs, with MIDI inputs and a MIDI output.
AudioSettingsLayout::AudioSettingsLayout()
    : sharedData (getSharedData()),
      deviceManager (sharedData->getDeviceManager()),
      selector (deviceManager, 0, 16, 0, 16, true, true, true, false)
{
    addAndMakeVisible (selector);
    addChildComponent (status);
    status.setJustificationType (juce::Justification::centredLeft);
    setRepaintsOnMouseActivity (true);
    // This runs resized() at once, so the device status is read and the selector placed before the
    // constructor ends.
    setSize (400, 500);
    setOpaque (false);
    selector.showEmptyMidiOutputChoice();
    deviceManager.addChangeListener (this);
}

AudioSettingsLayout::~AudioSettingsLayout()
{
    // The listener goes first, so the device manager can no longer call in once the pending update
    // has been cancelled.
    deviceManager.removeChangeListener (this);
    cancelPendingUpdate();
}

void AudioSettingsLayout::handleAsyncUpdate()
{
    // The selection is mended again here because the selector may have rebuilt its boxes.
    // resized() follows although the size is the same, since it also reads the status text and
    // makes room for it.
    selector.showEmptyMidiOutputChoice();
    resized();
}

void AudioSettingsLayout::resized()
{
    selector.setColour (juce::Label::backgroundColourId, juce::Colour());
    // A see-through list lets the MIDI input list show its "no inputs" text, which an opaque one covers.
    selector.setColour (juce::ListBox::backgroundColourId, findColour (juce::ListBox::backgroundColourId).withMultipliedAlpha (0.9f));
    // setColour calls colourChanged() only for a colour that really changes. This call runs it in
    // any case, so controls that the selector has rebuilt since then get the colours too.
    selector.sendLookAndFeelChange();
    const auto text = sharedData->getAudioDeviceStatus();
    status.setText (text, juce::dontSendNotification);
    status.setVisible (text.isNotEmpty());
    // Each line of the status takes 20 pixels, plus 4 below. Two lines give 44: in a panel 500
    // high the selector then starts at 54 and is 436 high. Without a status it starts at 10 and is
    // 480 high.
    const int statusHeight = text.isNotEmpty() ? 20 * juce::StringArray::fromLines (text).size() + 4 : 0;
    status.setBounds (10, 10, getWidth() - 20, statusHeight);
    selector.setBounds (10, 10 + statusHeight, getWidth() - 20, getHeight() - 20 - statusHeight);
}

//==============================================================================
namespace
{
// Without an on image, a DrawableButton shows its normal one in the on state too. With no default
// style sheet the button's images stay as they were.
void setIcon (juce::DrawableButton& button, int index, bool alsoOnImage = false)
{
    if (auto* sheet = StyleSheet::getDefault())
    {
        // The button keeps copies of its own.
        const auto* icon = &sheet->getIcon (index);
        if (alsoOnImage)
            button.setImages (icon, nullptr, nullptr, nullptr, icon);
        else
            button.setImages (icon);
    }
}

// Undefined is the type of a processor that no plug-in wrapper has created, and it counts as
// standalone here. A null processor gives false, so callers need no check of their own.
bool isStandaloneOrUndefined (const InternalPlugin* p)
{
    return p != nullptr && (p->wrapperType == juce::AudioProcessor::wrapperType_Standalone
                            || p->wrapperType == juce::AudioProcessor::wrapperType_Undefined);
}

// Without a style sheet the item gets an empty path for its icon and keeps its text, so the menu
// can still be used.
std::unique_ptr<CustomMenuItem> menuItem (int icon, const juce::String& text)
{
    juce::DrawablePath empty;
    auto* sheet = StyleSheet::getDefault();
    return std::make_unique<CustomMenuItem> (sheet != nullptr ? sheet->getIcon (icon) : empty, text, false);
}
} // namespace

// The layout owns the page from here on; the processor is only pointed to and must outlive the
// layout. resized() uses the two parameter buttons, the preset box, the meter, the quick-launch
// row and the notification screen without a null check, so they must exist before the setSize at
// the end runs it.
AP_Layout::AP_Layout (juce::Component* pageToOwn, juce::AudioPluginInstance* processorToUse)
    : sharedData (getSharedData()), page (pageToOwn)
{
    processor = dynamic_cast<InternalPlugin*> (processorToUse);
    jassert (processor != nullptr);

    // A ctrl-click on any knob opens its link viewer, the rack built or not.
    ModLinkViewer::installAsLinkEditor();
    notificationScreen = std::make_unique<NotificationScreen> (processor);
    addChildComponent (*notificationScreen);

    enableButton = std::make_unique<QM_Button> (processor != nullptr ? &processor->intPlugEnabled : nullptr);
    enableButton->onClick = [this]
    {
        // The page follows the parameter's value rather than the button's toggle state.
        if (page != nullptr && processor != nullptr)
            page->setEnabled (processor->intPlugEnabled.getValue() != 0.0f);
    };
    addAndMakeVisible (*enableButton);

    liveButton = std::make_unique<QM_Button> (processor != nullptr ? &processor->live : nullptr);
    addAndMakeVisible (*liveButton);

    setIcon (automationTools, 94);
    automationTools.setClickingTogglesState (true);
    automationTools.setColour (juce::TextButton::buttonOnColourId, juce::Colours::purple);
    automationTools.setColour (juce::TextButton::textColourOffId, juce::Colours::purple);
    // Purple has a lightness of about 0.25, so the text of the pressed button gets about 0.5: the
    // same hue, but brighter.
    automationTools.setColour (juce::TextButton::textColourOnId,
                               juce::Colours::purple.withLightness (juce::Colours::purple.getLightness() * 2.0f));
    automationTools.setTooltip ("Automation & Mods");
    // The click has already flipped the toggle state. resized() reads it, builds the rack if it is
    // the first time, and changes the layout's height.
    automationTools.onClick = [this] { resized(); };
    addAndMakeVisible (automationTools);

    cpuMonitor = std::make_unique<CPU_Monitor> (processor);
    addAndMakeVisible (*cpuMonitor);
    addChildComponent (metronome);

    // The true asks for the events of nested children too, so pointerWatch hears entries, exits
    // and presses on the page's controls as well as on the bare layout.
    addMouseListener (&pointerWatch, true);

    {
        juce::Path star;
        star.addStar ({ 10.0f, 10.0f }, 5, 5.0f, 10.0f, 0.0f);
        juce::DrawablePath starImage;
        starImage.setPath (star);
        starImage.setStrokeFill (juce::Colours::yellow);
        starImage.setStrokeThickness (2.0f);
        starImage.setFill (juce::Colours::transparentBlack);
        favourites.setImages (&starImage);
        favourites.setClickingTogglesState (true);
        favourites.onClick = [this] { resized(); };
        addAndMakeVisible (favourites);
    }

    quickLaunch = std::make_unique<PresetQuickLaunch> (processor);
    addChildComponent (*quickLaunch);

    setRepaintsOnMouseActivity (true);

    if (page != nullptr)
        addAndMakeVisible (*page);

    presetBox = std::make_unique<PresetsComboBox> (processor);
    addAndMakeVisible (*presetBox);

    nextButton.setConnectedEdges (juce::Button::ConnectedOnLeft);
    nextButton.setToggleState (true, juce::dontSendNotification);
    nextButton.setTooltip ("Next Preset");
    previousButton.setConnectedEdges (juce::Button::ConnectedOnRight);
    previousButton.setToggleState (true, juce::dontSendNotification);
    previousButton.setTooltip ("Previous Preset");

    setIcon (browseButton, 78, true);
    browseButton.setConnectedEdges (juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    browseButton.setToggleState (true, juce::dontSendNotification);
    browseButton.setTooltip ("Browse presets");

    setIcon (saveButton, 20);
    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    saveButton.setToggleState (true, juce::dontSendNotification);
    saveButton.setTooltip ("Save preset");

    setIcon (refreshButton, 91);
    refreshButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    refreshButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour());
    refreshButton.setWantsKeyboardFocus (false);
    refreshButton.setTooltip ("Refresh\nRefresh this preset from the server");
    refreshButton.onClick = [this] { if (processor != nullptr) processor->reloadPreset(); };

    setIcon (menuButton, 45);
    menuButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    menuButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::gold.withAlpha (0.0f));
    menuButton.setToggleState (true, juce::dontSendNotification);

    debugButton.setColour (juce::TextButton::buttonColourId, juce::Colours::orange);
    debugButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::orange);
    debugButton.setAlwaysOnTop (true);

    for (auto* b : std::initializer_list<juce::Button*> { &nextButton, &previousButton, &browseButton, &saveButton, &refreshButton, &menuButton })
        addAndMakeVisible (b);

    // refreshButton is missing on purpose from this list: its onClick does its work, and
    // buttonClicked has no case for it. The destructor removes the listener from the same buttons,
    // so the two lists must change together.
    for (auto* b : std::initializer_list<juce::Button*> { &nextButton, &previousButton, &browseButton, &saveButton, &menuButton, &debugButton })
        b->addListener (this);

    setPresetControlsVisible (true);

    if (processor != nullptr)
        processor->addListener (this);

    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    juce::Desktop::getInstance().addFocusChangeListener (&focusWatch);
    startTimer (fastPollMs);

    // The size the page arrives with becomes its fixed size, at least 300 x 200. A page of 600 x
    // 400 first makes the layout 600 x 400; the resized() this sets off then puts the page at (4,
    // 25) and enlarges the layout to 608 x 427.
    baseWidth = (float) juce::jmax (page != nullptr ? page->getWidth() : 0, 300);
    baseHeight = (float) juce::jmax (page != nullptr ? page->getHeight() : 0, 200);
    setSize ((int) baseWidth, (int) baseHeight);
}

AP_Layout::~AP_Layout()
{
    // The timer and the listeners stop before anything is deleted, since their callbacks use the
    // members that go below. Held keys are let go while the processor can still be reached through
    // its pointer.
    stopTimer();
    removeMouseListener (&pointerWatch);
    juce::Desktop::getInstance().removeFocusChangeListener (&focusWatch);
    // A pad held by a key stays held no longer than the window that heard the key.
    releaseHeldKeys();

    if (processor != nullptr)
        processor->removeListener (this);

    for (auto* b : std::initializer_list<juce::Button*> { &nextButton, &previousButton, &browseButton, &saveButton, &menuButton, &debugButton })
        b->removeListener (this);

    // The quick-launch row writes its slots back to the processor as it goes.
    quickLaunch.reset();
    // These are deleted here rather than with the other members, so the rest of the layout still
    // exists while their destructors run.
    presetBox.reset();
    page.reset();
    colourPopup.reset();
}

void AP_Layout::setPresetControlsVisible (bool shouldBeVisible)
{
    // The wish is stored because resized() applies it again at each full pass. The quick-launch
    // row is not in the list: its visibility follows the favourites toggle.
    presetControlsVisible = shouldBeVisible;

    for (auto* c : std::initializer_list<juce::Component*> { presetBox.get(), &nextButton, &previousButton, &refreshButton,
                                                             &browseButton, &saveButton, &favourites })
        if (c != nullptr)
            c->setVisible (shouldBeVisible);
}

//==============================================================================
void AP_Layout::resized()
{
    // The setSize at the end of this method, and childBoundsChanged when the page or the
    // quick-launch row is placed, lead back here. Without this check the pass would start again
    // inside itself.
    if (inResized)
        return;

    const juce::ScopedValueSetter<bool> guard (inResized, true);

    if (mini)
    {
        // In the mini form the page alone fills the parent and comes in front of the top bar. The
        // early return leaves the layout's own size and its other children as they are.
        if (auto* parent = getParentComponent(); parent != nullptr && page != nullptr)
        {
            page->setBounds (0, 0, parent->getWidth(), parent->getHeight());
            page->toFront (false);
        }
        return;
    }

    setPresetControlsVisible (presetControlsVisible);

    // The layout always works at its natural width: the page's width plus the margins.
    const int w = (int) baseWidth + 8;
    // Positions count from w and not from getWidth(), because the layout may still have another
    // width until the setSize below.
    enableButton->setBounds (4, 2, 21, 21);
    liveButton->setBounds (25, 2, 21, 21);
    automationTools.setBounds (liveButton->getRight() + 16, 2, 21, 21);
    // The preset box sits in the middle and its buttons follow from its edges. For a page 600
    // wide, w is 608: the box spans 254 to 354, the previous button starts at 233, the next at
    // 354, browse at 379, save at 400, refresh at 421 and favourites at 450.
    presetBox->setBounds (w / 2 - 50, 2, 100, 21);
    previousButton.setBounds (presetBox->getX() - 21, 2, 21, 21);
    nextButton.setBounds (presetBox->getRight(), 2, 21, 21);
    browseButton.setBounds (nextButton.getRight() + 4, 2, 21, 21);
    saveButton.setBounds (browseButton.getRight(), 2, 21, 21);
    refreshButton.setBounds (saveButton.getRight(), 2, 21, 21);
    favourites.setBounds (refreshButton.getRight() + 8, 2, 21, 21);
    menuButton.setBounds (w - 25, 2, 21, 21);
    cpuMonitor->setBounds (menuButton.getX() - 40, 6, 36, 13);

    if (metronome.isVisible())
        metronome.setBounds (menuButton.getX() - 130, 2, 130, 21);

    if (sharedData->showDebug.load())
    {
        addAndMakeVisible (debugButton);
        debugButton.setBounds (w - 40, 30, 35, 21);
        debugButton.setAlwaysOnTop (true);
        // Called directly, because setBounds with an unchanged size would not make the page lay
        // itself out again after the debug flag has changed.
        if (page != nullptr)
            page->resized();
    }

    quickLaunch->setVisible (favourites.getToggleState());
    if (quickLaunch->isVisible())
        quickLaunch->setBounds (4, 25, w - 8, 35);

    // The quick-launch row spans 25 to 60, so the page starts at 62 with it and at 25 without it.
    // Showing the row therefore makes the layout 37 pixels taller.
    const int pageY = quickLaunch->isVisible() ? quickLaunch->getBottom() + 2 : 25;
    // The page gets its base size back on each pass, so a page that resizes itself is returned to
    // it by way of childBoundsChanged.
    if (page != nullptr)
        page->setBounds (4, pageY, (int) baseWidth, (int) baseHeight);
    const int pageBottom = pageY + (int) baseHeight;

    // The rack is built when it first shows: until then nothing of it runs (its checks, the
    // program-wide press watch of its links).
    if (automationTools.getToggleState() && modRow == nullptr)
    {
        modRow = std::make_unique<ModRow> (processor);
        addChildComponent (*modRow);
    }
    // Once built, the rack is kept and merely hidden when the toggle goes off, so its contents are
    // there when it shows again.
    const bool rackShown = modRow != nullptr && automationTools.getToggleState();
    if (modRow != nullptr)
        modRow->setVisible (rackShown);
    if (rackShown)
        modRow->setBounds (4, pageBottom + 4, w - 8, 150);

    // With a page 400 high and no quick-launch row, the page ends at 425. The rack then spans 429
    // to 579 and the layout is 581 high; without the rack it is 427.
    const int wantedHeight = rackShown ? modRow->getBottom() + 2 : pageBottom + 2;

    // The editor hears of the new size through childBoundsChanged and fits its own height to it.
    // Its call of layout.resized() returns at once meanwhile, as this pass is still running.
    if (getWidth() != w || getHeight() != wantedHeight)
        setSize (w, wantedHeight);

    // This must come after setSize, or the notification screen would cover the previous size.
    notificationScreen->setBounds (getLocalBounds());
    textureDirty = true;
}

void AP_Layout::childBoundsChanged (juce::Component* child)
{
    // Other children are placed by resized() and have no say in the layout's size, so a change of
    // theirs needs no new pass.
    if (child == page.get() || child == quickLaunch.get())
        resized();
}

//==============================================================================
void AP_Layout::openPanel (juce::Component* content, const juce::String& title)
{
    auto* window = new SettingsWindow (title, content, 1.25f);
    window->setOwner (static_cast<const void*> (processor));
    new Screen (window);
}

juce::PopupMenu AP_Layout::buildMainMenu()
{
    juce::PopupMenu menu;
    // The ids are the contract with mainMenuItemChosen: an id changed here must change in its
    // switch too.
    menu.addCustomItem (1, menuItem (53, "My Account"), nullptr, "Account");

    if (isStandaloneOrUndefined (processor))
        menu.addCustomItem (2, menuItem (89, "Audio & Midi"), nullptr, "Audio & Midi");

    menu.addCustomItem (3, menuItem (88, "Colors"), nullptr, "Colors");
    menu.addCustomItem (4, menuItem (94, "Mix Mods"), nullptr, "Mods");

    if (sharedData->isAdminUser())
    {
        juce::PopupMenu admin;
        auto colour = findColour (VnColourIds::text);
        admin.addColouredItem (6, "Show Debug", colour, true, false);

        const char* rescans[] = { "Refresh Current Preset", "Refresh All Presets", "Download All Pack Presets",
                                  "Export Current", "Export All Packs" };
        // The order of the texts matters: startContentRescan gets the item's index back as the id
        // less 7. "Export Current" is at index 3, has the id 10 and arrives there as 3.
        for (int i = 0; i < 5; ++i)
        {
            colour = colour.withRotatedHue (0.02f);
            admin.addColouredItem (7 + i, rescans[i], colour, true, false);
        }

        admin.addColouredItem (12, "No Graph Painting", juce::Colours::orange, true, sharedData->noGraphPainting.load());
        admin.addColouredItem (13, "No Audio Processing", juce::Colours::orange, true, sharedData->noAudioProcessing.load());

        auto* sheet = StyleSheet::getDefault();
        // The menu takes ownership of the drawable, so it gets a copy and the style sheet keeps
        // its own icon.
        menu.addSubMenu ("Admin", admin, true, sheet != nullptr ? sheet->getIcon (85).createCopy() : nullptr, false, 0);
    }

    return menu;
}

void AP_Layout::mainMenuItemChosen (int result, AP_Layout* layout)
{
    // The layout is null when the editor was closed with the menu open, and a result of 0 means
    // that the menu was dismissed without a choice.
    if (layout == nullptr || result == 0)
        return;

    auto* p = layout->processor;
    auto& shared = *layout->sharedData;

    switch (result)
    {
        case 1:
            layout->openPanel (new AccountUI (p), "My Account");
            break;

        case 2:
            layout->showAudioSettings();
            break;

        case 3:
        {
            // A second one takes the place of one still open.
            layout->colourPopup = std::make_unique<ColorShifter> (juce::LookAndFeel::getDefaultLookAndFeel().findColour (VnColourIds::seed));
            auto& shifter = *layout->colourPopup;
            // The reset deletes the shifter and this callback with it, so nothing of either may be
            // used afterwards. The safe pointer covers a layout that has gone before the popup
            // closes.
            shifter.onClose = [safe = juce::Component::SafePointer<AP_Layout> (layout)]
            {
                if (auto* owner = safe.getComponent())
                    owner->colourPopup.reset();
            };
            layout->addAndMakeVisible (shifter);
            shifter.setBounds (layout->getWidth() / 2 - 75, 0, 150, 150);
            shifter.grabKeyboardFocus();
            break;
        }

        case 4:
            // This item shows the rack but does not hide it: choosing it again changes nothing.
            // Setting the state without a notification does not run the button's onClick, so
            // resized() is called here.
            layout->automationTools.setToggleState (true, juce::dontSendNotification);
            layout->resized();
            break;

        case 6:
            if (p != nullptr)
                if (auto* extra = p->createExtraPage())
                    layout->openPanel (extra, "DEBUG");

            shared.showDebug = ! shared.showDebug.load();
            if (layout->page != nullptr)
                layout->page->resized();
            layout->resized();
            break;

        case 7: case 8: case 9: case 10: case 11:
            if (p != nullptr)
                p->startContentRescan (result - 7);
            break;

        case 12:
            shared.noGraphPainting = ! shared.noGraphPainting.load();
            break;

        case 13:
            shared.noAudioProcessing = ! shared.noAudioProcessing.load();
            break;

        default:
            break;
    }
}

void AP_Layout::showAudioSettings()
{
    // Checked here as well as when the menu is built, so that another caller cannot open the
    // device settings inside a host, which has its own.
    if (! isStandaloneOrUndefined (processor))
        return;

    openPanel (new AudioSettingsLayout(), "Audio & Midi");
}

void AP_Layout::buttonClicked (juce::Button* b)
{
    if (b == &menuButton)
    {
        // The callback holds a safe pointer: closing the editor with the menu open is harmless.
        buildMainMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton),
                                       [safe = juce::Component::SafePointer<AP_Layout> (this)] (int result)
                                       {
                                           mainMenuItemChosen (result, safe.getComponent());
                                       });
    }
    else if (b == &saveButton)
    {
        openPanel (new PresetSavePanel (processor), "Save Preset");
        resized();
    }
    else if (b == &browseButton)
    {
        openPanel (new PresetBrowserLayout (processor), (processor != nullptr ? processor->getName() : juce::String()) + " Presets");
    }
    else if (b == &nextButton)
    {
        if (processor != nullptr)
            processor->loadNextPreset();
    }
    else if (b == &previousButton)
    {
        if (processor != nullptr)
            processor->loadPreviousPreset();
    }

    repaint();
}

//==============================================================================
void AP_Layout::timerCallback()
{
    // This is the interval that led to this call, not a measured time, so the waits counted with
    // it are approximate. It is read before the pace is told of this pass at the end.
    const int elapsed = getTimerInterval();
    bool moving = metronome.tick (juce::Time::getMillisecondCounterHiRes());

    // The meter's fall and the overlay's dots keep their own pace whatever the poll's.
    msSinceSlowParts += elapsed;
    if (msSinceSlowParts >= CPU_Monitor::refreshIntervalMs)
    {
        // The count starts again from zero and drops what went beyond the interval, so a late poll
        // is not followed by a hurried one.
        msSinceSlowParts = 0;
        // refresh() stands first, so it runs each time; whether the reading is still moving is
        // asked only when refresh() reports no change.
        if (cpuMonitor != nullptr && (cpuMonitor->refresh() || cpuMonitor->isReadingMoving()))
            moving = true;
        if (notificationScreen != nullptr && notificationScreen->poll())
            moving = true;
    }

    if (processor != nullptr)
    {
        // 0 is the normal state, 1 is switched off and 2 is live, which wins over switched off as
        // it does in paintOverChildren. Comparing one number means a repaint only when the bar's
        // look changes.
        int state = 0;
        if (processor->live.getCurrentValue() == 1.0f)
            state = 2;
        else if (processor->intPlugEnabled.getCurrentValue() == 0.0f)
            state = 1;

        if (state != topBarState)
        {
            topBarState = state;
            moving = true;
            repaint();
        }
    }

    if (auto* top = getTopLevelComponent())
    {
        const auto pos = top->getScreenPosition();
        if (pos != lastScreenPosition)
        {
            lastScreenPosition = pos;
            // The surface's light depends on where the window is on its monitor, so a moved window
            // needs it rendered again even at the same size.
            textureDirty = true;
            moving = true;
            repaint();
        }
    }

    if (tooltipWindow != nullptr)
    {
        const auto pointer = pointerOnScreen();
        if (pointer != restingPointer)
        {
            // A moved pointer starts the rest from zero. Once it has rested for tiplessRestMs,
            // settleTooltipWindow() is asked at each poll until the tooltip window is gone.
            restingPointer = pointer;
            pointerRestMs = 0;
        }
        else if ((pointerRestMs += elapsed) >= tiplessRestMs)
        {
            settleTooltipWindow();
        }
    }

    // A key held while the keyboard goes to another program is let go there: its release never
    // comes here.
    if (! reportedKeys.isEmpty() && ! programInForeground())
        releaseHeldKeys();

    pace.lookedAt (*this, moving);
}

juce::Component* AP_Layout::componentWithATipUnderPointer() const
{
    // What JUCE's tooltip window shows: the tip of the component right under the pointer.
    auto* under = juce::Desktop::getInstance().findComponentAt (pointerOnScreen().roundToInt());
    auto* client = dynamic_cast<juce::TooltipClient*> (under);
    return client != nullptr && client->getTooltip().isNotEmpty() ? under : nullptr;
}

void AP_Layout::settleTooltipWindow()
{
    // JUCE's tooltip window polls with a timer of its own, so it is not kept for a resting
    // pointer. A tip being shown is handed to a HeldTip at the same place. With no tip under the
    // pointer the window goes at once; with one that has not appeared yet, it is given until
    // tooltipRestMs.
    auto* tipped = componentWithATipUnderPointer();
    if (tipped != nullptr && tooltipWindow->isVisible())
    {
        // The held tip shows before the window goes, where the window shows it.
        heldTip = std::make_unique<HeldTip> (*tipped, dynamic_cast<juce::TooltipClient*> (tipped)->getTooltip(),
                                             tooltipWindow->getScreenBounds(), pointerOnScreen, restingPointer);
        tooltipWindow.reset();
    }
    else if (tipped == nullptr || pointerRestMs >= tooltipRestMs)
    {
        tooltipWindow.reset();
    }
}

void AP_Layout::PointerWatch::mouseEnter (const juce::MouseEvent&)
{
    // A window going away under a resting pointer (the tip's own) sends an entry and a move too:
    // the tooltip window comes back only once the pointer has moved.
    if (layout.tooltipWindow != nullptr || layout.pointerOnScreen() == layout.restingPointer)
        return;

    // A tip held from the last rest goes before the new window comes, so two tips do not show
    // together.
    layout.heldTip.reset();
    layout.pointerRestMs = 0;
    // Without a parent component the tooltip opens as a desktop window of its own, so it can reach
    // beyond the editor's edges.
    layout.tooltipWindow = std::make_unique<juce::TooltipWindow> (nullptr, tooltipDelayMs);
    layout.tooltipWindow->setOpaque (false);
    layout.tooltipWindow->setWantsKeyboardFocus (false);
}

void AP_Layout::PointerWatch::mouseExit (const juce::MouseEvent&)
{
    // Whether the pointer went to another of the program's components is known once the exit is
    // handled: look after it.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<AP_Layout> (&layout)]
    {
        // The layout may have been deleted, or the tooltip window dropped, between the exit and
        // this call.
        if (safe == nullptr || safe->tooltipWindow == nullptr)
            return;
        if (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse() == nullptr)
            safe->tooltipWindow.reset();
    });
}

void AP_Layout::PointerWatch::mouseDown (const juce::MouseEvent&)
{
    layout.pace.hurry (layout);
}

//==============================================================================
void AP_Layout::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    g.fillAll (findColour (VnColourIds::panelBackground));
}

float AP_Layout::textureTintFor (int width) noexcept
{
    // The tint grows evenly between the two widths and meets both ends without a jump: 500 gives
    // 0, 650 gives 0.25 and 800 gives 0.5.
    if (width >= 800)
        return 0.5f;
    if (width >= 500)
        return (float) (width - 500) * 0.5f / 300.0f;
    return 0.0f;
}

void AP_Layout::paintOverChildren (juce::Graphics& g)
{
    if (processor == nullptr)
        return;

    const bool live = processor->live.getValue() != 0.0f;
    const bool enabled = processor->intPlugEnabled.getValue() != 0.0f;
    const int w = getWidth(), h = getHeight();

    if (! enabled)
    {
        // The dimming starts below the top bar, so the button that switches the processor on again
        // stays clear.
        g.setColour (findColour (VnColourIds::wells).withAlpha (0.33f));
        g.fillRect (0, 24, w, h - 24);
    }

    // The default colour is fully transparent, so when the processor is neither live nor switched
    // off the band below paints nothing visible.
    juce::Colour glow;
    if (live && processor->live.getValueObject() != nullptr)
        glow = processor->live.getValueObject()->getColour();
    else if (! enabled && processor->intPlugEnabled.getValueObject() != nullptr)
        glow = processor->intPlugEnabled.getValueObject()->getColour();

    // The gradient runs from the layout's top, but only its end is filled. The buttons end at 23,
    // so the band starts at 24 and the gradient ends at 34; its last full-strength stop lies at
    // 0.7 x 34 = 23.8. The band thus shows just the fade from the full colour to clear.
    const float bandTop = (float) liveButton->getBottom() + 1.0f;
    juce::ColourGradient grad (glow.withAlpha (0.25f), 0.0f, 0.0f, glow.withAlpha (0.0f), 0.0f, bandTop + 10.0f, false);
    grad.addColour (0.5, glow);
    grad.addColour (0.7, glow);
    g.setGradientFill (grad);
    g.fillRect (0.0f, bandTop, (float) w, 10.0f);

    juce::Rectangle<int> outline;
    // The live outline takes in both buttons: from (4, 2) and (25, 2), each 21 square, it becomes
    // 46 x 25 at (2, 0). It stays empty in the normal state, and then nothing is drawn.
    if (live)
        outline = enableButton->getBounds().getUnion (liveButton->getBounds()).expanded (2);
    else if (! enabled)
        outline = enableButton->getBounds().expanded (2);

    if (! outline.isEmpty())
        g.drawRoundedRectangle (outline.toFloat(), 8.0f, 2.25f);
}

void AP_Layout::paintSurfaceIn (juce::Graphics& g, const juce::Component& holder)
{
    if (processor == nullptr || getWidth() <= 0 || getHeight() <= 0)
        return;

    const auto area = holder.getLocalArea (this, getLocalBounds().toFloat()).getSmallestIntegerContainer();
    // The image is made in physical pixels: an area of 650 x 430 at a scale of 2 needs 1300 x 860.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pw = juce::roundToInt ((float) area.getWidth() * scale);
    const int ph = juce::roundToInt ((float) area.getHeight() * scale);
    if (pw <= 0 || ph <= 0)
        return;

    const auto c = findColour (VnColourIds::panelBackground);

    // Size, scale and colour are compared with those of the last rendering. textureDirty stands
    // for what they cannot show, such as a window moved on its monitor.
    if (textureDirty || surface.getWidth() != pw || surface.getHeight() != ph || surfaceScale != scale || surfaceColour != c)
    {
        // The light falls from the side of the monitor the window is on: its centre lies between the
        // layout's centre and the monitor's, and the gradient reaches as far again.
        const auto monitorCentre = getParentMonitorArea().getCentre().toFloat();
        const auto screenCentre = getScreenBounds().getCentre().toFloat();
        const auto boundsCentre = getBounds().getCentre().toFloat();
        // With the monitor's centre 400 pixels to the right of the layout's and the layout's own
        // centre at (300, 200), the light lies at (500, 200) and the gradient ends at (800, 400).
        const auto light = (monitorCentre - screenCentre) * 0.5f + boundsCentre;
        const auto far = boundsCentre + light;

        // From the layout's coordinates to the surface's pixels.
        const auto toSurface = [&] (juce::Point<float> p)
        {
            // The holder's coordinates take in the layout's transform. The area's corner is
            // subtracted because the image starts there, and the scale turns the rest into image
            // pixels.
            return (holder.getLocalPoint (this, p) - area.getPosition().toFloat()) * scale;
        };
        const auto from = toSurface (light), to = toSurface (far);

        // Up to a width of 500 the tint is 0, so the stops at 0.8 and at the end are clear and
        // only the faint centre and middle remain.
        const float o = textureTintFor (getWidth());
        juce::ColourGradient grad (juce::Colours::white.withAlpha (0.01f), from.x, from.y,
                                   c.withAlpha (o).withMultipliedBrightness (0.5f).withRotatedHue (0.1f), to.x, to.y, true);
        grad.addColour (0.5, c.withAlpha (0.025f));
        grad.addColour (0.8, c.withAlpha (o * 0.66f).withRotatedHue (0.05f));

        // The grain is finer on dense screens and left out where it could no longer be seen.
        const bool grained = sharedData->noiseTexture.isValid() && scale <= 2.5f;
        const int grainAlpha = juce::Colours::black.withAlpha (scale >= 2.0f ? 0.002f : 0.004f).getAlpha();

        // An image of the right size is used again. It needs no clearing, because renderSurface
        // writes each of its pixels.
        if (surface.getWidth() != pw || surface.getHeight() != ph)
            surface = juce::Image (juce::Image::ARGB, pw, ph, false);
        renderSurface (surface, grad, grained ? sharedData->noiseTexture : juce::Image(), grainAlpha);

        surfaceScale = scale;
        surfaceColour = c;
        textureDirty = false;
    }

    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (area);
    // An image is drawn at the context's current opacity, so it is set to full first. Drawn at 1 /
    // scale, one pixel of the image covers one physical pixel.
    g.setOpacity (1.0f);
    g.drawImageTransformed (surface, juce::AffineTransform::scale (1.0f / scale).translated ((float) area.getX(), (float) area.getY()));
}

void AP_Layout::renderSurface (juce::Image& target, const juce::ColourGradient& gradient, const juce::Image& grain, int grainAlpha)
{
    // The gradient's colours at the distances JUCE's radial gradient fill looks up, from a table of
    // the length it makes for them, measured as it measures them (to pixel centres).
    juce::HeapBlock<juce::PixelARGB> table;
    // The table's length follows from the distance between the gradient's two points, so it must
    // be built from the gradient in image pixels.
    const int numEntries = gradient.createLookupTable ({}, table);
    const int last = numEntries - 1;
    const float cx = gradient.point1.x - 0.5f, cy = gradient.point1.y - 0.5f;
    const auto reach = gradient.point1 - gradient.point2;
    const float maxDist = reach.x * reach.x + reach.y * reach.y;
    // This turns a distance into a table index: with a reach of 300 and a last index of 600 it is
    // 2, so a pixel 100 away takes entry 200. When both points coincide it is 0, and the loop
    // below gives each pixel the last entry.
    const float invScale = maxDist > 0.0f ? (float) last / std::sqrt (maxDist) : 0.0f;

    // Tiled grain over the gradient: each texel an opaque grey, blended as a tiled fill at that opacity
    // blends it (the grey and full alpha times (grainAlpha + 1) / 256). Laid over a scene the layer then
    // takes a step off each pixel of a dark texel, as the fill drawn over the scene would: grain drawn in
    // white with the texel as its alpha would leave every pixel as it was.
    const auto grainLevels = grain.isValid() && grainAlpha > 0 ? grain.convertedToFormat (juce::Image::SingleChannel) : juce::Image();
    // The grain's pixels are opened only when there is grain to lay, and the empty optional later
    // chooses the plain loop.
    std::optional<juce::Image::BitmapData> grainData;
    if (grainLevels.isValid())
        grainData.emplace (grainLevels, juce::Image::BitmapData::readOnly);
    // For a grainAlpha of 1, extra is 2, grainOpacity 1 and keep 255. A channel of 200 drops to
    // 199; a white texel adds 1 and brings it back to 200, while a texel of 100 adds 0 and leaves
    // 199.
    const juce::uint32 extra = (juce::uint32) grainAlpha + 1;
    const juce::uint32 grainOpacity = (255u * extra) >> 8, keep = 256u - grainOpacity;

    // Opened for writing only, the old contents are not to be relied on, so both branches below
    // must write the whole line. The casts to PixelARGB need a target in ARGB format.
    const juce::Image::BitmapData data (target, juce::Image::BitmapData::writeOnly);
    juce::HeapBlock<int> entries ((size_t) data.width);

    for (int y = 0; y < data.height; ++y)
    {
        // The table entry of each pixel of the line first, in a loop of arithmetic alone.
        const float dy = (float) y - cy, dy2 = dy * dy;
        for (int x = 0; x < data.width; ++x)
        {
            const float dx = (float) x - cx, d = dx * dx + dy2;
            entries[x] = d >= maxDist ? last : juce::jmin (last, (int) (std::sqrt (d) * invScale + 0.5f));
        }

        auto* line = data.getLinePointer (y);
        if (! grainData)
        {
            for (int x = 0; x < data.width; ++x)
                *reinterpret_cast<juce::PixelARGB*> (line + x * data.pixelStride) = table[entries[x]];
            continue;
        }

        // The grain repeats downwards by the remainder of y, and across by gx, which returns to 0
        // after the last column and so spares a division for each pixel.
        const auto* grainLine = grainData->getLinePointer (y % grainData->height);
        for (int x = 0, gx = 0; x < data.width; ++x, gx = gx + 1 == grainData->width ? 0 : gx + 1)
        {
            auto pixel = table[entries[x]];
            const auto grey = ((juce::uint32) grainLine[gx * grainData->pixelStride] * extra) >> 8;
            // The table's colours are premultiplied, so alpha and colour channels are blended
            // alike, and the limit of 255 keeps a sum from wrapping round in eight bits.
            pixel.setARGB ((juce::uint8) juce::jmin (255u, grainOpacity + ((pixel.getAlpha() * keep) >> 8)),
                           (juce::uint8) juce::jmin (255u, grey + ((pixel.getRed() * keep) >> 8)),
                           (juce::uint8) juce::jmin (255u, grey + ((pixel.getGreen() * keep) >> 8)),
                           (juce::uint8) juce::jmin (255u, grey + ((pixel.getBlue() * keep) >> 8)));
            *reinterpret_cast<juce::PixelARGB*> (line + x * data.pixelStride) = pixel;
        }
    }
}

//==============================================================================
bool AP_Layout::textFieldHasFocus()
{
    // This asks for the focus in the whole program, so a text field in another of its windows
    // counts too.
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}

bool AP_Layout::keyPressed (const juce::KeyPress& key)
{
    // A key that a parameter takes does not reach the page, so a mapping wins over what the page
    // would do with the same key.
    if (reportKeyPress (key))
        return true;
    return page != nullptr && page->keyPressed (key);
}

bool AP_Layout::reportKeyPress (const juce::KeyPress& key)
{
    if (processor == nullptr || textFieldHasFocus())
        return false;

    // A key held down repeats its press: the parameters hear it once, until it is let go.
    if (reportedKeys.contains (key.getKeyCode()))
        return true;

    bool handled = false;
    // The call stands before handled in the expression, so it is made for each parameter even
    // after one has taken the key: a key mapped to several of them presses them all.
    for (auto* p : processor->getKeyMappableParams())
        handled = p->handleMappedKey (key, true) || handled;

    // Only a key that a parameter has taken is remembered, so other keys still repeat to the page
    // and cause no release later.
    if (handled)
        reportedKeys.add (key.getKeyCode());
    return handled;
}

bool AP_Layout::keyStateChanged (bool isKeyDown)
{
    // The keys pressed here that are not down any more are let go of the parameters mapped to them
    // (only those: a key this program never saw pressed releases nothing, such as a pad held with
    // the mouse). A release is heard while a text field has the focus too: the key may have been
    // pressed before it took it.
    juce::Array<int> released;
    // The codes are gathered first, as removing them inside the loop would change the array being
    // walked. They leave reportedKeys before the parameters are told, so a release that leads back
    // here does not send them twice.
    for (const int code : reportedKeys)
        if (! juce::KeyPress::isKeyCurrentlyDown (code))
            released.add (code);
    reportedKeys.removeValuesIn (released);
    letGoOfKeys (released);

    if (textFieldHasFocus())
        return false;

    return page != nullptr && page->keyStateChanged (isKeyDown);
}

void AP_Layout::letGoOfKeys (const juce::Array<int>& codes)
{
    if (processor == nullptr || codes.isEmpty())
        return;

    for (auto* p : processor->getKeyMappableParams())
    {
        // The release carries the parameter's own mapped key and is matched by key code, so a
        // modifier let go or pressed since then does not leave the parameter held.
        const auto key = p->getMappedKey();
        if (key.getKeyCode() == 0)
            continue;

        for (const int code : codes)
        {
            if (MidiLearner::isSameKeyCode (code, key.getKeyCode()))
            {
                p->handleMappedKey (key, false);
                // One release is enough for a parameter, even if more than one of the held codes
                // counts as its key.
                break;
            }
        }
    }
}

void AP_Layout::releaseHeldKeys()
{
    // The list is emptied before the parameters hear of it, so a focus change caused by a release
    // finds nothing left to let go.
    const auto held = std::exchange (reportedKeys, {});
    letGoOfKeys (held);
}

void AP_Layout::FocusWatch::globalFocusChanged (juce::Component* focused)
{
    if (layout.reportedKeys.isEmpty())
        return;

    auto* top = layout.getTopLevelComponent();
    // Focus moving within the same top-level window, say from a knob to a text field, keeps the
    // keys held; moving to another window of the program lets them go. With nothing focused, they
    // are let go only if the program is no longer in the foreground.
    const bool keyboardLeft = focused == nullptr ? ! layout.programInForeground()
                                                 : top == nullptr || ! (focused == top || top->isParentOf (focused));
    if (keyboardLeft)
        layout.releaseHeldKeys();
}
