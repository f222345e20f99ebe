#pragma once
#include <juce_core/juce_core.h>
#include <cstring>

/** The bytes as a String, when they are UTF-8 that the String class keeps exactly as they are. Text
    from outside (server replies, decoded escapes) goes through this: the String class takes some
    malformed or non-shortest sequences without complaint but changes them, sometimes into a text
    whose walk reads past its end. False, leaving text empty, for such bytes. */
inline bool utf8ToString (const char* bytes, size_t numBytes, juce::String& text)
{
    text = {};

    if (numBytes == 0)
        return true;

    if (numBytes > (size_t) std::numeric_limits<int>::max() || ! juce::CharPointer_UTF8::isValidString (bytes, (int) numBytes))
        return false;

    auto converted = juce::String::fromUTF8 (bytes, (int) numBytes);

    if (converted.getNumBytesAsUTF8() != numBytes || std::memcmp (converted.toRawUTF8(), bytes, numBytes) != 0)
        return false;

    text = converted;
    return true;
}

/** The same test as utf8ToString for bytes written straight into text's own storage (after
    preallocateBytes, followed by a 0 byte): true when its first numBytes bytes are UTF-8 that the
    String class keeps exactly, with no 0 byte among them (the text would end there). */
inline bool utf8IsKeptInPlace (const juce::String& text, size_t numBytes)
{
    return numBytes <= (size_t) std::numeric_limits<int>::max()
        && juce::CharPointer_UTF8::isValidString (text.toRawUTF8(), (int) numBytes)
        && text.getNumBytesAsUTF8() == numBytes;
}

/** A zip entry's name as a path with forward slashes, when its bytes are UTF-8 that the String class
    keeps exactly; false otherwise. JUCE makes entry names from the archive's bytes without checking
    them, and a malformed one is a String whose characters and bytes disagree: checked as one path, it
    would be written as another. */
inline bool zipEntryPath (const juce::ZipFile::ZipEntry& entry, juce::String& path)
{
    const auto* bytes = entry.filename.toRawUTF8();

    if (! utf8ToString (bytes, std::strlen (bytes), path))
        return false;

    path = path.replaceCharacter ('\\', '/');
    return true;
}
