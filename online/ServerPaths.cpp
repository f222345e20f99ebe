/*
 * Turns names and paths given by a server into files that stay inside a chosen folder, and takes
 * web addresses apart to decide which may be fetched. presetFile cleans its names and hands the
 * path to fileInside, which decodes, splits and checks it, then tests the finished file with
 * isInside. parseAddress does the reading for isFetchable, isSameOrigin and redirectTarget. A
 * refusal is an empty File or URL, false, or an address not marked valid. redirectTarget only
 * resolves an address; whether the result may be fetched is for isFetchable to say.
 */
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
        // Both digits must lie within the text, else the "%" is copied as it stands, as in "50%".
        // "%2F" gives 2 * 16 + 15 = 47, a "/"; "%252F" gives "%2F" and is not decoded again.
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

    // Valid text can still hold broken bytes in its escapes ("%FF"), so the result is checked too.
    return utf8ToString (static_cast<const char*> (out.getData()), out.getDataSize(), decoded);
}

// Drops control characters and those that Windows forbids in file names, then blanks at the ends
// and trailing dots: "a. ." becomes "a." and then "a". A segment of dots alone is left whole, for
// fileInside to refuse.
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

    // Decoding comes before the checks below, so that "%2E%2E%2F" is judged as the "../" it stands
    // for.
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

        // The cleaned segment is tested as well as the raw one: ".<." turns into ".." only when
        // cleaned. The length is counted in bytes, so 128 letters of two bytes each are too long.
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

// Compares path text. The separator added to base keeps a folder "Packs2" from counting as inside
// "Packs", and means that a folder is not inside itself.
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

    // An empty pack puts the preset straight into the product's folder; a pack whose name cleans
    // to nothing is refused instead of landing there too.
    if (fileName.isEmpty() || (pack.isNotEmpty() && packFolder.isEmpty()))
        return {};

    // An empty product makes the path start with "/", which fileInside refuses as absolute.
    auto path = presetProductName (product) + "/";

    if (packFolder.isNotEmpty())
        path << packFolder << "/";

    return fileInside (userPresetsFolder, path + fileName + ".fx");
}

int WebAddress::effectivePort() const noexcept
{
    if (port > 0)
        return port;

    return scheme == "http" ? 80 : scheme == "https" ? 443 : -1;
}

// Sets valid only at the very end, so an early return can leave some fields filled: callers test
// valid before they rely on the rest.
WebAddress parseAddress (const juce::String& address)
{
    WebAddress parts;

    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 32 || *p == 127)
            return parts;

    // The scheme: a letter, then letters, digits, "+", "-" or ".", then "://".
    int i = 0;

    while (i < address.length() && (juce::CharacterFunctions::isLetterOrDigit (address[i])
                                    || address[i] == '+' || address[i] == '-' || address[i] == '.'))
        ++i;

    if (i == 0 || ! juce::CharacterFunctions::isLetter (address[0]) || address.substring (i, i + 3) != "://")
        return parts;

    parts.scheme = address.substring (0, i).toLowerCase();

    const int authorityStart = i + 3;
    int authorityEnd = authorityStart;

    // The host part ends at the first of these characters, so an "@" further on, in a path or
    // query, is not taken for the end of a user name.
    while (authorityEnd < address.length() && ! juce::String ("/?#").containsChar (address[authorityEnd]))
        ++authorityEnd;

    auto hostAndPort = address.substring (authorityStart, authorityEnd);

    // Any "@" makes the text before it a user name and password (readers differ on which "@" ends
    // them; the host is taken after the last).
    if (const int at = hostAndPort.lastIndexOfChar ('@'); at >= 0)
    {
        parts.hasUserInfo = true;
        parts.userInfo = hostAndPort.substring (0, at);
        hostAndPort = hostAndPort.substring (at + 1);
    }

    juce::String portText;
    bool hasPort = false;

    // An IPv6 host stands in brackets because its own colons would be mistaken for the port's;
    // host keeps the brackets, as isThisMachine expects.
    if (hostAndPort.startsWithChar ('['))
    {
        const int close = hostAndPort.indexOfChar (']');

        if (close < 0 || ! hostAndPort.substring (1, close).containsOnly ("0123456789abcdefABCDEF:.")
            || ! hostAndPort.substring (1, close).containsChar (':'))
            return parts;

        parts.host = hostAndPort.substring (0, close + 1).toLowerCase();
        const auto rest = hostAndPort.substring (close + 1);

        if (rest.isNotEmpty() && ! rest.startsWithChar (':'))
            return parts;

        hasPort = rest.isNotEmpty();
        portText = rest.substring (1);
    }
    else
    {
        const int colon = hostAndPort.indexOfChar (':');
        parts.host = (colon < 0 ? hostAndPort : hostAndPort.substring (0, colon)).toLowerCase();
        hasPort = colon >= 0;
        portText = hostAndPort.substring (colon + 1);

        if (parts.host.isEmpty()
            || ! parts.host.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789.-_"))
            return parts;
    }

    if (hasPort)
    {
        // Five digits at most keep the number within an int; the range test then refuses 0 and
        // 65536 to 99999.
        if (portText.isEmpty() || portText.length() > 5 || ! portText.containsOnly ("0123456789"))
            return parts;

        parts.port = portText.getIntValue();

        if (parts.port < 1 || parts.port > 65535)
            return parts;
    }

    parts.valid = true;
    return parts;
}

bool isThisMachine (const juce::String& host)
{
    const auto lower = host.toLowerCase();
    return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}

bool isFetchable (const juce::URL& url)
{
    const auto address = parseAddress (url.toString (false));

    if (! address.valid || address.hasUserInfo)
        return false;

    return address.scheme == "https" || (address.scheme == "http" && isThisMachine (address.host));
}

// Two plain http addresses on another machine do not match even when they are equal, since both
// must be fetchable.
bool isSameOrigin (const juce::URL& a, const juce::URL& b)
{
    if (! isFetchable (a) || ! isFetchable (b))
        return false;

    const auto first = parseAddress (a.toString (false));
    const auto second = parseAddress (b.toString (false));
    return first.scheme == second.scheme && first.host == second.host
        && first.effectivePort() == second.effectivePort();
}

juce::URL redirectTarget (const juce::URL& from, const juce::String& location)
{
    const auto target = location.trim();

    if (target.isEmpty())
        return {};

    for (auto p = target.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 32 || *p == 127)
            return {};

    const auto base = from.toString (false);
    const auto asked = parseAddress (base);

    // An absolute address names its own scheme.
    int i = 0;
    while (i < target.length() && (juce::CharacterFunctions::isLetterOrDigit (target[i])
                                   || target[i] == '+' || target[i] == '-' || target[i] == '.'))
        ++i;

    // The colon alone is enough, so "mailto:x" counts as absolute too; such an address needs
    // nothing from the one before it.
    if (i > 0 && juce::CharacterFunctions::isLetter (target[0]) && target[i] == ':')
        return juce::URL (target);

    if (! asked.valid)
        return {};

    if (target.startsWith ("//"))
        return juce::URL (asked.scheme + ":" + target);

    const int authorityStart = base.indexOf ("://") + 3;
    const int pathStart = base.indexOfChar (authorityStart, '/');
    const auto origin = pathStart < 0 ? base : base.substring (0, pathStart);

    if (target.startsWithChar ('/'))
        return juce::URL (origin + target);

    // The last part of the old path is replaced: "c.png" asked from "/a/b.png" gives "/a/c.png".
    // Without a path the last "/" would be the one in "://", hence the case of its own.
    const auto folder = pathStart < 0 ? origin + "/" : base.substring (0, base.lastIndexOfChar ('/') + 1);
    return juce::URL (folder + target);
}
} // namespace ServerPaths
