#pragma once
#include <juce_graphics/juce_graphics.h>

/** A look-and-feel that carries the program's icons, addressed by index. The style sheet implements
    it; model code reaches the icons through the default look-and-feel, as it reaches colours through
    colour ids, without knowing the editor's classes. */
class IconSource
{
public:
    virtual ~IconSource() = default;
    virtual juce::Path getIconPath (int index) const = 0;
};

/** The icon at index of the default look-and-feel, or an empty path when it carries no icons.
    Message thread (the style sheet rebuilds its icons there). */
juce::Path getDefaultIconPath (int index);
