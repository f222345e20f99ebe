#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>
#include <memory>

class MySharedData;

/** The standalone program's main window: it shows the processor's editor, which it owns.

    The window always fits the work area of its display: resizing keeps the editor's aspect ratio
    within it, and a maximised window shows the editor as large as it fits, centred. An editor that
    will not become small enough is scaled down, so the whole page is always visible. */
class QM_Plugin_Standalone_Window : public juce::DocumentWindow
{
public:
    static constexpr int minimumWidth = 500, minimumHeight = 200, titleBarHeight = 20;

    /** Builds the window around the processor's editor, centred and at least 500 x 200, and shows it. */
    QM_Plugin_Standalone_Window (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor);
    ~QM_Plugin_Standalone_Window() override;

    void paint (juce::Graphics& g) override;
    void closeButtonPressed() override;
    /** Keys that reach the window itself (no part of the editor has the focus: the window was just
        shown or clicked on its frame, or a menu has closed) go to the editor, as they would from
        any component in it. */
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;

    juce::AudioProcessorEditor* getEditor() const noexcept { return editor.get(); }

    /** Where the editor is shown, in window coordinates (its transform included). */
    juce::Rectangle<int> getEditorArea() const;

    /** The work area (display minus panels) of the display the window is on. */
    juce::Rectangle<int> getWorkArea() const;

    /** The window's state (getWindowStateAsString) to keep for the next start: at the size the user
        gave the page, where a panel shown (at other proportions) has made the window another size,
        as the editor starts without its panels. */
    juce::String getWindowStateToKeep();

    /** Width / height of the editor that resizing keeps; 0 for an editor that cannot be resized. */
    double getContentAspect() const noexcept { return aspect; }

    /** Called once, on a later turn of the message loop, after the window has painted its first
        frame: what the first frame does not need waits for it. */
    std::function<void()> onFirstFrame;
    bool hasPaintedFirstFrame() const noexcept { return firstFramePainted; }

private:
    class EditorHolder;
    class FittingConstrainer;

    void editorChangedItsSize();
    /** The window's name in its title bar, which the window draws itself (JUCE's own title bar). */
    void paintTitle (juce::Graphics& g);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorHolder> holder;
    std::unique_ptr<FittingConstrainer> constrainer;
    std::shared_ptr<MySharedData> sharedData;
    double aspect = 0.0;
    /** The page's size that the user last gave the window by dragging a border (the editor's own
        at first), and the page's proportions then: the window shows that width where there is
        room, and that very size again once the page has those proportions again. */
    void rememberUsersSize (int w, int h);
    bool hasTheUsersProportions() const noexcept;
    int preferredWidth = 0, preferredHeight = 0;
    double preferredAspect = 0.0;
    bool fittingToEditor = false;
    bool firstFramePainted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Plugin_Standalone_Window)
};
