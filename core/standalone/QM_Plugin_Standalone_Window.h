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

    /** Builds the window around the processor's editor, centred and at least 500 x 200, and shows it:
        at the state kept from the last run (getWindowStateToKeep) where one is given. */
    QM_Plugin_Standalone_Window (const juce::String& title, std::unique_ptr<juce::AudioProcessorEditor> editor,
                                 const juce::String& keptState = {});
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

    /** The window's state to keep for the next start ("fs " when maximised, by its title bar or by the
        window manager, then its bounds when not maximised): at the user's size, never the size a panel
        shown has made it (the editor starts without its panels), and within the work area. A hidden
        window keeps the state it had as it was hidden. */
    juce::String getWindowStateToKeep();
    void setVisible (bool shouldBeVisible) override;

    /** Takes a state kept by getWindowStateToKeep: its size is the user's, exactly (within the work
        area), and a window kept maximised is maximised again. False for a state that is no state. */
    bool restoreKeptState (const juce::String& state);

    /** The page's size (the window's content) that the user gave the window: by dragging its border,
        or by leaving it as it opened or was restored. Its height is the one for the page without a
        panel shown. */
    juce::Point<int> getUsersSize() const noexcept { return { preferredWidth, preferredHeight }; }

    /** Maximises the window, or gives it the user's size again: also a window that the window manager
        has maximised, which the window manager restores. */
    void maximiseButtonPressed() override;
    void moved() override;
    void resized() override;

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
    /** The window at the user's size for the page's proportions now, where it is. */
    void showUsersSize();
    /** The frame around the content when the window is not maximised. */
    juce::BorderSize<int> frameWhenNotMaximised();
    /** Maximised by JUCE (the title bar) or by the window manager (JUCE does not count that one). */
    bool isShownMaximised();
    bool isMaximisedByWindowManager();
    /** Follows the window manager's maximise as the window moves or changes its size: the place to
        keep for the window, and the user's size again once the window manager ends its maximise. */
    void followWindowManager();
    bool maximisedByWindowManager = false;   // as last seen by followWindowManager
    juce::String stateWhenHidden;
    /** The window's bounds when last neither maximised nor minimised (the place it is kept at). */
    juce::Rectangle<int> placeWhenNotMaximised;
    /** A window counted as maximised whose bounds are not the work area (a window manager placed it at
        another size on showing it) is given the work area again on a later turn of the message loop,
        a few times at most. */
    void keepMaximisedBounds();
    static constexpr int maximisedBoundsRepairs = 8;
    int maximisedBoundsRepairsLeft = 0;
    bool maximisedRepairPending = false;
    juce::BorderSize<int> normalFrame;
    /** The window's name in its title bar, which the window draws itself (JUCE's own title bar). */
    void paintTitle (juce::Graphics& g);

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorHolder> holder;
    std::unique_ptr<FittingConstrainer> constrainer;
    std::shared_ptr<MySharedData> sharedData;
    double aspect = 0.0;
    /** The page's size that the user gave the window (see getUsersSize), and the page's proportions
        then: the window shows that width where there is room, and that very size again once the
        page has those proportions again. A size given while a panel shows (other proportions) keeps
        its width, with the height of the page without it. */
    void rememberUsersSize (int w, int h);
    bool hasTheUsersProportions() const noexcept;
    int preferredWidth = 0, preferredHeight = 0;
    double preferredAspect = 0.0;
    bool fittingToEditor = false;
    bool firstFramePainted = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QM_Plugin_Standalone_Window)
};
