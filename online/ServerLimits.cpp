/*
 * Sorts a download into a kind by the name and folder of its target file, gives each kind a size
 * bound, and reports the free space of the volume a file will land on. The result of
 * downloadKindOf is what maxDownloadBytes takes; bytesFreeFor stands apart from both. One atomic
 * value is shared by bytesFreeFor and ScopedFreeSpace, and replaces the real figure while it is
 * set.
 */
#include "ServerLimits.h"
#include "ServerPaths.h"
#include "core/DataFolders.h"
#include <atomic>

namespace
{
constexpr juce::int64 mebibytes (juce::int64 n) noexcept { return n * 1024 * 1024; }

// The lowest value means no override, which leaves 0 and -1 (unknown) free to be forced.
constexpr juce::int64 noFreeSpaceOverride = std::numeric_limits<juce::int64>::min();
std::atomic<juce::int64> freeSpaceOverride { noFreeSpaceOverride };
} // namespace

namespace ServerLimits
{
DownloadKind downloadKindOf (const juce::File& target)
{
    const auto file = target.hasFileExtension (".tmp") ? target.withFileExtension ({}) : target;
    const auto extension = file.getFileExtension().toLowerCase();

    // The folder is tested before the extensions, so a ".zip" in it gets the installers' 1024 MiB,
    // not the 512 of a pack.
    if (ServerPaths::isInside (file, updatesFolder))
        return DownloadKind::installer;

    if (extension == ".fx")
        return DownloadKind::preset;

    if (imageFileExtensions.contains (extension) || extension == ".gif")
        return DownloadKind::picture;

    if (audioFileExtensions.contains (extension) || extension == ".ogg")
        return DownloadKind::audio;

    if (extension == ".zip")
        return DownloadKind::packArchive;

    if (juce::StringArray { ".exe", ".msi", ".dmg", ".pkg" }.contains (extension))
        return DownloadKind::installer;

    return DownloadKind::other;
}

juce::int64 maxDownloadBytes (DownloadKind kind) noexcept
{
    switch (kind)
    {
        case DownloadKind::picture:      return mebibytes (16);    // covers, news pictures, portraits
        case DownloadKind::preset:       return mebibytes (8);     // as much as a preset file may hold
        case DownloadKind::audio:        return mebibytes (256);   // a quarter of an hour of 24-bit stereo
        case DownloadKind::packArchive:  return mebibytes (512);   // as much as a pack may unpack to
        case DownloadKind::installer:    return mebibytes (1024);
        case DownloadKind::other:        break;
    }

    return mebibytes (16);
}

juce::int64 bytesFreeFor (const juce::File& file)
{
    if (const auto forced = freeSpaceOverride.load(); forced != noFreeSpaceOverride)
        return forced;

    auto existing = file;

    // Climbs to the nearest folder that exists; a root is its own parent, which ends the loop when
    // nothing does.
    while (! existing.exists() && existing.getParentDirectory() != existing)
        existing = existing.getParentDirectory();

    return existing.exists() ? existing.getBytesFreeOnVolume() : -1;
}

ScopedFreeSpace::ScopedFreeSpace (juce::int64 bytesFree)  { freeSpaceOverride = bytesFree; }
ScopedFreeSpace::~ScopedFreeSpace()                       { freeSpaceOverride = noFreeSpaceOverride; }
} // namespace ServerLimits
