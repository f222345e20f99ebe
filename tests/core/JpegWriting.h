#pragma once
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cstdio>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <vector>
#include <jpeglib.h>

/*  JPEG files made for the tests and benchmarks through libjpeg's encoder: any size, grey, colour,
    CMYK or YCCK, baseline or progressive, Huffman or arithmetic coded, with restart markers; and the
    hostile shape libjpeg never writes itself, a progressive file whose scans are repeated many times
    (repeated scans are what a file uses to make the decoder pass over its blocks again and again). */
namespace vntest
{
struct JpegSpec
{
    int width = 16, height = 16;

    /** The colour space of the pixels given (JCS_GRAYSCALE, JCS_RGB or JCS_CMYK) and the one stored
        (the same, JCS_YCbCr for RGB, JCS_YCCK for CMYK). */
    J_COLOR_SPACE input = JCS_RGB, stored = JCS_YCbCr;

    bool progressive = false, arithmetic = false;
    int restartInterval = 0;   // MCUs between restart markers, 0 for none
    bool fullSampling = true;  // every component at full resolution (no chroma subsampling)
    int quality = 95;

    /** The components of pixel (x, y), as many as the input space has. */
    std::function<void (int x, int y, juce::uint8* out)> pixel = [] (int, int, juce::uint8* out) { out[0] = out[1] = out[2] = out[3] = 128; };

    /** Scans of the progressive file: when not empty, the scan script used instead of libjpeg's own. */
    std::vector<jpeg_scan_info> script;

    juce::MemoryBlock bytes() const
    {
        struct Errors { jpeg_error_mgr manager; jmp_buf jump; } errors;
        jpeg_compress_struct info {};
        info.err = jpeg_std_error (&errors.manager);
        errors.manager.error_exit = [] (j_common_ptr c) { longjmp (reinterpret_cast<Errors*> (c->err)->jump, 1); };
        unsigned char* out = nullptr;
        unsigned long size = 0;

        if (setjmp (errors.jump) != 0)
        {
            jpeg_destroy_compress (&info);
            std::free (out);
            return {};
        }

        jpeg_create_compress (&info);
        jpeg_mem_dest (&info, &out, &size);
        info.image_width = (JDIMENSION) width;
        info.image_height = (JDIMENSION) height;
        info.input_components = input == JCS_GRAYSCALE ? 1 : input == JCS_CMYK ? 4 : 3;
        info.in_color_space = input;
        jpeg_set_defaults (&info);
        jpeg_set_colorspace (&info, stored);
        jpeg_set_quality (&info, quality, TRUE);
        info.arith_code = arithmetic ? TRUE : FALSE;
        info.restart_interval = (unsigned int) restartInterval;

        if (fullSampling)
            for (int c = 0; c < info.num_components; ++c)
                info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;

        if (progressive)
            jpeg_simple_progression (&info);

        if (! script.empty())
        {
            info.scan_info = script.data();
            info.num_scans = (int) script.size();
        }

        jpeg_start_compress (&info, TRUE);
        // A pixel writer fills up to four bytes whatever the components (each pixel's spill is written
        // over by the next one's): the row keeps room for the last one's.
        std::vector<juce::uint8> row ((size_t) width * (size_t) info.input_components + 4);

        for (int y = 0; y < height; ++y)
        {
            for (int x = 0; x < width; ++x)
                pixel (x, y, row.data() + (size_t) x * (size_t) info.input_components);

            JSAMPROW r = row.data();
            jpeg_write_scanlines (&info, &r, 1);
        }

        jpeg_finish_compress (&info);
        jpeg_destroy_compress (&info);
        juce::MemoryBlock result (out, size);
        std::free (out);
        return result;
    }
};

/** A JPEG cut into its marker segments, each scan together with its coded data. */
struct JpegParts
{
    struct Part { juce::uint8 marker; size_t begin, end; };

    explicit JpegParts (const juce::MemoryBlock& file) : bytes (file)
    {
        const auto* d = static_cast<const juce::uint8*> (bytes.getData());
        const size_t n = bytes.getSize();
        size_t pos = 2;
        parts.push_back ({ 0xd8, 0, 2 });

        while (pos + 1 < n)
        {
            const auto marker = d[pos + 1];
            const auto start = pos;

            if (marker == 0xd9)
            {
                parts.push_back ({ marker, pos, pos + 2 });
                break;
            }

            pos += 2 + (size_t) ((d[pos + 2] << 8) | d[pos + 3]);

            if (marker == 0xda)   // the coded data runs to the next marker other than a stuffed zero or a restart
                while (pos + 1 < n && ! (d[pos] == 0xff && d[pos + 1] != 0 && (d[pos + 1] < 0xd0 || d[pos + 1] > 0xd7)))
                    ++pos;

            parts.push_back ({ marker, start, pos });
        }
    }

    /** The file with its scans from firstRepeated on repeated, each with the table segments written
        just before it, in turn until the file holds numScans scans. */
    juce::MemoryBlock withScansRepeated (int numScans, size_t firstRepeated = 1) const
    {
        std::vector<std::pair<size_t, size_t>> units;   // runs of tables + one scan
        size_t head = 0, unitStart = 0;

        for (size_t i = 0; i < parts.size(); ++i)
        {
            const auto m = parts[i].marker;

            if (m == 0xda)
            {
                if (units.empty())
                    head = unitStart;
                units.push_back ({ unitStart, i + 1 });
                unitStart = i + 1;
            }
            else if (m != 0xc4 && m != 0xcc && m != 0xdd)   // tables and restart interval belong to the next scan
            {
                unitStart = i + 1;
            }
        }

        juce::MemoryOutputStream out;
        const auto put = [&] (size_t from, size_t to)
        {
            for (auto i = from; i < to; ++i)
                out.write (static_cast<const char*> (bytes.getData()) + parts[i].begin, parts[i].end - parts[i].begin);
        };

        put (0, head);
        firstRepeated = std::min (firstRepeated, units.size() - 1);

        for (size_t s = 0; s < firstRepeated; ++s)
            put (units[s].first, units[s].second);

        for (auto s = (int) firstRepeated; s < numScans; ++s)
        {
            const auto& unit = units[firstRepeated + (size_t) (s - (int) firstRepeated) % (units.size() - firstRepeated)];
            put (unit.first, unit.second);
        }

        out.writeByte ((char) 0xff);
        out.writeByte ((char) 0xd9);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock bytes;
    std::vector<Part> parts;
};

/** One scan of a progressive script. */
inline jpeg_scan_info jpegScan (std::initializer_list<int> components, int ss, int se, int ah = 0, int al = 0)
{
    jpeg_scan_info s {};
    s.comps_in_scan = (int) components.size();
    int i = 0;
    for (auto c : components)
        s.component_index[i++] = c;
    s.Ss = ss; s.Se = se; s.Ah = ah; s.Al = al;
    return s;
}

/** A progressive picture of one colour whose scans after the first (the DC scan of all its
    components) are the AC scans of its components in turn, repeated until it has numScans scans:
    each is a few bytes, and makes the decoder pass over all of a component's blocks. */
inline juce::MemoryBlock jpegOfManyScans (int width, int height, int components, int numScans, bool arithmetic = false)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.input = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
    spec.stored = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_YCbCr;
    spec.progressive = true;
    spec.arithmetic = arithmetic;
    spec.pixel = [] (int, int, juce::uint8* out) { out[0] = out[1] = out[2] = out[3] = 90; };

    std::initializer_list<int> all1 { 0 }, all3 { 0, 1, 2 }, all4 { 0, 1, 2, 3 };
    spec.script.push_back (jpegScan (components == 1 ? all1 : components == 4 ? all4 : all3, 0, 0));
    for (int c = 0; c < components; ++c)
        spec.script.push_back (jpegScan ({ c }, 1, 63));

    return JpegParts (spec.bytes()).withScansRepeated (numScans);
}

/** A grey progressive picture of one colour whose AC coefficients are sent in two steps, the second
    (a refinement scan, which makes the decoder look at every coefficient of every block) repeated
    until the file has numScans scans. */
inline juce::MemoryBlock jpegOfManyRefinementScans (int width, int height, int numScans, bool arithmetic = false)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.input = spec.stored = JCS_GRAYSCALE;
    spec.progressive = true;
    spec.arithmetic = arithmetic;
    spec.pixel = [] (int, int, juce::uint8* out) { out[0] = 90; };
    spec.script = { jpegScan ({ 0 }, 0, 0), jpegScan ({ 0 }, 1, 63, 0, 1), jpegScan ({ 0 }, 1, 63, 1, 0) };
    return JpegParts (spec.bytes()).withScansRepeated (numScans, 2);
}

/** A progressive picture of one colour whose scans are all the DC scan of all its components: each
    passes over every block of every component. */
inline juce::MemoryBlock jpegOfManyInterleavedScans (int width, int height, int components, int numScans, bool arithmetic)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.input = components == 4 ? JCS_CMYK : JCS_RGB;
    spec.stored = components == 4 ? JCS_CMYK : JCS_YCbCr;
    spec.progressive = true;
    spec.arithmetic = arithmetic;
    spec.pixel = [] (int, int, juce::uint8* out) { out[0] = out[1] = out[2] = out[3] = 90; };
    spec.script.push_back (jpegScan (components == 4 ? std::initializer_list<int> { 0, 1, 2, 3 } : std::initializer_list<int> { 0, 1, 2 }, 0, 0));
    for (int c = 0; c < components; ++c)
        spec.script.push_back (jpegScan ({ c }, 1, 63));

    // The DC scan is the first unit: repeat it alone, then let the AC scans end the file.
    const JpegParts parts (spec.bytes());
    size_t firstScan = 0;
    while (parts.parts[firstScan].marker != 0xda)
        ++firstScan;

    juce::MemoryOutputStream out;
    const auto put = [&] (size_t from, size_t to)
    {
        for (auto i = from; i < to; ++i)
            out.write (static_cast<const char*> (parts.bytes.getData()) + parts.parts[i].begin, parts.parts[i].end - parts.parts[i].begin);
    };

    put (0, firstScan + 1);
    for (int s = 1; s < numScans; ++s)
        put (firstScan, firstScan + 1);
    put (firstScan + 1, parts.parts.size());
    return out.getMemoryBlock();
}

/** A sequential picture whose components are sent one scan each (the encoder's own multi-scan form), the
    scans then repeated until the file holds numScans: each repeated scan makes the decoder decode all
    of its component's blocks again. */
inline juce::MemoryBlock jpegOfManySequentialScans (int width, int height, int numScans, bool arithmetic)
{
    JpegSpec spec;
    spec.width = width;
    spec.height = height;
    spec.arithmetic = arithmetic;
    spec.pixel = [] (int x, int y, juce::uint8* out) { out[0] = (juce::uint8) x; out[1] = (juce::uint8) y; out[2] = 90; };
    for (int c = 0; c < 3; ++c)
        spec.script.push_back (jpegScan ({ c }, 0, 63));
    return JpegParts (spec.bytes()).withScansRepeated (numScans);
}

/** A Huffman-coded picture, written byte by byte, whose every MCU is empty and followed by a restart
    marker. At each restart the decoder starts its entropy decoding again, meets the next marker at once
    and decodes the whole MCU from the zero bits it then feeds itself: through the tables here (one code
    of one bit, meaning a DC difference of nothing and an AC coefficient of one bit) every block of every
    scan gets all the coefficients its scan covers, two bytes an MCU. Scans: one of all components
    (sequential, interleaved), one of each component in turn (sequential, numScans of them), or a
    progressive DC scan of all components and then AC scans of each in turn (numScans in all). subsampled: the first
    component at twice the others' resolution both ways (4:2:0). */
struct EmptyRestartJpeg
{
    int width = 4096, height = 4096, components = 3;
    bool subsampled = false, progressive = false, interleaved = true;
    int numScans = 1;

    juce::MemoryBlock bytes() const
    {
        juce::MemoryOutputStream out;
        const auto segment = [&out] (int marker, std::initializer_list<int> payload, const std::vector<juce::uint8>& more = {})
        {
            out.writeByte ((char) 0xff);
            out.writeByte ((char) marker);
            const auto length = (int) (payload.size() + more.size() + 2);
            out.writeByte ((char) (length >> 8));
            out.writeByte ((char) length);
            for (auto b : payload)
                out.writeByte ((char) b);
            for (auto b : more)
                out.writeByte ((char) b);
        };

        out.writeByte ((char) 0xff);
        out.writeByte ((char) 0xd8);
        segment (0xdb, { 0 }, std::vector<juce::uint8> (64, 1));

        std::vector<juce::uint8> frame { 8, (juce::uint8) (height >> 8), (juce::uint8) height,
                                         (juce::uint8) (width >> 8), (juce::uint8) width, (juce::uint8) components };
        for (int c = 0; c < components; ++c)
            frame.insert (frame.end(), { (juce::uint8) (c + 1), (juce::uint8) (c == 0 && subsampled ? 0x22 : 0x11), 0 });
        segment (progressive ? 0xc2 : 0xc0, {}, frame);

        // One code of one bit in each table: symbol 0 for DC, run 0 and size 1 for AC.
        std::vector<juce::uint8> tables { 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,
                                          0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01 };
        segment (0xc4, {}, tables);
        segment (0xdd, { 0, 1 });

        const int maxFactor = subsampled ? 2 : 1;
        const auto blocksAcross = [&] (int c) { const int f = c == 0 ? maxFactor : 1; return (width * f / maxFactor + 7) / 8; };
        const auto blocksDown = [&] (int c) { const int f = c == 0 ? maxFactor : 1; return (height * f / maxFactor + 7) / 8; };
        const auto scan = [&] (std::vector<int> comps, int ss, int se)
        {
            std::vector<juce::uint8> header { (juce::uint8) comps.size() };
            for (auto c : comps)
                header.insert (header.end(), { (juce::uint8) (c + 1), 0x00 });
            header.insert (header.end(), { (juce::uint8) ss, (juce::uint8) se, 0 });
            segment (0xda, {}, header);

            // An interleaved scan's MCU covers every component's blocks of one area; another's is one block.
            const long mcus = comps.size() > 1 ? (long) ((width + 8 * maxFactor - 1) / (8 * maxFactor)) * ((height + 8 * maxFactor - 1) / (8 * maxFactor))
                                               : (long) blocksAcross (comps[0]) * blocksDown (comps[0]);
            for (long i = 0; i + 1 < mcus; ++i)
            {
                out.writeByte ((char) 0xff);
                out.writeByte ((char) (0xd0 + (i & 7)));
            }
        };

        std::vector<int> all;
        for (int c = 0; c < components; ++c)
            all.push_back (c);

        if (progressive)
        {
            scan (all, 0, 0);
            for (int s = 1; s < numScans; ++s)
                scan ({ (s - 1) % components }, 1, 63);
        }
        else if (interleaved)
        {
            scan (all, 0, 63);
        }
        else
        {
            for (int s = 0; s < numScans; ++s)
                scan ({ s % components }, 0, 63);
        }

        out.writeByte ((char) 0xff);
        out.writeByte ((char) 0xd9);
        return out.getMemoryBlock();
    }
};
} // namespace vntest
