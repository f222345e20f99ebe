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
} // namespace vntest
