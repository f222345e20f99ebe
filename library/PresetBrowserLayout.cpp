/*
 * Holds the preset browser page, its rounded search field and the bar that describes the focused
 * record and loads it. showFocusedItem hands a record to the bar and shows it, or empties and
 * hides the bar, then lays the page out again. The bar keeps a reference to the shared tree, not a
 * copy, so it reads the record under browserLock. Its button acts on the current search kind,
 * loading a preset or a cached sample and then hiding the page.
 */
#include "PresetBrowserLayout.h"
#include "SearchLayout.h"
#include "SearchCols.h"
#include "LibraryManager.h"
#include "core/InternalPlugin.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"

//==============================================================================
SearchBox::SearchBox()
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SearchBox::~SearchBox()
{
    // The Desktop keeps a plain pointer to each listener, so leaving this out would have it call a
    // deleted box at the next focus change.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void SearchBox::mouseDown (const juce::MouseEvent& e)
{
    // A space rather than an empty text: Label calls textWasChanged even without notification, and
    // an empty text would bring the placeholder straight back.
    if (getText() == placeholder)
        setText (" ", juce::dontSendNotification);

    // The square at the right end acts as the clear button. At 200 by 30 it starts beyond x 170
    // and covers the "X" that paint draws from 174 to 196. The empty text makes textWasChanged
    // restore the placeholder.
    if (e.x > getWidth() - getHeight())
        setText ({}, juce::sendNotification);

    juce::Label::mouseDown (e);
}

void SearchBox::textWasChanged()
{
    // This call enters textWasChanged again, but with the placeholder as text, so it goes no
    // deeper.
    if (getText().isEmpty())
        setText (placeholder, juce::sendNotification);
}

void SearchBox::editorShown (juce::TextEditor* editor)
{
    if (editor->getText().contains ("Search"))
        editor->setText ({}, false);

    editor->setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::textColourId, findColour (VnColourIds::text));
    editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);

    const int h = getHeight();
    // The left indent is 0.4 of the height, the same as i in paint, so the text keeps its place
    // when editing starts: 12 pixels at a height of 30. The top indent centres one line and is
    // held at 0 when the font is taller than the box.
    editor->setIndents ((int) ((float) h * 0.5f * 0.8f), juce::jmax (0, (h - (int) editor->getFont().getHeight()) / 2));
}

void SearchBox::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    setColour (juce::Label::textColourId, findColour (VnColourIds::text));

    g.setColour (findColour (VnColourIds::wells));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), h / 2);

    const auto inkColour = findColour (VnColourIds::panelBackground).withBrightness (0.8f);
    g.setColour (inkColour);
    g.setFont (getFont());

    // During editing the label's editor, a child component, shows the text; drawing it here as
    // well would show it twice.
    if (! isBeingEdited())
    {
        const float i = 0.4f * h;
        const auto text = getText();

        // The trim test also catches the single space that mouseDown puts in, so the hint shows
        // for it too.
        if (text.isEmpty() || text.contains ("Search") || text.trim().isEmpty() || text == placeholder)
        {
            const float s = h - 15.0f;

            if (auto* sheet = StyleSheet::getDefault())
            {
                auto path = sheet->getIconPath (78);
                path.applyTransform (path.getTransformToScaleToFit ({ w - s - i, (h - s) / 2, s, s }, true));
                g.strokePath (path, juce::PathStrokeType (1.3f));
            }

            g.drawText ("Search", juce::Rectangle<float> (i, 2, w - i - s, h - 4), juce::Justification::centredLeft, true);
        }
        else
        {
            const float m = juce::jmax (h - 8.0f, 20.0f);
            g.drawText (text, juce::Rectangle<float> (i, 2, w - i - m, h - 4), juce::Justification::centredLeft, false);
            g.setColour (juce::Colour (0xff555555).interpolatedWith (juce::Colour (0xff8b0000), 0.66f));
            g.setFont (makeFont (h - 4.0f));
            g.drawText ("X", juce::Rectangle<float> (w - m - 4, h / 2 - m / 2, m, m), juce::Justification::centred, false);
        }
    }

    if (w >= 8 && h >= 8)
    {
        auto c1 = findColour (VnColourIds::border);
        c1 = c1.withBrightness (c1.getBrightness() * 0.5f);
        auto c2 = findColour (VnColourIds::raisedBackground).withRotatedHue (w / (float) hueSpread);

        if (isMouseOverOrDragging (true))
        {
            c1 = c1.withMultipliedBrightness (1.2f);
            c2 = c2.withMultipliedBrightness (1.25f);
        }

        // Hover and focus add up: with both, c1 is multiplied by 1.2 * 1.4 = 1.68 and c2 by 1.25 *
        // 1.5 = 1.875.
        if (hasKeyboardFocus (true))
        {
            c2 = c2.withMultipliedBrightness (1.5f);
            c1 = c1.withMultipliedBrightness (1.4f);
        }

        g.setGradientFill (juce::ColourGradient (c1, 0, 0, c2, 0, h, false));
        g.drawRoundedRectangle (0.5f, 0.5f, w - 1, h - 1, h / 2, 1.0f);
    }
}

//==============================================================================
PropertiesBox::PropertiesBox (InternalPlugin* p) : processor (p), sharedData (getSharedData())
{
    addChildComponent (loadButton);
    loadButton.addListener (this);
}

void PropertiesBox::setItem (const juce::ValueTree& record)
{
    // A ValueTree is a handle, so item shares its data with the browser's tree. Later changes show
    // up here, and reading its properties needs browserLock.
    item = record;
    bool loadable = false;
    {
        const juce::ScopedLock bl (browserLock);
        // A "name" alone is not enough, since pack records have one too; such a record is
        // described but gets no load button.
        loadable = record.isValid() && (record.hasProperty ("preset_name") || record.hasProperty ("presetName")
                                        || record.hasProperty ("title") || record.hasType ("preset"));
    }
    loadButton.setVisible (loadable);
    resized();
    repaint();
}

void PropertiesBox::resized()
{
    loadButton.setBounds (getWidth() - 110, 5, 100, getHeight() - 10);
}

juce::String PropertiesBox::describe (const juce::ValueTree& record)
{
    const juce::ScopedLock bl (browserLock);

    if (record.getNumProperties() == 0)
        return {};

    // Returns the first key that is present, even when its value is empty, so the order of the
    // keys sets the priority.
    const auto first = [&record] (std::initializer_list<const char*> keys)
    {
        for (auto* key : keys)
            if (record.hasProperty (key))
                return record.getProperty (key).toString();

        return juce::String();
    };

    auto text = first ({ "preset_name", "presetName", "title", "name", "pack_name" });
    auto pack = record.getProperty ("pack").toString();

    // A preset nested in a pack's tree takes the pack's name from its parent. For a title "A", a
    // parent named "P" and an artist "B", the text reads "A     Pack: P     By: B". The parent is
    // reachable only from the original tree, as a copy has none.
    if (! record.hasProperty ("pack") && record.getParent().isValid() && record.getParent().hasProperty ("name"))
        pack = record.getParent().getProperty ("name").toString();

    const auto by = first ({ "producer", "artist", "user" });

    if (pack.isNotEmpty())
        text << "     Pack: " << pack;

    if (by.isNotEmpty())
        text << "     By: " << by;

    return text;
}

void PropertiesBox::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    const int w = getWidth(), h = getHeight();
    g.fillAll (findColour (VnColourIds::panelBackground).brighter (0.04f));
    g.setColour (findColour (VnColourIds::text).withAlpha (0.2f));
    g.drawHorizontalLine (0, 0.0f, (float) w);

    const auto text = describe (item);

    if (text.isNotEmpty())
    {
        g.setColour (findColour (VnColourIds::text));
        g.setFont (makeFont (13.0f));
        // With the button shown, the text ends at 15 + w - 130 = w - 115, 5 pixels short of the
        // button, which starts at w - 110.
        g.drawText (text, 15, 0, loadButton.isVisible() ? w - 130 : w - 30, h, juce::Justification::centredLeft, true);
    }
}

void PropertiesBox::buttonClicked (juce::Button* b)
{
    if (b != &loadButton || processor == nullptr)
        return;

    auto& client = sharedData->getLibraryManager().getApiAdaptor();
    juce::ValueTree record;
    {
        const juce::ScopedLock bl (browserLock);
        // The copy lets the rest run without browserLock, so loading a preset or sample does not
        // hold up other users of the tree.
        record = item.createCopy();
    }

    auto* page = findParentComponentOfClass<PresetBrowserLayout>();

    if (client.searchParams.kind == SearchKind::presets)
    {
        juce::String name;

        // Unlike describe, this passes over keys with empty values. Without any name nothing is
        // loaded and the page stays open.
        for (auto* key : { "preset_name", "presetName", "name" })
            if (name.isEmpty())
                name = record.getProperty (key).toString();

        if (name.isEmpty())
            return;

        processor->loadPreset (name, false);

        if (page != nullptr)
            page->setVisible (false);
    }
    else if (client.searchParams.kind == SearchKind::audio)
    {
        if (! record.hasProperty ("download_link") && ! record.hasProperty ("preview_link"))
            return;

        // An owned clip uses its full download, any other its preview. If the chosen link is
        // empty, the click does nothing.
        const auto link = (bool) record.getProperty ("owned", false) ? record.getProperty ("download_link").toString()
                                                                      : record.getProperty ("preview_link").toString();
        const juce::URL url (link);
        const auto file = API_Adaptor::getCacheFileForUrl (url, false);

        if (file != juce::File() && file.existsAsFile())
        {
            processor->loadSampleFile (file.getFullPathName());

            if (page != nullptr)
                page->setVisible (false);
        }
        else if (link.isNotEmpty())
        {
            // This click only starts the download and leaves the page open; a click made once the
            // file is in the cache takes the branch above and loads it.
            processor->getApiAdaptor().downloadToCache (url);
        }
    }
}

//==============================================================================
PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* p)
    : searchLayout (std::make_unique<SearchLayout> (p)),
      propertiesBox (std::make_unique<PropertiesBox> (p))
{
    setName ("Preset Browser");
    addAndMakeVisible (*searchLayout);
    // Added without being shown: the bar stays hidden until showFocusedItem gets a valid record.
    addChildComponent (*propertiesBox);
    // Setting the size calls resized, which uses both children, so they must exist by now.
    setSize (550, 600);
    setRepaintsOnMouseActivity (true);
}

PresetBrowserLayout::~PresetBrowserLayout() = default;

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    toFront (true);
}

void PresetBrowserLayout::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    g.fillAll (findColour (VnColourIds::panelBackground));
}

void PresetBrowserLayout::resized()
{
    const int w = getWidth(), h = getHeight();

    if (propertiesBox->isVisible())
    {
        // The bar takes 40 pixels and the margin 10. At a height of 600 the search area spans 10
        // to 550 and the bar 550 to 590; with the bar hidden the search area reaches 590.
        searchLayout->setBounds (10, 10, w - 20, h - 60);
        propertiesBox->setBounds (10, h - 50, w - 20, 40);
    }
    else
    {
        searchLayout->setBounds (10, 10, w - 20, h - 20);
        propertiesBox->setBounds (10, h, w - 20, 0);
    }
}

void PresetBrowserLayout::showFocusedItem (const juce::ValueTree& record)
{
    if (record.isValid())
    {
        propertiesBox->setItem (record);
        propertiesBox->setVisible (true);
    }
    else
    {
        // Nothing of the last search's tree is kept while the bar is hidden: a new search hands
        // that tree to another thread to be freed.
        propertiesBox->item = juce::ValueTree();
        propertiesBox->setVisible (false);
    }

    // Changing a child's visibility does not lay out its parent, so the space is shared out again
    // here.
    resized();
}
