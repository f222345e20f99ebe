#pragma once
#include <juce_core/juce_core.h>
#include <memory>

/*  Opening files whose names were found on disk (start-up archives, presets, pictures, library and
    settings files): only a regular file is ever opened, and it is opened so that a special file
    cannot block. A FIFO, a device or a socket of that name is refused at once, whatever it would do
    when opened or read; a link is followed to what it names, which must be a regular file too.

    The file is opened without waiting (a FIFO with no writer would otherwise hold the open), then
    checked through the open descriptor, so a file replaced between the check and the open cannot
    slip through. */
namespace RegularFiles
{
    /** True when the file is a regular file (through a link, what it names), found without opening it. */
    bool isRegular (const juce::File& file);

    /** A stream over the file, or nullptr when it is not a regular file or cannot be opened. */
    std::unique_ptr<juce::InputStream> open (const juce::File& file);

    /** Reads the whole file into data; false, leaving data empty, when it is not a regular file, cannot
        be read whole or holds more than maxBytes (when maxBytes >= 0). */
    bool read (const juce::File& file, juce::MemoryBlock& data, juce::int64 maxBytes = -1);
}
