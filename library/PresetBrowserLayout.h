#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>
#include "editor/ColorShiftingComponent.h"

class InternalPlugin;
class MySharedData;
class SearchLayout;

/** The search layout's text field: a label with a placeholder, a clear mark and its own painting. */
class SearchBox : public juce::Label,
                  public juce::FocusChangeListener
{
public:
    SearchBox();
    ~SearchBox() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void textWasChanged() override;
    void editorShown (juce::TextEditor*) override;
    void globalFocusChanged (juce::Component*) override {}

    const juce::String placeholder { "search" };
};

/** The details bar under the results: names the focused record and offers "Load". */
class PropertiesBox : public ColorShiftingComponent,
                      public juce::Button::Listener
{
public:
    explicit PropertiesBox (InternalPlugin* processor);

    void setItem (const juce::ValueTree& record);
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    /** The line the bar shows for a record. */
    static juce::String describe (const juce::ValueTree& record);

    juce::ValueTree item;
    juce::TextButton loadButton { "Load" };

private:
    InternalPlugin* processor;
    std::shared_ptr<MySharedData> sharedData;
};

/** The browser page: the search layout and, under it, the details bar of the focused record. */
class PresetBrowserLayout : public ColorShiftingComponent,
                            public juce::Button::Listener,
                            public juce::DeletedAtShutdown
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processor);
    ~PresetBrowserLayout() override;

    void showFocusedItem (const juce::ValueTree& record);
    void mouseDown (const juce::MouseEvent&) override;
    void resized() override;
    void paint (juce::Graphics&) override;
    void buttonClicked (juce::Button*) override {}

    SearchLayout& getSearchLayout() noexcept   { return *searchLayout; }
    PropertiesBox& getPropertiesBox() noexcept { return *propertiesBox; }

private:
    std::unique_ptr<SearchLayout> searchLayout;
    std::unique_ptr<PropertiesBox> propertiesBox;
};
