#include "PictureFiles.h"
#include "GifPictures.h"
#include "RegularFiles.h"
#include <atomic>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <utility>
#include <optional>
#include <png.h>
#include <cstdio>
#include <jpeglib.h>

namespace
{
int pictureBigEndian32 (const juce::uint8* p) noexcept
{
    const auto v = ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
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
    // the tables and arithmetic conditioning markers C4, C8 and CC), which gives the size. Anything
    // else before it (scan data, the end, bytes where a marker belongs) leaves the size unknown.
    if (n < 4 || d[0] != 0xff || d[1] != 0xd8)
        return {};

    size_t pos = 2;

    while (pos + 1 < n)
    {
        if (d[pos] != 0xff)
            return {};

        while (pos < n && d[pos] == 0xff)   // fill bytes
            ++pos;

        if (pos >= n)
            return {};

        const auto marker = d[pos++];

        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue;   // markers without a segment

        if (marker == 0xd8 || marker == 0xd9 || marker == 0xda || marker == 0x00)
            return {};

        if (pos + 2 > n)
            return {};

        const auto length = (size_t) pictureBigEndian16 (d + pos);

        if (length < 2 || pos + length > n)
            return {};

        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;

        if (frame)
        {
            if (length < 7)
                return {};

            return { PictureFiles::Format::jpeg, pictureBigEndian16 (d + pos + 5), pictureBigEndian16 (d + pos + 3) };
        }

        pos += length;
    }

    return {};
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
};

//==============================================================================
struct PngSource
{
    const juce::uint8* data;
    size_t size, position;
};

void pngReadBytes (png_structp png, png_bytep out, size_t count)
{
    auto* source = static_cast<PngSource*> (png_get_io_ptr (png));

    if (count > source->size - source->position)
        png_error (png, "cut short");

    std::memcpy (out, source->data + source->position, count);
    source->position += count;
}

// libpng's errors end the decode by a jump back to it (never by returning into the decoder).
void pngFail (png_structp png, png_const_charp)    { png_longjmp (png, 1); }
void pngWarning (png_structp, png_const_charp)     {}

/** Decodes a PNG through libpng, row by row, asking shouldStop between rows. */
void decodePng (const void* data, size_t size, const std::function<bool()>& shouldStop, PictureHolder& out)
{
    PngSource source { static_cast<const juce::uint8*> (data), size, 0 };
    png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);

    if (png == nullptr)
        return;

    png_infop info = png_create_info_struct (png);

    if (info == nullptr || setjmp (png_jmpbuf (png)) != 0)
    {
        out.pixels.reset();
        out.image = {};
        png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr);
        return;
    }

    png_set_read_fn (png, &source, pngReadBytes);
    png_set_user_limits (png, (png_uint_32) PictureFiles::maxSide, (png_uint_32) PictureFiles::maxSide);
    png_read_info (png, info);

    const auto width = png_get_image_width (png, info), height = png_get_image_height (png, info);

    if ((juce::int64) width * height > PictureFiles::maxPixels)
        png_error (png, "too large");

    // Every kind of PNG becomes 8-bit RGBA.
    png_set_expand (png);
    png_set_strip_16 (png);
    png_set_gray_to_rgb (png);
    png_set_filler (png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling (png);
    png_read_update_info (png, info);

    if (png_get_rowbytes (png, info) != (size_t) width * 4)
        png_error (png, "unexpected row size");

    out.image = juce::Image (juce::Image::ARGB, (int) width, (int) height, false);
    out.pixels.emplace (out.image, juce::Image::BitmapData::writeOnly);
    auto& pixels = *out.pixels;

    // An interlaced picture arrives in passes over the whole of it; any other a row at a time.
    const size_t stride = (size_t) width * 4;
    out.rows.allocate (passes > 1 ? stride * height : stride, true);

    for (int pass = 0; pass < passes && ! out.stopped; ++pass)
    {
        for (png_uint_32 y = 0; y < height; ++y)
        {
            if (y % pictureRowsBetweenStops == 0 && shouldStop != nullptr && shouldStop())
            {
                out.stopped = true;
                break;
            }

            auto* row = out.rows.get() + (passes > 1 ? stride * y : 0);
            png_read_row (png, row, nullptr);

            if (passes == 1)
                putPictureRow (pixels, (int) y, row, 4);
        }
    }

    if (passes > 1 && ! out.stopped)
        for (png_uint_32 y = 0; y < height; ++y)
            putPictureRow (pixels, (int) y, out.rows.get() + stride * y, 4);

    png_destroy_read_struct (&png, &info, nullptr);
}

//==============================================================================
struct JpegErrors
{
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegFail (j_common_ptr info)          { longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1); }
void jpegMessage (j_common_ptr, int)       {}
void jpegOutput (j_common_ptr)             {}

/** Decodes a JPEG through libjpeg, row by row, asking shouldStop between rows. */
void decodeJpeg (const void* data, size_t size, const std::function<bool()>& shouldStop, PictureHolder& out)
{
    jpeg_decompress_struct info {};
    JpegErrors errors {};
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegMessage;
    errors.manager.output_message = jpegOutput;

    if (setjmp (errors.jump) != 0)
    {
        out.pixels.reset();
        out.image = {};
        jpeg_destroy_decompress (&info);
        return;
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);

    if (info.image_width > (JDIMENSION) PictureFiles::maxSide || info.image_height > (JDIMENSION) PictureFiles::maxSide
        || (juce::int64) info.image_width * info.image_height > PictureFiles::maxPixels)
        jpegFail (reinterpret_cast<j_common_ptr> (&info));

    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);

    if (info.output_components != 3)
        jpegFail (reinterpret_cast<j_common_ptr> (&info));

    out.image = juce::Image (juce::Image::ARGB, (int) info.output_width, (int) info.output_height, false);
    out.pixels.emplace (out.image, juce::Image::BitmapData::writeOnly);
    auto& pixels = *out.pixels;
    out.rows.allocate ((size_t) info.output_width * 3, true);

    while (info.output_scanline < info.output_height)
    {
        if (info.output_scanline % pictureRowsBetweenStops == 0 && shouldStop != nullptr && shouldStop())
        {
            out.stopped = true;
            break;
        }

        const int y = (int) info.output_scanline;
        JSAMPROW row = out.rows.get();
        jpeg_read_scanlines (&info, &row, 1);
        putPictureRow (pixels, y, out.rows.get(), 3);
    }

    if (out.stopped)
        jpeg_abort_decompress (&info);
    else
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
        juce::String why;
        holder->image = GifPictures::decode (data, numBytes, shouldStop, why);

        if (! holder->image.isValid())
            return fail (why);
    }

    holder->pixels.reset();

    if (holder->stopped || (shouldStop != nullptr && shouldStop()))
        return fail ("stopped");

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
