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
        and once it returns true, ends the work at the next step, inside a decoding every few
        rows. A damaged picture ends its decode, whatever its damage.
        An invalid picture, with the reason in problem, when it is refused, broken or stopped. */
    juce::Image decode (const void* data, size_t numBytes, int maxShorterSide = 0,
                        const std::function<bool()>& shouldStop = {}, juce::String* problem = nullptr);

    /** The same for a file, which must be a regular file of at most maxFileBytes. */
    juce::Image decodeFile (const juce::File& file, int maxShorterSide = 0,
                            const std::function<bool()>& shouldStop = {}, juce::String* problem = nullptr);
}
