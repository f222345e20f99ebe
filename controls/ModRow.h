#pragma once
#include "editor/PlaceholderPage.h"

class InternalPlugin;

/** The modulation rack of a processor (a plain panel until the rack is built). */
class ModRow : public PlaceholderPage
{
public:
    explicit ModRow (InternalPlugin* p) : PlaceholderPage ("Modulation", 600, 150), processor (p) {}

private:
    [[maybe_unused]] InternalPlugin* processor;
};
