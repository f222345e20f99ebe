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

/** The same for a String that JUCE made from outside bytes without checking them (a zip entry's name,
    for one): its own bytes, when they are UTF-8 that it keeps exactly. */
inline bool utf8ToString (const juce::String& unchecked, juce::String& text)
{
    const auto* bytes = unchecked.toRawUTF8();
    return utf8ToString (bytes, std::strlen (bytes), text);
}
