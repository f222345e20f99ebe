/*
 * Lists the products a versions reply names and keeps one link and one button per row in step with
 * it. The reply reaches changeListenerCallback as a change message and is kept in versionsTree;
 * refreshRows combines it with accountTree and the installer files into rows, links and buttons,
 * and paint draws the numbers from rows. The timer asks again while versionsTree is empty and
 * afterwards repeats the file check. Index i means the same product in rows, productLinks and
 * rowButtons, so the three have to change together.
 */
#include "UpdatePanel.h"
#include "AccountData.h"
#include "BrowserLauncher.h"
#include "ServerLimits.h"
#include "ServerPaths.h"
#include "core/DataFolders.h"
#include "editor/StyleSheet.h"

namespace
{
// Returned by reference so that setClock can replace it. Being local to the function, the clock is
// built on the first call, whatever the order in which other statics are initialised.
std::function<juce::Time()>& pageClock()
{
    static std::function<juce::Time()> clock;
    return clock;
}

juce::Time now()
{
    // An empty std::function tests as false, so the system time counts until a clock is set.
    return pageClock() ? pageClock()() : juce::Time::getCurrentTime();
}

/** Versions compared to a thousandth, so that 1.1 from the server and 1.1 from the account match. */
int versionKey (float v)
{
    // 1.1 gives 1100 and 1.101 gives 1101, a newer version; 1.1004 also gives 1100 and so counts
    // as equal to 1.1.
    return juce::roundToInt (v * 1000.0f);
}

/** A product link that opens its page through the program's one browser opener. */
class ProductLink : public juce::HyperlinkButton
{
public:
    ProductLink (const juce::String& text, const juce::URL& page) : juce::HyperlinkButton (text, page) {}
    // The base class is not called, since it would launch the address itself. The argument true
    // keeps the address's GET parameters.
    void clicked() override { Browser::open (getURL().toString (true)); }
};

/** The button's body colour, for both toggle states (the row buttons are toggled on, and the look
    paints a toggled button in its on-colour). */
void setBodyColour (juce::TextButton& button, juce::Colour colour)
{
    button.setColour (juce::TextButton::buttonColourId, colour);
    button.setColour (juce::TextButton::buttonOnColourId, colour);
}

// changeListenerCallback recognises the reply by this path behind apiBaseUrl(), so it has to match
// what requestCurrentVersions asks for.
const juce::String versionsEndpoint ("updates/get_all_current_versions/");
} // namespace

// The closing slash is needed: productPageUrl appends the rest directly.
const char* const UpdatePanel::webSiteBaseUrl = "https://www.quenmark.com/";

//==============================================================================
UpdatePanel::UpdatePanel (juce::ValueTree account) : accountTree (account)
{
    // Uses the shared clock, so a clock meant to affect this clean-up has to be set before the
    // panel is built.
    removeOldInstallers (now());

    // A ValueTree's listeners belong to the handle they were added to, so this has to be the
    // member and not a temporary copy.
    accountTree.addListener (this);
    webClient.addChangeListener (this);
    // Asked only after the listener is in place, so that the reply's change message is heard.
    requestVersions();

    setSize (500, 550);
    // About 15 ticks a second, for the moving dots; timerCallback holds the slower work back by
    // comparing times.
    startTimer (66);
}

UpdatePanel::~UpdatePanel()
{
    // The timer, the account and the client are cut off first, so that none of them calls into the
    // panel while the worker is being stopped.
    stopTimer();
    accountTree.removeListener (this);
    webClient.removeChangeListener (this);
    webClient.stopWorker();
}

void UpdatePanel::setClock (std::function<juce::Time()> clock)
{
    pageClock() = std::move (clock);
}

void UpdatePanel::removeOldInstallers (juce::Time when)
{
    if (! updatesFolder.isDirectory())
        return;

    for (const auto& file : updatesFolder.findChildFiles (juce::File::findFiles, true, "*.pkg;*.exe", juce::File::FollowSymlinks::no))
    {
        // The no-follow flag concerns the folders the search enters; a link whose own name matches
        // the pattern is caught here.
        if (! ServerPaths::isInside (file, updatesFolder) || file.isSymbolicLink())
            continue;

        // A file aged exactly 259200 seconds stays, and so does one dated in the future, whose age
        // is negative.
        if ((when - file.getCreationTime()).inSeconds() > 3.0 * 86400.0)
            file.deleteFile();   // one that cannot be deleted is left for the next time
    }
}

juce::File UpdatePanel::getInstallerFile (const juce::URL& download)
{
    const auto path = download.getSubPath (false);
    // "+" becomes a blank before the escapes are decoded, so an escaped plus survives:
    // "Setup+1%2B2.pkg" becomes "Setup 1%2B2.pkg" here and "Setup 1+2.pkg" in fileInside.
    const auto name = path.fromLastOccurrenceOf ("/", false, false).replaceCharacter ('+', ' ');

    // fileInside decodes the escapes and refuses "", "." and ".."; a name that decodes to more than
    // one segment is not a file of the folder itself.
    const auto file = ServerPaths::fileInside (updatesFolder, name);

    // "a%2Fb.pkg" has no "/" until it is decoded; its file then lies in a subfolder "a", and the
    // parent test refuses it.
    if (file == juce::File() || file.getParentDirectory() != updatesFolder || file.isDirectory())
        return {};

    return file;
}

juce::String UpdatePanel::productPageUrl (const juce::String& productName)
{
    return juce::String (webSiteBaseUrl) + "products/" + AccountData::productKey (productName);
}

float UpdatePanel::getInstalledVersion (const juce::String& productName) const
{
    const auto key = AccountData::productKey (productName);

    // An Identifier must not be empty, so an empty key never gets as far as the lookup.
    if (key.isEmpty())
        return 0.0f;

    // An absent child comes back as an invalid tree, whose getProperty returns the default, 0.
    return (float) (double) accountTree.getChildWithName (key).getProperty ("version", 0.0);
}

//==============================================================================
void UpdatePanel::requestVersions()
{
    // Stamped when asking, not when answered: the retry interval runs from here even if no reply
    // comes.
    lastRequestMs = juce::Time::getMillisecondCounterHiRes();
    webClient.requestCurrentVersions();
}

void UpdatePanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    webClient.purgeOldResults();
    const auto results = webClient.copyResults();

    for (int i = results.size(); --i >= 0;)
    {
        // r refers into the copied list and therefore stays usable after removeResult has taken
        // the reply from the client.
        const auto& r = results.getReference (i);

        // The address is compared without its GET parameters.
        if (r.url.toString (false) != apiBaseUrl() + versionsEndpoint)
            continue;

        webClient.removeResult (r);

        // A reply without products is used up but does not replace a list already shown; with no
        // list yet, the timer asks again.
        if (r.tree.isValid() && r.tree.getNumChildren() > 0)
        {
            versionsTree = r.tree;
            refreshRows();
            repaint();
        }

        break;
    }
}

void UpdatePanel::timerCallback()
{
    const auto nowMs = juce::Time::getMillisecondCounterHiRes();

    if (versionsTree.getNumChildren() == 0)
    {
        // Asked again only now and then: a server that answers at once with nothing is not flooded.
        if (! webClient.isThreadRunning() && nowMs - lastRequestMs >= retryIntervalMs)
            requestVersions();

        repaint();   // the dots
        return;
    }

    if (nowMs - lastFileCheckMs >= fileCheckIntervalMs)
        refreshRows();
}

void UpdatePanel::resized()
{
    refreshRows();
}

void UpdatePanel::buttonClicked (juce::Button* button)
{
    // The cast serves only to compare addresses. A button that is not in the list gives -1.
    const int index = rowButtons.indexOf (static_cast<juce::TextButton*> (button));

    if (index < 0 || productLinks[index] == nullptr)
        return;

    Browser::open (productLinks[index]->getURL().toString (true));
    setVisible (false);
}

//==============================================================================
void UpdatePanel::updateButton (juce::TextButton& button, const juce::String& product, float available, const juce::File& installer)
{
    const auto key = AccountData::productKey (product);
    const bool installedHere = key.isNotEmpty() && accountTree.getChildWithName (key).isValid();

    if (installedHere)
    {
        const auto installed = versionKey (getInstalledVersion (product));

        // Installed 1.2 and available 1.25 compare as 1200 < 1250, an update. An account child
        // without a version reads as 0.
        if (installed < versionKey (available))
        {
            button.setButtonText ("Get Update");
            button.setEnabled (true);
            setBodyColour (button, juce::Colour (0xff008000));
            button.setColour (VnColourIds::border, juce::Colour (0xff9acd32));
            button.setToggleState (true, juce::dontSendNotification);
        }
        else if (installed == versionKey (available))
        {
            button.setButtonText ("Up To Date");
            button.setEnabled (false);
            button.setColour (VnColourIds::border, juce::Colour (0xffd3d3d3));
            setBodyColour (button, juce::Colour (0xffd3d3d3));

            if (installer.existsAsFile())
                installer.deleteFile();
        }
        // A newer version installed than the one offered: the button stays as it is.
        return;
    }

    // Buttons are reused by row, so this one may have been disabled earlier as "Up To Date".
    button.setEnabled (true);

    if (installer.existsAsFile())
    {
        button.setButtonText ("Install");
        button.setColour (juce::TextButton::textColourOffId, findColour (VnColourIds::accent));
    }
    else
    {
        button.setButtonText ("Download");
    }
}

// Rebuilds rows from nothing but reuses the links and buttons, adding one where a row has none yet
// and dropping the surplus at the end.
void UpdatePanel::refreshRows()
{
    // Any refresh, also one caused by the account or a resize, restarts the wait for the timer's
    // next file check.
    lastFileCheckMs = juce::Time::getMillisecondCounterHiRes();

    const int count = ServerLimits::listEntriesTaken (versionsTree.getNumChildren());
    // paint repeats this formula and the row position, and they must agree. At width 500, c is
    // 115, the columns start at 20, 135, 250 and 365, and row 2 lies at y = 78.
    const int c = (int) ((getWidth() - 40) * 0.25);
    rows.clear();

    for (int i = 0; i < count; ++i)
    {
        const auto child = versionsTree.getChild (i);
        const auto product = child.getProperty ("product").toString();
        const auto available = (float) (double) child.getProperty ("version", 0.0);
        const auto download = child.getProperty ("download").toString();
        const auto installer = download.isEmpty() ? juce::File() : getInstallerFile (juce::URL (download));
        const int y = 34 + 22 * i;

        rows.push_back ({ product, getInstalledVersion (product), available });

        if (productLinks.size() == i)
        {
            auto* link = productLinks.add (new ProductLink (product, juce::URL (productPageUrl (product))));
            link->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            addAndMakeVisible (link);
        }

        auto* link = productLinks[i];
        // An existing link may have stood for another product in the previous reply, so name and
        // address are set each time.
        link->setButtonText (product);
        link->setURL (juce::URL (productPageUrl (product)));
        link->setBounds (20, y, c - 2, 20);

        if (rowButtons.size() == i)
        {
            auto* button = rowButtons.add (new juce::TextButton ("Download", "Download"));
            setBodyColour (*button, juce::Colour (0xffffa500));
            button->setToggleState (true, juce::dontSendNotification);
            button->setConnectedEdges (juce::Button::ConnectedOnLeft);
            button->addListener (this);
            addAndMakeVisible (button);
        }

        updateButton (*rowButtons[i], product, available, installer);
        rowButtons[i]->setBounds (3 * c + 20, y, c - 2, 20);
    }

    // A later reply with fewer products takes the rows it no longer has away.
    while (productLinks.size() > count)
        productLinks.removeLast();

    // OwnedArray deletes what it removes, and a deleted component leaves its parent by itself.
    while (rowButtons.size() > count)
        rowButtons.removeLast();

    const int bottom = 34 + 22 * count + 45;
    // Has to come last, because setSize leads through resized back into refreshRows. The nested
    // run finds the height equal to bottom and stops there. 21 rows need 541 and fit into 550; 22
    // need 563 and make the panel grow.
    if (bottom > getHeight())
        setSize (getWidth(), bottom);
}

void UpdatePanel::paint (juce::Graphics& g)
{
    deriveColoursFromParent();

    const int w = getWidth();
    const int c = (int) ((w - 40) * 0.25);
    const auto text = findColour (VnColourIds::text);

    if (rows.empty())
    {
        // One to four dots, a new count every 250 ms: 620 ms into a second gives 620 / 250 + 1 =
        // 3.
        const int n = (int) (juce::Time::getMillisecondCounter() % 1000) / 250 + 1;
        const auto dots = juce::String::repeatedString (".", n);
        g.setColour (text);
        g.setFont (makeFont (15.0f));
        g.drawText (dots + " Checking Online " + dots, getLocalBounds(), juce::Justification::centred, true);
    }

    g.setColour (text);
    g.setFont (makeFont (12.0f, juce::Font::italic));
    g.drawText ("Software", 20, 10, c, 20, juce::Justification::centred);
    g.drawText ("Installed", c + 20, 10, c, 20, juce::Justification::centred);
    g.drawText ("Available", 2 * c + 20, 10, c, 20, juce::Justification::centred);

    g.setFont (makeFont (15.0f));

    for (int i = 0; i < (int) rows.size(); ++i)
    {
        const int y = 34 + 22 * i;
        const auto cell = findColour (VnColourIds::panelBackground).withAlpha (0.9f).withRotatedHue (0.02f * (float) i);

        g.setColour (cell);
        g.fillRect (20, y, c - 2, 20);
        g.fillRect (c + 20, y, c - 2, 20);
        g.fillRect (2 * c + 20, y, c - 2, 20);

        g.setColour (text);
        // Two decimals are shown but three are compared: 1.101 and 1.104 both read 1.10, and the
        // button still offers the update.
        g.drawText (juce::String (rows[(size_t) i].installed, 2), c + 20, y, c - 2, 20, juce::Justification::centred, true);
        g.drawText (juce::String (rows[(size_t) i].available, 2), 2 * c + 20, y, c - 2, 20, juce::Justification::centred, true);
    }
}
