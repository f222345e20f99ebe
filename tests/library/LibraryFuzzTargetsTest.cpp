/*
 * Runs stored and damaged byte inputs through the library's fuzz targets as ordinary tests. Both
 * targets take a pointer and a size, and a return of 0 counts as a pass. Seeds are replayed as
 * they stand, then shortened or with one byte changed, and single-byte inputs cover the empty
 * files. The last test has the writer make a fresh corpus and compares it byte for byte with the
 * stored one, so a change to the writer needs the stored seeds written again.
 */
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "fuzz/LibraryFuzzTargets.h"
#include "CorpusReplay.h"
#include "state/StateTestSupport.h"

namespace
{
juce::File libraryCorpus() { return vntest::fuzzCorpus(); }

int runLibraryTarget (int (*target) (const uint8_t*, size_t), const juce::MemoryBlock& bytes)
{
    return target (static_cast<const uint8_t*> (bytes.getData()), bytes.getSize());
}
} // namespace

TEST (LibraryFuzzEntryPoints, TheSeedCorpusPassesEveryRule)
{
    EXPECT_EQ (vntest::replayCorpus ("library_file", fuzzLibraryFile), 6);
    EXPECT_GT (vntest::replayCorpus ("pack_zip", fuzzPackInstall), 0);
}

TEST (LibraryFuzzEntryPoints, DamagedInputsPassEveryRule)
{
    // Every seed cut short at several places, and with one byte changed at several places.
    for (const auto& [folder, target] : { std::make_pair ("library_file", fuzzLibraryFile), std::make_pair ("pack_zip", fuzzPackInstall) })
    {
        for (auto& f : libraryCorpus().getChildFile (folder).findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock block;
            f.loadFileAsData (block);

            // A seed of 160 bytes is cut at 0, 10, 20 and so on up to 150. The lower bound of 1
            // keeps the loop moving for seeds under 16 bytes, where the division gives 0.
            for (size_t cut = 0; cut < block.getSize(); cut += juce::jmax ((size_t) 1, block.getSize() / 16))
            {
                EXPECT_EQ (runLibraryTarget (target, juce::MemoryBlock (block.getData(), cut)), 0);

                juce::MemoryBlock changed (block);
                // The cut stays below the size, so the index is inside the block, and the
                // exclusive or with a non-zero value is sure to alter the byte.
                static_cast<uint8_t*> (changed.getData())[cut] ^= 0xA5;
                EXPECT_EQ (runLibraryTarget (target, changed), 0);
            }
        }
    }
}

TEST (LibraryFuzzEntryPoints, EmptyFilesPassEveryRule)
{
    // One byte picks one of the six files and leaves it empty, which reads as holding nothing.
    for (uint8_t which = 0; which < 6; ++which)
        EXPECT_EQ (runLibraryTarget (fuzzLibraryFile, juce::MemoryBlock (&which, 1)), 0) << (int) which;
}

// Run with VORNELLE_WRITE_LIBRARY_CORPUS=1 to write the corpus into the source tree.
TEST (LibraryFuzzEntryPoints, TheSeedCorpusIsWhatTheWriterWrites)
{
    if (juce::SystemStats::getEnvironmentVariable ("VORNELLE_WRITE_LIBRARY_CORPUS", {}) == "1")
        writeLibrarySeedCorpus (libraryCorpus());

    const vntest::ScratchFolder scratch;
    const auto fresh = scratch.file ("library-corpus");
    writeLibrarySeedCorpus (fresh);

    for (auto* folder : { "library_file", "pack_zip" })
    {
        const auto written = fresh.getChildFile (folder).findChildFiles (juce::File::findFiles, false);
        // The loop below visits the fresh files, so a stored seed that the writer no longer makes
        // shows up in this count alone.
        EXPECT_EQ (written.size(), libraryCorpus().getChildFile (folder).findChildFiles (juce::File::findFiles, false).size()) << folder;

        for (auto& f : written)
        {
            juce::MemoryBlock a, b;
            f.loadFileAsData (a);
            libraryCorpus().getChildFile (folder).getChildFile (f.getFileName()).loadFileAsData (b);
            EXPECT_EQ (a, b) << folder << "/" << f.getFileName() << ": run this test once with VORNELLE_WRITE_LIBRARY_CORPUS=1";
        }
    }
}
