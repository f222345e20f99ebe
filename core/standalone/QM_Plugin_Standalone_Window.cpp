#include "core/standalone/QM_Plugin_Standalone_Window.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"

QM_Plugin_Standalone_Window::QM_Plugin_Standalone_Window (const juce::String& title,
                                                          std::unique_ptr<juce::AudioProcessorEditor> ed)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      editor (std::move (ed)),
      sharedData (getSharedData())
{
    setTitleBarHeight (titleBarHeight);
    setResizable (true, false);

    const int w = editor != nullptr ? editor->getWidth() : 0;
    const int h = editor != nullptr ? editor->getHeight() : 0;
    centreWithSize (juce::jmax (w, minimumWidth), juce::jmax (h, minimumHeight));
    setWantsKeyboardFocus (true);

    if (editor != nullptr)
    {
        setContentNonOwned (editor.get(), true);
        // After the content: fitting the window to a small editor must not take it below the minimum.
        setResizeLimits (minimumWidth, minimumHeight, 32768, 32768);
        editor->resized();
    }
    else
    {
        setResizeLimits (minimumWidth, minimumHeight, 32768, 32768);
    }

    setVisible (true);
}

QM_Plugin_Standalone_Window::~QM_Plugin_Standalone_Window()
{
    clearContentComponent();
    editor.reset();
    sharedData.reset();
}

void QM_Plugin_Standalone_Window::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::panelBackground));
}

void QM_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
