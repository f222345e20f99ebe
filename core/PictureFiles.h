#pragma once
#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>
#include <functional>
#include <memory>

/*  Pictures from outside (the news, pack covers, the profile picture): every picture the program
    decodes goes through here. Its pixel size is read from its own header first, and a picture larger
    than any the program shows, or of a kind whose header is not understood, is never decoded. Only a
    regular file is read (RegularFiles). Decoding runs off the message thread through PictureDecoder,
    which hands back a picture already reduced to the size it is shown at. */
namespace PictureFiles
{
    /** The largest picture decoded: 4096 x 4096 pixels (64 MB once decoded), and no side longer than
        maxSide; camera photos fit, a picture made to fill the memory does not. */
    constexpr juce::int64 maxPixels = (juce::int64) 4096 * 4096;
    constexpr int maxSide = 16384;

    /** The most scans a JPEG may have: progressive encoders write about ten, and a file of thousands
        makes the decoder pass over the whole picture for each before the first row. */
    constexpr int maxJpegScans = 300;

    /** The most coefficient blocks a JPEG's scans may read, all scans together: 64 passes over one
        channel of the largest picture, a block of a scan that refines AC coefficients counting up to 5
        (libjpeg's own progressive CMYK picture of that size reads about 56 by that count). */
    constexpr juce::int64 maxJpegBlockReads = (maxPixels / 64) * 64;

    /** The largest picture file read. */
    constexpr juce::int64 maxFileBytes = (juce::int64) 32 * 1024 * 1024;

    enum class Format { unknown, png, jpeg, gif };

    struct Header
    {
        Format format = Format::unknown;
        int width = 0, height = 0;
    };

    /** The kind and pixel size a picture's bytes declare, read the way its decoder reads them (PNG's
        first chunk, JPEG's first frame header, GIF's screen and first image, the larger of the two in
        each direction); unknown when the bytes are of another kind or end or break before the size. */
    Header readHeader (const void* data, size_t numBytes);

    /** Why a picture of that header is not decoded, or empty when it is. */
    juce::String refusalFor (const Header& header);

    /** Decodes a picture held in memory after checking its header; when maxShorterSide > 0, the result
        is reduced (never enlarged) so that its shorter side is at most that. shouldStop, when given
        and once it returns true, ends the work at the next step: inside a decoding every few rows,
        at each read of a PNG's bytes and every few thousand codes of a GIF. A damaged picture ends
        its decode, whatever its damage. The work is bounded by what the declared size can need: a
        PNG whose image data are longer than its rows can take is refused before they are inflated,
        and a PNG is whole at its last row (what follows is not read).
        An invalid picture, with the reason in problem, when it is refused, broken or stopped. */
    juce::Image decode (const void* data, size_t numBytes, int maxShorterSide = 0,
                        const std::function<bool()>& shouldStop = {}, juce::String* problem = nullptr);

    /** The same for a file, which must be a regular file of at most maxFileBytes. */
    juce::Image decodeFile (const juce::File& file, int maxShorterSide = 0,
                            const std::function<bool()>& shouldStop = {}, juce::String* problem = nullptr);
}
