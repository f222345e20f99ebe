/*
 * Parses XML text into a ValueTree in one forward pass, keeping elements and attributes and
 * dropping the text between them. Reader moves a single position through the UTF-8 bytes:
 * readDocument finds the root and tracks open elements, readStartTag builds one element, and the
 * smaller readers consume names, quoted values and entities. The first failure is remembered and
 * makes the whole parse return an invalid tree. Limits on names, items, attributes and depth are
 * applied while reading, before the tree can grow beyond them.
 */
#include "core/PresetXml.h"
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// One instance reads one text once, since position, counts and failure are never reset. It holds
// views into the text, which must outlive it.
class Reader
{
public:
    explicit Reader (std::string_view textToRead) : text (textToRead) {}

    juce::ValueTree parse (juce::String& error)
    {
        auto tree = readDocument();

        // A tree read only in part is dropped here. On success error is left as the caller passed
        // it.
        if (failure != nullptr)
        {
            error = failure;
            return {};
        }

        return tree;
    }

private:
    std::string_view text;
    size_t pos = 0;
    const char* failure = nullptr;
    int items = 0;
    // Maps each distinct name to its identifier, so a repeated name is converted once and the size
    // of the map is the count that maxNames limits. The keys point into text.
    std::unordered_map<std::string_view, juce::Identifier> names;

    bool atEnd() const                        { return pos >= text.size(); }
    char peek (size_t ahead = 0) const        { return pos + ahead < text.size() ? text[pos + ahead] : 0; }
    // compare throws when pos is beyond the end, so pos must never exceed text.size(); being equal
    // to it is fine.
    bool startsWith (std::string_view s) const { return text.compare (pos, s.size(), s) == 0; }

    /** Records the first reason the text is refused; always false. */
    bool fail (const char* reason)
    {
        // Later reasons are mostly consequences of the first, so the first is kept.
        if (failure == nullptr)
            failure = reason;

        return false;
    }

    juce::ValueTree refuse (const char* reason)
    {
        fail (reason);
        return {};
    }

    static bool isSpace (char c)              { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar (char c)
    {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and UTF-8
        // letters in names would be refused.
        const auto u = (unsigned char) c;
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || u == '_' || u == '-' || u == ':' || u == '.' || u >= 0x80;
    }

    void skipSpace()
    {
        while (! atEnd() && isSpace (text[pos]))
            ++pos;
    }

    /** Moves past the next terminator; false (at the end) when there is none. */
    bool skipPast (std::string_view terminator)
    {
        const auto found = text.find (terminator, pos);

        if (found == std::string_view::npos)
        {
            pos = text.size();
            return false;
        }

        pos = found + terminator.size();
        return true;
    }

    /** Skips a comment, processing instruction or CDATA section at pos. False when there is none here,
        or (with failure set) when it is not closed or is a declaration. */
    bool skipMarkup()
    {
        // The opening is stepped over before the search, so that in "<!-->" its dashes are not
        // taken for part of the closing "-->".
        if (startsWith ("<!--"))        { pos += 4; return skipPast ("-->") || fail ("unterminated comment"); }
        if (startsWith ("<?"))          { pos += 2; return skipPast ("?>") || fail ("unterminated processing instruction"); }
        if (startsWith ("<![CDATA["))   { pos += 9; return skipPast ("]]>") || fail ("unterminated CDATA section"); }
        // Must come after the comment and CDATA tests, whose openings also begin with "<!".
        if (startsWith ("<!"))          return fail ("declarations are not read");
        return false;
    }

    /** A name at pos as an identifier, or an invalid one (failure set when there were too many). */
    juce::Identifier readName()
    {
        const auto start = pos;

        while (! atEnd() && isNameChar (text[pos]))
            ++pos;

        const auto name = text.substr (start, pos - start);

        // An empty name sets no failure; the caller decides what it means.
        if (name.empty())
            return {};

        if (const auto found = names.find (name); found != names.end())
            return found->second;

        // Tested after the lookup, so names already known still work once the limit is reached.
        if ((int) names.size() >= PresetXml::maxNames)
        {
            fail ("too many names");
            return {};
        }

        const juce::Identifier id (juce::String::fromUTF8 (name.data(), (int) name.size()));
        names.emplace (name, id);
        return id;
    }

    /** Appends the character of the entity reference at pos ("&...;"). */
    bool readEntity (juce::String& out)
    {
        // References are short: the search for their end never runs on through the text.
        const auto semicolon = text.substr (pos, 17).find (';');

        // The 17 bytes hold "&", up to 15 bytes of body and ";". A bare "&" with no ";" that close
        // is refused.
        if (semicolon == std::string_view::npos)
            return fail ("illegal escape sequence");

        const auto end = pos + semicolon;

        const auto body = text.substr (pos + 1, end - pos - 1);
        const auto bodyText = juce::String::fromUTF8 (body.data(), (int) body.size());
        pos = end + 1;

        static const struct { const char* name; char c; } predefined[] = {
            { "amp", '&' }, { "quot", '"' }, { "apos", '\'' }, { "lt", '<' }, { "gt", '>' }
        };

        for (const auto& e : predefined)
            if (bodyText.equalsIgnoreCase (e.name))
            {
                out << e.c;
                return true;
            }

        if (bodyText.startsWithChar ('#'))
        {
            // For "&#x41;" the body is "#x41", the digits are "41" and the code is 65, the letter
            // A; "&#65;" gives the same.
            const bool hex = bodyText[1] == 'x' || bodyText[1] == 'X';
            const auto digits = bodyText.substring (hex ? 2 : 1);
            const auto allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";

            // Twelve digits, decimal or hex, fit easily in 64 bits, so the conversion cannot
            // overflow before the range check.
            if (digits.isEmpty() || ! digits.containsOnly (allowed) || digits.length() > 12)
                return fail ("illegal escape sequence");

            const auto code = hex ? (juce::int64) digits.getHexValue64() : digits.getLargeIntValue();

            // Zero would end the string early, and the surrogate range and values above 0x10ffff
            // are not characters.
            if (code <= 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return fail ("illegal escape sequence");

            out << juce::String::charToString ((juce::juce_wchar) code);
            return true;
        }

        // Without declarations there are no other entities: the name stands for itself.
        out << bodyText;
        return true;
    }

    // Copies plain stretches whole and breaks them only at entities: "a&amp;b" appends "a", then
    // "&", then "b". The other kind of quote is ordinary text inside the value. Cutting at
    // single-byte characters never splits a UTF-8 sequence.
    bool readQuotedValue (juce::String& value)
    {
        const auto quote = peek();

        if (quote != '"' && quote != '\'')
            return fail ("attribute value not quoted");

        ++pos;
        auto runStart = pos;

        auto flushRun = [&]
        {
            if (pos > runStart)
                value += juce::String::fromUTF8 (text.data() + runStart, (int) (pos - runStart));
        };

        while (! atEnd())
        {
            const auto c = text[pos];

            if (c == quote)
            {
                flushRun();
                ++pos;
                return true;
            }

            if (c == '&')
            {
                flushRun();

                if (! readEntity (value))
                    return false;

                // readEntity has moved pos past the ";", so the next stretch starts there.
                runStart = pos;
                continue;
            }

            ++pos;
        }

        return fail ("unmatched quotes");
    }

    bool countItem()
    {
        // Elements and attributes share this count, and exactly maxItems of them are accepted.
        return ++items <= PresetXml::maxItems || fail ("too many elements and attributes");
    }

    /** Reads a start tag at pos (just past its "<"). Sets open when the element has content to come. */
    juce::ValueTree readStartTag (bool& open)
    {
        skipSpace();
        const auto type = readName();

        if (! type.isValid())
            return refuse (failure != nullptr ? failure : "tag name missing");

        if (! countItem())
            return {};

        juce::ValueTree tree (type);

        for (;;)
        {
            skipSpace();

            if (atEnd())
                return refuse ("unmatched tags");

            if (startsWith ("/>"))
            {
                pos += 2;
                open = false;
                return tree;
            }

            if (peek() == '>')
            {
                ++pos;
                open = true;
                return tree;
            }

            if (startsWith ("<!--") || startsWith ("<?"))
            {
                if (! skipMarkup())
                    return {};
                continue;
            }

            // This rules out an empty name, so an invalid name below can only mean that there were
            // too many.
            if (! isNameChar (peek()))
                return refuse ("illegal character in a tag");

            const auto name = readName();

            if (! name.isValid() || ! countItem())
                return {};

            // Repeated attributes do not raise this number, as setAttribute drops them, but
            // countItem still counts them.
            if (tree.getNumProperties() >= PresetXml::maxAttributes)
                return refuse ("too many attributes");

            skipSpace();

            if (peek() != '=')
                return refuse ("expected '=' after an attribute name");

            ++pos;
            skipSpace();
            juce::String value;

            if (! readQuotedValue (value))
                return {};

            setAttribute (tree, name, value);
        }
    }

    static void setAttribute (juce::ValueTree& tree, const juce::Identifier& name, const juce::String& value)
    {
        auto key = name;
        juce::var v (value);

        // ValueTree writes binary properties this way: "base64:data" becomes a property "data"
        // holding the decoded block. If decoding fails or nothing follows the prefix, the text is
        // kept under its full name.
        if (name.toString().startsWith ("base64:"))
        {
            juce::MemoryBlock block;

            if (block.fromBase64Encoding (value) && name.toString().length() > 7)
            {
                key = juce::Identifier (name.toString().substring (7));
                v = juce::var (block);
            }
        }

        // The first of several attributes with one key wins, which includes "base64:x" meeting
        // "x".
        if (! tree.hasProperty (key))
            tree.setProperty (key, v, nullptr);
    }

    juce::ValueTree readDocument()
    {
        if (startsWith ("\xef\xbb\xbf"))
            pos += 3;

        // Before the first element: white space, comments and processing instructions.
        for (;;)
        {
            skipSpace();

            if (atEnd())
                return refuse ("no element");

            if (peek() != '<')
                return refuse ("text before the first element");

            // skipMarkup would pass over a CDATA section, but before the root it counts as text
            // and is refused.
            if (startsWith ("<![CDATA["))
                return refuse ("text before the first element");

            if (! skipMarkup())
                break;
        }

        // skipMarkup returns false both at an element and on failure; this tells them apart.
        if (failure != nullptr)
            return {};

        ++pos;
        bool open = false;
        auto root = readStartTag (open);

        // A root such as "<Preset/>" is complete already. In either case, whatever follows the end
        // of the root is not read.
        if (! root.isValid() || ! open)
            return root;

        // The open elements, innermost last; text between elements is skipped.
        std::vector<juce::ValueTree> stack { root };

        while (! stack.empty())
        {
            const auto next = text.find ('<', pos);

            if (next == std::string_view::npos)
                return refuse ("unmatched tags");

            pos = next;

            if (startsWith ("</"))
            {
                if (! skipPast (">"))
                    return refuse ("unmatched tags");

                // Closes the innermost open element; the name in the end tag is not compared.
                stack.pop_back();
                continue;
            }

            if (skipMarkup())
                continue;

            if (failure != nullptr)
                return {};

            ++pos;
            auto child = readStartTag (open);

            if (! child.isValid())
                return {};

            // The tree handle is shared, so children added later through the stack appear in the
            // root as well.
            stack.back().appendChild (child, nullptr);

            if (open)
            {
                // Only elements with content to come take up depth; a self-closing child of the
                // deepest allowed element is still accepted. The explicit stack keeps nesting off
                // the call stack.
                if ((int) stack.size() >= PresetXml::maxDepth)
                    return refuse ("nested too deeply");

                stack.push_back (child);
            }
        }

        return root;
    }
};
} // namespace

namespace PresetXml
{
juce::ValueTree parse (const juce::String& text, juce::String& error)
{
    // The length is in bytes, not characters, as the reader indexes bytes.
    Reader reader ({ text.toRawUTF8(), text.getNumBytesAsUTF8() });
    return reader.parse (error);
}
}
