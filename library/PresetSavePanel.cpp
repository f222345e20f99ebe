/*
 * Fills a form from the processor's state tree and, on a click of the save button, writes the form
 * back into the tree, has the processor save the preset file, uploads that file if sharing is on
 * and adds it to the preset list. Until that click the edits live only in the editors. The upload
 * goes through the processor's adaptor, while the panel listens to a client of its own and merges
 * that client's upload replies into the record it holds.
 */
#include "PresetSavePanel.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include "core/Notice.h"
#include "core/PresetFiles.h"
#include "editor/StyleSheet.h"
#include "LibraryManager.h"
#include "online/UserProfile.h"

namespace
{
const juce::Identifier saveNameId ("name"), savePresetNameId ("preset_name"), tagsId ("tags"), commentsId ("comments"),
                       savePackId ("pack"), sharedId ("shared");
}

//==============================================================================
PresetSavePanel::PresetSavePanel (InternalPlugin* p)
    : processor (p), sharedData (getSharedData())
{
    setName ("Save Preset");
    presetRecord = processor != nullptr ? processor->getStateTree() : juce::ValueTree ("meta");

    // A preset that is not known to be the user's own asks the server for its record; queued, so
    // that opening the panel never waits for the network (the processor's client takes the reply).
    if (processor != nullptr && ! presetRecord.hasProperty ("userId"))
        processor->requestCurrentPresetInfo (false);

    // The "preset_name" property wins over "name". If both are missing the text becomes the
    // literal "name", which buttonClicked refuses as a title.
    auto name = presetRecord.getProperty (savePresetNameId).toString();

    if (name.isEmpty())
        name = presetRecord.getProperty (saveNameId, "name").toString();

    nameEditor.setText (name, true);
    addAndMakeVisible (nameEditor);
    nameEditor.addListener (this);

    const auto folders = processor != nullptr ? processor->getPackFolders() : juce::StringArray();

    // Ids are the folder position plus one, since a ComboBox reserves id 0 for "nothing selected".
    // Blank folders leave gaps: "A", "", "B" get ids 1 and 3, and "User" gets 4. Index and id can
    // differ, so the selections below go by index.
    for (int i = 0; i < folders.size(); ++i)
        if (folders[i].isNotEmpty())
            packBox.addItem (folders[i], i + 1);

    packBox.addItem ("User", folders.size() + 1);

    if (sharedData->isAdminUser())
    {
        packBox.setEditableText (true);
        const auto pack = presetRecord.getProperty (savePackId, "User").toString();

        for (int i = 0; i < packBox.getNumItems(); ++i)
            if (packBox.getItemText (i) == pack)
                packBox.setSelectedItemIndex (i, juce::sendNotificationAsync);

        // A pack that matches none of the items leaves the selected id at 0. It is then shown as
        // free text, which the editable box allows.
        if (packBox.getSelectedId() == 0)
            packBox.setText (pack, juce::dontSendNotification);
    }
    else
    {
        packBox.setEditableText (false);
        packBox.setEnabled (false);
        // "User" was added last, so the last index pins everyone but admins to that pack.
        packBox.setSelectedItemIndex (packBox.getNumItems() - 1, juce::sendNotificationAsync);
    }

    addAndMakeVisible (packBox);

    tagsEditor.setText (presetRecord.getProperty (tagsId, "tags").toString(), true);
    commentsEditor.setMultiLine (true, true);
    commentsEditor.setReturnKeyStartsNewLine (true);
    commentsEditor.setText (presetRecord.getProperty (commentsId, "comments").toString(), true);
    addAndMakeVisible (tagsEditor);
    addAndMakeVisible (commentsEditor);

    saveButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    addAndMakeVisible (saveButton);
    saveButton.addListener (this);

    // Whether the preset goes online is the user's choice, kept with the preset (on unless turned off).
    shareToggle.setToggleState ((bool) presetRecord.getProperty (sharedId, true), juce::dontSendNotification);
    shareToggle.setTooltip ("Upload the preset and its comments to your account");
    addAndMakeVisible (shareToggle);

    userInfoBox = std::make_unique<UserInfoBox> (-1);
    addAndMakeVisible (*userInfoBox);
    userInfoBox->showUserInfo (sharedData->getUserData());

    // Setting the size runs resized(), which dereferences userInfoBox, so this must come after the
    // box is created.
    setSize (300, 420);
    setRepaintsOnMouseActivity (true);
    apiClient.addChangeListener (this);
}

PresetSavePanel::~PresetSavePanel()
{
    // Unregistering comes first, so that results arriving while the client stops no longer call
    // back into a panel that is being destroyed.
    apiClient.removeChangeListener (this);
    apiClient.stopWorker();
}

void PresetSavePanel::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetSavePanel::resized()
{
    const int w = getWidth(), h = getHeight();
    nameEditor.setBounds (10, 30, w - 20, 20);
    packBox.setBounds (10, 75, w - 20, 20);
    tagsEditor.setBounds (10, 120, w - 20, 20);
    commentsEditor.setBounds (10, 165, w - 20, 60);
    shareToggle.setBounds (10, 229, w - 20, 20);
    saveButton.setEnabled (sharedData->isLoggedIn());
    saveButton.setBounds (10, 253, w - 20, 30);
    // Anchored to the bottom edge, unlike the rows above: at the initial height of 420 it starts
    // at 316, below the save button, which ends at 283.
    userInfoBox->setBounds (10, h - 104, w - 20, 100);
}

void PresetSavePanel::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    g.fillAll (findColour (VnColourIds::panelBackground));
    g.setFont (makeFont (12.0f, juce::Font::italic));
    g.setColour (findColour (VnColourIds::text).withAlpha (0.4f));

    const int x = nameEditor.getX() + 10, width = juce::jmax (0, nameEditor.getWidth() - 20);
    // The captions take their positions from the laid-out fields, so a field moved in resized()
    // takes its caption along.
    const std::pair<const char*, int> captions[] = { { "Title ", nameEditor.getY() - 17 }, { "Pack", packBox.getY() - 15 },
                                                     { "Tags", tagsEditor.getY() - 15 }, { "Comments ", commentsEditor.getY() - 15 },
                                                     { "Preset by ", userInfoBox->getY() - 16 } };

    for (const auto& [text, top] : captions)
        g.drawText (text, x, top, width, 15, juce::Justification::centredLeft, true);
}

//==============================================================================
juce::String PresetSavePanel::cleanTags (const juce::String& text)
{
    juce::StringArray parts;
    // The quotes stay part of the token, so the stored text can be split again by the same rule:
    // the input bass, "a, b", x is stored as bass,"a, b" because x is too short.
    parts.addTokens (text, ",", "\"");
    juce::StringArray kept;

    for (const auto& part : parts)
        if (const auto tag = part.trim(); tag.length() > 1)
            kept.add (tag);

    return kept.joinIntoString (",");
}

juce::String PresetSavePanel::findUserPresetFile (InternalPlugin* p, const juce::String& name)
{
    if (p == nullptr)
        return {};

    const auto folder = userPresetsFolder.getChildFile (LibraryManager::safeFileName (p->getName()));
    const auto fileName = PresetFiles::safeName (name);

    // An empty name would turn the pattern below into a bare ".fx", so it counts as not found, as
    // does a product without a folder.
    if (fileName.isEmpty() || ! folder.isDirectory())
        return {};

    const auto found = folder.findChildFiles (juce::File::findFiles, true, fileName + ".fx", juce::File::FollowSymlinks::no);
    return found.isEmpty() ? juce::String() : found.getFirst().getFullPathName();
}

void PresetSavePanel::buttonClicked (juce::Button* b)
{
    if (b != &saveButton || processor == nullptr)
        return;

    // The raw text is kept beside the tidied name because "name", the constructor's fallback
    // title, has to be recognised as it was typed.
    const auto text = nameEditor.getText();
    const auto newName = prettifyName (text);

    // A name that leaves nothing once tidied would save a file without a name.
    if (text == "name" || newName.isEmpty() || PresetFiles::safeName (newName).isEmpty())
    {
        showNotice ("You must name the preset");
        return;
    }

    // This check comes before the tree is touched, so a refused click changes nothing.
    if (processor->isBusy())
        return;

    auto tree = processor->getStateTree();
    const auto oldName = tree.getProperty (saveNameId).toString();

    // Under a new name this is another preset, so it must not carry the identity of the old one.
    // Renaming "Pad" to "Pad 2" drops all four keys, while saving "Pad" again keeps them.
    if (newName != oldName)
        for (auto* key : { "id", "AssetId", "userId", "pack_id" })
            tree.removeProperty (key, nullptr);

    tree.setProperty (saveNameId, newName, nullptr);
    tree.setProperty (savePresetNameId, newName, nullptr);
    tree.setProperty (tagsId, cleanTags (tagsEditor.getText()), nullptr);
    tree.setProperty ("group", juce::String(), nullptr);
    tree.setProperty (commentsId, commentsEditor.getText(), nullptr);
    tree.setProperty (savePackId, packBox.getText(), nullptr);
    tree.setProperty ("product_name", processor->getName(), nullptr);
    // Two decimals are kept, so version 1.5 is stored as "1.50".
    tree.setProperty ("product_version", juce::String (processor->getVersionNumber(), 2), nullptr);
    tree.setProperty (sharedId, shareToggle.getToggleState(), nullptr);

    processor->setAdminMode (sharedData->isAdminUser());
    // The metadata goes to the processor before the save below, so that the file is written after
    // the record has been updated.
    processor->updatePresetInfo (tree, true);

    // The file the save wrote is the one imported and uploaded: another pack may hold a preset of
    // the same name.
    juce::File written;

    // After a failed save nothing is uploaded or imported, and the panel stays open with the
    // user's entries.
    if (! processor->savePresetFile (&written))
        return;

    if (shareToggle.getToggleState())
        processor->getApiAdaptor().uploadPreset (tree, written.getFullPathName(), false);

    processor->importPresetFile (written);
    processor->restartContentRescan();
    setVisible (false);
}

void PresetSavePanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source != &apiClient)
        return;

    const auto results = apiClient.copyResults();
    const auto address = apiBaseUrl() + "presets/upload_preset/";

    for (int i = results.size(); --i >= 0;)
    {
        const auto& result = results.getReference (i);

        // The address is compared without its query parameters, and replies to other requests are
        // ignored. Properties are merged key by key, so those the reply does not mention keep
        // their values.
        if (result.url.toString (false) == address)
            for (int k = 0; k < result.tree.getNumProperties(); ++k)
                presetRecord.setProperty (result.tree.getPropertyName (k), result.tree.getProperty (result.tree.getPropertyName (k)), nullptr);
    }
}
