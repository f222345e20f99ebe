/*
 * Finds out at run time whether the default look-and-feel is an IconSource and forwards the index.
 */
#include "params/LookAndFeelIcons.h"
#include <juce_gui_basics/juce_gui_basics.h>

juce::Path getDefaultIconPath (int index)
{
    if (auto* icons = dynamic_cast<const IconSource*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        return icons->getIconPath (index);

    return {};
}
