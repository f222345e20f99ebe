#pragma once
#include "editor/PlaceholderPage.h"

class InternalPlugin;

/** The preset browser (a plain page until the browser is built). */
class PresetBrowserLayout : public PlaceholderPage
{
public:
    explicit PresetBrowserLayout (InternalPlugin* p) : PlaceholderPage ("Preset Browser", 640, 420), processor (p) {}

private:
    [[maybe_unused]] InternalPlugin* processor;
};

/** The preset save panel (a plain page until the save panel is built). */
class PresetSavePanel : public PlaceholderPage
{
public:
    explicit PresetSavePanel (InternalPlugin* p) : PlaceholderPage ("Save Preset", 400, 300), processor (p) {}

private:
    [[maybe_unused]] InternalPlugin* processor;
};
