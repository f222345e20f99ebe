#pragma once
#include "PictureFiles.h"
#include <juce_graphics/juce_graphics.h>
#include <functional>

/*  GIF pictures (GIF87a and GIF89a), read by a decoder of the program's own that trusts nothing in the
    file: every block length, code and colour index is checked against what is there, and the first
    inconsistency ends the decode with no picture. Only the first image of a file is read (an animation
    shows its first frame). The work is linear in the file's size, bounded by the image's pixels, and
    nothing larger than a few code tables and a row is made besides the picture kept, whose size the
    caller checks first (PictureFiles). */
namespace GifPictures
{
    /** What a GIF declares up to the data of its first image. */
    struct Layout
    {
        bool valid = false;
        int screenWidth = 0, screenHeight = 0;                 // the picture made: the logical screen
        int left = 0, top = 0, width = 0, height = 0;          // the first image, placed within the screen
        bool interlaced = false;
        const juce::uint8* colours = nullptr;                  // the image's colour table (its own or the
        int numColours = 0;                                    // screen's), 3 bytes a colour; none if null
        int transparentIndex = -1;                             // from the graphic control extension before it
        size_t dataStart = 0;                                  // the image's code size byte
    };

    /** Reads the header, the screen's colour table and the blocks before the first image, up to and
        including its code size byte. Not valid when the bytes are not a GIF, or when they end, or
        hold a block of no known kind, before that. */
    Layout readLayout (const juce::uint8* data, size_t numBytes);

    /** Decodes the first image onto a transparent picture of the screen's size, clipped to it, and keeps
        of that what the box shows (PictureFiles::Box).
        Refuses (an invalid picture and the reason in problem) a picture whose screen or image is
        outside PictureFiles' bounds before making anything, and any picture whose data are damaged,
        cut short, or use a code or colour that is not defined; no byte past numBytes is read. The
        data may start with a clear code or without one. shouldStop is asked every few rows and
        every 4096 codes, clear codes among them; once it returns true the decode ends with problem
        "stopped". */
    juce::Image decode (const void* data, size_t numBytes, const PictureFiles::Box& box,
                        const std::function<bool()>& shouldStop, juce::String& problem);
}
