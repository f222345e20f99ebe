#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>
#include "editor/ColorShiftingComponent.h"
#include "online/API_Adaptor.h"

/** The "GET UPDATES" page: one row per product of the maker with its name (a link to the product's
    web page), the installed version (from the account data), the available version (from the web
    API) and a button that says what the user can do: "Download", "Install", "Get Update" or
    "Up To Date". Links and buttons open the product page in the browser.

    Built, it removes installers older than three days from the "Updates" folder. Rows, captions and
    the state of the installer files are worked out when a reply arrives, when the account changes
    and every two seconds, never while painting; an installer of an up-to-date product is deleted
    then. Nothing outside the "Updates" folder, and no folder, is ever deleted. Without a reply the
    page shows that it is checking and asks again every few seconds. Owned by the account page. */
class UpdatePanel : public ColorShiftingComponent,
                    public juce::Button::Listener,
                    public juce::ChangeListener,
                    public juce::Timer,
                    private juce::ValueTree::Listener
{
public:
    explicit UpdatePanel (juce::ValueTree accountTree);
    ~UpdatePanel() override;

    void paint (juce::Graphics&) override;
    /** The columns follow the width: the rows are laid out again. */
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    /** The installed version of a product: the "version" of the account's child named by the
        product key, 0 when there is none. */
    float getInstalledVersion (const juce::String& productName) const;

    /** The installer file of a download address: the address's last path segment (escapes decoded,
        "+" a blank) in the "Updates" folder. The empty file for a segment that is empty, "." or "..",
        that is not one plain file name, or that names a folder there. */
    static juce::File getInstallerFile (const juce::URL& download);

    /** The product's web page: the web site's "products/" page of the product key. */
    static juce::String productPageUrl (const juce::String& productName);
    static const char* const webSiteBaseUrl;

    /** Deletes the ".pkg" and ".exe" files below the "Updates" folder created more than three days
        before now (symbolic links are neither followed nor deleted). */
    static void removeOldInstallers (juce::Time now);

    /** What the page takes as now (tests move it); an empty clock is the system's. */
    static void setClock (std::function<juce::Time()> clock);

    static constexpr int retryIntervalMs = 5000;
    static constexpr int fileCheckIntervalMs = 2000;

    juce::ValueTree accountTree;
    juce::ValueTree versionsTree;
    juce::OwnedArray<juce::HyperlinkButton> productLinks;
    juce::OwnedArray<juce::TextButton> rowButtons;

    API_Adaptor& getWebClient() noexcept { return webClient; }

private:
    struct Row
    {
        juce::String product;
        float installed = 0.0f, available = 0.0f;
    };

    void requestVersions();
    /** Makes the links and buttons of the rows and sets their captions from the versions and files. */
    void refreshRows();
    void updateButton (juce::TextButton& button, const juce::String& product, float available, const juce::File& installer);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { refreshRows(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override              { refreshRows(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override       { refreshRows(); }

    API_Adaptor webClient;
    std::vector<Row> rows;
    double lastRequestMs = 0.0, lastFileCheckMs = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdatePanel)
};
