/*
 * Runs the panels and notices that float over the program: a titled, scaled panel around some
 * content, a dimmed full-display backdrop that holds one component, and short notices that shrink
 * away. A panel may start inside a backdrop and later move to the desktop; the backdrop then sees
 * its child leave, gives up ownership and closes, and a process-wide list takes the panel over.
 * Closing goes through a deferred delete guarded by a safe pointer, since the request often comes
 * from the object's own callback. The list is shared state, so moving, closing and bulk removal
 * have to keep it in step.
 */
#include "Windows.h"
#include "PanelPainting.h"
#include "StyleSheet.h"
#include "core/Notice.h"
#include "core/MySharedData.h"

namespace
{
// The safe pointer turns null when the component is deleted elsewhere, so a stale entry can be
// recognised and skipped.
struct DesktopEntry
{
    juce::Component::SafePointer<juce::Component> component;
    // Only compared as an identity, never dereferenced.
    const void* owner = nullptr;
    bool listOwnsIt = false;   // a SettingsWindow that left its Screen; anything else has its own owner
};

/** Process-wide list of panels moved to the desktop; message thread only. */
std::vector<DesktopEntry>& desktopWindows()
{
    static std::vector<DesktopEntry> list;
    return list;
}

// Takes the component off the list without deleting it, and sweeps out entries whose component has
// already gone.
void forgetDesktopWindow (juce::Component* c)
{
    auto& list = desktopWindows();
    list.erase (std::remove_if (list.begin(), list.end(),
                                [c] (const DesktopEntry& e) { return e.component == nullptr || e.component.getComponent() == c; }),
                list.end());
}

/** Deletes a component on a later turn of the message loop, unless it is gone by then: panels
    close from inside their own (or their content's) callbacks. */
void deleteLater (juce::Component* c)
{
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::Component> (c)]
    {
        delete safe.getComponent();
    });
}
} // namespace

//==============================================================================
SettingsWindow::SettingsWindow (juce::String titleText, juce::Component* contentToOwn, float scaleToUse)
    : sharedData (getSharedData()), title (std::move (titleText)), content (contentToOwn)
{
    setName ("Settings Window");
    scale = scaleToUse * juce::Desktop::getInstance().getGlobalScaleFactor();

    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        content->addComponentListener (this);
    }

    closeButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    closeButton.onClick = [this] { closeAsync(); };
    addAndMakeVisible (closeButton);

    if (auto* sheet = StyleSheet::getDefault())
    {
        // The button keeps its own copy of the image, so this local one may end with the block.
        juce::DrawablePath icon (sheet->getIcon (40));
        desktopButton.setImages (&icon);
    }
    desktopButton.onClick = [this] { moveToDesktop (this); };
    addAndMakeVisible (desktopButton);

    setOpaque (false);
    setVisible (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    startTimer (100);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    resized();
}

SettingsWindow::~SettingsWindow()
{
    // Callbacks and the list entry go before the content does, so nothing that happens while the
    // content is destroyed reaches a half-destroyed panel.
    stopTimer();
    forgetDesktopWindow (this);
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    if (content != nullptr)
        content->removeComponentListener (this);

    content.reset();
}

// The frame adds 4 pixels left, right and below, and 28 above for the title. Content of 300 x 450
// at scale 1.5 needs 458 x 707.
juce::Rectangle<int> SettingsWindow::getWantedBounds() const
{
    if (content == nullptr)
        return { getX(), getY(), 8, 32 };

    return { getX(), getY(),
             (int) ((float) content->getWidth() * scale) + 8,
             (int) ((float) content->getHeight() * scale) + 32 };
}

// The close button and the content hiding itself both end up here; the flag lets only the first
// request queue a deletion.
void SettingsWindow::closeAsync()
{
    if (! closing)
    {
        closing = true;
        deleteLater (this);
    }
}

void SettingsWindow::resized()
{
    if (content != nullptr)
    {
        // The content keeps its own unscaled size. Its position is zeroed so that the transform
        // alone places it inside the frame.
        content->setTopLeftPosition (0, 0);
        content->setTransform (juce::AffineTransform::scale (scale).translated (4.0f, 28.0f));
    }

    const auto wanted = getWantedBounds();
    // setSize() re-enters this method, but the nested call finds the wanted size and goes no
    // deeper. The buttons are placed afterwards because they depend on the final width.
    if (getWidth() != wanted.getWidth() || getHeight() != wanted.getHeight())
        setSize (wanted.getWidth(), wanted.getHeight());

    closeButton.setBounds (getWidth() - 22, 2, 20, 20);
    desktopButton.setBounds (closeButton.getX() - 22, 2, 20, 20);
    desktopButton.setVisible (! isOnDesktop());
}

void SettingsWindow::childBoundsChanged (juce::Component* child)
{
    // Laying out the title buttons also arrives here and must not trigger another resize.
    if (child != content.get() || content == nullptr)
        return;

    const int w = (int) ((float) content->getWidth() * scale) + 8;
    const int h = (int) ((float) content->getHeight() * scale) + 28;

    // Inside a parent the panel is centred again; on the desktop its top left corner stays where
    // the user put it.
    if (getParentComponent() != nullptr)
        centreWithSize (w, h);
    else
        setSize (w, h);

    resized();
}

void SettingsWindow::componentVisibilityChanged (juce::Component& c)
{
    // Content can dismiss its panel simply by hiding itself.
    if (&c == content.get() && ! c.isVisible())
        closeAsync();
}

void SettingsWindow::mouseDown (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || e.getPosition().y >= 30)
        return;

    // Has to come before the drag starts, because only a panel on the desktop follows the mouse.
    // For one already there the call does nothing.
    moveToDesktop (this);
    dragger.startDraggingComponent (this, e);
}

void SettingsWindow::mouseDrag (const juce::MouseEvent& e)
{
    if (isOnDesktop() && e.eventComponent == this)
        dragger.dragComponent (this, e, nullptr);
}

// The panel stays embedded while the program is in front and some component has the focus. The
// first tick on which either fails moves it to the desktop, and the timer then ends.
void SettingsWindow::timerCallback()
{
    if (juce::Process::isForegroundProcess() && juce::Component::getCurrentlyFocusedComponent() != nullptr)
        return;

    if (! isOnDesktop())
        moveToDesktop (this);

    stopTimer();
}

void SettingsWindow::paint (juce::Graphics& g)
{
    deriveColoursFromParent();

    paintGlassPanel (g, getLocalBounds().toFloat(), findColour (VnColourIds::panelBackground));

    const auto border = findColour (VnColourIds::border);
    g.setGradientFill (juce::ColourGradient (border.withAlpha (0.6f), 0.0f, 0.0f, border.withAlpha (0.33f), 0.0f, 24.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) getWidth(), 24.0f, 4.0f);

    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (15.0f));
    g.drawText (title, 0, 0, getWidth(), 24, juce::Justification::centred);

    g.setColour (border);
    g.drawRect (getLocalBounds(), 1);
}

//==============================================================================
Screen::Screen (juce::Component* contentToOwn) : content (contentToOwn)
{
    setName ("Screen");

    if (content == nullptr)
        return;

    addAndMakeVisible (content);
    content->addComponentListener (this);

    // Content that was never given a size would otherwise be invisible on the backdrop.
    if (content->getWidth() == 0)
        content->setSize (300, 450);

    content->setRepaintsOnMouseActivity (true);
    content->setVisible (true);

    setVisible (true);
    setOpaque (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (true);
    setBounds (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
    // A window the window manager knows (not a temporary one it never sees): it can take the keyboard
    // focus the normal way, so Escape reaches it and the window manager's close key still has a window
    // to act on while the panel is open.
    addToDesktop (0);
    toFront (true);

    if (content != nullptr)
    {
        content->toFront (true);
        content->setAlwaysOnTop (true);
        content->setCentrePosition (getLocalBounds().getCentre());
    }
    repaint();
}

Screen::~Screen()
{
    if (content != nullptr)
    {
        // Detached first, so that deleting the content doesn't call componentBeingDeleted() on
        // this dying backdrop.
        content->removeComponentListener (this);
        delete content;
        content = nullptr;
    }
}

// Gives up the content without deleting it, for when it has a new home or is already being
// destroyed.
void Screen::releaseContent()
{
    if (content != nullptr)
        content->removeComponentListener (this);
    content = nullptr;
}

void Screen::closeAsync()
{
    if (! closing)
    {
        closing = true;
        // Hiding at once removes the dimming now, although the object lives until a later message.
        setVisible (false);
        deleteLater (this);
    }
}

void Screen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.7f));
}

void Screen::resized()
{
    if (content != nullptr)
        content->setCentrePosition (getLocalBounds().getCentre());
    repaint();
}

void Screen::mouseUp (const juce::MouseEvent& e)
{
    // Only a click on the dimmed area itself closes the backdrop, not one on the content.
    if (e.eventComponent == this)
        closeAsync();
}

bool Screen::keyPressed (const juce::KeyPress& key)
{
    if (key != juce::KeyPress::escapeKey)
        return false;

    closeAsync();
    return true;
}

void Screen::userTriedToCloseWindow()
{
    closeAsync();
}

// Runs when moveToDesktop() takes the content away. Releasing it here keeps the destructor from
// deleting a panel that now lives on the desktop.
void Screen::childrenChanged()
{
    if (content != nullptr && content->getParentComponent() != this)
    {
        releaseContent();
        closeAsync();
    }
}

void Screen::componentVisibilityChanged (juce::Component& c)
{
    if (&c == content && ! c.isVisible())
        closeAsync();
}

// A panel that closes itself is deleted while still a child here. The pointer has to be dropped
// now, or the destructor would delete it a second time.
void Screen::componentBeingDeleted (juce::Component& c)
{
    if (&c == content)
    {
        releaseContent();
        closeAsync();
    }
}

//==============================================================================
DisplayWindow::DisplayWindow (juce::String textToShow)
    : text (std::move (textToShow)), animator (std::make_unique<juce::ComponentAnimator>())
{
    setName (text);   // the window's title: what the notice says, for tools that read window titles
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAlwaysOnTop (true);
    toFront (false);
    setBounds (boundsOver (text, areaToShowOver()));
    setVisible (true);
    startTimer (50);
}

DisplayWindow::~DisplayWindow()
{
    stopTimer();
    if (animator != nullptr)
        animator->cancelAllAnimations (false);

    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    animator.reset();
}

// Narrows a long notice to the area less 16 pixels, but never below the width for empty text: a
// 500-pixel notice over a 400-pixel area becomes 384 wide. An empty area sets no limit.
juce::Rectangle<int> DisplayWindow::boundsOver (const juce::String& text, juce::Rectangle<int> area)
{
    auto size = sizeForText (text);
    const auto smallest = sizeForText ({});
    // A few pixels of the window stay visible on either side.
    constexpr int margin = 8;
    if (! area.isEmpty())
        size.setWidth (juce::jmax (smallest.getWidth(), juce::jmin (size.getWidth(), area.getWidth() - 2 * margin)));
    return size.withCentre (area.getCentre());
}

juce::Rectangle<int> DisplayWindow::areaToShowOver()
{
    auto& desktop = juce::Desktop::getInstance();
    const auto& displays = desktop.getDisplays();

    // A window of the program that a notice may go over: on the screen, and not a menu, a notice or
    // a floating panel (those are temporary windows).
    auto usable = [] (juce::Component* c) -> bool
    {
        if (c == nullptr || ! c->isOnDesktop() || ! c->isShowing() || dynamic_cast<DisplayWindow*> (c) != nullptr)
            return false;
        auto* peer = c->getPeer();
        return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) == 0
               && c->getWidth() > 0 && c->getHeight() > 0;
    };

    // Prefers the window with the keyboard focus, then the active one, then the first usable
    // window on the desktop.
    juce::Component* window = nullptr;
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
        if (usable (focused->getTopLevelComponent()))
            window = focused->getTopLevelComponent();
    if (window == nullptr && usable (juce::TopLevelWindow::getActiveTopLevelWindow()))
        window = juce::TopLevelWindow::getActiveTopLevelWindow();
    for (int i = 0; window == nullptr && i < desktop.getNumComponents(); ++i)
        if (usable (desktop.getComponent (i)))
            window = desktop.getComponent (i);

    if (window != nullptr)
    {
        // The part of the window that is on its display.
        const auto bounds = window->getScreenBounds();
        if (auto* d = displays.getDisplayForRect (bounds))
        {
            // A window partly off its display is cut to the visible part, so the notice isn't
            // centred where nobody sees it.
            const auto shown = bounds.getIntersection (d->userArea);
            if (! shown.isEmpty())
                return shown;
        }
    }

    if (auto* d = displays.getPrimaryDisplay())
        return d->userArea;
    return {};
}

void DisplayWindow::timerCallback()
{
    // The first tick puts the notice on the desktop and starts the animation to half size and zero
    // alpha about the same centre: 400 x 80 at (100, 100) ends as 200 x 40 at (200, 120). Later
    // ticks only advance the colours and wait for the animation to finish.
    if (! isOnDesktop())
    {
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);
        const auto b = getBounds();
        animator->animateComponent (this, { b.getX() + b.getWidth() / 4, b.getY() + b.getHeight() / 4, b.getWidth() / 2, b.getHeight() / 2 },
                                    0.0f, fadeMilliseconds, false, 0.1, 1.0);
        return;
    }

    ticks += 1.0f;

    if (! animator->isAnimating (this))
    {
        stopTimer();
        deleteLater (this);
    }
}

void DisplayWindow::paint (juce::Graphics& g)
{
    // At tick 0 the colours are at full strength with the hue turned by 0.2; at tick 15, after
    // about 750 ms, both values reach 0.
    const float a = 1.0f - ticks / 15.0f;
    const float h = a * 0.2f;
    const float w = (float) getWidth(), ht = (float) getHeight();

    const auto border = findColour (VnColourIds::border).withRotatedHue (h);
    g.setGradientFill (juce::ColourGradient (border.withMultipliedBrightness (a * 0.8f), (float) (getWidth() / 3), (float) (getHeight() / 3),
                                             border.withMultipliedBrightness (a * 0.5f), w, ht, true));
    g.fillAll();

    const auto outline = findColour (VnColourIds::highlight).withRotatedHue (h);
    g.setGradientFill (juce::ColourGradient (outline, (float) (getWidth() / 3), (float) (getHeight() / 3),
                                             outline.withMultipliedBrightness (1.6f), w, ht, true));
    g.drawRect (getLocalBounds(), 1);

    g.setColour (findColour (VnColourIds::text).withRotatedHue (h));

    // A notice narrowed to fit its window takes a smaller type, on two lines where one would squash
    // it past reading, rather than cut its text short.
    auto font = makeFont (ht * 0.5f, juce::Font::bold);
    const auto inner = getLocalBounds().reduced (6, 2);
    const float natural = font.getStringWidthFloat (text);
    int lines = 1;
    // With height 40 and 200 pixels inside, a 280-pixel text (196 after the factor) stays on one
    // line, while 320 (224) takes two at height min (15, 25) = 15. The floor of a quarter of the
    // height, here 10, applies to very long texts.
    if (natural * 0.7f > (float) inner.getWidth() && inner.getWidth() > 0)
    {
        lines = 2;
        const float twoLines = juce::jmin (ht * 0.5f, (ht - 4.0f) / 2.4f);
        font = font.withHeight (juce::jmax (ht * 0.25f, juce::jmin (twoLines, font.getHeight() * 2.0f * (float) inner.getWidth() / natural)));
    }
    g.setFont (font);
    g.drawFittedText (text, inner, juce::Justification::centred, lines, lines > 1 ? 0.85f : 0.5f);
}

//==============================================================================
void moveToDesktop (juce::Component* c, const void* owner)
{
    if (c == nullptr || c->isOnDesktop())
        return;

    // Looked up while the component still has its parents, since the search climbs through them.
    if (owner == nullptr)
    {
        if (auto* window = dynamic_cast<SettingsWindow*> (c))
            owner = window->getOwner();
        else if (auto* enclosing = c->findParentComponentOfClass<SettingsWindow>())
            owner = enclosing->getOwner();
    }

    // Taken before detaching: afterwards the bounds would no longer include the parent's offset,
    // and the panel would jump.
    const auto screenBounds = c->getScreenBounds();

    // If the parent is a Screen, this makes it release the component and close, which is why the
    // list entry below must record a new owner for a SettingsWindow.
    if (auto* parent = c->getParentComponent())
        parent->removeChildComponent (c);

    c->setBounds (screenBounds);
    c->addToDesktop (juce::ComponentPeer::windowIsTemporary);

    // Dropping an earlier entry first keeps a component from being listed twice.
    forgetDesktopWindow (c);
    desktopWindows().push_back ({ c, owner, dynamic_cast<SettingsWindow*> (c) != nullptr });

    c->setVisible (true);
    c->toFront (true);

    // The size may be unchanged, so the layout is run by hand to hide the desktop button.
    if (auto* window = dynamic_cast<SettingsWindow*> (c))
        window->resized();
}

juce::Array<juce::Component*> getDesktopWindows (const void* owner)
{
    juce::Array<juce::Component*> result;
    for (auto& e : desktopWindows())
        if (e.component != nullptr && (owner == nullptr || e.owner == owner))
            result.add (e.component.getComponent());
    return result;
}

void removeDesktopWindows (const void* owner)
{
    // Matches leave the list before anything is deleted, because a SettingsWindow's destructor
    // erases from that same list and would invalidate the iterator.
    std::vector<DesktopEntry> taken;
    auto& list = desktopWindows();

    for (auto it = list.begin(); it != list.end();)
    {
        if (it->component == nullptr || owner == nullptr || it->owner == owner)
        {
            taken.push_back (*it);
            it = list.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto& e : taken)
    {
        if (auto* c = e.component.getComponent())
        {
            // Components with another owner only lose their window; listed panels are deleted
            // immediately, so this must not be called from inside one of their callbacks. A
            // deletion already queued for such a panel finds a null pointer and does nothing.
            c->removeFromDesktop();

            if (e.listOwnsIt)
                delete c;
        }
    }
}

void installDisplayWindowNotices()
{
    // The presenter captures nothing, so it stays valid however long it is installed.
    Notices::setPresenter ([] (const juce::String& text)
    {
        // Runs on the message thread; the notice owns itself. Without a display it is logged.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
            new DisplayWindow (text);
        else
            juce::Logger::writeToLog ("Notice: " + text);
    });
}
