#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>

class MySharedData;

/** The standalone program's main window: its content is the processor's editor, which it owns. */
class QM_Plugin_Standalone_Window : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 500, minimumHeight = 200, titleBarHeight = 20;

    /** Builds the window around the processor's editor, centred and at least 500 x 200, and shows it. */
    QM_Plugin_Standalone_Window (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor);
    ~QM_Plugin_Standalone_Window() override;

    void paint (juce::Graphics& g) override;
    void closeButtonPressed() override;

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::shared_ptr<MySharedData> sharedData;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Plugin_Standalone_Window)
};
