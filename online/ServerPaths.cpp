#include "ServerPaths.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"

namespace
{
/** Percent escapes decoded once; "+" stays as it is (names may hold one). */
juce::String decodePercentEscapes (const juce::String& text)
{
    if (! text.containsChar ('%'))
        return text;

    return juce::URL::removeEscapeChars (text.replace ("+", "%2B"));
}

juce::String legalSegment (const juce::String& segment)
{
    juce::String out;
    out.preallocateBytes ((size_t) segment.getNumBytesAsUTF8());

    for (auto p = segment.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c >= 32 && c != 127 && ! juce::String ("<>:\"|?*").containsChar (c))
            out << juce::String::charToString (c);
    }

    out = out.trim();

    while (out.endsWithChar ('.') && ! out.containsOnly ("."))
        out = out.dropLastCharacters (1).trimEnd();

    return out;
}

bool isAbsolute (const juce::String& path)
{
    return path.startsWithChar ('/') || path.startsWithChar ('\\')
        || (path.length() >= 2 && juce::CharacterFunctions::isLetter (path[0]) && path[1] == ':');
}
} // namespace

namespace ServerPaths
{
juce::File fileInside (const juce::File& folder, const juce::String& path, const Rewrite& rewrite)
{
    if (folder == juce::File())
        return {};

    // An escaped NUL would cut the decoded text short and change the name silently.
    if (path.containsIgnoreCase ("%00"))
        return {};

    auto text = decodePercentEscapes (path);

    if (rewrite)
        text = rewrite (text);

    if (text.trim().isEmpty() || isAbsolute (text) || text.startsWithChar ('~'))
        return {};

    juce::StringArray segments;

    for (const auto& raw : juce::StringArray::fromTokens (text.replaceCharacter ('\\', '/'), "/", ""))
    {
        const auto segment = legalSegment (raw);

        if (segment.isEmpty() || segment.containsOnly (".") || raw.trim().containsOnly (".")
            || segment.getNumBytesAsUTF8() > 255)
            return {};

        segments.add (segment);
    }

    if (segments.isEmpty())
        return {};

    const auto file = folder.getChildFile (segments.joinIntoString ("/"));
    return file.isAChildOf (folder) ? file : juce::File();
}

juce::String presetProductName (const juce::String& product)
{
    return product.startsWith ("QM ") ? product.substring (3) : product;
}

juce::File presetFile (const juce::String& product, const juce::String& pack, const juce::String& name)
{
    const auto fileName = PresetFiles::safeName (name);
    const auto packFolder = PresetFiles::safeName (pack);

    if (fileName.isEmpty() || (pack.isNotEmpty() && packFolder.isEmpty()))
        return {};

    auto path = presetProductName (product) + "/";

    if (packFolder.isNotEmpty())
        path << packFolder << "/";

    return fileInside (userPresetsFolder, path + fileName + ".fx");
}

bool isFetchable (const juce::URL& url)
{
    const auto scheme = url.getScheme().toLowerCase();
    return (scheme == "http" || scheme == "https") && url.getDomain().isNotEmpty();
}
} // namespace ServerPaths
