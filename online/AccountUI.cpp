#include "AccountUI.h"
#include "BrowserLauncher.h"
#include "ButtonPainting.h"
#include "ServerLimits.h"
#include "ServerPaths.h"
#include "UpdatePanel.h"
#include "UserProfile.h"
#include "core/MySharedData.h"
#include "editor/StyleSheet.h"
#include "library/LibraryManager.h"

//==============================================================================
NewsList::NewsList()
{
    webClient.addChangeListener (this);
    webClient.postRequest (juce::URL (apiBaseUrl() + "marketing/get_news/").withParameter ("OS", "Windows"), false);
}

NewsList::~NewsList()
{
    webClient.removeChangeListener (this);
    webClient.stopWorker();
}

void NewsList::changeListenerCallback (juce::ChangeBroadcaster*)
{
    const auto results = webClient.copyResults();

    for (const auto& r : results)
    {
        if (! r.url.toString (false).contains ("marketing/get_news"))
            continue;

        // Handled once: the items are not rebuilt for every later change message.
        webClient.removeResult (r);

        if (r.failed())
            return;

        removeAllChildren();
        items.clear();

        // The server decides how many entries there are: only the first ones are shown.
        const int count = ServerLimits::listEntriesTaken (r.tree.getNumChildren());

        for (int i = 0; i < count; ++i)
            addAndMakeVisible (items.add (new NewsItem (r.tree.getChild (i))));

        resized();
        updateWantedPictures();
        return;
    }
}

void NewsList::resized()
{
    if (items.isEmpty())
        return;

    const int w = getWidth();
    const double r = w / 2.5;

    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (2, (int) (i * r + 2), w - 14, (int) (r - 2));

    const int wanted = items.getLast()->getBottom() + 4;
    if (getHeight() < wanted)
        setSize (w, wanted);   // grows to fit its items; the viewport scrolls it

    updateWantedPictures();
}

// A viewport scrolls the list by moving it; the section selector shows and hides it.
void NewsList::moved()                   { updateWantedPictures(); }
void NewsList::visibilityChanged()       { updateWantedPictures(); }
void NewsList::parentHierarchyChanged()  { updateWantedPictures(); }

juce::Rectangle<int> NewsList::getShownArea() const
{
    // The list and every level above it must be visible, apart from the outermost one (a window's
    // content that is rendered on its own is never put on screen).
    for (auto* c = static_cast<const juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        if (! c->isVisible() && (c == this || c->getParentComponent() != nullptr))
            return {};

    // The parent clips the list: in a viewport it is the part the viewport shows. (The viewport's own
    // view area is brought up to date only after the list has heard that it moved.)
    if (auto* parent = getParentComponent())
        return getLocalBounds().getIntersection (getLocalArea (parent, parent->getLocalBounds()));

    return getLocalBounds();
}

void NewsList::updateWantedPictures()
{
    const auto shown = getShownArea();
    // One screen above and one below are about to be on screen.
    const auto nearby = shown.isEmpty() ? shown : shown.expanded (0, shown.getHeight());

    for (auto* item : items)
        item->imageBox.setWanted (! nearby.isEmpty() && item->getBounds().intersects (nearby));
}

//==============================================================================
NewsList::NewsItem::NewsItem (const juce::ValueTree& entry) : newsTree (entry), sharedData (getSharedData())
{
    // The list decides when the picture is needed (when the entry comes near the screen).
    imageBox.setWanted (false);
    addAndMakeVisible (imageBox);

    // A reply names its picture by a web address under the address rule; a local path it names is
    // never read.
    const auto picture = newsTree.getProperty ("news_image").toString();

    if (ServerPaths::isFetchable (juce::URL (picture)))
        imageBox.setImageSource (picture);

    actionButton.addListener (this);
    addChildComponent (actionButton);

    // The entry does not change: its button's caption and visibility are settled here.
    const auto action = newsTree.getProperty ("action").toString();
    actionButton.setButtonText (action);
    actionButton.setVisible (action.isNotEmpty());
}

void NewsList::NewsItem::paint (juce::Graphics& g)
{
    deriveColoursFromParent();

    const int w = getWidth(), h = getHeight();
    paintRaisedPanel (g, getLocalBounds().toFloat(), findColour (VnColourIds::raisedBackground));

    const int x = h + 8;
    const int textWidth = w - x - 16;

    g.setColour (findColour (VnColourIds::text));
    g.setFont (makeFont (15.0f));
    g.drawText (newsTree.getProperty ("headline").toString(), x, 4, textWidth, h / 3 - 4, juce::Justification::centredLeft, true);

    g.setFont (makeFont (12.5f));
    g.drawFittedText (newsTree.getProperty ("body").toString(), x, h / 3 + 4, textWidth, 2 * h / 3 - 8,
                      juce::Justification::topLeft, 5);
}

void NewsList::NewsItem::resized()
{
    const int w = getWidth(), h = getHeight();
    imageBox.setBounds (8, 8, h - 16, h - 16);
    actionButton.setBounds (w - 110, h - 30, 100, 25);
}

void NewsList::NewsItem::buttonClicked (juce::Button*)
{
    const auto address = newsTree.getProperty ("action_url").toString();

    if (address.endsWith (".zip"))
    {
        // The library downloads it into the cache and installs the pack (over https, or from this machine).
        sharedData->getLibraryManager().downloadUrl (juce::URL (address));
        return;
    }

    Browser::open (address);   // only http and https addresses open
}

//==============================================================================
int AccountUI::SectionSelector::sectionAt (int y, int height) noexcept
{
    return juce::jlimit (0, 2, y / rowHeight (height));
}

void AccountUI::SectionSelector::mouseDown (const juce::MouseEvent& e)
{
    selectedSection = sectionAt (e.getPosition().y, getHeight());
    repaint();
    sendChangeMessage();
}

void AccountUI::SectionSelector::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int r = getHeight() / 3;
    const char* names[] = { "MY ACCOUNT", "NEWS", "GET UPDATES" };

    g.setFont (makeFont (17.0f));

    for (int i = 0; i < 3; ++i)
    {
        const bool selected = i == selectedSection;

        if (selected)
        {
            g.setColour (findColour (VnColourIds::border).withAlpha (0.5f));
            g.fillRect (4, i * r, w, r);
            g.setColour (findColour (VnColourIds::accent));
            g.drawLine (4.0f, (float) (i * r), 4.0f, (float) ((i + 1) * r), 10.0f);
        }

        g.setColour (findColour (selected ? VnColourIds::accent : VnColourIds::text));
        g.drawText (names[i], 24, i * r, w, r, juce::Justification::centredLeft, true);
    }
}

//==============================================================================
AccountUI::AccountUI (InternalPlugin* p) : sharedData (getSharedData()), processor (p)
{
    setName ("My Account");
    addAndMakeVisible (sectionSelector);

    auto* profile = new UserProfileLayout();
    pages.add (profile);
    pages.add (new NewsList());
    pages.add (new UpdatePanel (sharedData->getUserData()));

    profile->addChangeListener (this);

    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);
    sectionSelector.addChangeListener (this);

    setSize (640, 422);
    resized();
}

AccountUI::~AccountUI()
{
    sectionSelector.removeChangeListener (this);

    if (auto* profile = dynamic_cast<UserProfileLayout*> (pages[0]))
        profile->removeChangeListener (this);

    viewport.setViewedComponent (nullptr, false);

    // The pages go last first.
    for (int i = pages.size(); --i >= 0;)
        pages.remove (i);
}

void AccountUI::paint (juce::Graphics& g)
{
    deriveColoursFromParent();
    g.fillAll (findColour (VnColourIds::panelBackground));
}

void AccountUI::resized()
{
    const int w = getWidth(), h = getHeight();
    sectionSelector.setBounds (20, 50, 200, h - 70);
    viewport.setBounds (250, 40, w - 260, h - 50);

    const int vw = viewport.getWidth(), vh = viewport.getHeight();

    for (int i = 0; i < pages.size(); ++i)
    {
        auto* page = pages[i];

        if (i != sectionSelector.selectedSection)
        {
            page->setVisible (false);
            continue;
        }

        if (viewport.getViewedComponent() != page)
            viewport.setViewedComponent (page, false);

        if (page->getWidth() == 0 || page->getHeight() == 0)
            page->setSize (vw, vh);

        // There is no horizontal scroll bar: a wider page is narrowed to what the viewport shows, or
        // its right-hand part (the update panel's buttons) could never be reached.
        const int visibleWidth = page->getHeight() > vh ? vw - viewport.getScrollBarThickness() : vw;

        if (page->getWidth() > visibleWidth)
            page->setSize (visibleWidth, page->getHeight());

        page->setTopLeftPosition (page->getWidth() < vw ? (vw - page->getWidth()) / 2 : 0,
                                  page->getHeight() < vh ? (vh - page->getHeight()) / 2 : 0);
        page->setVisible (true);
    }
}

void AccountUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    resized();
    repaint();
    sectionSelector.repaint();
}
