#pragma once
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cstring>

/*  Changes to a zip archive's bytes that JUCE's archive builder does not offer: the seeds and the
    tests make hostile archives with them from archives the builder wrote. */
namespace ZipBytes
{
/** Sets a 16-bit field of every entry, at its offset in the local headers and in the central records. */
inline void setInEveryHeader (juce::MemoryBlock& zip, size_t localOffset, size_t centralOffset, juce::uint16 value)
{
    auto* bytes = static_cast<char*> (zip.getData());

    for (size_t i = 0; i + 12 < zip.getSize(); ++i)
    {
        const bool local = std::memcmp (bytes + i, "PK\x03\x04", 4) == 0;

        if (local || std::memcmp (bytes + i, "PK\x01\x02", 4) == 0)
        {
            bytes[i + (local ? localOffset : centralOffset)] = (char) (value & 0xff);
            bytes[i + (local ? localOffset : centralOffset) + 1] = (char) (value >> 8);
        }
    }
}

/** Sets a 32-bit field of one entry's central record (at its offset in the record); false when the
    archive has no such record. */
inline bool setCentralField (juce::MemoryBlock& zip, int entry, size_t offset, juce::uint32 value)
{
    auto* bytes = static_cast<char*> (zip.getData());
    auto* const end = bytes + zip.getSize();
    const char signature[] = "PK\x01\x02";
    auto* at = bytes;

    for (int i = 0; i <= entry && at != end; ++i)
        at = std::search (i == 0 ? bytes : at + 4, end, signature, signature + 4);

    if (at == end || (size_t) (end - at) < offset + 4)
        return false;

    for (size_t i = 0; i < 4; ++i)
        at[offset + i] = (char) ((value >> (8 * i)) & 0xff);

    return true;
}

/** Marks every entry as encrypted (only the flag: the bytes stay plain). */
inline void markEncrypted (juce::MemoryBlock& zip)   { setInEveryHeader (zip, 6, 8, 1); }

/** Makes one entry a symbolic link as the archivers that keep Unix modes mark it: the mode in the
    high half of its external attributes (its data is the link's target). */
inline bool markAsLink (juce::MemoryBlock& zip, int entry)   { return setCentralField (zip, entry, 38, 0120777u << 16); }
} // namespace ZipBytes
