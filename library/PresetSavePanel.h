#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "editor/ColorShiftingComponent.h"
#include "editor/ComboBoxes.h"
#include "online/API_Adaptor.h"

class InternalPlugin;
class MySharedData;
class UserInfoBox;

/** The form in which the user names, tags and describes the current preset and saves it: the save
    writes the metadata into the processor's preset record, saves the preset file, registers that
    file with the preset list and, when the user shares presets, uploads it. */
class PresetSavePanel : public ColorShiftingComponent,
                        public juce::ChangeListener,
                        public juce::Button::Listener,
                        public juce::TextEditor::Listener,
                        public juce::DeletedAtShutdown
{
public:
    explicit PresetSavePanel (InternalPlugin* processor);
    ~PresetSavePanel() override;

    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override { repaint(); }
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The tags text as stored: split at commas (double quotes keep a comma inside a tag), each
        part trimmed, parts of one character or less dropped, joined with ",". */
    static juce::String cleanTags (const juce::String& text);

    /** The first "<name>.fx" below the product's user preset folder, searched recursively; empty
        when there is none. */
    static juce::String findUserPresetFile (InternalPlugin* processor, const juce::String& name);

    QM_ComboBox packBox { "pack", nullptr };
    juce::TextEditor nameEditor { "name" }, tagsEditor { "tags" }, commentsEditor { "comments" };
    juce::TextButton saveButton { "save" };
    juce::ToggleButton shareToggle { "share online" };

private:

    juce::ValueTree presetRecord;
    InternalPlugin* processor;
    API_Adaptor apiClient;
    std::shared_ptr<MySharedData> sharedData;
    std::unique_ptr<UserInfoBox> userInfoBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSavePanel)
};
