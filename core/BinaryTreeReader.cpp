/*
 * Turns a block of bytes into a tree by recursive descent: read() starts the reader at the root,
 * readTree() calls itself for children and readVar() for property values, and readVar() calls
 * itself for array elements. All of them advance one shared position that never passes the current
 * end. The first failure stores its reason, and false or an invalid tree then unwinds the whole
 * recursion, so a partly read tree is not handed out.
 */
#include "core/BinaryTreeReader.h"
#include "online/Utf8Text.h"
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
/** JUCE's var markers in the binary form. */
enum : juce::uint8
{
    markerInt = 1, markerTrue = 2, markerFalse = 3, markerDouble = 4, markerString = 5,
    markerInt64 = 6, markerArray = 7, markerBinary = 8, markerUndefined = 9
};

class BoundedTreeReader
{
public:
    BoundedTreeReader (const void* d, size_t n, int depthLimit)
        : data (static_cast<const juce::uint8*> (d)), end (n), maxDepth (depthLimit) {}

    // Reads in stored order: type name, property count, properties, child count, children. An
    // invalid result always comes with a recorded problem.
    juce::ValueTree readTree (int depth)
    {
        // The root is depth 0, so a limit of 2 admits a root, its children and their children.
        if (depth > maxDepth)
            return fail ("nested too deeply"), juce::ValueTree();

        juce::String type;
        // A juce::Identifier must not be made from empty text, so an empty type fails here, as an
        // empty property name does below.
        if (! readString (type) || type.isEmpty())
            return fail ("no tree type"), juce::ValueTree();

        juce::ValueTree tree { juce::Identifier (type) };
        int numProperties = 0;

        // Each property takes at least three bytes (a one-letter name, its terminator, a size).
        if (! readCount (numProperties, 3))
            return {};

        for (int i = 0; i < numProperties; ++i)
        {
            juce::String name;
            juce::var value;

            if (! readString (name) || name.isEmpty())
                return fail ("a property without a name"), juce::ValueTree();

            // Cleared for each property because readVar() sets it only when it meets a double;
            // left over from an earlier one, it would make a genuine void property be dropped.
            notANumber = false;

            if (! readVar (value, depth))
                return {};

            // A double that is not a number: left out, so that its reader takes its default.
            if (notANumber && value.isVoid())
                continue;

            // A name that occurs twice keeps the later value.
            tree.setProperty (juce::Identifier (name), value, nullptr);
        }

        int numChildren = 0;

        // Each child takes at least three bytes (a one-letter type, its terminator, two counts).
        if (! readCount (numChildren, 3))
            return {};

        for (int i = 0; i < numChildren; ++i)
        {
            auto child = readTree (depth + 1);

            if (! child.isValid())
                return {};

            tree.appendChild (child, nullptr);
        }

        return tree;
    }

    bool atEnd() const noexcept            { return pos == end; }
    const juce::String& getProblem() const { return problem; }
    // Keeps the first reason, so the innermost cause survives while callers unwind.
    void fail (const char* why)            { if (problem.isEmpty()) problem = why; }

private:
    bool readByte (juce::uint8& b)
    {
        if (pos >= end)
            return fail ("truncated"), false;

        b = data[pos++];
        return true;
    }

    bool readBytes (void* out, size_t n)
    {
        // Compares with the bytes left instead of adding to pos, so a huge n cannot wrap round.
        if (n > end - pos)
            return fail ("truncated"), false;

        std::memcpy (out, data + pos, n);
        pos += n;
        return true;
    }

    // The first byte holds the number of magnitude bytes in its low seven bits and the sign in its
    // top bit; the magnitude follows, lowest byte first. So 02 2C 01 reads as 300, 82 2C 01 as
    // -300, and a lone 00 as 0.
    bool readCompressedInt (int& value)
    {
        juce::uint8 sizeByte = 0;
        if (! readByte (sizeByte))
            return false;

        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4)
            return fail ("a number of the wrong size"), false;

        // Zero-filled, so the high bytes that a short number omits count as zero.
        juce::uint8 bytes[4] = {};
        if (! readBytes (bytes, (size_t) numBytes))
            return false;

        const auto magnitude = juce::ByteOrder::littleEndianInt (bytes);
        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return fail ("a number out of range"), false;

        value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    /** A count that the remaining bytes can hold, each item taking at least minBytesEach. */
    bool readCount (int& count, size_t minBytesEach)
    {
        if (! readCompressedInt (count))
            return false;

        // Dividing avoids an overflowing product and bounds the loops that follow: with 10 bytes
        // left and 3 per item, a count of 4 is refused.
        if (count < 0 || (size_t) count > (end - pos) / minBytesEach)
            return fail ("a count larger than the file"), false;

        return true;
    }

    bool readString (juce::String& text)
    {
        const auto* start = data + pos;
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (start, 0, end - pos));

        if (terminator == nullptr)
            return fail ("unterminated text"), false;

        const auto length = (size_t) (terminator - start);
        pos += length + 1;

        if (! utf8ToString (reinterpret_cast<const char*> (start), length, text))
            return fail ("text that is not UTF-8"), false;

        return true;
    }

    // A value is a size, then that many bytes: one marker and the payload. Each successful branch
    // must consume exactly the payload, or the next read would start in the wrong place.
    bool readVar (juce::var& value, int depth)
    {
        if (depth > maxDepth)
            return fail ("nested too deeply"), false;

        int numBytes = 0;
        if (! readCompressedInt (numBytes))
            return false;

        // Size zero means void and has no marker byte.
        if (numBytes == 0)
        {
            value = juce::var();
            return true;
        }

        if (numBytes < 0 || (size_t) numBytes > end - pos)
            return fail ("a value larger than the file"), false;

        juce::uint8 marker = 0;
        // Cannot fail, as at least one byte is known to remain.
        readByte (marker);
        const auto payload = (size_t) numBytes - 1;
        const auto fixedSize = [this, payload] (size_t expected)
        {
            return payload == expected || (fail ("a value of the wrong size"), false);
        };

        switch (marker)
        {
            case markerInt:
            {
                juce::uint8 b[4];
                if (! fixedSize (4) || ! readBytes (b, 4)) return false;
                value = (int) juce::ByteOrder::littleEndianInt (b);
                return true;
            }
            case markerInt64:
            case markerDouble:
            {
                juce::uint8 b[8];
                if (! fixedSize (8) || ! readBytes (b, 8)) return false;
                const auto bits = (juce::int64) juce::ByteOrder::littleEndianInt64 (b);

                if (marker == markerInt64)
                {
                    value = bits;
                }
                else
                {
                    double d;
                    // Copies the bits after the byte order has been settled, so the double comes
                    // out the same on any host.
                    std::memcpy (&d, &bits, sizeof (d));

                    // This program never stores one, and JUCE turns one into text (a property shown,
                    // compared or saved) with undefined behaviour. In an array it reads as 0.
                    notANumber = std::isnan (d);
                    value = notANumber ? juce::var() : juce::var (d);
                }
                return true;
            }
            case markerTrue:
            case markerFalse:
                if (! fixedSize (0)) return false;
                value = marker == markerTrue;
                return true;

            case markerUndefined:
                if (! fixedSize (0)) return false;
                value = juce::var::undefined();
                return true;

            case markerString:
            {
                // The text and its terminator.
                const auto* start = reinterpret_cast<const char*> (data + pos);
                const auto* terminator = static_cast<const char*> (std::memchr (start, 0, payload));
                // A missing terminator is tolerated, the text then filling the payload. Bytes
                // after a terminator are skipped: a payload of "ab", zero, "x" yields "ab" and
                // moves on by 4.
                const auto length = terminator != nullptr ? (size_t) (terminator - start) : payload;
                juce::String text;

                if (! utf8ToString (start, length, text))
                    return fail ("text that is not UTF-8"), false;

                pos += payload;
                value = text;
                return true;
            }
            case markerBinary:
            {
                juce::MemoryBlock block (data + pos, payload);
                pos += payload;
                value = juce::var (block);
                return true;
            }
            case markerArray:
            {
                // The elements fill exactly the value's own bytes.
                const auto arrayEnd = pos + payload;
                const auto outerEnd = end;
                // Narrowing the end makes every nested check stop at this array, so an element
                // cannot read into the data behind it.
                end = arrayEnd;

                int count = 0;
                // The smallest element is a void one, a single zero size byte.
                bool ok = readCount (count, 1);
                juce::Array<juce::var> elements;

                for (int i = 0; ok && i < count; ++i)
                {
                    juce::var element;
                    ok = readVar (element, depth + 1);
                    elements.add (element);
                }

                ok = ok && (pos == arrayEnd || (fail ("an array of the wrong size"), false));
                // Restored on failure too, before any return.
                end = outerEnd;
                value = elements;
                return ok;
            }
            default:
                // A kind this program does not know: skipped, as JUCE's own reader does.
                pos += payload;
                value = juce::var();
                return true;
        }
    }

    const juce::uint8* data;
    size_t end, pos = 0;
    const int maxDepth;
    juce::String problem;
    bool notANumber = false;   // the last double read was not a number
};
} // namespace

namespace BinaryTreeReader
{
juce::ValueTree read (const void* data, size_t numBytes, int maxDepth, bool bytesMayFollow, juce::String& problem)
{
    problem = {};

    if (data == nullptr || numBytes == 0)
    {
        problem = "empty";
        return {};
    }

    BoundedTreeReader reader (data, numBytes, maxDepth);
    auto tree = reader.readTree (0);

    // Checked only for a valid tree; a failed read already has its reason.
    if (tree.isValid() && ! bytesMayFollow && ! reader.atEnd())
        reader.fail ("bytes after the tree");

    problem = reader.getProblem();
    // An empty problem is the sign of success, so a complete tree followed by refused bytes is
    // dropped as well.
    return problem.isEmpty() ? tree : juce::ValueTree();
}
} // namespace BinaryTreeReader
