#include "PictureFiles.h"
#include "GifPictures.h"
#include "RegularFiles.h"
#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>
#include <optional>
#include <png.h>
#include <cstdio>
#include <jpeglib.h>

namespace
{
juce::uint32 pictureBigEndian32u (const juce::uint8* p) noexcept
{
    return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
}

int pictureBigEndian32 (const juce::uint8* p) noexcept
{
    const auto v = pictureBigEndian32u (p);
    return v > 0x7fffffffu ? -1 : (int) v;
}

int pictureBigEndian16 (const juce::uint8* p) noexcept     { return (p[0] << 8) | p[1]; }

PictureFiles::Header pngHeader (const juce::uint8* d, size_t n)
{
    // The signature, then the first chunk, which must be IHDR: its length (13), name, width, height.
    static const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    if (n < 24 || std::memcmp (d, signature, 8) != 0 || std::memcmp (d + 12, "IHDR", 4) != 0)
        return {};

    return { PictureFiles::Format::png, pictureBigEndian32 (d + 16), pictureBigEndian32 (d + 20) };
}

PictureFiles::Header jpegHeader (const juce::uint8* d, size_t n)
{
    // Marker segments from the start of the image to its first frame header (SOF0 to SOF15, apart from
    // the tables and arithmetic conditioning markers C4, C8 and CC), which gives the size. Between
    // segments the markers are looked for as libjpeg looks for them: bytes that are not a marker, fill
    // bytes and stuffed zeros (FF 00) are passed over, so a file libjpeg decodes is never refused here.
    // A scan, the end or another start before the frame header leaves the size unknown, as does a
    // segment that runs past the end.
    if (n < 4 || d[0] != 0xff || d[1] != 0xd8)
        return {};

    size_t pos = 2;

    for (;;)
    {
        while (pos < n && d[pos] != 0xff)   // stray bytes
            ++pos;

        while (pos < n && d[pos] == 0xff)   // fill bytes
            ++pos;

        if (pos >= n)
            return {};

        const auto marker = d[pos++];

        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;   // a stuffed zero, or a marker without a segment

        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda)
            return {};

        if (pos + 2 > n)
            return {};

        const auto length = (size_t) pictureBigEndian16 (d + pos);
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;

        if (frame)
        {
            if (length < 8 || pos + length > n)
                return {};

            return { PictureFiles::Format::jpeg, pictureBigEndian16 (d + pos + 5), pictureBigEndian16 (d + pos + 3) };
        }

        // libjpeg skips what a segment's length covers beyond its two bytes, and nothing when it is shorter.
        if (pos + juce::jmax ((size_t) 2, length) > n)
            return {};

        pos += juce::jmax ((size_t) 2, length);
    }
}

PictureFiles::Header gifHeader (const juce::uint8* d, size_t n)
{
    // The decoder makes a picture of the screen's size and walks the whole of the first image, which
    // may reach past the screen: the larger of the two counts, in each direction. A screen or an image
    // without a width or a height has no size.
    const auto layout = GifPictures::readLayout (d, n);

    if (! layout.valid)
        return {};

    if (layout.screenWidth == 0 || layout.screenHeight == 0 || layout.width == 0 || layout.height == 0)
        return { PictureFiles::Format::gif, 0, 0 };

    return { PictureFiles::Format::gif, juce::jmax (layout.screenWidth, layout.width),
             juce::jmax (layout.screenHeight, layout.height) };
}

/** How often a decode asks whether to stop: every so many rows. */
constexpr int pictureRowsBetweenStops = 16;

/** Writes one row of 8-bit RGBA (or RGB, with alpha 255) into a row of an ARGB image, premultiplied. */
void putPictureRow (juce::Image::BitmapData& pixels, int y, const juce::uint8* source, int channels)
{
    auto* line = pixels.getLinePointer (y);

    for (int x = 0; x < pixels.width; ++x, source += channels)
    {
        auto* pixel = reinterpret_cast<juce::PixelARGB*> (line + x * pixels.pixelStride);
        pixel->setARGB (channels == 4 ? source[3] : 255, source[0], source[1], source[2]);
        pixel->premultiply();
    }
}

/** What a decode makes, kept on the heap: a jump out of the decoder skips no destructor, and leaves
    these as they were. */
struct PictureHolder
{
    juce::Image image;
    std::optional<juce::Image::BitmapData> pixels;
    juce::HeapBlock<juce::uint8> rows;
    bool stopped = false;
    juce::String problem;   // why the decoder refused the picture, when it says
};

//==============================================================================
/** The most compressed bytes a PNG's image data can take: the raw rows of every pass, each with its
    filter byte, as zlib stores them at worst, a few bytes a row for an encoder that flushes at each,
    and a margin. A file with more is made to cost work, not to show a picture. */
juce::uint64 pngDataBound (juce::uint64 width, juce::uint64 height, int bitsPerPixel, bool interlaced)
{
    juce::uint64 raw = 0, rows = 0;
    const auto addPass = [&] (juce::uint64 w, juce::uint64 h)
    {
        if (w > 0 && h > 0)
        {
            raw += h * (1 + (w * (juce::uint64) bitsPerPixel + 7) / 8);
            rows += h;
        }
    };

    if (interlaced)
    {
        // The seven passes: each one's first column and row, and its steps.
        static constexpr juce::uint64 x0[] = { 0, 4, 0, 2, 0, 1, 0 }, dx[] = { 8, 8, 4, 4, 2, 2, 1 };
        static constexpr juce::uint64 y0[] = { 0, 0, 4, 0, 2, 0, 1 }, dy[] = { 8, 8, 8, 4, 4, 2, 2 };

        for (int p = 0; p < 7; ++p)
            addPass ((width + dx[p] - 1 - x0[p]) / dx[p], (height + dy[p] - 1 - y0[p]) / dy[p]);
    }
    else
    {
        addPass (width, height);
    }

    return raw + raw / 8 + raw / 64 + 11 + 16 * rows + 64 * 1024;
}

/** The PNG's bytes as libpng reads them, and what the reading found. Kept on the heap: a jump out of
    libpng leaves it as it was. */
struct PngSource
{
    PngSource (const juce::uint8* d, size_t n, const std::function<bool()>& stop) : data (d), size (n), shouldStop (stop) {}

    const juce::uint8* data;
    size_t size, position = 0;
    const std::function<bool()>& shouldStop;
    png_structp png = nullptr;
    png_infop info = nullptr;

    size_t nextChunk = 8;            // where the next chunk starts, after the signature
    bool dataMeasured = false;       // the image data's length, checked at the first IDAT
    png_uint_32 width = 0, height = 0;
    int passes = 1;
    bool lastRowAsked = false;       // the decode has asked libpng for the last row...
    bool whole = false;              // ...and libpng has made it
    bool stopped = false;
    juce::String problem;
};

[[noreturn]] void pngEnd (PngSource& s)    { png_longjmp (s.png, 1); }

/** Whether libpng has made the last row of the last pass. */
bool pngRowsMade (const PngSource& s)
{
    return png_get_current_pass_number (s.png) >= 7 || png_get_current_row_number (s.png) >= s.height;
}

/** At the first IDAT, the length of the image data (that chunk and the IDATs straight after it, as
    far as the file goes) against what the declared rows can need. */
void measurePngData (PngSource& s, size_t firstData)
{
    s.dataMeasured = true;
    juce::uint64 total = 0;

    for (size_t at = firstData; at + 8 <= s.size && std::memcmp (s.data + at + 4, "IDAT", 4) == 0;)
    {
        const auto length = (juce::uint64) pictureBigEndian32u (s.data + at);
        total += length;
        at += 12 + length;
    }

    const auto bits = png_get_bit_depth (s.png, s.info) * png_get_channels (s.png, s.info);
    const bool interlaced = png_get_interlace_type (s.png, s.info) != PNG_INTERLACE_NONE;

    if (total > pngDataBound (png_get_image_width (s.png, s.info), png_get_image_height (s.png, s.info), bits, interlaced))
    {
        s.problem = "the picture holds more image data than its size can need";
        pngEnd (s);
    }
}

void pngReadBytes (png_structp png, png_bytep out, size_t count)
{
    auto& s = *static_cast<PngSource*> (png_get_io_ptr (png));

    // Whole at its last row: past it, libpng would inflate the rest of the stream to find its end,
    // however long, and asks for the next bytes each time it needs them. Nothing after is needed.
    if (s.lastRowAsked && pngRowsMade (s))
    {
        s.whole = true;
        pngEnd (s);
    }

    if (s.shouldStop != nullptr && s.shouldStop())
    {
        s.stopped = true;
        pngEnd (s);
    }

    if (count > s.size - s.position)
    {
        s.problem = "the picture's data end early";
        pngEnd (s);
    }

    // The chunks whose start this read reaches (libpng reads a chunk's 8-byte header from its start).
    while (! s.dataMeasured && s.nextChunk < s.position + count && s.nextChunk + 8 <= s.size)
    {
        const auto* chunk = s.data + s.nextChunk;

        if (std::memcmp (chunk + 4, "IDAT", 4) == 0)
            measurePngData (s, s.nextChunk);
        else
            s.nextChunk += 12 + (size_t) pictureBigEndian32u (chunk);
    }

    std::memcpy (out, s.data + s.position, count);
    s.position += count;
}

// libpng's errors end the decode by a jump back to it (never by returning into the decoder).
void pngFail (png_structp png, png_const_charp)    { png_longjmp (png, 1); }
void pngWarning (png_structp, png_const_charp)     {}

/** The rows libpng made, onto the picture: an interlaced picture's all at the end, another's last row
    when libpng was left after making it. */
void placePngRows (const PngSource& s, PictureHolder& out, bool lastRowLeft)
{
    const size_t stride = (size_t) s.width * 4;

    if (s.passes > 1)
        for (png_uint_32 y = 0; y < s.height; ++y)
            putPictureRow (*out.pixels, (int) y, out.rows.get() + stride * y, 4);
    else if (lastRowLeft)
        putPictureRow (*out.pixels, (int) s.height - 1, out.rows.get(), 4);
}

/** Decodes a PNG through libpng, row by row, asking shouldStop between rows and at every read. The
    work is bounded by what the declared rows need: image data longer than they can take is refused
    before any is inflated, and the decode ends at the last row. */
void decodePng (const void* data, size_t size, const std::function<bool()>& shouldStop, PictureHolder& out)
{
    auto source = std::make_unique<PngSource> (static_cast<const juce::uint8*> (data), size, shouldStop);
    auto& s = *source;
    s.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);

    if (s.png == nullptr)
        return;

    s.info = png_create_info_struct (s.png);

    if (s.info == nullptr || setjmp (png_jmpbuf (s.png)) != 0)
    {
        if (s.whole)
        {
            placePngRows (s, out, true);
        }
        else
        {
            out.pixels.reset();
            out.image = {};
            out.stopped = s.stopped;
            out.problem = s.problem;
        }

        png_destroy_read_struct (&s.png, s.info != nullptr ? &s.info : nullptr, nullptr);
        return;
    }

    png_set_read_fn (s.png, &s, pngReadBytes);
    png_set_user_limits (s.png, (png_uint_32) PictureFiles::maxSide, (png_uint_32) PictureFiles::maxSide);

    // Only the chunks that make the pixels are decoded: text, profiles and the rest are passed over.
    png_set_keep_unknown_chunks (s.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info (s.png, s.info);

    s.width = png_get_image_width (s.png, s.info);
    s.height = png_get_image_height (s.png, s.info);

    if ((juce::int64) s.width * s.height > PictureFiles::maxPixels)
        png_error (s.png, "too large");

    // Every kind of PNG becomes 8-bit RGBA.
    png_set_expand (s.png);
    png_set_strip_16 (s.png);
    png_set_gray_to_rgb (s.png);
    png_set_filler (s.png, 0xff, PNG_FILLER_AFTER);
    s.passes = png_set_interlace_handling (s.png);
    png_read_update_info (s.png, s.info);

    if (png_get_rowbytes (s.png, s.info) != (size_t) s.width * 4)
        png_error (s.png, "unexpected row size");

    out.image = juce::Image (juce::Image::ARGB, (int) s.width, (int) s.height, false);
    out.pixels.emplace (out.image, juce::Image::BitmapData::writeOnly);

    // An interlaced picture arrives in passes over the whole of it; any other a row at a time.
    const size_t stride = (size_t) s.width * 4;
    out.rows.allocate (s.passes > 1 ? stride * s.height : stride, true);

    for (int pass = 0; pass < s.passes && ! s.stopped; ++pass)
    {
        for (png_uint_32 y = 0; y < s.height; ++y)
        {
            if (y % pictureRowsBetweenStops == 0 && shouldStop != nullptr && shouldStop())
            {
                s.stopped = true;
                break;
            }

            auto* row = out.rows.get() + (s.passes > 1 ? stride * y : 0);
            s.lastRowAsked = pass == s.passes - 1 && y == s.height - 1;
            png_read_row (s.png, row, nullptr);

            if (s.passes == 1)
                putPictureRow (*out.pixels, (int) y, row, 4);
        }
    }

    out.stopped = s.stopped;

    if (! s.stopped)
        placePngRows (s, out, false);

    png_destroy_read_struct (&s.png, &s.info, nullptr);
}

//==============================================================================
/** What a JPEG decode carries into libjpeg's callbacks. The progress monitor is called at every step
    of the decode (every row of blocks of every scan while jpeg_start_decompress reads a progressive
    file's scans, every row while the rows are read); it answers a stop at once and refuses a file
    whose scans are more, or read more blocks, than any picture needs, before the scan is read. */
struct JpegDecode
{
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    const std::function<bool()>* shouldStop = nullptr;
    PictureHolder* out = nullptr;
    int scansCounted = 0;
    juce::int64 blockReads = 0;   // in sixteenths of the reading of a block
};

JpegDecode& jpegDecodeOf (j_common_ptr info)
{
    return *reinterpret_cast<JpegDecode*> (reinterpret_cast<char*> (info->err) - offsetof (JpegDecode, errors));
}

void jpegFail (j_common_ptr info)          { longjmp (jpegDecodeOf (info).jump, 1); }
void jpegMessage (j_common_ptr, int)       {}
void jpegOutput (j_common_ptr)             {}

void jpegProgress (j_common_ptr common)
{
    auto& decode = jpegDecodeOf (common);

    if (*decode.shouldStop != nullptr && (*decode.shouldStop)())
    {
        decode.out->stopped = true;
        jpegFail (common);
    }

    auto* info = reinterpret_cast<j_decompress_ptr> (common);

    // A scan whose header has just been read: counted before any of its data is. A refinement scan of
    // AC coefficients looks at every coefficient of its band in every block, even when it holds no
    // data, and costs several times the reading of a block: a block of it counts 1 + band / 16.
    if (info->input_scan_number > decode.scansCounted)
    {
        decode.scansCounted = info->input_scan_number;
        const bool refinesAc = info->progressive_mode && info->Ah != 0 && info->Ss != 0;
        const int sixteenths = 16 + (refinesAc ? juce::jmax (0, info->Se - info->Ss + 1) : 0);
        decode.blockReads += (juce::int64) info->MCUs_per_row * info->MCU_rows_in_scan * info->blocks_in_MCU * sixteenths;

        if (decode.scansCounted > PictureFiles::maxJpegScans)
        {
            decode.out->problem = "the picture has too many scans (more than " + juce::String (PictureFiles::maxJpegScans) + ")";
            jpegFail (common);
        }

        if (decode.blockReads > PictureFiles::maxJpegBlockReads * 16)
        {
            decode.out->problem = "the picture has too many scans for its size";
            jpegFail (common);
        }
    }
}

/** Writes one row of CMYK (or YCCK turned CMYK by libjpeg) as RGB the way browsers show it: every
    four-component JPEG taken as Adobe's inverted CMYK, which is what nearly all of them are. */
void cmykToRgb (juce::uint8* row, int width)
{
    for (int x = 0; x < width; ++x)
    {
        const auto* in = row + x * 4;
        const int k = in[3];
        auto* rgb = row + x * 3;   // never ahead of what is read
        const int r = (in[0] * k + 127) / 255, g = (in[1] * k + 127) / 255, b = (in[2] * k + 127) / 255;
        rgb[0] = (juce::uint8) r;
        rgb[1] = (juce::uint8) g;
        rgb[2] = (juce::uint8) b;
    }
}

/** Decodes a JPEG through libjpeg, row by row, with the progress monitor above at every step. */
void decodeJpeg (const void* data, size_t size, const std::function<bool()>& shouldStop, PictureHolder& out)
{
    jpeg_decompress_struct info {};
    auto decode = std::make_unique<JpegDecode>();
    decode->shouldStop = &shouldStop;
    decode->out = &out;
    info.err = jpeg_std_error (&decode->errors);
    decode->errors.error_exit = jpegFail;
    decode->errors.emit_message = jpegMessage;
    decode->errors.output_message = jpegOutput;
    decode->progress.progress_monitor = jpegProgress;

    if (setjmp (decode->jump) != 0)
    {
        out.pixels.reset();
        out.image = {};
        jpeg_destroy_decompress (&info);
        return;
    }

    jpeg_create_decompress (&info);
    info.progress = &decode->progress;
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);

    if (info.image_width > (JDIMENSION) PictureFiles::maxSide || info.image_height > (JDIMENSION) PictureFiles::maxSide
        || (juce::int64) info.image_width * info.image_height > PictureFiles::maxPixels)
        jpegFail (reinterpret_cast<j_common_ptr> (&info));

    // Four components are decoded as CMYK (libjpeg turns YCCK into it) and shown as a browser shows them.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress (&info);

    if (info.output_components != (cmyk ? 4 : 3))
        jpegFail (reinterpret_cast<j_common_ptr> (&info));

    out.image = juce::Image (juce::Image::ARGB, (int) info.output_width, (int) info.output_height, false);
    out.pixels.emplace (out.image, juce::Image::BitmapData::writeOnly);
    auto& pixels = *out.pixels;
    out.rows.allocate ((size_t) info.output_width * (size_t) info.output_components, true);

    while (info.output_scanline < info.output_height)
    {
        const int y = (int) info.output_scanline;
        JSAMPROW row = out.rows.get();
        jpeg_read_scanlines (&info, &row, 1);

        if (cmyk)
            cmykToRgb (out.rows.get(), (int) info.output_width);

        putPictureRow (pixels, y, out.rows.get(), 3);
    }

    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
}
} // namespace

namespace PictureFiles
{
Header readHeader (const void* data, size_t numBytes)
{
    if (data == nullptr)
        return {};

    const auto* d = static_cast<const juce::uint8*> (data);

    for (auto reader : { pngHeader, jpegHeader, gifHeader })
        if (const auto header = reader (d, numBytes); header.format != Format::unknown)
            return header;

    return {};
}

juce::String refusalFor (const Header& header)
{
    if (header.format == Format::unknown)
        return "not a picture the program reads";

    if (header.width <= 0 || header.height <= 0)
        return "the picture has no size";

    if (header.width > maxSide || header.height > maxSide
        || (juce::int64) header.width * header.height > maxPixels)
        return "the picture is too large (" + juce::String (header.width) + " x " + juce::String (header.height) + " pixels)";

    return {};
}

juce::Image decode (const void* data, size_t numBytes, int maxShorterSide, const std::function<bool()>& shouldStop,
                    juce::String* problem)
{
    const auto fail = [problem] (const juce::String& why) { if (problem != nullptr) *problem = why; return juce::Image(); };
    const auto header = readHeader (data, numBytes);

    if (const auto why = refusalFor (header); why.isNotEmpty())
        return fail (why);

    if (shouldStop != nullptr && shouldStop())
        return fail ("stopped");

    // The decoder of the kind the header names, not whichever one claims the bytes. PNG and JPEG are
    // decoded here through their libraries, with errors that end the decode (JUCE's PNG reader
    // returns into libpng from an error, which then jumps into a finished frame) and a stop between
    // rows. GIFs go through the program's own decoder (JUCE's trusts the file: a hostile one makes it
    // write past its picture and past its own code tables).
    auto holder = std::make_unique<PictureHolder>();

    if (header.format == Format::png)
    {
        decodePng (data, numBytes, shouldStop, *holder);
    }
    else if (header.format == Format::jpeg)
    {
        decodeJpeg (data, numBytes, shouldStop, *holder);
    }
    else
    {
        holder->image = GifPictures::decode (data, numBytes, shouldStop, holder->problem);

        if (! holder->image.isValid())
            return fail (holder->problem);
    }

    holder->pixels.reset();

    if (holder->stopped || (shouldStop != nullptr && shouldStop()))
        return fail ("stopped");

    if (holder->problem.isNotEmpty())
        return fail (holder->problem);

    auto image = holder->image;

    if (! image.isValid())
        return fail ("the picture cannot be read");

    if (image.getWidth() > header.width || image.getHeight() > header.height)
        return fail ("the picture is larger than it declares");

    const int shorter = juce::jmin (image.getWidth(), image.getHeight());

    if (maxShorterSide > 0 && shorter > maxShorterSide)
    {
        const double s = (double) maxShorterSide / shorter;
        image = image.rescaled (juce::jmax (1, juce::roundToInt (image.getWidth() * s)),
                                juce::jmax (1, juce::roundToInt (image.getHeight() * s)),
                                juce::Graphics::mediumResamplingQuality);
    }

    return image;
}

juce::Image decodeFile (const juce::File& file, int maxShorterSide, const std::function<bool()>& shouldStop,
                        juce::String* problem)
{
    juce::MemoryBlock data;

    if (! RegularFiles::read (file, data, maxFileBytes))
    {
        if (problem != nullptr)
        {
            const auto kind = RegularFiles::whatIsAt (file);
            *problem = kind == RegularFiles::Kind::regular ? juce::String ("the picture file is too large or cannot be read")
                                                           : "the picture file " + RegularFiles::describe (kind);
        }
        return {};
    }

    return decode (data.getData(), data.getSize(), maxShorterSide, shouldStop, problem);
}
} // namespace PictureFiles
