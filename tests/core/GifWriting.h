#pragma once
#include <juce_core/juce_core.h>
#include <algorithm>
#include <functional>
#include <vector>

/*  GIF files made for the tests and benchmarks: any screen, colour tables, transparency, placement and
    interlacing, with the image's codes either compressed from its indices or given one by one (to make
    the damaged and hostile ones). */
namespace vntest
{
/** The codes of a GIF image packed as the format packs them: least significant bit first, in widths
    that follow the code table a decoder builds (one entry per code after the first since a clear),
    then cut into sub-blocks of at most 255 bytes. */
struct GifCodes
{
    explicit GifCodes (int minimum) : minimumWidth (minimum), clear (1 << minimum), end (clear + 1) { reset(); }

    void put (int code)
    {
        bits |= (juce::uint64) code << numBits;
        numBits += width;

        for (; numBits >= 8; numBits -= 8, bits >>= 8)
            bytes.push_back ((juce::uint8) bits);

        if (code == clear)
            reset();
        else if (code != end && ! first && next < 4096 && ++next == (1 << width) && width < 12)
            ++width;

        first = first && code == clear;
    }

    /** The code size byte, the sub-blocks and the empty block that ends them. */
    std::vector<juce::uint8> blocks() const
    {
        auto data = bytes;
        if (numBits > 0)
            data.push_back ((juce::uint8) bits);

        std::vector<juce::uint8> out { (juce::uint8) minimumWidth };
        for (size_t i = 0; i < data.size(); i += 255)
        {
            const auto count = std::min<size_t> (255, data.size() - i);
            out.push_back ((juce::uint8) count);
            out.insert (out.end(), data.begin() + (long) i, data.begin() + (long) (i + count));
        }
        out.push_back (0);
        return out;
    }

    const int minimumWidth, clear, end;

private:
    void reset()  { width = minimumWidth + 1; next = clear + 2; first = true; }

    int width = 0, next = 0;
    bool first = true;
    std::vector<juce::uint8> bytes;
    juce::uint64 bits = 0;
    int numBits = 0;
};

/** The codes a plain LZW compressor gives for the indices: a clear, then the longest known string at
    each step, a new entry after each code while the table has room (or a clear once it is full, when
    clearWhenFull), and the end. */
inline std::vector<int> gifCompressed (const std::vector<int>& indices, int minimumWidth, bool clearWhenFull)
{
    const int clear = 1 << minimumWidth;
    std::vector<int> table ((size_t) 4096 * (size_t) clear, -1);   // (string, index) -> its entry
    int next = clear + 2;
    std::vector<int> codes { clear };

    int current = -1;
    for (const int index : indices)
    {
        if (current < 0) { current = index; continue; }

        auto& entry = table[(size_t) current * (size_t) clear + (size_t) index];

        if (entry >= 0)
        {
            current = entry;
            continue;
        }

        codes.push_back (current);

        if (next < 4096)
        {
            entry = next++;
        }
        else if (clearWhenFull)
        {
            codes.push_back (clear);
            std::fill (table.begin(), table.end(), -1);
            next = clear + 2;
        }

        current = index;
    }

    if (current >= 0)
        codes.push_back (current);

    codes.push_back (clear + 1);
    return codes;
}

constexpr juce::uint32 gifRed = 0xff0000, gifGreen = 0x00ff00, gifBlue = 0x0000ff, gifWhite = 0xffffff, gifBlack = 0;

/** A GIF of one image, with its parts given; its codes are the indices, each as a literal, unless
    codes are given (or compressed is set). A comment comes before the image. */
struct GifSpec
{
    int screenWidth = 2, screenHeight = 2;
    std::vector<juce::uint32> screenColours { gifRed, gifGreen, gifBlue, gifWhite };
    int transparentIndex = -1;
    int left = 0, top = 0, width = 2, height = 2;
    std::vector<juce::uint32> imageColours;
    bool interlaced = false;
    int minimumWidth = 2;
    std::vector<int> indices { 0, 1, 2, 3 };
    std::vector<int> codes;
    std::function<void (GifCodes&)> writeCodes;   // when given, puts the codes instead (a file too long to list)

    juce::MemoryBlock bytes() const
    {
        std::vector<juce::uint8> b { 'G', 'I', 'F', '8', '9', 'a' };
        const auto add16 = [&] (int v) { b.push_back ((juce::uint8) v); b.push_back ((juce::uint8) (v >> 8)); };
        const auto tableField = [] (const std::vector<juce::uint32>& colours)
        {
            int n = 0;
            while ((2 << n) < (int) colours.size())
                ++n;
            return n;
        };
        const auto addTable = [&] (const std::vector<juce::uint32>& colours)
        {
            for (int i = 0; i < (2 << tableField (colours)); ++i)
            {
                const auto c = i < (int) colours.size() ? colours[(size_t) i] : 0u;
                b.insert (b.end(), { (juce::uint8) (c >> 16), (juce::uint8) (c >> 8), (juce::uint8) c });
            }
        };

        add16 (screenWidth);
        add16 (screenHeight);
        b.push_back ((juce::uint8) (screenColours.empty() ? 0 : 0x80 | tableField (screenColours)));
        b.push_back (0);
        b.push_back (0);
        if (! screenColours.empty())
            addTable (screenColours);

        b.insert (b.end(), { '!', 0xfe, 3, 'h', 'i', '!', 0 });

        if (transparentIndex >= 0)
            b.insert (b.end(), { '!', 0xf9, 4, 1, 0, 0, (juce::uint8) transparentIndex, 0 });

        b.push_back (',');
        add16 (left);
        add16 (top);
        add16 (width);
        add16 (height);
        b.push_back ((juce::uint8) ((imageColours.empty() ? 0 : 0x80 | tableField (imageColours)) | (interlaced ? 0x40 : 0)));
        if (! imageColours.empty())
            addTable (imageColours);

        GifCodes packed (minimumWidth);
        if (writeCodes != nullptr)
            writeCodes (packed);
        else if (codes.empty())
        {
            packed.put (packed.clear);
            for (const int i : indices)
                packed.put (i);
            packed.put (packed.end);
        }
        for (const int c : codes)
            packed.put (c);

        const auto data = packed.blocks();
        b.insert (b.end(), data.begin(), data.end());
        b.push_back (';');
        return { b.data(), b.size() };
    }
};
} // namespace vntest
