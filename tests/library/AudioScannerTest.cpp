/*
 * Checks how the library turns audio files on disk into records. The scan cases first write small
 * files below the scan folder, then construct a LibraryManager, whose start sets off the scan,
 * wait for scanned() and look records up by full path in the "Samples" or "Tracks" tree. Files
 * therefore have to exist before the library does, and nothing may be looked up before the wait
 * has ended. The last case starts no scan and adds files through direct calls instead.
 */
#include "library/LibraryTestSupport.h"
#include <algorithm>

using vntest::LibraryTest;
using vntest::writeAudioFile;

namespace
{
/** The folder the library scans at start. */
juce::File scanFolder() { return userDataRoot.getChildFile ("Samples/Downloads"); }

// Records are found by their absolute path, so the short relative names used in the tests are
// resolved against the scan folder here.
juce::String pathOf (const juce::String& relative) { return scanFolder().getChildFile (relative).getFullPathName(); }

// Both lookups use the same path and differ only in the tree they search, so an invalid result
// from one of them shows that the file was not filed there.
struct AudioScan : LibraryTest
{
    juce::ValueTree sample (LibraryManager& lib, const juce::String& relative) { return find (lib, "Samples", "path", pathOf (relative)); }
    juce::ValueTree track (LibraryManager& lib, const juce::String& relative)  { return find (lib, "Tracks", "path", pathOf (relative)); }
};
} // namespace

TEST_F (AudioScan, FilesShorterThanAMinuteAreSamplesLongerOnesTracks)
{
    // The two WAV files straddle the limit by 80 frames: 479920 / 8000 = 59.99 s is still a
    // sample, while 480000 / 8000 = 60.0 s, exactly a minute, is already a track.
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("Loops/short.wav"), 479920));   // 59.99 s at 8 kHz
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("Loops/long.wav"), 480000));    // 60.0 s
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("Loops/hit.flac"), 4000));
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("Loops/pad.ogg"), 16000, 16000.0));

    LibraryManager lib;
    ASSERT_TRUE (scanned (lib));

    const auto shortOne = sample (lib, "Loops/short.wav");
    ASSERT_TRUE (shortOne.isValid());
    EXPECT_TRUE (shortOne.hasType ("Sample"));
    EXPECT_DOUBLE_EQ ((double) shortOne["length"], 59.99);
    EXPECT_DOUBLE_EQ ((double) shortOne["duration"], 59.99);
    EXPECT_EQ (shortOne["title"].toString(), "short");
    EXPECT_EQ (shortOne["filename"].toString(), "short");
    EXPECT_EQ (shortOne["name"].toString(), "short");
    // The artist is the name of the folder that holds the file.
    EXPECT_EQ (shortOne["artist"].toString(), "Loops");
    EXPECT_EQ (shortOne["source"].toString(), pathOf ("Loops/short.wav"));
    EXPECT_EQ (shortOne["originalFile"].toString(), pathOf ("Loops/short.wav"));

    const auto longOne = track (lib, "Loops/long.wav");
    ASSERT_TRUE (longOne.isValid());
    EXPECT_TRUE (longOne.hasType ("Track"));
    EXPECT_DOUBLE_EQ ((double) longOne["length"], 60.0);
    EXPECT_FALSE (sample (lib, "Loops/long.wav").isValid());

    EXPECT_DOUBLE_EQ ((double) sample (lib, "Loops/hit.flac")["length"], 0.5);
    // The Ogg length may be off by 0.01 s; the WAV and FLAC lengths have to match as doubles.
    EXPECT_NEAR ((double) sample (lib, "Loops/pad.ogg")["length"], 1.0, 0.01);
}

TEST_F (AudioScan, PreviewsAndPeloraneFilesAreSkippedAndNamesKeepTheirCharacters)
{
    // Each name sits on one side of a rule: "_p" at the end of the name is skipped, but "_P" and
    // "_p2" are not, and a file directly in "Pelorane" is skipped while one in a folder below it
    // is kept. The file system has to tell upper from lower case, or the first two names would be
    // one file.
    for (auto* name : { "Kit/kick_p.wav", "Kit/kick_P.wav", "Kit/kick_p2.wav", "Pelorane/direct.wav",
                        "Pelorane/Sub/nested.wav", "Kit/snare #2; dry.wav" })
        ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile (name), 800));

    LibraryManager lib;
    ASSERT_TRUE (scanned (lib));

    EXPECT_FALSE (sample (lib, "Kit/kick_p.wav").isValid());
    EXPECT_TRUE (sample (lib, "Kit/kick_P.wav").isValid());
    EXPECT_TRUE (sample (lib, "Kit/kick_p2.wav").isValid());
    EXPECT_FALSE (sample (lib, "Pelorane/direct.wav").isValid());
    EXPECT_TRUE (sample (lib, "Pelorane/Sub/nested.wav").isValid());

    const auto odd = sample (lib, "Kit/snare #2; dry.wav");
    ASSERT_TRUE (odd.isValid());
    // Only "name" keeps the special characters; "title" and "filename" lose the '#' and the ';'.
    EXPECT_EQ (odd["name"].toString(), "snare #2; dry");
    EXPECT_EQ (odd["title"].toString(), "snare 2 dry");
    EXPECT_EQ (odd["filename"].toString(), "snare 2 dry");
    // Six files were written and two are skipped, which leaves four.
    EXPECT_EQ (count (lib, "Samples"), 4);
}

TEST_F (AudioScan, ScanningAgainUpdatesTheRecordsAndTracksTakeTheirFolderAsArtist)
{
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("A/one.wav"), 800));
    // 61 s at 8 kHz, over the limit, so this one becomes a track.
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("Albums/song.wav"), 8000 * 61));

    LibraryManager lib;
    ASSERT_TRUE (scanned (lib));
    // Both records are altered by hand, so that the second scan has something visible to put back.
    track (lib, "Albums/song.wav").setProperty ("artist", "Someone", nullptr);
    sample (lib, "A/one.wav").setProperty ("title", "Changed", nullptr);

    lib.startAudioScanner (scanFolder());
    ASSERT_TRUE (scanned (lib));

    // Still one record each: the second scan found the old records again instead of appending new
    // ones for the same paths.
    EXPECT_EQ (count (lib, "Samples"), 1);
    EXPECT_EQ (count (lib, "Tracks"), 1);
    EXPECT_EQ (track (lib, "Albums/song.wav")["artist"].toString(), "Albums");
    EXPECT_EQ (sample (lib, "A/one.wav")["title"].toString(), "one");
}

TEST_F (AudioScan, BrokenFilesAndLinkCyclesEndTheScanCleanly)
{
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("Good/ok.wav"), 800));

    // A header cut short, and a header whose sample rate is 0.
    juce::MemoryBlock wav;
    scanFolder().getChildFile ("Good/ok.wav").loadFileAsData (wav);
    // 30 bytes are too few for a complete WAV header.
    ASSERT_TRUE (scanFolder().getChildFile ("Good/cut.wav").replaceWithData (wav.getData(), 30));
    juce::MemoryBlock zeroRate (wav);
    auto* begin = static_cast<char*> (zeroRate.getData());
    const char tag[] = "fmt ";
    // The chunk is searched for, as other chunks may stand before it. The end pointer tag + 4
    // leaves out the literal's closing zero.
    auto* fmt = std::search (begin, begin + zeroRate.getSize(), tag, tag + 4);
    // If the tag is not found, std::search returns the end of the block and this check stops the
    // test before memset could write outside it. The rate lies 12 bytes in: 4 of id, 4 of size, 2
    // of format and 2 of channel count.
    ASSERT_LT (fmt + 16, begin + zeroRate.getSize());
    std::memset (fmt + 12, 0, 4);   // the format chunk's sample rate
    ASSERT_TRUE (scanFolder().getChildFile ("Good/zero rate.wav").replaceWithData (zeroRate.getData(), zeroRate.getSize()));

    // A link back to the folder above, so that following links would never end.
    ASSERT_TRUE (scanFolder().createSymbolicLink (scanFolder().getChildFile ("Good/Loop"), true));

    LibraryManager lib;
    ASSERT_TRUE (scanned (lib));

    EXPECT_TRUE (sample (lib, "Good/ok.wav").isValid());
    EXPECT_FALSE (sample (lib, "Good/cut.wav").isValid());
    EXPECT_FALSE (sample (lib, "Good/zero rate.wav").isValid());
    // One record also means that ok.wav was not filed a second time under a path through the link.
    EXPECT_EQ (count (lib, "Samples"), 1);
}

TEST_F (AudioScan, ScanRecordsAreNotReplacedByTheFilesRead)
{
    // A large "Samples" file keeps the reader busy while the scan could already run.
    juce::ValueTree stored ("Samples");
    // The ids run from 1 to 20000, so id 20000 below is the last record of the file.
    for (int i = 0; i < 20000; ++i)
        stored.appendChild (juce::ValueTree ("sample", { { "id", i + 1 }, { "title", "stored " + juce::String (i) } }), nullptr);
    libraryFolder.createDirectory();
    const auto bytes = vntest::treeBytes (stored);
    ASSERT_TRUE (libraryFolder.getChildFile ("Samples").replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (writeAudioFile (scanFolder().getChildFile ("new.wav"), 800));

    LibraryManager lib;
    ASSERT_TRUE (scanned (lib));

    EXPECT_TRUE (sample (lib, "new.wav").isValid());
    EXPECT_TRUE (lib.getSampleById (20000).isValid());
    // 20000 stored records plus the scanned one: neither the reader nor the scan may drop what the
    // other has put in.
    EXPECT_EQ (count (lib, "Samples"), 20001);
}

TEST_F (AudioScan, FilesAddedByHand)
{
    const auto wav = scanFolder().getChildFile ("hand.wav");
    const auto text = scanFolder().getChildFile ("notes.wav");
    ASSERT_TRUE (writeAudioFile (wav, 8000 * 70));
    ASSERT_TRUE (text.replaceWithText ("not audio"));

    // Started later, the library does not scan by itself, so hand.wav can only get in through the
    // calls below.
    LibraryManager lib (LibraryManager::Start::later);

    EXPECT_FALSE (lib.addSampleFile (scanFolder().getChildFile ("missing.wav")).isValid());
    EXPECT_FALSE (lib.addTrackFile (text).isValid());
    EXPECT_EQ (count (lib, "Tracks"), 0);

    const auto asTrack = lib.addTrackFile (wav);
    EXPECT_DOUBLE_EQ ((double) asTrack["length"], 70.0);
    // Comparing ValueTrees with == asks whether both refer to the same node, so the second call
    // has to return the existing record and not an equal copy.
    EXPECT_EQ (lib.addTrackFile (wav), asTrack);

    // A record that only names its file gets what it lacks, and keeps what it has.
    juce::ValueTree bare ("Sample", { { "path", wav.getFullPathName() }, { "title", "Mine" } });
    // A ValueTree is a handle to shared data, so what the call fills in shows up in "bare".
    lib.readAudioMetadata (bare);
    EXPECT_EQ (bare["title"].toString(), "Mine");
    EXPECT_EQ (bare["name"].toString(), "hand");
    EXPECT_DOUBLE_EQ ((double) bare["duration"], 70.0);
}
