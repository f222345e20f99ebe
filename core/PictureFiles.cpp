#include "PictureFiles.h"
#include "GifPictures.h"
#include "KeptPicture.h"
#include "RegularFiles.h"
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>
#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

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

//==============================================================================
/** The decode's end conditions, asked at every step of the decoders: a stop asked for, or the decoding
    thread's CPU time past the budget. The thread's CPU clock costs a system call to read, so it is read
    only once a millisecond has passed on the monotonic clock: a thread cannot run longer than the time
    that passes, so the budget is overrun by a millisecond at most between two reads. */
class DecodeBudget
{
public:
    DecodeBudget (const std::function<bool()>& stop, std::chrono::microseconds budget)
        : shouldStop (stop), limit (budget), start (threadCpu()), nextLook (std::chrono::steady_clock::now())
    {
    }

    /** True once the decode should end. */
    bool shouldEnd()
    {
        if (stopped || spent)
            return true;

        if (shouldStop != nullptr && shouldStop())
        {
            stopped = true;
            return true;
        }

        if (const auto now = std::chrono::steady_clock::now(); now >= nextLook)
        {
            nextLook = now + std::chrono::milliseconds (1);
            spent = threadCpu() - start > limit;
        }

        return spent;
    }

    bool wasStopped() const noexcept  { return stopped; }
    bool isSpent() const noexcept     { return spent; }
    double cpuSeconds() const         { return std::chrono::duration<double> (threadCpu() - start).count(); }

    juce::String problem() const
    {
        const auto seconds = std::chrono::duration<double> (limit).count();
        return "the picture takes more than " + (seconds == std::floor (seconds) ? juce::String ((int) seconds) : juce::String (seconds))
             + " s of CPU time to decode";
    }

private:
    static std::chrono::nanoseconds threadCpu()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds (t.tv_sec) + std::chrono::nanoseconds (t.tv_nsec);
    }

    const std::function<bool()>& shouldStop;
    const std::chrono::nanoseconds limit, start;
    std::chrono::steady_clock::time_point nextLook;
    bool stopped = false, spent = false;
};

std::atomic<std::int64_t> pictureCpuBudgetMicroseconds { std::chrono::microseconds (PictureFiles::defaultCpuBudget).count() };

/** Writes 8-bit RGBA (or RGB, with alpha 255) pixels as premultiplied ARGB. */
void toArgb (const juce::uint8* source, int channels, juce::PixelARGB* out, int count)
{
    for (int x = 0; x < count; ++x, source += channels)
    {
        out[x].setARGB (channels == 4 ? source[3] : 255, source[0], source[1], source[2]);
        out[x].premultiply();
    }
}

/** What a decode makes, kept on the heap: a jump out of the decoder skips no destructor, and leaves
    these as they were. */
struct PictureHolder
{
    std::unique_ptr<KeptPicture> kept;
    juce::HeapBlock<juce::uint8> row;            // one row as the library gives it
    juce::HeapBlock<juce::PixelARGB> argb;       // the same in ARGB
    DecodeBudget* budget = nullptr;
    PictureFiles::Work work;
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
        for (int p = 0; p < 7; ++p)
            addPass (PNG_PASS_COLS (width, p), PNG_PASS_ROWS (height, p));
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
    PngSource (const juce::uint8* d, size_t n, PictureHolder& o) : data (d), size (n), out (o) {}

    const juce::uint8* data;
    size_t size, position = 0;
    PictureHolder& out;
    png_structp png = nullptr;
    png_infop info = nullptr;

    size_t nextChunk = 8;            // where the next chunk starts, after the signature
    bool dataMeasured = false;       // the image data's length, checked at the first IDAT
    png_uint_32 width = 0, height = 0;
    int pass = 0, passRow = 0;       // the row asked of libpng: its pass and its row within the pass
    bool lastRowAsked = false;       // the decode has asked libpng for the last row...
    bool whole = false;              // ...and libpng has made it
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
        s.out.problem = "the picture holds more image data than its size can need";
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

    if (s.out.budget->shouldEnd())
        pngEnd (s);

    if (count > s.size - s.position)
    {
        s.out.problem = "the picture's data end early";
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
void pngFail (png_structp png, png_const_charp message)
{
    auto& s = *static_cast<PngSource*> (png_get_error_ptr (png));

    if (s.out.problem.isEmpty())
        s.out.problem = "the picture cannot be read (" + juce::String (message) + ")";

    png_longjmp (png, 1);
}

void pngWarning (png_structp, png_const_charp)     {}

/** The row libpng made for the row asked, onto the kept picture: a row of an interlaced picture's pass
    holds every eighth, fourth or second pixel. */
void placePngRow (const PngSource& s)
{
    const auto interlaced = png_get_interlace_type (s.png, s.info) != PNG_INTERLACE_NONE;
    const auto pass = interlaced ? s.pass : 0;
    const int columns = interlaced ? (int) PNG_PASS_COLS (s.width, pass) : (int) s.width;
    const int y = interlaced ? (int) PNG_ROW_FROM_PASS_ROW (s.passRow, pass) : s.passRow;
    toArgb (s.out.row.get(), 4, s.out.argb.get(), columns);

    if (interlaced)
        s.out.kept->addPixels (y, (int) PNG_COL_FROM_PASS_COL (0, pass), (int) PNG_PASS_COL_OFFSET (pass), s.out.argb.get(), columns);
    else
        s.out.kept->addRow (y, s.out.argb.get());
}

/** Decodes a PNG through libpng, row by row, asking the budget between rows and at every read. The
    work is bounded by what the declared rows need: image data longer than they can take is refused
    before any is inflated, and the decode ends at the last row. An interlaced picture's passes are
    taken as libpng gives them, each pixel placed where it belongs: nothing of the picture's own size is
    made. */
void decodePng (const void* data, size_t size, const PictureFiles::Box& box, PictureHolder& out)
{
    auto source = std::make_unique<PngSource> (static_cast<const juce::uint8*> (data), size, out);
    auto& s = *source;
    s.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, &s, pngFail, pngWarning);

    if (s.png == nullptr)
        return;

    s.info = png_create_info_struct (s.png);

    // A jump back here ends the decode: at the last row, or with its reason (libpng's error, the data's
    // end, the budget's), of which no picture is made.
    if (s.info == nullptr || setjmp (png_jmpbuf (s.png)) != 0)
    {
        if (s.whole)
            placePngRow (s);

        png_destroy_read_struct (&s.png, s.info != nullptr ? &s.info : nullptr, nullptr);
        return;
    }

    png_set_read_fn (s.png, &s, pngReadBytes);
    png_set_user_limits (s.png, (png_uint_32) PictureFiles::maxSide, (png_uint_32) PictureFiles::maxSide);
    png_set_chunk_malloc_max (s.png, PictureFiles::maxPngChunkBytes);
    png_set_chunk_cache_max (s.png, (png_uint_32) PictureFiles::maxPngChunksKept);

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
    png_read_update_info (s.png, s.info);

    if (png_get_rowbytes (s.png, s.info) != (size_t) s.width * 4)
        png_error (s.png, "unexpected row size");

    out.work.decodedWidth = (int) s.width;
    out.work.decodedHeight = (int) s.height;
    out.kept = std::make_unique<KeptPicture> ((int) s.width, (int) s.height, box);
    out.row.allocate ((size_t) s.width * 4, true);
    out.argb.allocate ((size_t) s.width, true);

    // The passes libpng reads in turn (one for a picture that is not interlaced), leaving out those
    // without a pixel, as libpng does. Nothing here may need destroying: libpng's jumps back to the
    // decode's start pass over this frame.
    const bool interlaced = png_get_interlace_type (s.png, s.info) != PNG_INTERLACE_NONE;
    const int numPasses = interlaced ? 7 : 1;
    const auto rowsOf = [&] (int pass) -> png_uint_32
    {
        const auto columns = interlaced ? PNG_PASS_COLS (s.width, pass) : s.width;
        return columns == 0 ? 0 : interlaced ? PNG_PASS_ROWS (s.height, pass) : s.height;
    };

    int lastPass = numPasses - 1;
    while (rowsOf (lastPass) == 0)
        --lastPass;

    for (int pass = 0; pass <= lastPass; ++pass)
    {
        for (png_uint_32 y = 0, rows = rowsOf (pass); y < rows; ++y)
        {
            if (out.budget->shouldEnd())
            {
                png_destroy_read_struct (&s.png, &s.info, nullptr);
                return;
            }

            s.pass = pass;
            s.passRow = (int) y;
            s.lastRowAsked = pass == lastPass && y == rows - 1;
            png_read_row (s.png, out.row.get(), nullptr);
            placePngRow (s);
        }
    }

    png_destroy_read_struct (&s.png, &s.info, nullptr);
}

//==============================================================================
/** What a JPEG decode carries into libjpeg's callbacks. The progress monitor is called at every step
    of the decode (every row of blocks of every scan while jpeg_start_decompress reads a file of several
    scans, every row while the rows are read): it asks the budget, and ends the decode once it says. */
struct JpegDecode
{
    jpeg_error_mgr errors;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    PictureHolder* out = nullptr;
};

JpegDecode& jpegDecodeOf (j_common_ptr info)
{
    return *reinterpret_cast<JpegDecode*> (reinterpret_cast<char*> (info->err) - offsetof (JpegDecode, errors));
}

void jpegFail (j_common_ptr info)
{
    auto& decode = jpegDecodeOf (info);

    // libjpeg asks for more memory than it is given for the coefficients of a file of several scans.
    if (info->err->msg_code == JERR_NO_BACKING_STORE && decode.out->problem.isEmpty())
        decode.out->problem = "the picture needs more memory to decode than a picture is given ("
                            + juce::String ((int) (PictureFiles::maxJpegDecoderBytes >> 20)) + " MB)";

    longjmp (decode.jump, 1);
}

void jpegMessage (j_common_ptr, int)       {}
void jpegOutput (j_common_ptr)             {}

void jpegProgress (j_common_ptr common)
{
    if (jpegDecodeOf (common).out->budget->shouldEnd())
        longjmp (jpegDecodeOf (common).jump, 1);
}

/** libjpeg's scaling, in eighths, that makes the picture just large enough for the box. */
int jpegEighthsFor (int width, int height, const PictureFiles::Box& box)
{
    const auto shown = KeptPicture::geometryFor (width, height, box);
    const auto scaledUp = [] (int side, int eighths) { return (int) (((juce::int64) side * eighths + 7) / 8); };
    int eighths = 1;

    while (eighths < 8 && (scaledUp (width, eighths) < shown.scaledWidth || scaledUp (height, eighths) < shown.scaledHeight))
        ++eighths;

    return eighths;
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

/** Decodes a JPEG through libjpeg, row by row, with the progress monitor above at every step, at the
    smallest of libjpeg's reduced sizes that fills the box. */
void decodeJpeg (const void* data, size_t size, const PictureFiles::Box& box, PictureHolder& out)
{
    jpeg_decompress_struct info {};
    auto decode = std::make_unique<JpegDecode>();
    decode->out = &out;
    info.err = jpeg_std_error (&decode->errors);
    decode->errors.error_exit = jpegFail;
    decode->errors.emit_message = jpegMessage;
    decode->errors.output_message = jpegOutput;
    decode->progress.progress_monitor = jpegProgress;

    if (setjmp (decode->jump) != 0)
    {
        out.kept.reset();
        jpeg_destroy_decompress (&info);
        return;
    }

    jpeg_create_decompress (&info);
    info.mem->max_memory_to_use = (long) PictureFiles::maxJpegDecoderBytes;
    info.progress = &decode->progress;
    jpeg_mem_src (&info, static_cast<const unsigned char*> (data), (unsigned long) size);
    jpeg_read_header (&info, TRUE);

    if (info.image_width > (JDIMENSION) PictureFiles::maxSide || info.image_height > (JDIMENSION) PictureFiles::maxSide
        || (juce::int64) info.image_width * info.image_height > PictureFiles::maxPixels)
        jpegFail (reinterpret_cast<j_common_ptr> (&info));

    // Browsers leave arithmetic-coded JPEGs undecoded, and so does the program: decoded, each of their
    // coefficients costs several times a Huffman-coded one's.
    if (info.arith_code)
    {
        out.problem = "the picture is arithmetic-coded, which the program does not decode";
        jpegFail (reinterpret_cast<j_common_ptr> (&info));
    }

    // Four components are decoded as CMYK (libjpeg turns YCCK into it) and shown as a browser shows them.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    info.scale_num = (unsigned int) jpegEighthsFor ((int) info.image_width, (int) info.image_height, box);
    info.scale_denom = 8;
    jpeg_start_decompress (&info);

    if (info.output_components != (cmyk ? 4 : 3))
        jpegFail (reinterpret_cast<j_common_ptr> (&info));

    out.work.decodedWidth = (int) info.output_width;
    out.work.decodedHeight = (int) info.output_height;
    out.kept = std::make_unique<KeptPicture> ((int) info.output_width, (int) info.output_height, box);
    out.row.allocate ((size_t) info.output_width * (size_t) info.output_components, true);
    out.argb.allocate ((size_t) info.output_width, true);

    while (info.output_scanline < info.output_height)
    {
        const int y = (int) info.output_scanline;
        JSAMPROW row = out.row.get();
        jpeg_read_scanlines (&info, &row, 1);

        if (cmyk)
            cmykToRgb (out.row.get(), (int) info.output_width);

        toArgb (out.row.get(), 3, out.argb.get(), (int) info.output_width);
        out.kept->addRow (y, out.argb.get());
    }

    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
}
} // namespace

namespace PictureFiles
{
void setCpuBudget (std::chrono::microseconds budget)   { pictureCpuBudgetMicroseconds = budget.count(); }
std::chrono::microseconds getCpuBudget()               { return std::chrono::microseconds (pictureCpuBudgetMicroseconds.load()); }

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

juce::Image decode (const void* data, size_t numBytes, const Box& box, const std::function<bool()>& shouldStop,
                    juce::String* problem, Work* work)
{
    DecodeBudget budget (shouldStop, getCpuBudget());
    auto holder = std::make_unique<PictureHolder>();
    holder->budget = &budget;

    const auto finish = [&] (juce::Image image, const juce::String& why)
    {
        if (problem != nullptr)
            *problem = image.isValid() ? juce::String() : why;

        if (work != nullptr)
        {
            *work = holder->work;
            work->cpuSeconds = budget.cpuSeconds();
        }

        return image;
    };

    const auto header = readHeader (data, numBytes);

    if (const auto why = refusalFor (header); why.isNotEmpty())
        return finish ({}, why);

    if (budget.shouldEnd())
        return finish ({}, "stopped");

    // The decoder of the kind the header names, not whichever one claims the bytes. PNG and JPEG are
    // decoded here through their libraries, with errors that end the decode (JUCE's PNG reader
    // returns into libpng from an error, which then jumps into a finished frame). GIFs go through the
    // program's own decoder (JUCE's trusts the file: a hostile one makes it write past its picture and
    // past its own code tables).
    juce::Image image;

    if (header.format == Format::png)
    {
        decodePng (data, numBytes, box, *holder);
    }
    else if (header.format == Format::jpeg)
    {
        decodeJpeg (data, numBytes, box, *holder);
    }
    else
    {
        image = GifPictures::decode (data, numBytes, box, [&budget] { return budget.shouldEnd(); }, holder->problem);

        if (image.isValid())
        {
            const auto layout = GifPictures::readLayout (static_cast<const juce::uint8*> (data), numBytes);
            holder->work.decodedWidth = layout.screenWidth;
            holder->work.decodedHeight = layout.screenHeight;
        }
    }

    if (budget.isSpent())
        return finish ({}, budget.problem());

    if (budget.wasStopped() || (shouldStop != nullptr && shouldStop()))
        return finish ({}, "stopped");

    if (holder->problem.isNotEmpty())
        return finish ({}, holder->problem);

    if (holder->kept != nullptr)
        image = holder->kept->take();

    if (! image.isValid())
        return finish ({}, "the picture cannot be read");

    if (holder->work.decodedWidth > header.width || holder->work.decodedHeight > header.height)
        return finish ({}, "the picture is larger than it declares");

    return finish (image, {});
}

juce::Image decodeFile (const juce::File& file, const Box& box, const std::function<bool()>& shouldStop,
                        juce::String* problem, Work* work)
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

    return decode (data.getData(), data.getSize(), box, shouldStop, problem, work);
}
} // namespace PictureFiles
