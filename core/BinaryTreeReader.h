#pragma once
#include <juce_data_structures/juce_data_structures.h>

/** Reads JUCE's binary form of a ValueTree from memory without trusting it: every count and size is
    checked against the bytes that are left, nesting against a depth limit, and text must be UTF-8.
    JUCE's own reader trusts the counts and walks malformed text past its end. A property holding a
    double that is not a number is left out; such an element of an array reads as void (0). */
namespace BinaryTreeReader
{
    /** The tree, or an invalid tree with problem saying why. Bytes after the tree are refused unless
        bytesMayFollow. */
    juce::ValueTree read (const void* data, size_t numBytes, int maxDepth, bool bytesMayFollow, juce::String& problem);
}
