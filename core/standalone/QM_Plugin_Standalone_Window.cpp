#include "core/standalone/QM_Plugin_Standalone_Window.h"
#include "core/standalone/WindowManagerState.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"

namespace
{
juce::Rectangle<int> workAreaFor (juce::Rectangle<int> screenBounds)
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    if (auto* d = displays.getDisplayForRect (screenBounds))
        return d->userArea;
    if (auto* d = displays.getPrimaryDisplay())
        return d->userArea;
    return {};
}

// Whole-pixel sides at proportions width / height = aspect. The height is rounded up and the width
// down, so that a width made from a height made from a width is that width again: a size made from a
// kept size is that size, however often it is made (rounding both the same way, and scaling both sides
// by one factor, let a height grow by a pixel at each step). The small allowance keeps an exact
// quotient from rounding past itself.
int heightForWidth (int width, double aspect)  { return juce::jmax (1, (int) std::ceil ((double) width / aspect - 1.0e-9)); }
int widthForHeight (int height, double aspect) { return juce::jmax (1, (int) std::floor ((double) height * aspect + 1.0e-9)); }

/** Width / height that the window keeps for a resizable editor (0 for another): the proportions it
    gives hosts to resize it by, where it gives them. Its size now may be a step on its way (the
    product's editor rounds its height at each width, and below its smallest scale settles at its
    natural size, 4 px lower than its height at that width scaled): windows made from such steps
    differed by a pixel or two from one time to the next. */
double proportionsOf (juce::AudioProcessorEditor& editor)
{
    if (! editor.isResizable() || editor.getWidth() <= 0 || editor.getHeight() <= 0)
        return 0.0;
    if (auto* c = editor.getConstrainer())
        if (c->getFixedAspectRatio() > 0.0)
            return c->getFixedAspectRatio();
    return (double) editor.getWidth() / (double) editor.getHeight();
}
} // namespace

//==============================================================================
/** The window's content: it fits the editor into whatever size the window has, keeping the editor's
    own proportions, and passes size changes that the editor makes by itself on to the window. */
class QM_Plugin_Standalone_Window::EditorHolder : public juce::Component
{
public:
    explicit EditorHolder (QM_Plugin_Standalone_Window& w) : window (w) { setInterceptsMouseClicks (false, true); }

    void resized() override { layoutEditor(); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child == window.editor.get() && ! inLayout)
            window.editorChangedItsSize();
    }

    void layoutEditor()
    {
        auto* ed = window.editor.get();
        if (ed == nullptr || getWidth() <= 0 || getHeight() <= 0)
            return;

        const juce::ScopedValueSetter<bool> guard (inLayout, true);
        const int areaW = getWidth(), areaH = getHeight();

        // The editor is offered the whole width and picks its height; when that is too tall it is
        // offered the width that its proportions allow for the height there is.
        ed->setTransform ({});
        int w = areaW;
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            ed->setSize (w, areaH);
            if (ed->getHeight() <= areaH || ed->getHeight() <= 0)
                break;

            const int fitted = (int) std::floor ((double) ed->getWidth() * areaH / ed->getHeight());
            if (fitted >= w || fitted <= 0)
                break;
            w = fitted;
        }

        // An editor that keeps a minimum larger than the area is shown scaled down, never cut off.
        const float k = juce::jmin (1.0f, (float) areaW / (float) juce::jmax (1, ed->getWidth()),
                                    (float) areaH / (float) juce::jmax (1, ed->getHeight()));
        const int shownW = juce::roundToInt ((float) ed->getWidth() * k);
        const int shownH = juce::roundToInt ((float) ed->getHeight() * k);
        const int x = (areaW - shownW) / 2, y = (areaH - shownH) / 2;

        if (k < 1.0f)
        {
            ed->setTopLeftPosition (0, 0);
            ed->setTransform (juce::AffineTransform::scale (k).translated ((float) x, (float) y));
        }
        else
        {
            ed->setTopLeftPosition (x, y);
        }
    }

private:
    QM_Plugin_Standalone_Window& window;
    bool inLayout = false;
};

//==============================================================================
/** Keeps the window within its display's work area, at least the minimum size there is room for,
    and, for a resizable editor, at the editor's proportions. */
class QM_Plugin_Standalone_Window::FittingConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    explicit FittingConstrainer (QM_Plugin_Standalone_Window& w) : window (w) {}

    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>&,
                      bool top, bool left, bool bottom, bool right) override
    {
        const auto border = window.getContentComponentBorder();
        const int bw = border.getLeftAndRight(), bh = border.getTopAndBottom();
        const auto area = workAreaFor (previous.isEmpty() ? bounds : previous);

        int cw = juce::jmax (1, bounds.getWidth() - bw), ch = juce::jmax (1, bounds.getHeight() - bh);
        const double aspect = window.aspect;
        const int minW = juce::jmax (1, getMinimumWidth() - bw), minH = juce::jmax (1, getMinimumHeight() - bh);
        const int maxW = area.isEmpty() ? std::numeric_limits<int>::max() : juce::jmax (1, area.getWidth() - bw);
        const int maxH = area.isEmpty() ? std::numeric_limits<int>::max() : juce::jmax (1, area.getHeight() - bh);
        const bool horizontal = left || right, vertical = top || bottom;

        if (aspect <= 0.0)
        {
            cw = juce::jmin (juce::jmax (cw, minW), maxW);
            ch = juce::jmin (juce::jmax (ch, minH), maxH);
        }
        else
        {
            // The side the user moves decides, and a corner follows the larger of its two relative
            // moves; a size asked for otherwise is made from its width, unless it is the user's own
            // or already at the proportions (its width is the one its height makes).
            bool byWidth = true;
            if (vertical && ! horizontal)
                byWidth = false;
            else if (horizontal && vertical)
            {
                const double pw = juce::jmax (1, previous.getWidth() - bw), ph = juce::jmax (1, previous.getHeight() - bh);
                byWidth = std::abs (cw - pw) / pw >= std::abs (ch - ph) / ph;
            }

            if (horizontal || vertical || ! (isTheUsersOwnSize (cw, ch) || widthForHeight (ch, aspect) == cw))
            {
                if (byWidth) ch = heightForWidth (cw, aspect);
                else         cw = widthForHeight (ch, aspect);
            }

            // At least the least size, then at most the work area, both at the proportions: a window
            // as tall as the work area where its height limits it.
            if (cw < minW || ch < minH)
            {
                cw = juce::jmax (cw, minW, widthForHeight (minH, aspect));
                if (heightForWidth (cw, aspect) < minH)
                    ++cw;
                ch = heightForWidth (cw, aspect);
            }
            if (cw > maxW)
            {
                cw = maxW;
                ch = heightForWidth (cw, aspect);
            }
            if (ch > maxH)
            {
                cw = juce::jmin (cw, widthForHeight (maxH, aspect));
                ch = widthForHeight (maxH, aspect) == cw ? maxH : heightForWidth (cw, aspect);
            }
        }

        const int newW = cw + bw, newH = ch + bh;
        int x = left ? bounds.getRight() - newW : bounds.getX();
        int y = top ? bounds.getBottom() - newH : bounds.getY();

        if (! area.isEmpty())
        {
            x = juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - newW), x);
            y = juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - newH), y);
        }

        bounds = { x, y, newW, newH };

        // A border or corner dragged by the user: the page's size from now on, for the proportions
        // the page has now.
        if (horizontal || vertical)
            window.rememberUsersSize (newW - bw, newH - bh);
    }

private:
    /** The size the user last gave the page, asked for again: it is given back as it was, not made
        again from the width (a size given by the window's height, or kept by an older version, need
        not be the one its width makes). */
    bool isTheUsersOwnSize (int w, int h) const noexcept
    {
        return w == window.preferredWidth && h == window.preferredHeight;
    }

    QM_Plugin_Standalone_Window& window;
};

//==============================================================================
QM_Plugin_Standalone_Window::QM_Plugin_Standalone_Window (const juce::String& title,
                                                          std::unique_ptr<juce::AudioProcessorEditor> ed,
                                                          const juce::String& keptState)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      editor (std::move (ed)),
      holder (std::make_unique<EditorHolder> (*this)),
      constrainer (std::make_unique<FittingConstrainer> (*this)),
      sharedData (getSharedData())
{
    setTitleBarHeight (titleBarHeight);
    setResizable (true, false);
    constrainer->setMinimumSize (minimumWidth, minimumHeight);
    setConstrainer (constrainer.get());

    const int w = editor != nullptr ? editor->getWidth() : 0;
    const int h = editor != nullptr ? editor->getHeight() : 0;

    if (editor != nullptr)
    {
        aspect = proportionsOf (*editor);
        holder->addAndMakeVisible (*editor);
    }

    // The window fits its content, not the other way round: the holder fits the editor in.
    setContentNonOwned (holder.get(), false);

    const auto border = getContentComponentBorder();
    normalFrame = border;
    centreWithSize (juce::jmax (w + border.getLeftAndRight(), minimumWidth), juce::jmax (h + border.getTopAndBottom(), minimumHeight));
    setBoundsConstrained (getBounds());

    // Centred again in the work area after any shrinking to fit it.
    const auto area = getWorkArea();
    if (! area.isEmpty())
        setTopLeftPosition (area.getX() + juce::jmax (0, (area.getWidth() - getWidth()) / 2),
                            area.getY() + juce::jmax (0, (area.getHeight() - getHeight()) / 2));

    setWantsKeyboardFocus (true);

    // The size the window opens at is the user's until they give it another (the editor's own size
    // may not fit the work area).
    rememberUsersSize (getWidth() - border.getLeftAndRight(), getHeight() - border.getTopAndBottom());
    holder->layoutEditor();

    placeWhenNotMaximised = getBounds();

    // Restored before the window shows: a window manager then places it at the bounds it will keep.
    if (keptState.isNotEmpty())
        restoreKeptState (keptState);

    setVisible (true);
}

QM_Plugin_Standalone_Window::~QM_Plugin_Standalone_Window()
{
    clearContentComponent();
    setConstrainer (nullptr);

    if (editor != nullptr)
    {
        // The processor must forget its editor before it goes, or it would hand out a dangling one.
        editor->processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    holder.reset();
    sharedData.reset();
}

juce::Rectangle<int> QM_Plugin_Standalone_Window::getWorkArea() const
{
    return workAreaFor (getScreenBounds());
}

juce::Rectangle<int> QM_Plugin_Standalone_Window::getEditorArea() const
{
    if (editor == nullptr)
        return {};
    return getLocalArea (editor.get(), editor->getLocalBounds());
}

void QM_Plugin_Standalone_Window::editorChangedItsSize()
{
    if (editor == nullptr || fittingToEditor)
        return;
    const juce::ScopedValueSetter<bool> fitting (fittingToEditor, true);

    // The editor changed its proportions (a panel shown or hidden, its own corner dragged). In the
    // size the window then gives it, it may settle at other proportions again (below its smallest
    // scale it takes its natural size, which the holder shows scaled down): the window follows those
    // too, so that window and page stay in step.
    for (int pass = 0; pass < 3; ++pass)
    {
        const int w = editor->getWidth(), h = editor->getHeight();
        if (w <= 0 || h <= 0)
            return;
        aspect = proportionsOf (*editor);

        if (isShownMaximised() || isMinimised())
        {
            holder->layoutEditor();
            return;
        }

        const auto before = getBounds();
        if (aspect > 0.0 && preferredWidth > 0)
            showUsersSize();
        else
        {
            const auto border = getContentComponentBorder();
            setBoundsConstrained (before.withSize (w + border.getLeftAndRight(), h + border.getTopAndBottom()));
        }
        if (getBounds() == before)
            holder->layoutEditor();

        if (editor->getWidth() == w && editor->getHeight() == h)
            return;
    }
}

void QM_Plugin_Standalone_Window::showUsersSize()
{
    // The page keeps the width the user gave it, with the editor's proportions now, as far as the
    // work area allows (a panel shown makes it taller, and narrower only where the screen is too low
    // for that): hiding the panel again gives back the very size the user had.
    if (preferredWidth <= 0 || preferredHeight <= 0 || isShownMaximised() || isMinimised())
        return;
    const int wantedW = preferredWidth;
    const int wantedH = aspect <= 0.0 || hasTheUsersProportions() ? preferredHeight : heightForWidth (wantedW, aspect);
    const auto border = getContentComponentBorder();
    setBoundsConstrained (getBounds().withSize (wantedW + border.getLeftAndRight(), wantedH + border.getTopAndBottom()));
}

bool QM_Plugin_Standalone_Window::isShownMaximised()
{
    return isFullScreen() || isMaximisedByWindowManager();
}

bool QM_Plugin_Standalone_Window::isMaximisedByWindowManager()
{
    // A window manager's maximise gives the window the work area: the server is asked only then.
    return ! isFullScreen() && isOnDesktop() && getBounds() == getWorkArea() && WindowManagerState::isMaximised (getPeer());
}

juce::BorderSize<int> QM_Plugin_Standalone_Window::frameWhenNotMaximised()
{
    return isFullScreen() || isMinimised() ? normalFrame : getContentComponentBorder();
}

void QM_Plugin_Standalone_Window::setVisible (bool shouldBeVisible)
{
    // Hidden (the program is closing), the window is given up by the window manager, which ends its
    // maximise and may move it: the state to keep is the one it has now.
    stateWhenHidden = ! shouldBeVisible && isVisible() ? getWindowStateToKeep() : juce::String();
    DocumentWindow::setVisible (shouldBeVisible);
}

juce::String QM_Plugin_Standalone_Window::getWindowStateToKeep()
{
    if (! isVisible() && stateWhenHidden.isNotEmpty())
        return stateWhenHidden;

    // JUCE's state holds the bounds the window had when it was last not maximised by JUCE. A window
    // the window manager maximised is kept maximised too, at the place it had before that.
    const auto state = getWindowStateAsString();
    const bool byWindowManager = isMaximisedByWindowManager();
    const bool full = state.startsWith ("fs ") || byWindowManager;
    auto bounds = byWindowManager ? placeWhenNotMaximised : juce::Rectangle<int>::fromString (state.startsWith ("fs ") ? state.substring (3) : state);

    if (aspect > 0.0 && preferredWidth > 0 && preferredHeight > 0)
    {
        const auto frame = frameWhenNotMaximised();
        bounds.setSize (preferredWidth + frame.getLeftAndRight(), preferredHeight + frame.getTopAndBottom());
    }

    const auto area = workAreaFor (bounds);
    if (! area.isEmpty())
        bounds = bounds.withSize (juce::jmin (bounds.getWidth(), area.getWidth()), juce::jmin (bounds.getHeight(), area.getHeight()))
                       .constrainedWithin (area);
    return (full ? "fs " : "") + bounds.toString();
}

bool QM_Plugin_Standalone_Window::restoreKeptState (const juce::String& state)
{
    auto tokens = juce::StringArray::fromTokens (state, false);
    tokens.removeEmptyStrings();
    const bool full = tokens[0] == "fs";
    const int first = full ? 1 : 0;
    if (tokens.size() < first + 4)
        return false;

    const juce::Rectangle<int> bounds (tokens[first].getIntValue(), tokens[first + 1].getIntValue(),
                                       tokens[first + 2].getIntValue(), tokens[first + 3].getIntValue());
    const auto frame = frameWhenNotMaximised();
    if (bounds.getWidth() <= frame.getLeftAndRight() || bounds.getHeight() <= frame.getTopAndBottom())
        return false;

    if (isFullScreen())
        setFullScreen (false);

    // The size kept is the user's as it was: the constrainer keeps it, shrinking it (and the user's
    // size with it) only where the work area is now smaller.
    preferredWidth = bounds.getWidth() - frame.getLeftAndRight();
    preferredHeight = bounds.getHeight() - frame.getTopAndBottom();
    preferredAspect = aspect;
    setBoundsConstrained (bounds);
    placeWhenNotMaximised = getBounds();
    if (getWidth() != bounds.getWidth() || getHeight() != bounds.getHeight())
        rememberUsersSize (getWidth() - frame.getLeftAndRight(), getHeight() - frame.getTopAndBottom());

    if (full)
    {
        // JUCE's own restore keeps these bounds as the ones a restore from maximised gives back
        // (it takes them before it maximises; a hidden window records no others).
        maximisedBoundsRepairsLeft = maximisedBoundsRepairs;
        ResizableWindow::restoreWindowStateFromString ("fs " + getBounds().toString());
    }
    return true;
}

void QM_Plugin_Standalone_Window::maximiseButtonPressed()
{
    // Maximised by the window manager: it gives the window back the bounds it had before, and the
    // page then gets the user's size (followWindowManager).
    if (isMaximisedByWindowManager())
    {
        WindowManagerState::endMaximise (getPeer());
        return;
    }

    const bool maximise = ! isFullScreen();
    maximisedBoundsRepairsLeft = maximise ? maximisedBoundsRepairs : 0;
    setFullScreen (maximise);

    // Restored: at the user's size for the page as it is now (a panel may have been shown or hidden
    // while the window was maximised).
    if (! maximise)
        showUsersSize();
}

void QM_Plugin_Standalone_Window::moved()
{
    DocumentWindow::moved();
    followWindowManager();
    keepMaximisedBounds();
}

void QM_Plugin_Standalone_Window::resized()
{
    DocumentWindow::resized();
    if (! isFullScreen() && ! isMinimised())
        normalFrame = getContentComponentBorder();
    followWindowManager();
    keepMaximisedBounds();
}

void QM_Plugin_Standalone_Window::followWindowManager()
{
    const bool wasMaximised = maximisedByWindowManager;
    maximisedByWindowManager = isMaximisedByWindowManager();

    // The place to keep for a window maximised now: where it was before. Bounds that are the whole
    // work area may be a maximise under way (its state can come a moment after its bounds).
    if (! isFullScreen() && ! isMinimised() && getBounds() != getWorkArea())
        placeWhenNotMaximised = getBounds();

    // No longer maximised by the window manager, which gave back the bounds from before: the page
    // may have other proportions by now (a panel shown meanwhile), so the window takes the user's
    // size for them, once the window manager's move has been answered.
    if (wasMaximised && ! maximisedByWindowManager)
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QM_Plugin_Standalone_Window> (this)]
        {
            if (auto* w = safe.getComponent())
                w->showUsersSize();
        });
}

void QM_Plugin_Standalone_Window::keepMaximisedBounds()
{
    if (! isFullScreen() || maximisedRepairPending || maximisedBoundsRepairsLeft <= 0)
        return;
    const auto area = getWorkArea();
    if (area.isEmpty() || getBounds() == area)
        return;

    // Not at once: the window manager's placing is still being answered on this turn.
    maximisedRepairPending = true;
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QM_Plugin_Standalone_Window> (this)]
    {
        auto* w = safe.getComponent();
        if (w == nullptr)
            return;
        w->maximisedRepairPending = false;
        // The count was looked at before this was posted: while the window stays maximised only this
        // lowers it, and one is posted at a time.
        const auto workArea = w->getWorkArea();
        if (! w->isFullScreen() || workArea.isEmpty() || w->getBounds() == workArea)
            return;
        --w->maximisedBoundsRepairsLeft;
        // Through the peer, which keeps the window counted as maximised (the component's own
        // setBounds would end that).
        if (auto* peer = w->getPeer())
            peer->setBounds ((workArea.toFloat() * w->getDesktopScaleFactor()).getSmallestIntegerContainer(), true);
    });
}

void QM_Plugin_Standalone_Window::rememberUsersSize (int w, int h)
{
    if (aspect > 0.0 && preferredWidth > 0 && preferredHeight > 0 && ! hasTheUsersProportions())
    {
        // Given while a panel shows: the user's width, at the height the page has without it.
        const double usersAspect = preferredAspect > 0.0 ? preferredAspect : (double) preferredWidth / preferredHeight;
        preferredHeight = heightForWidth (w, usersAspect);
        preferredWidth = w;
        return;
    }
    preferredWidth = w;
    preferredHeight = h;
    preferredAspect = aspect;
}

bool QM_Plugin_Standalone_Window::hasTheUsersProportions() const noexcept
{
    // Within a pixel or two: a panel shown or hidden changes the proportions by far more.
    return preferredHeight > 0 && preferredAspect > 0.0 && std::abs (aspect / preferredAspect - 1.0) < 0.01;
}

void QM_Plugin_Standalone_Window::paint (juce::Graphics& g)
{
    g.fillAll (findColour (VnColourIds::panelBackground));
    paintTitle (g);

    // The first frame is the first paint of the whole window (earlier ones may redraw a part).
    if (! firstFramePainted && g.getClipBounds().contains (getLocalBounds()))
    {
        firstFramePainted = true;
        // Posted, so it runs once this frame is on the screen.
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<QM_Plugin_Standalone_Window> (this)]
        {
            if (auto* w = safe.getComponent())
                if (auto callback = std::move (w->onFirstFrame))
                    callback();
        });
    }
}

void QM_Plugin_Standalone_Window::paintTitle (juce::Graphics& g)
{
    const auto bar = getTitleBarArea();
    if (bar.isEmpty() || getName().isEmpty())
        return;

    // The text goes between the left edge and the buttons, centred in the whole bar where there is room.
    int left = bar.getX() + 6, right = bar.getRight() - 6;
    for (auto* b : { getMinimiseButton(), getMaximiseButton(), getCloseButton() })
        if (b != nullptr && b->isVisible())
        {
            if (b->getX() > bar.getCentreX())
                right = juce::jmin (right, b->getX() - 6);
            else
                left = juce::jmax (left, b->getRight() + 6);
        }

    if (right <= left)
        return;

    const auto font = makeFont ((float) bar.getHeight() * 0.65f);
    const int textW = juce::jmin (right - left, juce::roundToInt (font.getStringWidthFloat (getName())) + 2);
    const int x = juce::jlimit (left, right - textW, bar.getCentreX() - textW / 2);

    g.setColour (findColour (VnColourIds::text).withMultipliedAlpha (isActiveWindow() ? 1.0f : 0.6f));
    g.setFont (font);
    g.drawText (getName(), x, bar.getY(), textW, bar.getHeight(), juce::Justification::centred, true);
}

bool QM_Plugin_Standalone_Window::keyPressed (const juce::KeyPress& key)
{
    // A key pressed in the editor has passed through it on its way here already.
    return editor != nullptr && ! editor->hasKeyboardFocus (true) && editor->keyPressed (key);
}

bool QM_Plugin_Standalone_Window::keyStateChanged (bool isKeyDown)
{
    return editor != nullptr && ! editor->hasKeyboardFocus (true) && editor->keyStateChanged (isKeyDown);
}

void QM_Plugin_Standalone_Window::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
