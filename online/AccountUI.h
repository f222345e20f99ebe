#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "editor/ColorShiftingComponent.h"
#include "editor/ImageBox.h"
#include "online/API_Adaptor.h"

class InternalPlugin;
class MySharedData;

/** The maker's news: one entry per item of the web API's news reply (at most
    ServerLimits::maxListEntries), each with a picture, a headline, a text and an optional action
    button. Pictures are loaded only for entries on screen or within one screen of it. */
class NewsList : public ColorShiftingComponent,
                 public juce::ChangeListener
{
public:
    NewsList();
    ~NewsList() override;

    class NewsItem : public ColorShiftingComponent,
                     public juce::Button::Listener
    {
    public:
        explicit NewsItem (const juce::ValueTree& entry);

        void paint (juce::Graphics&) override;
        void resized() override;
        /** Opens the entry's "action_url": a ".zip" address is downloaded into the cache by the
            library's client, any other http or https address opens in the browser; anything else
            is ignored. */
        void buttonClicked (juce::Button*) override;

        juce::ValueTree newsTree;
        ImageBox imageBox;
        juce::TextButton actionButton;

    private:
        std::shared_ptr<MySharedData> sharedData;
    };

    void resized() override;
    void moved() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The part of the list on screen: the part its parent shows (in a viewport, the part scrolled
        into view), or the whole list when it has no parent; empty while the list or a parent of it
        is hidden. */
    juce::Rectangle<int> getShownArea() const;

    juce::OwnedArray<NewsItem> items;
    API_Adaptor& getWebClient() noexcept { return webClient; }

private:
    /** Marks the pictures of the entries on screen or about to be as wanted, the others not. */
    void updateWantedPictures();

    API_Adaptor webClient;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewsList)
};

/** The "My Account" page: three section tabs on the left ("MY ACCOUNT", "NEWS", "GET UPDATES") and,
    on the right, a scrolling view of the selected section's page: the profile page, the news list
    or the update panel. The page owns the three pages. */
class AccountUI : public ColorShiftingComponent,
                  public juce::ChangeListener
{
public:
    /** The editor passes its processor, which the page keeps and never reads. */
    explicit AccountUI (InternalPlugin* processor);
    ~AccountUI() override;

    class SectionSelector : public juce::Component,
                            public juce::ChangeBroadcaster
    {
    public:
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** The section at a height in a selector of that height: 0 to 2, never outside. */
        static int sectionAt (int y, int height) noexcept;
        /** The height of one row. */
        static int rowHeight (int height) noexcept { return juce::jmax (1, height / 3); }

        int selectedSection = 0;
    };

    void paint (juce::Graphics&) override;
    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    juce::OwnedArray<juce::Component> pages;   // the profile page, the news list, the update panel
    juce::Viewport viewport;
    SectionSelector sectionSelector;

private:
    std::shared_ptr<MySharedData> sharedData;
    [[maybe_unused]] InternalPlugin* processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
