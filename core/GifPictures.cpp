#include "GifPictures.h"
#include "KeptPicture.h"
#include "PictureFiles.h"
#include <array>
#include <vector>
#include <cstring>
#include <memory>

namespace
{
int gifLittleEndian16 (const juce::uint8* p) noexcept  { return p[0] | (p[1] << 8); }

/** The bytes of a colour table whose packed field is packed (its size in the low three bits). */
size_t gifTableBytes (juce::uint8 packed) noexcept  { return (size_t) 3 << ((packed & 7) + 1); }

/** How often a decode asks whether to stop: every so many rows of the image, and every so many codes
    (clear codes, which make no row, among them). */
constexpr int gifRowsBetweenStops = 16;
constexpr int gifCodesBetweenStops = 4096;

/** Codes are at most 12 bits wide, so a table has at most 4096 entries. */
constexpr int gifMaxCodes = 4096;

//==============================================================================
/** The image's codes, read least significant bit first from its data sub-blocks, in place. */
class GifCodeReader
{
public:
    GifCodeReader (const juce::uint8* d, size_t n, size_t start) noexcept : data (d), size (n), pos (start) {}

    /** The next code of width bits, or -1 when the data end (their empty block or the file's end). */
    int read (int width) noexcept
    {
        while (numBits < width)
        {
            if (leftInBlock == 0)
            {
                if (pos >= size)
                    return -1;

                leftInBlock = data[pos++];

                if (leftInBlock == 0)
                {
                    --pos;   // the data's end stays the end
                    return -1;
                }
            }

            if (pos >= size)
                return -1;

            bits |= (juce::uint32) data[pos++] << numBits;
            numBits += 8;
            --leftInBlock;
        }

        const auto code = (int) (bits & ((1u << width) - 1));
        bits >>= width;
        numBits -= width;
        return code;
    }

private:
    const juce::uint8* data;
    size_t size, pos;
    int leftInBlock = 0;
    juce::uint32 bits = 0;
    int numBits = 0;
};

//==============================================================================
/** Places the image's colour indices, in the order they come, on the picture: each row of the image
    is made on a row of the screen and handed to what keeps the picture once it is whole. */
class GifPixelWriter
{
public:
    GifPixelWriter (const GifPictures::Layout& l, KeptPicture& k)
        : layout (l), kept (k), total ((juce::int64) l.width * l.height), row ((size_t) l.screenWidth)
    {
        // Premultiplied colours; the transparent index, and the pixels no image covers, stay clear.
        for (int i = 0; i < l.numColours; ++i)
        {
            const auto* rgb = l.colours + 3 * i;
            palette[(size_t) i] = juce::PixelARGB (255, rgb[0], rgb[1], rgb[2]);
        }

        if (l.transparentIndex >= 0 && l.transparentIndex < l.numColours)
            palette[(size_t) l.transparentIndex] = juce::PixelARGB (0, 0, 0, 0);

        startRow();
    }

    bool isFull() const noexcept    { return written == total; }

    enum class Outcome { placed, noColour, stopped };

    /** Places up to count indices (no more than the image has left), asking shouldStop every few rows. */
    Outcome put (const juce::uint8* indices, int count, const std::function<bool()>& shouldStop)
    {
        count = (int) juce::jmin ((juce::int64) count, total - written);

        while (count > 0)
        {
            const int n = juce::jmin (count, layout.width - x);

            for (int i = 0; i < n; ++i)
                if (indices[i] >= layout.numColours)
                    return Outcome::noColour;

            if (onScreen)
                for (int i = x, end = juce::jmin (x + n, visibleWidth); i < end; ++i)
                    row[(size_t) (layout.left + i)] = palette[indices[i - x]];

            x += n;
            written += n;
            indices += n;
            count -= n;

            if (x == layout.width)
            {
                if (onScreen)
                    kept.addRow (layout.top + y, row.data());

                x = 0;
                ++rowsWritten;
                nextRow();
                startRow();

                if (rowsWritten % gifRowsBetweenStops == 0 && shouldStop != nullptr && shouldStop())
                    return Outcome::stopped;
            }
        }

        return Outcome::placed;
    }

private:
    void nextRow() noexcept
    {
        if (! layout.interlaced)
        {
            ++y;
            return;
        }

        // Rows 0, 8, 16...; then 4, 12...; then 2, 6...; then the odd ones.
        static constexpr int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        y += steps[pass];

        while (y >= layout.height && pass < 3)
            y = starts[++pass];
    }

    void startRow() noexcept
    {
        onScreen = rowsWritten < layout.height && layout.top + y < layout.screenHeight;
    }

    const GifPictures::Layout& layout;
    KeptPicture& kept;
    const juce::int64 total;
    const int visibleWidth = juce::jmax (0, juce::jmin (layout.width, layout.screenWidth - layout.left));
    std::array<juce::PixelARGB, 256> palette {};
    std::vector<juce::PixelARGB> row;   // the screen's row: the pixels outside the image stay clear
    bool onScreen = false;
    juce::int64 written = 0;
    int x = 0, y = 0, pass = 0, rowsWritten = 0;
};

//==============================================================================
/** The string table of the image's codes: each entry is an earlier entry and one more index. */
struct GifCodeTable
{
    std::array<juce::uint16, gifMaxCodes> prefix {}, length {};
    std::array<juce::uint8, gifMaxCodes> last {}, first {};
    std::array<juce::uint8, gifMaxCodes> spelled {};   // one entry written out, first index first
};

/** Runs the codes through the table onto the writer. Empty when the image is complete, otherwise why
    not. */
juce::String decodeGifCodes (const juce::uint8* d, size_t n, const GifPictures::Layout& layout,
                             GifPixelWriter& out, const std::function<bool()>& shouldStop)
{
    const int minimumWidth = d[layout.dataStart];

    if (minimumWidth < 2 || minimumWidth > 8)
        return "the picture's code size is not valid";

    auto table = std::make_unique<GifCodeTable>();
    const int clear = 1 << minimumWidth, end = clear + 1;

    for (int i = 0; i < clear; ++i)
    {
        table->last[(size_t) i] = table->first[(size_t) i] = (juce::uint8) i;
        table->length[(size_t) i] = 1;
    }

    // The table starts as a clear code leaves it: data need not begin with one.
    GifCodeReader reader (d, n, layout.dataStart + 1);
    int width = minimumWidth + 1, next = clear + 2, previous = -1;

    for (juce::int64 codes = 1; ! out.isFull(); ++codes)
    {
        if (codes % gifCodesBetweenStops == 0 && shouldStop != nullptr && shouldStop())
            return "stopped";

        const int code = reader.read (width);

        if (code < 0 || code == end)
            return "the picture's data end early";

        if (code == clear)
        {
            width = minimumWidth + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }

        // A code names an entry already made, or (once there is a previous code) the one about to be.
        if (code > next || (code == next && previous < 0) || (previous < 0 && code >= clear))
            return "the picture's data use a code that is not defined";

        if (previous >= 0 && next < gifMaxCodes)
        {
            const auto p = (size_t) previous;
            const auto added = (size_t) next;
            table->prefix[added] = (juce::uint16) previous;
            table->first[added] = table->first[p];
            table->last[added] = code == next ? table->first[p] : table->first[(size_t) code];
            table->length[added] = (juce::uint16) (table->length[p] + 1);

            if (++next == (1 << width) && width < 12)
                ++width;
        }

        // Written out from its end back along its prefixes: length entries, each checked on the way.
        const int length = table->length[(size_t) code];
        int entry = code;

        for (int i = length; --i >= 0;)
        {
            table->spelled[(size_t) i] = table->last[(size_t) entry];
            entry = table->prefix[(size_t) entry];
        }

        const auto outcome = out.put (table->spelled.data(), length, shouldStop);

        if (outcome == GifPixelWriter::Outcome::noColour)
            return "the picture uses a colour its table does not have";

        if (outcome == GifPixelWriter::Outcome::stopped)
            return "stopped";

        previous = code;
    }

    return {};
}
} // namespace

namespace GifPictures
{
Layout readLayout (const juce::uint8* d, size_t n)
{
    Layout layout;

    if (d == nullptr || n < 13 || (std::memcmp (d, "GIF87a", 6) != 0 && std::memcmp (d, "GIF89a", 6) != 0))
        return layout;

    layout.screenWidth = gifLittleEndian16 (d + 6);
    layout.screenHeight = gifLittleEndian16 (d + 8);
    size_t pos = 13;

    const juce::uint8* screenColours = nullptr;
    int numScreenColours = 0;

    if ((d[10] & 0x80) != 0)
    {
        screenColours = d + pos;
        numScreenColours = 2 << (d[10] & 7);
        pos += gifTableBytes (d[10]);
    }

    while (pos < n)
    {
        const auto block = d[pos++];

        if (block == '!')
        {
            // The label, then sub-blocks up to an empty one. The graphic control extension's first
            // sub-block holds the flags (bit 0: a transparent index) and, in its fourth byte, the index.
            if (pos >= n)
                return layout;

            const auto label = d[pos++];

            if (label == 0xf9 && pos + 4 < n && d[pos] >= 4)
                layout.transparentIndex = (d[pos + 1] & 1) != 0 ? d[pos + 4] : -1;

            while (pos < n && d[pos] != 0)
                pos += (size_t) d[pos] + 1;

            ++pos;
            continue;
        }

        if (block != ',')
            return layout;   // the trailer, or a byte where a block belongs

        if (pos + 9 > n)
            return layout;

        layout.left = gifLittleEndian16 (d + pos);
        layout.top = gifLittleEndian16 (d + pos + 2);
        layout.width = gifLittleEndian16 (d + pos + 4);
        layout.height = gifLittleEndian16 (d + pos + 6);
        const auto packed = d[pos + 8];
        layout.interlaced = (packed & 0x40) != 0;
        pos += 9;

        layout.colours = screenColours;
        layout.numColours = numScreenColours;

        if ((packed & 0x80) != 0)
        {
            layout.colours = d + pos;
            layout.numColours = 2 << (packed & 7);
            pos += gifTableBytes (packed);
        }

        // The colour table and the code size byte are there.
        if (pos >= n)
            return layout;

        layout.dataStart = pos;
        layout.valid = true;
        return layout;
    }

    return layout;
}

juce::Image decode (const void* data, size_t numBytes, const PictureFiles::Box& box, const std::function<bool()>& shouldStop,
                    juce::String& problem)
{
    const auto* d = static_cast<const juce::uint8*> (data);
    const auto layout = readLayout (d, numBytes);
    const auto header = PictureFiles::readHeader (data, numBytes);

    if (! layout.valid || header.format != PictureFiles::Format::gif)
    {
        problem = "not a GIF picture the program reads";
        return {};
    }

    // The screen and the image within the bounds, before anything is made.
    if (problem = PictureFiles::refusalFor (header); problem.isNotEmpty())
        return {};

    if (layout.colours == nullptr)
    {
        problem = "the picture has no colour table";
        return {};
    }

    KeptPicture kept (layout.screenWidth, layout.screenHeight, box);
    GifPixelWriter writer (layout, kept);
    problem = decodeGifCodes (d, numBytes, layout, writer, shouldStop);
    return problem.isEmpty() ? kept.take() : juce::Image();
}
} // namespace GifPictures
