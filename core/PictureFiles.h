#pragma once
#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>
#include <chrono>
#include <functional>
#include <memory>

/*  Pictures from outside (the news, pack covers, the profile picture): every picture the program
    decodes goes through here. Its pixel size is read from its own header first, and a picture larger
    than any the program shows, or of a kind whose header is not understood, is never decoded. Only a
    regular file is read (RegularFiles). Decoding runs off the message thread through PictureDecoder.

    A decode is bounded by what it costs, whatever the picture's coding: it may take at most
    getCpuBudget() of its thread's CPU time, and ends with a reason once it has taken more. Of the
    picture only the part its box shows is kept, at the box's size at most in both directions; a JPEG
    is decoded at the smallest of libjpeg's reduced sizes that still fills the box. */
namespace PictureFiles
{
    /** The largest picture decoded: 4096 x 4096 pixels (64 MB once decoded), and no side longer than
        maxSide; camera photos fit, a picture made to fill the memory does not. */
    constexpr juce::int64 maxPixels = (juce::int64) 4096 * 4096;
    constexpr int maxSide = 16384;

    /** The largest picture file read. */
    constexpr juce::int64 maxFileBytes = (juce::int64) 32 * 1024 * 1024;

    /** The CPU time a decode may take on its thread. A photo of the largest size decodes in a fraction
        of it; a picture coded to make the decoder work (thousands of scans, a restart after every
        block, rows that each cost the most to unfilter...) is given up once it has taken this much. */
    constexpr std::chrono::milliseconds defaultCpuBudget { 1000 };

    /** The budget of the decodes that begin from now on, in any thread (tests lower it to keep quick);
        the default unless set. */
    void setCpuBudget (std::chrono::microseconds budget);
    std::chrono::microseconds getCpuBudget();

    /** The most memory libjpeg may take for one picture: a progressive or multi-scan JPEG keeps every
        coefficient of the picture while it reads its scans (two bytes a coefficient, some 50 MB for a
        4096 x 4096 colour photo sampled 4:2:0); one that needs more is refused before its scans are
        read. */
    constexpr size_t maxJpegDecoderBytes = (size_t) 56 * 1024 * 1024;

    /** The most memory libpng gives one chunk, and the most ancillary chunks it keeps (it keeps none
        here: text, profiles and the rest are passed over unread). */
    constexpr size_t maxPngChunkBytes = (size_t) 4 * 1024 * 1024;
    constexpr int maxPngChunksKept = 16;

    enum class Format { unknown, png, jpeg, gif };

    struct Header
    {
        Format format = Format::unknown;
        int width = 0, height = 0;
    };

    /** How a picture lies in the box it is shown in, which decides the part of it kept. */
    enum class Fit
    {
        whole,              // all of it within the box, reduced (never enlarged) so that both sides fit
        fillFromTopLeft,    // its shorter side fills the box's shorter side; what lies past the box's right
                            // or bottom edge is cut off (a picture smaller than the box is kept at its own
                            // size, only the part that the box shows once enlarged)
        fillCentred         // the same, cut off equally on both sides
    };

    /** The box a picture is shown in, in pixels: a decode keeps no more than its width and height.
        Without a size the picture is kept at its own. */
    struct Box
    {
        int width = 0, height = 0;
        Fit fit = Fit::whole;

        bool hasSize() const noexcept  { return width > 0 && height > 0; }
        bool operator== (const Box& o) const noexcept  { return width == o.width && height == o.height && fit == o.fit; }
    };

    /** What a decode did, for its log line and for the tests. */
    struct Work
    {
        int decodedWidth = 0, decodedHeight = 0;   // the size the decoder made its rows at (a JPEG's
                                                   // reduced by libjpeg's scaling), before the box
        double cpuSeconds = 0.0;                   // the decoding thread's CPU time for it
    };

    /** The kind and pixel size a picture's bytes declare, read the way its decoder reads them (PNG's
        first chunk, JPEG's first frame header, GIF's screen and first image, the larger of the two in
        each direction); unknown when the bytes are of another kind or end or break before the size. */
    Header readHeader (const void* data, size_t numBytes);

    /** Why a picture of that header is not decoded, or empty when it is. */
    juce::String refusalFor (const Header& header);

    /** Decodes a picture held in memory after checking its header, keeping the part the box shows at
        no more than the box's size. shouldStop, when given and once it returns true, ends the work at
        the next step: between rows, at each read of a PNG's bytes, at each step of libjpeg's progress
        (every row of blocks of every scan) and every few thousand codes of a GIF; the CPU budget is
        checked at the same steps. A damaged picture ends its decode, whatever its damage. A PNG whose
        image data are longer than its rows can take is refused before they are inflated, and a PNG is
        whole at its last row (what follows is not read). An arithmetic-coded JPEG is refused at its
        header, as browsers do.
        An invalid picture, with the reason in problem, when it is refused, broken or stopped. */
    juce::Image decode (const void* data, size_t numBytes, const Box& box = {},
                        const std::function<bool()>& shouldStop = {}, juce::String* problem = nullptr,
                        Work* work = nullptr);

    /** The same for a file, which must be a regular file of at most maxFileBytes. */
    juce::Image decodeFile (const juce::File& file, const Box& box = {}, const std::function<bool()>& shouldStop = {},
                            juce::String* problem = nullptr, Work* work = nullptr);
}
