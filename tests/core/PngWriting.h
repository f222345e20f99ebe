#pragma once
#include <juce_core/juce_core.h>
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

/*  PNG files made for the tests, the benchmarks and the fuzz seeds, byte by byte: any declared size,
    and image data given as a deflate stream built in pieces, so that the stream can make the rows and
    then go on (runs of zeros that inflate a thousandfold, blocks that make nothing, stored bytes), end
    or stop anywhere. */
namespace vntest
{
/** A zlib stream of deflate blocks, each piece starting and ending on a byte, none of them the last
    until finish. */
class DeflateStream
{
public:
    DeflateStream() : bytes { 0x78, 0x01 } {}

    /** The bytes as they are, in stored blocks. */
    DeflateStream& stored (const void* data, size_t n)
    {
        const auto* p = static_cast<const juce::uint8*> (data);
        adler = adler32 (adler, p, (uInt) n);
        rawSize += n;

        size_t done = 0;
        do
        {
            const auto count = std::min<size_t> (65535, n - done);
            bytes.insert (bytes.end(), { 0, (juce::uint8) count, (juce::uint8) (count >> 8),
                                         (juce::uint8) ~count, (juce::uint8) (~count >> 8) });
            bytes.insert (bytes.end(), p + done, p + done + count);
            done += count;
        }
        while (done < n);
        return *this;
    }

    /** n zero bytes, as runs of the longest match (about a thousand bytes made per compressed byte),
        in whole copies of one compressed mebibyte and the rest stored. */
    DeflateStream& zeros (juce::uint64 n)
    {
        static const std::vector<juce::uint8> mebibyte = compressedZeros (1 << 20);

        for (; n >= (1u << 20); n -= 1u << 20)
        {
            bytes.insert (bytes.end(), mebibyte.begin(), mebibyte.end());
            addZerosToChecksum (1u << 20);
        }

        const std::vector<juce::uint8> rest ((size_t) n, 0);
        return n > 0 ? stored (rest.data(), rest.size()) : *this;
    }

    /** The bytes compressed by zlib (its default level), flushed to a byte. */
    DeflateStream& compressed (const void* data, size_t n)
    {
        const auto* p = static_cast<const juce::uint8*> (data);
        adler = adler32 (adler, p, (uInt) n);
        rawSize += n;
        const auto more = rawDeflate (p, n, 6, Z_DEFAULT_STRATEGY);
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }

    /** Empty blocks of fixed codes, ten bits each, that make nothing: four in every five bytes. */
    DeflateStream& emptyBlocks (size_t numBytes)
    {
        static const juce::uint8 four[] = { 0x02, 0x08, 0x20, 0x80, 0x00 };
        for (size_t i = 0; i < numBytes / 5; ++i)
            bytes.insert (bytes.end(), four, four + 5);
        return *this;
    }

    /** The last block (empty) and the checksum of everything made. */
    DeflateStream& finish()
    {
        bytes.insert (bytes.end(), { 0x03, 0x00 });
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back ((juce::uint8) (adler >> shift));
        return *this;
    }

    std::vector<juce::uint8> bytes;
    juce::uint64 rawSize = 0;

private:
    void addZerosToChecksum (juce::uint64 n)
    {
        // n zero bytes leave the first sum at 1 and add it n times to the second.
        const auto ofZeros = (uLong) ((n % 65521) << 16) | 1;
        adler = adler32_combine (adler, ofZeros, (z_off_t) n);
        rawSize += n;
    }

    /** n zeros from a fresh raw deflate, flushed to a byte: blocks that stand alone. */
    static std::vector<juce::uint8> compressedZeros (size_t n)
    {
        const std::vector<juce::uint8> in (n, 0);
        return rawDeflate (in.data(), n, 9, Z_RLE);
    }

    static std::vector<juce::uint8> rawDeflate (const juce::uint8* in, size_t n, int level, int strategy)
    {
        z_stream z {};
        if (deflateInit2 (&z, level, Z_DEFLATED, -15, 9, strategy) != Z_OK)
            throw std::runtime_error ("deflateInit2");

        std::vector<juce::uint8> out (deflateBound (&z, (uLong) n) + 1024);
        z.next_in = const_cast<juce::uint8*> (in);
        z.avail_in = (uInt) n;
        z.next_out = out.data();
        z.avail_out = (uInt) out.size();
        const auto result = deflate (&z, Z_FULL_FLUSH);
        out.resize (out.size() - z.avail_out);
        deflateEnd (&z);

        if (result != Z_OK || z.avail_in != 0)
            throw std::runtime_error ("deflate");
        return out;
    }

    uLong adler = 1;
};

/** A PNG of the given declared size and kind whose image data are the bytes given, cut into IDAT
    chunks of at most idatBytes. */
struct PngSpec
{
    int width = 8, height = 8;
    int bitDepth = 8, colourType = 6;   // 8-bit RGBA
    bool interlaced = false;
    std::vector<juce::uint8> data;
    size_t idatBytes = 1 << 20;
    size_t firstIdatBytes = 0;           // the first IDAT's size, when not idatBytes
    std::vector<std::pair<std::string, std::vector<juce::uint8>>> chunksBeforeData;   // PLTE, tRNS, text...
    bool end = true;                     // the IEND chunk after the data

    /** The bytes of the rows of every pass, each row with its filter byte. */
    juce::uint64 rawBytes() const
    {
        const auto rowOf = [this] (juce::uint64 w)
        {
            const int channels = colourType == 6 ? 4 : colourType == 2 ? 3 : colourType == 4 ? 2 : 1;
            return 1 + (w * (juce::uint64) (channels * bitDepth) + 7) / 8;
        };

        if (! interlaced)
            return rowOf ((juce::uint64) width) * (juce::uint64) height;

        static const int x0[] = { 0, 4, 0, 2, 0, 1, 0 }, dx[] = { 8, 8, 4, 4, 2, 2, 1 };
        static const int y0[] = { 0, 0, 4, 0, 2, 0, 1 }, dy[] = { 8, 8, 8, 4, 4, 2, 2 };
        juce::uint64 total = 0;
        for (int p = 0; p < 7; ++p)
        {
            const int w = (width - x0[p] + dx[p] - 1) / dx[p], h = (height - y0[p] + dy[p] - 1) / dy[p];
            if (w > 0 && h > 0)
                total += rowOf ((juce::uint64) w) * (juce::uint64) h;
        }
        return total;
    }

    /** The image data of an all-zero picture of this size, compressed, not finished. */
    DeflateStream zeroRows() const
    {
        DeflateStream s;
        s.zeros (rawBytes());
        return s;
    }

    static void chunk (std::vector<juce::uint8>& out, const char* type, const juce::uint8* body, size_t n)
    {
        const auto put32 = [&] (juce::uint32 v) { for (int s = 24; s >= 0; s -= 8) out.push_back ((juce::uint8) (v >> s)); };
        put32 ((juce::uint32) n);
        const auto start = out.size();
        out.insert (out.end(), type, type + 4);
        if (n > 0)
            out.insert (out.end(), body, body + n);
        put32 ((juce::uint32) crc32 (0, out.data() + start, (uInt) (out.size() - start)));
    }

    juce::MemoryBlock bytes() const
    {
        std::vector<juce::uint8> out { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
        const juce::uint8 header[] = { (juce::uint8) (width >> 24), (juce::uint8) (width >> 16), (juce::uint8) (width >> 8), (juce::uint8) width,
                                       (juce::uint8) (height >> 24), (juce::uint8) (height >> 16), (juce::uint8) (height >> 8), (juce::uint8) height,
                                       (juce::uint8) bitDepth, (juce::uint8) colourType, 0, 0, (juce::uint8) (interlaced ? 1 : 0) };
        chunk (out, "IHDR", header, sizeof (header));

        for (const auto& [type, body] : chunksBeforeData)
            chunk (out, type.c_str(), body.data(), body.size());

        for (size_t i = 0; i < data.size();)
        {
            const auto n = std::min (i == 0 && firstIdatBytes > 0 ? firstIdatBytes : idatBytes, data.size() - i);
            chunk (out, "IDAT", data.data() + i, n);
            i += n;
        }

        if (end)
            chunk (out, "IEND", nullptr, 0);

        return { out.data(), out.size() };
    }
};

/** An 8-bit RGBA PNG of the pixels given, its rows unfiltered, Adam7-interlaced or not. */
inline juce::MemoryBlock pngOfPixels (int width, int height, bool interlaced, const std::function<void (int x, int y, juce::uint8* rgba)>& pixel)
{
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.interlaced = interlaced;

    // Each pass's first column and row, and its steps.
    static const int x0[] = { 0, 4, 0, 2, 0, 1, 0 }, dx[] = { 8, 8, 4, 4, 2, 2, 1 };
    static const int y0[] = { 0, 0, 4, 0, 2, 0, 1 }, dy[] = { 8, 8, 8, 4, 4, 2, 2 };
    std::vector<juce::uint8> raw;
    juce::uint8 rgba[4];

    for (int p = interlaced ? 0 : 6; p < 7; ++p)
    {
        const int firstX = interlaced ? x0[p] : 0, stepX = interlaced ? dx[p] : 1;
        const int firstY = interlaced ? y0[p] : 0, stepY = interlaced ? dy[p] : 1;

        for (int y = firstY; y < height && firstX < width; y += stepY)
        {
            raw.push_back (0);
            for (int x = firstX; x < width; x += stepX)
            {
                pixel (x, y, rgba);
                raw.insert (raw.end(), rgba, rgba + 4);
            }
        }
    }

    spec.data = DeflateStream().compressed (raw.data(), raw.size()).finish().bytes;
    return spec.bytes();
}
} // namespace vntest
