#include "JsonToJuceReader.h"
#include "core/StopAndWait.h"
#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

/** A reply as read: every value once, containers' entries contiguous, member names made once. */
struct JsonToJuceReader::Document
{
    enum class Kind : juce::uint8 { object, array, text, int32, int64, real, boolean, null };

    /** One value. Containers name their entries (first, count), text its bytes in texts (first, count). */
    struct Value
    {
        Kind kind = Kind::null;
        juce::uint32 first = 0, count = 0;
        union { int i; juce::int64 l; double d; bool b; } scalar { 0 };
    };

    /** One member of an object (name: its name's number) or element of an array (name: its index's
        name, see JsonIndexNames). */
    struct Entry
    {
        juce::uint32 name, value;
    };

    std::vector<Value> values;
    std::vector<Entry> entries;
    std::string texts;
    std::vector<juce::Identifier> names;   // by name number
    juce::uint32 top = 0;
};

namespace
{
using JsonKind = JsonToJuceReader::Document::Kind;
using JsonValue = JsonToJuceReader::Document::Value;
using JsonEntry = JsonToJuceReader::Document::Entry;

bool isJsonContainer (JsonKind kind) noexcept   { return kind == JsonKind::object || kind == JsonKind::array; }

/** The names "0", "1", ... of the first array elements, made once; entries use them by number with
    the flag bit set. Later indices are named like members. */
struct JsonIndexNames
{
    static constexpr juce::uint32 flag = 0x80000000u;
    static constexpr int count = JsonToJuceReader::maxPropertiesPerNode;

    static const juce::Identifier& get (juce::uint32 index)
    {
        static const JsonIndexNames names;
        return names.identifiers[(size_t) index];
    }

private:
    JsonIndexNames()
    {
        // Made in the pool's (text) order, so that each joins the pool at the end of what it added.
        std::vector<std::string> texts;
        for (int i = 0; i < count; ++i)
            texts.push_back (std::to_string (i));
        std::vector<int> order ((size_t) count);
        for (int i = 0; i < count; ++i)
            order[(size_t) i] = i;
        std::sort (order.begin(), order.end(), [&] (int a, int b) { return texts[(size_t) a] < texts[(size_t) b]; });

        identifiers.resize ((size_t) count);
        for (auto i : order)
            identifiers[(size_t) i] = juce::Identifier (texts[(size_t) i].c_str());
    }

    std::vector<juce::Identifier> identifiers;
};

/** Why a reading or a conversion ended early; message is the whole reason given to the caller. */
struct JsonReplyFailure
{
    juce::String message;
};
} // namespace

namespace
{
/** Reads JSON text in one pass into a Document, accepting what juce::JSON::parse accepts ('...' text
    values, a comma before a closing bracket, any text after the top value), with every look-up by
    hash. A name given twice in one object keeps its first place and its last value, as a
    juce::DynamicObject would. */
class JsonReplyParser
{
public:
    JsonReplyParser (const char* utf8, size_t numBytes, JsonToJuceReader::Document& d, std::function<bool()> stopWanted)
        : start (utf8), p (utf8), end (utf8 + numBytes), doc (d), stop (std::move (stopWanted)),
          scratch ((size_t) JsonToJuceReader::maxDepth + 2)
    {
    }

    /** Fills the document; throws JsonReplyFailure. The text must be valid UTF-8 followed by a 0 byte. */
    void read()
    {
        skipSpace();

        if (p == end)
            throw JsonReplyFailure { "reply is neither an object nor an array" };

        if (*p != '{' && *p != '[')
            fail ("expected '{' or '['");

        // The texts are never longer than the reply (an escape is never shorter than what it stands
        // for) and each value after the first takes two bytes at least (itself and a comma or bracket):
        // reserved once, they are not copied as they grow.
        const auto numBytes = (size_t) (end - p);
        doc.texts.reserve (numBytes);
        doc.values.reserve (juce::jmin (numBytes / 2 + 1, (size_t) JsonToJuceReader::maxValues + 1));

        doc.top = *p++ == '{' ? readObject (1) : readArray (1);
        makeNames();
    }

private:
    [[noreturn]] void fail (const char* what) const
    {
        throw JsonReplyFailure { "malformed reply: " + juce::String (what) + " at byte " + juce::String ((juce::int64) (p - start)) };
    }

    [[noreturn]] static void refuse (const juce::String& why)   { throw JsonReplyFailure { why }; }

    static bool isSpace (char c) noexcept   { return c == ' ' || (c >= 9 && c <= 13); }
    static bool isDigit (char c) noexcept   { return c >= '0' && c <= '9'; }

    void skipSpace() noexcept               { while (p < end && isSpace (*p)) ++p; }
    char peek() const noexcept              { return p < end ? *p : 0; }

    juce::uint32 add (const JsonValue& value)
    {
        if (doc.values.size() >= (size_t) JsonToJuceReader::maxValues)
            refuse ("reply holds more than " + juce::String (JsonToJuceReader::maxValues) + " values");

        if ((++reads & 4095) == 0 && stop())
            refuse ("cancelled");

        doc.values.push_back (value);
        return (juce::uint32) (doc.values.size() - 1);
    }

    juce::uint32 readValue (int depth)
    {
        skipSpace();
        JsonValue value;

        switch (peek())
        {
            case '{':
            case '[':
                if (depth + 1 > JsonToJuceReader::maxDepth)
                    refuse ("reply nested deeper than " + juce::String (JsonToJuceReader::maxDepth) + " levels");
                return *p++ == '{' ? readObject (depth + 1) : readArray (depth + 1);

            case '"':
            case '\'':
            {
                const char quote = *p++;
                value.kind = JsonKind::text;
                value.first = (juce::uint32) doc.texts.size();
                readString (quote, doc.texts);
                value.count = (juce::uint32) (doc.texts.size() - value.first);
                return add (value);
            }

            case '-':
                ++p;
                skipSpace();
                return readNumber (true);

            case 't': return readLiteral ("true", JsonKind::boolean, true);
            case 'f': return readLiteral ("false", JsonKind::boolean, false);
            case 'n': return readLiteral ("null", JsonKind::null, false);

            default:
                if (isDigit (peek()))
                    return readNumber (false);

                fail ("syntax error");
        }
    }

    juce::uint32 readLiteral (const char* word, JsonKind kind, bool flag)
    {
        for (auto* w = word; *w != 0; ++w, ++p)
            if (p == end || *p != *w)
                fail ("syntax error");

        JsonValue value;
        value.kind = kind;
        value.scalar.b = flag;
        return add (value);
    }

    juce::uint32 readNumber (bool negative)
    {
        if (! isDigit (peek()))
            fail ("syntax error in number");

        const auto* numberStart = p;
        juce::int64 magnitude = 0;

        for (size_t digits = 0; p < end && isDigit (*p); ++p)
        {
            if (++digits > JsonToJuceReader::maxIntegerDigits)
                refuse ("number with more than " + juce::String ((int) JsonToJuceReader::maxIntegerDigits) + " digits before its point");

            magnitude = magnitude * 10 + (*p - '0');
        }

        JsonValue value;

        if (p < end && (*p == '.' || *p == 'e' || *p == 'E'))
        {
            // The library's own reading of the number, as its JSON parser does.
            juce::CharPointer_UTF8 text (numberStart);
            const auto d = juce::CharacterFunctions::readDoubleValue (text);
            p = juce::jmin (end, (const char*) text.getAddress());
            value.kind = JsonKind::real;
            value.scalar.d = negative ? -d : d;
            return add (value);
        }

        if (p < end && ! (isSpace (*p) || *p == ',' || *p == '}' || *p == ']'))
            fail ("syntax error in number");

        const auto signedValue = negative ? -magnitude : magnitude;

        if ((magnitude >> 31) != 0)
        {
            value.kind = JsonKind::int64;
            value.scalar.l = signedValue;
        }
        else
        {
            value.kind = JsonKind::int32;
            value.scalar.i = (int) signedValue;
        }

        return add (value);
    }

    static void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)          { out += (char) c; }
        else if (c < 0x800)    { out += (char) (0xc0 | (c >> 6));  out += (char) (0x80 | (c & 0x3f)); }
        else if (c < 0x10000)  { out += (char) (0xe0 | (c >> 12)); out += (char) (0x80 | ((c >> 6) & 0x3f)); out += (char) (0x80 | (c & 0x3f)); }
        else                   { out += (char) (0xf0 | (c >> 18)); out += (char) (0x80 | ((c >> 12) & 0x3f));
                                 out += (char) (0x80 | ((c >> 6) & 0x3f)); out += (char) (0x80 | (c & 0x3f)); }
    }

    juce::uint32 readHex4()
    {
        juce::uint32 c = 0;

        for (int i = 0; i < 4; ++i, ++p)
        {
            const auto digit = p < end ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) *p) : -1;

            if (digit < 0)
                fail ("syntax error in unicode escape sequence");

            c = (c << 4) + (juce::uint32) digit;
        }

        return c;
    }

    /** Reads text up to the closing quote (p is past the opening one), appending it decoded to out. */
    void readString (char quote, std::string& out)
    {
        for (;;)
        {
            const auto* run = p;

            while (p < end && *p != quote && *p != '\\')
                ++p;

            out.append (run, (size_t) (p - run));

            if (p == end)
                fail ("unterminated text");

            if (*p++ == quote)
                return;

            if (p == end)
                fail ("unterminated text");

            const auto escaped = (unsigned char) *p++;
            juce::uint32 c = escaped;

            switch (escaped)
            {
                case 'a': c = '\a'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;

                case 'u':
                    c = readHex4();

                    // A pair of surrogates is one character; a lone one is none, and stands as U+FFFD.
                    if (c >= 0xd800 && c < 0xdc00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
                    {
                        const auto* before = p;
                        p += 2;
                        const auto low = readHex4();

                        if (low >= 0xdc00 && low < 0xe000)
                            c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                        else
                            p = before;
                    }

                    if (c >= 0xd800 && c < 0xe000)
                        c = 0xfffd;
                    break;

                default:
                    if (escaped >= 0x80)
                    {
                        // Any other escaped character stands for itself: copy the whole of it.
                        const auto* first = p - 1;
                        while (p < end && ((unsigned char) *p & 0xc0) == 0x80)
                            ++p;
                        out.append (first, (size_t) (p - first));
                        continue;
                    }
                    break;
            }

            if (c == 0)
                fail ("NUL character in text");

            appendUtf8 (out, c);
        }
    }

    juce::uint32 nameNumber (const std::string& name)
    {
        if (const auto found = numbers.find (name); found != numbers.end())
            return found->second;

        if (numbers.size() >= (size_t) JsonToJuceReader::maxNames)
            refuse ("reply names more than " + juce::String (JsonToJuceReader::maxNames) + " different members");

        const auto number = (juce::uint32) numbers.size();
        texts.push_back (&numbers.emplace (name, number).first->first);
        seen.push_back ({ 0, 0 });
        return number;
    }

    [[noreturn]] static void refuseProperties()
    {
        refuse ("reply has an object with more than " + juce::String (JsonToJuceReader::maxPropertiesPerNode)
                + " members that are neither objects nor arrays");
    }

    juce::uint32 close (JsonKind kind, std::vector<JsonEntry>& list)
    {
        JsonValue value;
        value.kind = kind;
        value.first = (juce::uint32) doc.entries.size();
        value.count = (juce::uint32) list.size();
        doc.entries.insert (doc.entries.end(), list.begin(), list.end());
        list.clear();
        return add (value);
    }

    juce::uint32 readObject (int depth)
    {
        auto& list = scratch[(size_t) depth];
        list.clear();

        for (;;)
        {
            skipSpace();

            if (p == end)
                fail ("unexpected end in an object");

            if (*p == '}')
            {
                ++p;
                break;
            }

            if (*p++ != '"')
                fail ("expected a member name in double quotes");

            name.clear();
            readString ('"', name);

            if (name.empty())
                fail ("empty member name");

            const auto number = nameNumber (name);
            skipSpace();

            if (peek() != ':')
                fail ("expected ':'");

            ++p;
            const auto value = readValue (depth);
            list.push_back ({ number, value });
            skipSpace();

            if (peek() == ',')      { ++p; continue; }
            if (peek() == '}')      { ++p; break; }

            fail ("expected ',' or '}'");
        }

        // Names given twice: the first place, the last value. Nothing else is read meanwhile, so one
        // mark per name (this object's serial number) finds them.
        const auto serial = ++objects;
        size_t kept = 0;
        int properties = 0;

        for (size_t i = 0; i < list.size(); ++i)
        {
            auto& mark = seen[list[i].name];

            if (mark.first == serial)
            {
                list[mark.second].value = list[i].value;
                continue;
            }

            mark = { serial, (juce::uint32) kept };
            list[kept++] = list[i];
        }

        list.resize (kept);

        for (const auto& entry : list)
            if (! isJsonContainer (doc.values[entry.value].kind) && ++properties > JsonToJuceReader::maxPropertiesPerNode)
                refuseProperties();

        return close (JsonKind::object, list);
    }

    juce::uint32 readArray (int depth)
    {
        auto& list = scratch[(size_t) depth];
        list.clear();
        int properties = 0;
        juce::uint32 elements = 0;

        for (;;)
        {
            skipSpace();

            if (peek() == ']')
            {
                ++p;
                break;
            }

            if (p == end)
                fail ("unexpected end in an array");

            const auto value = readValue (depth);
            const auto index = elements++;
            const auto& read = doc.values[value];

            if (! isJsonContainer (read.kind))
            {
                if (properties == JsonToJuceReader::maxPropertiesPerNode)
                {
                    // Past the most one list gives, scalars are left out, as the rest of a long list
                    // is (no reader of a reply takes that many). A scalar is the last value read.
                    if (read.kind == JsonKind::text)
                        doc.texts.resize (read.first);

                    doc.values.pop_back();
                }
                else
                {
                    ++properties;
                    list.push_back ({ index < (juce::uint32) JsonIndexNames::count ? (index | JsonIndexNames::flag)
                                                                                    : nameNumber (std::to_string (index)),
                                      value });
                }
            }
            else
            {
                list.push_back ({ 0, value });
            }

            skipSpace();

            if (peek() == ',')      { ++p; continue; }
            if (peek() == ']')      { ++p; break; }

            fail ("expected ',' or ']'");
        }

        return close (JsonKind::array, list);
    }

    /** Makes each name's identifier once, in the pool's (text) order, so that each new one joins
        the pool after the last: the pool is a sorted array. */
    void makeNames()
    {
        std::vector<juce::uint32> order (texts.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = (juce::uint32) i;
        std::sort (order.begin(), order.end(), [this] (juce::uint32 a, juce::uint32 b) { return *texts[a] < *texts[b]; });

        doc.names.resize (texts.size());
        for (auto i : order)
            doc.names[i] = juce::Identifier (juce::String::fromUTF8 (texts[i]->data(), (int) texts[i]->size()));
    }

    const char* const start;
    const char* p;
    const char* const end;
    JsonToJuceReader::Document& doc;
    std::function<bool()> stop;
    std::vector<std::vector<JsonEntry>> scratch;   // the entries of the open container of each depth
    std::unordered_map<std::string, juce::uint32> numbers;
    std::vector<const std::string*> texts;         // by name number
    std::vector<std::pair<juce::uint32, juce::uint32>> seen;   // by name number: object serial, place
    juce::uint32 objects = 0, reads = 0;
    std::string name;
};

/** Builds the tree of a read reply: properties first, children after (each child's properties set
    before it joins, its children after), so that no change walks more than its own node and its
    parents. On a failure or a stop the target gets back what it had. */
class JsonTreeBuilder
{
public:
    JsonTreeBuilder (const JsonToJuceReader::Document& d, std::function<bool()> stopWanted)
        : doc (d), stop (std::move (stopWanted)) {}

    void build (juce::ValueTree& target)
    {
        const auto childrenBefore = target.getNumChildren();
        std::vector<std::pair<juce::Identifier, juce::var>> replaced;
        std::vector<juce::Identifier> added;

        try
        {
            const auto& top = doc.values[doc.top];

            // The target may have properties of its own: keep what a member overwrites, to give it back.
            forEachProperty (top, [&] (const juce::Identifier& name, const JsonValue&)
            {
                if (const auto* old = target.getPropertyPointer (name))
                    replaced.emplace_back (name, *old);
                else
                    added.push_back (name);
            });

            setProperties (top, target);
            addChildren (top, target);
        }
        catch (...)
        {
            while (target.getNumChildren() > childrenBefore)
                target.removeChild (target.getNumChildren() - 1, nullptr);

            for (const auto& name : added)
                target.removeProperty (name, nullptr);

            for (const auto& [name, value] : replaced)
                target.setProperty (name, value, nullptr);

            throw;
        }
    }

private:
    const juce::Identifier& nameOf (const JsonEntry& entry) const
    {
        return (entry.name & JsonIndexNames::flag) != 0 ? JsonIndexNames::get (entry.name & ~JsonIndexNames::flag)
                                                        : doc.names[entry.name];
    }

    juce::String textOf (const JsonValue& value) const
    {
        const auto* bytes = doc.texts.data() + value.first;
        return juce::String (juce::CharPointer_UTF8 (bytes), juce::CharPointer_UTF8 (bytes + value.count));
    }

    juce::var varOf (const JsonValue& value) const
    {
        switch (value.kind)
        {
            case JsonKind::text:     return textOf (value);
            case JsonKind::int32:    return value.scalar.i;
            case JsonKind::int64:    return value.scalar.l;
            case JsonKind::real:     return value.scalar.d;
            case JsonKind::boolean:  return value.scalar.b;
            case JsonKind::null:
            case JsonKind::object:
            case JsonKind::array:    break;
        }

        return {};
    }

    /** Calls f (name, value) for each property the container gives, in the order they are set. */
    template <typename Function>
    void forEachProperty (const JsonValue& container, Function&& f) const
    {
        const auto* entries = doc.entries.data() + container.first;

        // An object's members from the last to the first; an array's elements in order.
        for (juce::uint32 n = 0; n < container.count; ++n)
        {
            const auto& entry = entries[container.kind == JsonKind::object ? container.count - 1 - n : n];
            const auto& value = doc.values[entry.value];

            if (! isJsonContainer (value.kind))
                f (nameOf (entry), value);
        }
    }

    void poll()
    {
        if ((++steps & 4095) == 0 && stop())
            throw JsonReplyFailure { "cancelled" };
    }

    void setProperties (const JsonValue& container, juce::ValueTree& tree)
    {
        const bool isArray = container.kind == JsonKind::array;

        forEachProperty (container, [&] (const juce::Identifier& name, const JsonValue& value)
        {
            poll();

            // Array elements are kept as text.
            if (isArray)
                tree.setProperty (name, value.kind == JsonKind::text ? textOf (value) : varOf (value).toString(), nullptr);
            else
                tree.setProperty (name, varOf (value), nullptr);
        });
    }

    void addChildren (const JsonValue& container, juce::ValueTree& tree)
    {
        static const juce::Identifier objectType ("object"), arrayType ("array");
        const auto* entries = doc.entries.data() + container.first;
        const bool isObject = container.kind == JsonKind::object;

        for (juce::uint32 n = 0; n < container.count; ++n)
        {
            const auto& entry = entries[isObject ? container.count - 1 - n : n];
            const auto& value = doc.values[entry.value];

            if (! isJsonContainer (value.kind))
                continue;

            poll();
            juce::ValueTree child (isObject ? nameOf (entry) : value.kind == JsonKind::object ? objectType : arrayType);
            setProperties (value, child);
            tree.appendChild (child, nullptr);
            addChildren (value, child);
        }
    }

    const JsonToJuceReader::Document& doc;
    std::function<bool()> stop;
    juce::uint32 steps = 0;
};
} // namespace

JsonToJuceReader::JsonToJuceReader (juce::CriticalSection* lockToHold)
    : juce::Thread ("json reader thread"), lock (lockToHold)
{
}

JsonToJuceReader::~JsonToJuceReader()
{
    StopAndWait::thread (*this);
}

bool JsonToJuceReader::shouldStop() noexcept
{
    return cancelled.load (std::memory_order_relaxed) || (caller != nullptr && caller->threadShouldExit());
}

namespace
{
    /** Whether the digit at i continues a number (more digits, its fraction or exponent) rather than
        starting its integer part. */
    bool continuesNumber (const char* utf8, size_t i)
    {
        if (i == 0)
            return false;

        const auto before = utf8[i - 1];

        if ((before >= '0' && before <= '9') || before == '.' || before == 'e' || before == 'E')
            return true;

        return (before == '+' || before == '-') && i >= 2 && (utf8[i - 2] == 'e' || utf8[i - 2] == 'E');
    }
}

juce::String JsonToJuceReader::checkBounds (const char* utf8, size_t numBytes)
{
    if (numBytes > maxTextBytes)
        return "reply too large (" + juce::String ((juce::int64) numBytes) + " bytes)";

    if (! juce::CharPointer_UTF8::isValidString (utf8, (int) numBytes))
        return "reply is not UTF-8 text";

    // Nesting depth of objects and arrays outside strings (the parser takes '...' strings too).
    int depth = 0;
    char quote = 0;
    bool escaped = false;

    for (size_t i = 0; i < numBytes; ++i)
    {
        const char c = utf8[i];

        if (quote != 0)
        {
            if (escaped)          escaped = false;
            else if (c == '\\')   escaped = true;
            else if (c == quote)  quote = 0;
            continue;
        }

        // The integer part of a number: the parser gathers it in 64 bits without checking for overflow.
        if (c >= '0' && c <= '9' && ! continuesNumber (utf8, i))
        {
            size_t end = i;
            while (end < numBytes && utf8[end] >= '0' && utf8[end] <= '9')
                ++end;

            if (end - i > maxIntegerDigits)
                return "number with more than " + juce::String ((int) maxIntegerDigits) + " digits before its point";

            i = end - 1;
            continue;
        }

        if (c == '"' || c == '\'')
            quote = c;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return "reply nested deeper than " + juce::String (maxDepth) + " levels";
        }
        else if (c == '}' || c == ']')
            --depth;
    }

    return {};
}

bool JsonToJuceReader::parseInto (const juce::String& text, juce::ValueTree tree)
{
    target = tree;
    document.reset();
    caller = juce::Thread::getCurrentThread();
    error = checkBounds (text.toRawUTF8(), text.getNumBytesAsUTF8());

    if (error.isNotEmpty())
        return false;

    if (text.isEmpty())
    {
        error = "empty reply";
        return false;
    }

    try
    {
        auto read = std::make_unique<Document>();
        JsonReplyParser (text.toRawUTF8(), text.getNumBytesAsUTF8(), *read, [this] { return shouldStop(); }).read();
        JsonTreeBuilder (*read, [this] { return shouldStop(); }).build (target);
        document = std::move (read);
    }
    catch (const JsonReplyFailure& failure)
    {
        error = failure.message;
        return false;
    }
    catch (const std::bad_alloc&)
    {
        error = "reply too large for the memory available";
        return false;
    }

    return true;
}

bool JsonToJuceReader::convertObject (const juce::var& value, juce::ValueTree tree)
{
    return convertObjectAt (value, tree, 1);
}

bool JsonToJuceReader::convertArray (const juce::var& value, juce::ValueTree tree)
{
    return convertArrayAt (value, tree, 1);
}

bool JsonToJuceReader::convertObjectAt (const juce::var& value, juce::ValueTree& tree, int depth)
{
    if (! (value.isObject() || value.isArray()))
        return false;

    if (depth > maxDepth)
        return true;   // deeper levels are not followed

    if (auto* object = value.getDynamicObject())
    {
        const auto& members = object->getProperties();

        for (int i = members.size(); --i >= 0;)
        {
            const auto name = members.getName (i);
            const auto& member = *members.getVarPointerAt (i);

            // A member without a name can be neither a property nor a child type.
            if (name.isNull() || name.toString().isEmpty())
                continue;

            if (member.isArray() || member.isObject())
            {
                juce::ValueTree child (name);
                tree.appendChild (child, nullptr);

                if (member.isArray())
                    convertArrayAt (member, child, depth + 1);
                else
                    convertObjectAt (member, child, depth + 1);
            }
            else
            {
                tree.setProperty (name, member, nullptr);
            }
        }

        return true;
    }

    if (value.isArray())
        return convertArrayAt (value, tree, depth);

    return true;   // another kind of object (not made by the JSON reader): nothing to convert
}

bool JsonToJuceReader::convertArrayAt (const juce::var& value, juce::ValueTree& tree, int depth)
{
    const auto* elements = value.getArray();

    if (elements == nullptr || depth > maxDepth)
        return true;

    for (int i = 0; i < elements->size(); ++i)
    {
        const auto& element = elements->getReference (i);

        if (element.getDynamicObject() != nullptr)
        {
            juce::ValueTree child ("object");
            tree.appendChild (child, nullptr);
            convertObjectAt (element, child, depth + 1);
        }
        else if (element.isArray())
        {
            juce::ValueTree child ("array");
            tree.appendChild (child, nullptr);
            convertArrayAt (element, child, depth + 1);
        }
        else
        {
            tree.setProperty (juce::Identifier (juce::String (i)), element.toString(), nullptr);
        }
    }

    return true;
}

void JsonToJuceReader::run()
{
    if (document == nullptr)
        return;

    caller = this;
    const auto convert = [this]
    {
        try
        {
            JsonTreeBuilder (*document, [this] { return shouldStop(); }).build (target);
        }
        catch (const JsonReplyFailure& failure)
        {
            error = failure.message;
        }
    };

    if (lock != nullptr)
    {
        const juce::ScopedLock sl (*lock);
        convert();
    }
    else
    {
        convert();
    }
}
