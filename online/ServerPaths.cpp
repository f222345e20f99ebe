#include "ServerPaths.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "Utf8Text.h"

namespace
{
/** True when the text's bytes are valid UTF-8; checked byte by byte, so safe on any String (the URL
    class's decoded fields can be broken ones, which must not be walked). */
bool isWellFormed (const juce::String& text)
{
    juce::String copy;
    return utf8ToString (text.toRawUTF8(), text.getNumBytesAsUTF8(), copy);
}

/** The text with its percent escapes decoded once ("+" stays as it is: names may hold one); false
    when the text or what its escapes decode to is not UTF-8 that a String keeps whole. */
bool decodePercentEscapes (const juce::String& text, juce::String& decoded)
{
    if (! isWellFormed (text))
        return false;

    const auto* in = text.toRawUTF8();
    const auto numBytes = text.getNumBytesAsUTF8();
    const auto hex = [in] (size_t i) { return juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (juce::uint8) in[i]); };
    juce::MemoryOutputStream out (numBytes);

    for (size_t i = 0; i < numBytes; ++i)
    {
        const int high = in[i] == '%' && i + 2 < numBytes ? hex (i + 1) : -1;
        const int low = high >= 0 ? hex (i + 2) : -1;

        if (high >= 0 && low >= 0)
        {
            out.writeByte ((char) ((high << 4) | low));
            i += 2;
        }
        else
        {
            out.writeByte (in[i]);
        }
    }

    return utf8ToString (static_cast<const char*> (out.getData()), out.getDataSize(), decoded);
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
    // (An escaped NUL is refused there too: it would cut the text short.)
    juce::String text;

    if (folder == juce::File() || ! decodePercentEscapes (path, text))
        return {};

    if (rewrite)
        text = rewrite (text);

    if (text.trim().isEmpty() || isAbsolute (text))
        return {};

    const auto parts = juce::StringArray::fromTokens (text.replaceCharacter ('\\', '/'), "/", "");

    if (parts.size() > maxSegments)
        return {};

    juce::StringArray segments;

    for (const auto& raw : parts)
    {
        const auto segment = legalSegment (raw);

        if (segment.isEmpty() || segment.containsOnly (".") || raw.trim().containsOnly (".")
            || segment.getNumBytesAsUTF8() > 255)
            return {};

        segments.add (segment);
    }

    // A path that starts with "~" would be taken for a home folder's.
    if (segments.isEmpty() || segments[0].startsWithChar ('~'))
        return {};

    const auto file = folder.getChildFile (segments.joinIntoString ("/"));
    return isInside (file, folder) ? file : juce::File();
}

bool isInside (const juce::File& file, const juce::File& folder)
{
    const auto base = folder.getFullPathName();
    return juce::File::isAbsolutePath (base)
        && file.getFullPathName().startsWith (base + juce::File::getSeparatorString());
}

juce::String presetProductName (const juce::String& product)
{
    return product.startsWith ("QM ") ? product.substring (3) : product;
}

juce::File presetFile (const juce::String& product, const juce::String& pack, const juce::String& name)
{
    if (! (isWellFormed (product) && isWellFormed (pack) && isWellFormed (name)))
        return {};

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
