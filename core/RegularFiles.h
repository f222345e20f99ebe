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

    /** What is at a path, through links. JUCE's File::isDirectory takes a socket for a folder (it
        tests one bit of the mode that a socket shares), and File::exists says nothing of a link
        that leads nowhere; this tells them apart. */
    enum class Kind { nothing, regular, folder, fifo, socket, device, linkLoop, danglingLink, unreachable };

    Kind whatIsAt (const juce::File& file);

    /** True when the path is a folder (through links); a socket is not one. */
    bool isFolder (const juce::File& file);

    /** True for what is neither nothing, a regular file nor a folder: a FIFO, a socket, a device, a
        link that leads nowhere or back to itself, a path that cannot be reached. Such a thing at the
        name of a file the program keeps is never read and is replaced when the file is written. */
    bool isSpecial (Kind kind);

    /** What is there, as the end of a sentence that begins with the thing's name: "does not exist",
        "is a FIFO", "is a socket", "is a link that leads back to itself", "is a link to nothing"... */
    juce::String describe (Kind kind);

    /** Gives the finished file source the name target in one step, in place of whatever is there that
        is not a folder: an older file, or a FIFO, a socket or a link, which is replaced itself (never
        written through). */
    bool moveInPlaceOf (const juce::File& source, const juce::File& target);
}
