#pragma once
#include <juce_core/juce_core.h>

/*  Bounds on what the web API's replies and downloads may make the program do. The server decides
    how long its lists are and how large its files; a hostile or broken one must not be able to use
    up threads, memory or disk through them. */
namespace ServerLimits
{
    /** The most entries taken from any list a reply holds (news, search results, pack lists, the
        presets of a pack, versions); the rest are ignored. News and versions hold a handful, a search
        page a few dozen, and the largest packs about 130 presets. */
    constexpr int maxListEntries = 200;

    /** How many entries of a list of that length are taken. */
    inline int listEntriesTaken (int available) noexcept   { return juce::jlimit (0, maxListEntries, available); }

    /** What a download is, by the file it lands in. */
    enum class DownloadKind { picture, preset, audio, packArchive, installer, other };

    /** The kind of a download written to target (a ".tmp" name counts as the name without it):
        pictures ".png", ".jpg", ".jpeg", ".gif"; presets ".fx"; audio and previews ".wav", ".aif",
        ".aiff", ".flac", ".mp3", ".ogg"; pack archives ".zip"; installers ".exe", ".msi", ".dmg",
        ".pkg" and anything in the Updates folder; else other. Extensions compared ignoring case. */
    DownloadKind downloadKindOf (const juce::File& target);

    /** The largest download of a kind, in bytes. */
    juce::int64 maxDownloadBytes (DownloadKind kind) noexcept;

    /** Free space a pack archive's download must leave on its volume. */
    constexpr juce::int64 spareBytesAfterPack = (juce::int64) 64 * 1024 * 1024;

    /** Bytes free on the volume that holds file (or, for a file not yet made, its nearest existing
        folder); -1 when unknown. */
    juce::int64 bytesFreeFor (const juce::File& file);

    /** For tests: replaces what bytesFreeFor reports while it lives (one at a time). */
    class ScopedFreeSpace
    {
    public:
        explicit ScopedFreeSpace (juce::int64 bytesFree);
        ~ScopedFreeSpace();
        JUCE_DECLARE_NON_COPYABLE (ScopedFreeSpace)
    };
}
