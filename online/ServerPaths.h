#pragma once
#include <juce_core/juce_core.h>
#include <functional>

/** The one way in which names and links that come from the web API (download and preview links,
    profile and news pictures, preset, pack and product names) become local files. Nothing else in
    the program turns server text into a path. */
namespace ServerPaths
{
    using Rewrite = std::function<juce::String (const juce::String&)>;

    /** The file at a relative path below folder.

        The path's percent escapes are decoded first (once; "+" is left alone), then rewrite, when
        given, changes the decoded text. The text is split at "/" and "\"; each segment is made a
        legal file name (control characters and <>:"|?* removed, surrounding spaces and trailing
        dots dropped). Refused, giving an empty File: an empty path, a segment that is empty, "." or
        ".." (before or after cleaning) or longer than 255 bytes, more than maxSegments segments, an
        absolute path ("/x", "\x", "C:x"), a path starting with "~", an escaped NUL, text or escapes
        that are not UTF-8, and any result that would not lie inside folder. */
    juce::File fileInside (const juce::File& folder, const juce::String& path, const Rewrite& rewrite = {});

    constexpr int maxSegments = 32;

    /** True when file's path lies below folder's (compared as text, without walking up the path). */
    bool isInside (const juce::File& file, const juce::File& folder);

    /** Where a downloaded preset lands, the same for the download request and for the lookup of a
        download address:
            <user Presets folder> / <product without a leading "QM "> / <pack> / <name>.fx
        with pack and name in their file-safe display form (PresetFiles::safeName); without a pack
        the file lies directly in the product folder. A download address carries no pack, so it maps
        to the product folder itself. Empty when a part is refused. */
    juce::File presetFile (const juce::String& product, const juce::String& pack, const juce::String& name);

    /** The product name that preset downloads use: without a leading "QM ". */
    juce::String presetProductName (const juce::String& product);

    /** True for the addresses the program fetches: http or https with a host. */
    bool isFetchable (const juce::URL& url);
}
