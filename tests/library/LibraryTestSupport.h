#pragma once
#include <algorithm>
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "TestSupport.h"
#include "fuzz/ZipBytes.h"
#include "core/DataFolders.h"
#include "library/LibraryManager.h"

namespace vntest
{
/** Writes a mono audio file of that many samples (a quiet ramp) with one of JUCE's writers; the
    format follows the file's extension (".wav", ".flac", ".ogg"). */
inline bool writeAudioFile (const juce::File& file, juce::int64 numSamples, double sampleRate = 8000.0)
{
    std::unique_ptr<juce::AudioFormat> format;
    int bits = 16;

    if (file.hasFileExtension (".flac"))     format = std::make_unique<juce::FlacAudioFormat>();
    else if (file.hasFileExtension (".ogg")) { format = std::make_unique<juce::OggVorbisAudioFormat>(); bits = 16; }
    else                                     { format = std::make_unique<juce::WavAudioFormat>(); bits = 8; }

    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, 1, bits, {}, 0));

    if (writer == nullptr)
        return false;

    stream.release();   // the writer owns it now
    juce::AudioBuffer<float> block (1, 4096);

    for (juce::int64 done = 0; done < numSamples;)
    {
        const int n = (int) std::min<juce::int64> (4096, numSamples - done);
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, 0.1f * (float) ((done + i) % 100) / 100.0f);

        if (! writer->writeFromAudioSampleBuffer (block, 0, n))
            return false;

        done += n;
    }

    return true;
}

/** A zip archive built with JUCE's builder from (stored path, content) pairs, its entries packed at a
    compression level (0 stores them). */
inline juce::MemoryBlock makeZip (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries, int level = 6)
{
    juce::ZipFile::Builder builder;

    for (const auto& [path, bytes] : entries)
        builder.addEntry (new juce::MemoryInputStream (bytes, true), level, path, juce::Time (2024, 0, 1, 0, 0));

    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

/** Replaces every byte `from` in the archive (names in the local headers and the central directory
    alike) with `to`: a way to put bytes into names that the archive builder would not write. */
inline void replaceByte (juce::MemoryBlock& zip, char from, char to)
{
    auto* bytes = static_cast<char*> (zip.getData());
    std::replace (bytes, bytes + zip.getSize(), from, to);
}

/** Sets the size that the central directory declares for one entry. */
inline void declareSize (juce::MemoryBlock& zip, int entry, juce::uint32 size)   { ASSERT_TRUE (ZipBytes::setCentralField (zip, entry, 24, size)); }

/** Makes one entry a symbolic link (its data is the link's target). */
inline void markAsLink (juce::MemoryBlock& zip, int entry)   { ASSERT_TRUE (ZipBytes::markAsLink (zip, entry)); }

/** Changes count bytes of a stored entry's data, found by its content, after its checksum was taken. */
inline void damage (juce::MemoryBlock& zip, const juce::MemoryBlock& content, int from, int count)
{
    auto* bytes = static_cast<char*> (zip.getData());
    const auto* first = static_cast<const char*> (content.getData());
    auto* at = std::search (bytes, bytes + zip.getSize(), first, first + content.getSize());

    ASSERT_NE (at, bytes + zip.getSize());
    for (int i = from; i < from + count; ++i)
        at[i] = (char) ~at[i];
}

inline juce::MemoryBlock bytesOfText (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

inline juce::String presetText (const juce::String& name, const juce::String& pack)
{
    return "<?xml version=\"1.0\"?>\n<Preset name=\"" + name + "\" pack=\"" + pack + "\"><asset/></Preset>\n";
}

/** A library tree in the files' binary form. */
inline juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

/** Every file below a folder, as paths relative to it (sorted). */
inline juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

/** A test that starts with no library files, samples, presets or downloads. */
struct LibraryTest : ::testing::Test
{
    void SetUp() override    { clean(); }
    void TearDown() override { clean(); }

    static void clean()
    {
        for (const auto& f : { libraryFolder, LibraryFiles::asideFolder(), userDataRoot.getChildFile ("Samples"),
                               userDownloadsFolder, userPresetsFolder, commonPresetsFolder })
            f.deleteRecursively();
    }

    static bool loaded (LibraryManager& lib)   { return pumpUntil ([&] { return lib.isLoaded(); }); }
    static bool scanned (LibraryManager& lib)  { return pumpUntil ([&] { return lib.isLoaded() && ! lib.isScanning(); }); }

    /** The category's child of that type whose property has that value (under the library lock). */
    static juce::ValueTree find (LibraryManager& lib, const juce::String& category, const juce::Identifier& key, const juce::var& value)
    {
        const juce::ScopedLock sl (lib.getLock());
        return lib.getCategory (category).getChildWithProperty (key, value);
    }

    static int count (LibraryManager& lib, const juce::String& category)
    {
        const juce::ScopedLock sl (lib.getLock());
        return lib.getCategory (category).getNumChildren();
    }
};
} // namespace vntest
