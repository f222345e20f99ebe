/*
 * Runs the background preset index against real files, the shared library and live processors. A
 * test lays down preset files, and library records where it needs them, then creates a
 * StateProduct, activates it and pumps the message loop until the searcher has indexed and is
 * idle. Results are read from the processor's preset list or from the library's records. The
 * library and the folders outlive a processor, so records are edited under the library lock and
 * cleared again afterwards.
 */
#include <gtest/gtest.h>
#include "state/PresetTestSupport.h"
#include "core/PresetSearcher.h"
#include "core/ContentRescanner.h"
#include "library/LibraryManager.h"

using vntest::StateProduct;
using vntest::settle;
using vntest::productFolder;

namespace
{
// Both conditions count. An idle searcher may simply not have started, as an inactive processor
// shows, and a finished index says nothing about a further rebuild still running.
bool waitForIndex (InternalPlugin& p)
{
    return vntest::pumpUntil ([&p] { return p.getPresetSearcher()->indexed.load() && ! p.getPresetSearcher()->isBusy(); }, 120000);
}
} // namespace

TEST (PresetSearcher, IndexAtStartFindsEveryPresetAndProgramChangesStepInOrder)
{
    const juce::String product ("Searcher Index");
    productFolder (product).deleteRecursively();

    // 2,000 presets in 20 packs; written as bare files (the index reads names only).
    juce::StringArray expected;
    // Neighbours in the list lie in different folders: Preset 0019 is in Pack 19 and Preset 0020
    // in Pack 0. The expected order therefore follows the names, not the packs.
    for (int i = 0; i < 2000; ++i)
    {
        // Padding makes text order equal to number order. In a plain text sort "Preset 10" would
        // come before "Preset 2", and the list built in loop order could not be compared as it
        // stands.
        const auto name = "Preset " + juce::String (i).paddedLeft ('0', 4);
        expected.add (name);
        const auto file = productFolder (product).getChildFile ("Pack " + juce::String (i % 20)).getChildFile (name + ".fx");
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (PresetFiles::write (vntest::presetTree (product, name, (float) (i % 100) / 100.0f, 0), file));
    }

    StateProduct p (product);
    p.setPluginActive (true);
    ASSERT_TRUE (waitForIndex (p));
    ASSERT_TRUE (settle (p));
    EXPECT_EQ (p.getPresetList(), expected);

    // Gives the steps a known start, entry 0 of the sorted list.
    ASSERT_TRUE (p.loadPreset ("Preset 0000", false));
    ASSERT_TRUE (settle (p));
    p.prepareToPlay (48000.0, 256);

    auto sendProgram = [&p] (int program) { vntest::sendProgramChange (p, program); };

    sendProgram (20);   // the first only records its number
    // Programs 21 to 25 are each one above the number before, so each moves one entry on: 21 loads
    // entry 1 and 25 loads entry 5.
    for (int step = 1; step <= 5; ++step)
    {
        sendProgram (20 + step);
        EXPECT_EQ (p.getLoadedPresetName(), expected[step]);
    }
    // From 25 down to 24 is one step back, so entry 5 gives way to entry 4.
    sendProgram (24);
    EXPECT_EQ (p.getLoadedPresetName(), expected[4]);

    productFolder (product).deleteRecursively();
}

TEST (PresetSearcher, AnInactiveProcessorStopsTheTimerWithoutIndexing)
{
    StateProduct p ("Searcher Inactive");
    auto* searcher = p.getPresetSearcher();
    ASSERT_TRUE (searcher->isTimerRunning());
    // The processor is never activated, so the timer has to end itself once the message loop runs.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! searcher->isTimerRunning(); }));
    EXPECT_FALSE (searcher->indexed.load());
    EXPECT_EQ (searcher->getNumRebuilds(), 0);

    // Nor does a rebuild request start anything while the processor is inactive.
    p.rescanPresetFolders();
    EXPECT_FALSE (searcher->isBusy());
}

TEST (PresetSearcher, RecordsWithoutAnIdAreFilledFromTheirFilesAndTidied)
{
    const juce::String product ("Searcher Records");
    productFolder (product).deleteRecursively();

    // A downloaded preset carries its server id and its sample.
    auto deep = vntest::presetTree (product, "Deep Bass", 0.3f, 0);
    // The id and the comment belong in the library record, while "state" must stay out of it.
    deep.setProperty ("id", 501, nullptr).setProperty ("comment", "warm", nullptr).setProperty ("state", "00ff", nullptr);
    deep.getChildWithName ("asset").setProperty ("id", 77, nullptr).setProperty ("download_link", "https://x/API/Media/1/a.flac", nullptr);
    ASSERT_TRUE (PresetFiles::write (deep, productFolder (product).getChildFile ("Bass/Deep Bass.fx")));
    ASSERT_TRUE (productFolder (product).getChildFile ("Bass/Broken.fx").replaceWithText ("not xml"));
    // writePreset stores no id, so this preset's record still has neither id nor path after the
    // file has been read.
    vntest::writePreset (product, "Lead", "Local Lead", 0.5f);

    auto sd = getSharedData();
    auto& library = sd->getLibraryManager();
    // Records put in before the library has read its files would be replaced by the ones read, so
    // the wait comes before the edit.
    ASSERT_TRUE (vntest::LibraryTest::loaded (library));
    {
        // The scope ends before the processor is created. A rebuild needs this lock, and holding
        // it on would keep the index from finishing.
        const juce::ScopedLock sl (library.getLock());
        auto records = library.getPresetTree (product);
        records.removeAllChildren (nullptr);
        records.appendChild (juce::ValueTree ("Preset", { { "name", "Deep Bass" }, { "state", "stale" } }), nullptr);
        records.appendChild (juce::ValueTree ("Preset", { { "name", "Broken" }, { "path", "/kept" } }), nullptr);
        records.appendChild (juce::ValueTree ("Preset", { { "name", "Local Lead" } }), nullptr);
        // This record has an id but no file on disk, so the index must neither remove it nor
        // change its pack.
        records.appendChild (juce::ValueTree ("Preset", { { "name", "Served" }, { "id", 9 }, { "pack", "Old" } }), nullptr);
    }

    StateProduct p (product);
    // The session names another preset, so the sample found in Deep Bass must not end up in this
    // processor's asset.
    p.getStateTree().setProperty ("name", "Something Else", nullptr);
    p.setPluginActive (true);
    ASSERT_TRUE (waitForIndex (p));
    vntest::pumpMessages (100);

    // Declared after the processor, so the lock is released before the processor is destroyed at
    // the end of the test.
    const juce::ScopedLock sl (library.getLock());
    auto records = library.getPresetTree (product);

    const auto filled = records.getChildWithProperty ("name", "Deep Bass");
    ASSERT_TRUE (filled.isValid());
    // Compared as text, which holds whether the id was kept as a number or as a string.
    EXPECT_EQ (filled["id"].toString(), "501");
    // presetTree sets no pack. The expected value is the name of the folder the file lies in.
    EXPECT_EQ (filled["pack"].toString(), "Bass");
    EXPECT_EQ (filled["comment"].toString(), "warm");
    EXPECT_FALSE (filled.hasProperty ("state"));
    EXPECT_TRUE (filled.getChildWithName ("asset").isValid());

    const auto broken = records.getChildWithProperty ("name", "Broken");
    ASSERT_TRUE (broken.isValid());            // a file that does not parse leaves its record alone
    EXPECT_FALSE (broken.hasProperty ("pack"));

    // Neither id nor path: tidied away (the file stays).
    EXPECT_FALSE (records.getChildWithProperty ("name", "Local Lead").isValid());
    EXPECT_TRUE (productFolder (product).getChildFile ("Lead/Local Lead.fx").existsAsFile());

    EXPECT_EQ (records.getChildWithProperty ("name", "Served")["pack"].toString(), "Old");

    // The sample is known to the library; the loaded preset, another one, keeps its own asset.
    EXPECT_TRUE (library.getSampleById (77).isValid());
    EXPECT_EQ (p.getAssetId(), -1);

    // The records belong to the shared library and would otherwise stay there after this test.
    records.removeAllChildren (nullptr);
    productFolder (product).deleteRecursively();
}

// A preset of the user's and a shared one of the same name: the record takes the user's file, whichever
// of the two was saved last.
TEST (PresetSearcher, AUserPresetFillsItsRecordBeforeASharedOneOfTheSameName)
{
    const juce::String product ("Searcher User First");
    const auto sharedFolder = commonPresetsFolder.getChildFile (product);
    auto sd = getSharedData();
    auto& library = sd->getLibraryManager();
    ASSERT_TRUE (vntest::LibraryTest::loaded (library));

    struct Case { const char* name; bool sharedNewer; };
    // Both orders are needed. With only the user's file newer, a rule that takes the latest file
    // would pass as well.
    for (const auto c : { Case { "the shared file saved last", true }, Case { "the user's file saved last", false } })
    {
        SCOPED_TRACE (c.name);
        productFolder (product).deleteRecursively();
        sharedFolder.deleteRecursively();

        // Uses EXPECT_TRUE because the lambda returns the file, and gtest's ASSERT macros work
        // only in functions returning void.
        const auto write = [&] (const juce::File& file, const char* comment) {
            auto tree = vntest::presetTree (product, "Warm Pad", 0.4f, 0);
            tree.setProperty ("comment", comment, nullptr);
            EXPECT_TRUE (PresetFiles::write (tree, file));
            return file;
        };
        auto mine = write (productFolder (product).getChildFile ("User/Warm Pad.fx"), "mine");
        auto shared = write (sharedFolder.getChildFile ("Factory/Warm Pad.fx"), "shared");
        // Two writes in a row may get the same file time, so the times are set by hand, one and
        // two hours back.
        const auto now = juce::Time::getCurrentTime();
        (c.sharedNewer ? mine : shared).setLastModificationTime (now - juce::RelativeTime::hours (2));
        (c.sharedNewer ? shared : mine).setLastModificationTime (now - juce::RelativeTime::hours (1));

        {
            const juce::ScopedLock sl (library.getLock());
            auto records = library.getPresetTree (product);
            records.removeAllChildren (nullptr);
            // The path keeps this record from being tidied away, as one with neither id nor path
            // would be.
            records.appendChild (juce::ValueTree ("Preset", { { "name", "Warm Pad" }, { "path", "/kept" } }), nullptr);
        }

        StateProduct p (product);
        p.setPluginActive (true);
        ASSERT_TRUE (waitForIndex (p));

        const juce::ScopedLock sl (library.getLock());
        auto records = library.getPresetTree (product);
        const auto record = records.getChildWithProperty ("name", "Warm Pad");
        ASSERT_TRUE (record.isValid());
        EXPECT_EQ (record["comment"].toString(), "mine");
        EXPECT_EQ (record["pack"].toString(), "User");
        records.removeAllChildren (nullptr);
    }

    productFolder (product).deleteRecursively();
    sharedFolder.deleteRecursively();
}

// Two presets of one name in two packs of the user's folder: the record takes the file saved last,
// whichever pack it lies in (and so the browser shows its comment and pack).
TEST (PresetSearcher, OfTwoSameNamedPresetsInOneFolderTheRecordTakesTheOneSavedLast)
{
    const juce::String product ("Searcher Newest");
    auto sd = getSharedData();
    auto& library = sd->getLibraryManager();
    ASSERT_TRUE (vntest::LibraryTest::loaded (library));

    // Each pack gets a turn as the newer one, so a choice by folder name or scan order would fail
    // one of the two rounds.
    for (const juce::String newer : { "Old Pack", "New Pack" })
    {
        SCOPED_TRACE (newer);
        productFolder (product).deleteRecursively();

        for (const juce::String pack : { "Old Pack", "New Pack" })
        {
            auto tree = vntest::presetTree (product, "Warm Pad", 0.4f, 0);
            tree.setProperty ("comment", "from " + pack, nullptr);
            tree.setProperty ("pack", pack, nullptr);
            const auto file = productFolder (product).getChildFile (pack).getChildFile ("Warm Pad.fx");
            ASSERT_TRUE (PresetFiles::write (tree, file));
            const auto now = juce::Time::getCurrentTime();
            // With "New Pack" as the newer one, its file is one hour old and the one in "Old Pack"
            // two hours.
            ASSERT_TRUE (file.setLastModificationTime (now - juce::RelativeTime::hours (pack == newer ? 1 : 2)));
        }

        {
            const juce::ScopedLock sl (library.getLock());
            auto records = library.getPresetTree (product);
            records.removeAllChildren (nullptr);
            records.appendChild (juce::ValueTree ("Preset", { { "name", "Warm Pad" }, { "path", "/kept" } }), nullptr);
        }

        StateProduct p (product);
        p.setPluginActive (true);
        ASSERT_TRUE (waitForIndex (p));
        // The lookup by name must choose the same file as the record, or the browser would
        // describe one preset and load another.
        EXPECT_EQ (p.findPresetFile (product, "Warm Pad").getParentDirectory().getFileName(), newer);

        const juce::ScopedLock sl (library.getLock());
        auto records = library.getPresetTree (product);
        const auto record = records.getChildWithProperty ("name", "Warm Pad");
        ASSERT_TRUE (record.isValid());
        EXPECT_EQ (record["comment"].toString(), "from " + newer);
        EXPECT_EQ (record["pack"].toString(), newer);
        records.removeAllChildren (nullptr);
    }

    productFolder (product).deleteRecursively();
}

TEST (PresetSearcher, ARebuildAskedForWhileOneRunsIsServedAfterIt)
{
    StateProduct p ("Searcher Requests");
    p.setPluginActive (true);
    ASSERT_TRUE (waitForIndex (p));
    auto* searcher = p.getPresetSearcher();
    // The index made at activation may already count as a rebuild, so the test compares against
    // this number.
    const int before = searcher->getNumRebuilds();

    {
        // Holding the library lock keeps the first rebuild at its start.
        auto& library = p.getSharedDataRef()->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        p.rescanPresetFolders();
        // The first request must have been taken up before the next ones arrive. Otherwise they
        // could all be served by one rebuild, and the count below would be one short.
        ASSERT_TRUE (vntest::waitUntil ([&] { return searcher->searcherMode.load() == InternalPlugin::PresetSearcher::rebuildMode; }));
        p.rescanPresetFolders();
        p.rescanPresetFolders();
    }

    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! searcher->isBusy(); }));
    EXPECT_EQ (searcher->getNumRebuilds(), before + 2);   // the first, then one for the requests it missed
}

TEST (PresetSearcher, JucesShutDownCleanUpLeavesTheProcessorsThreadsToTheProcessor)
{
    // A host may run JUCE's clean-up of its shut-down objects while a processor still exists; the
    // processor's own threads must not be among them, or the processor would free them a second time.
    auto p = std::make_unique<StateProduct> ("Searcher Shut Down");
    p->setPluginActive (true);
    ASSERT_TRUE (waitForIndex (*p));
    // Puts the rescanner's thread to use as well, so both worker objects have run before the
    // clean-up.
    p->startContentRescan (InternalPlugin::Preset_Scanner::exportCurrent);
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! p->getContentRescanner()->isThreadRunning(); }));

    // Deletes whatever is registered with JUCE for deletion at shut-down. The rebuild that follows
    // shows that the searcher was not among it.
    juce::DeletedAtShutdown::deleteAll();

    const int before = p->getPresetSearcher()->getNumRebuilds();
    p->rescanPresetFolders();
    ASSERT_TRUE (vntest::pumpUntil ([&] { return ! p->getPresetSearcher()->isBusy(); }));
    EXPECT_EQ (p->getPresetSearcher()->getNumRebuilds(), before + 1);
    // Destroying the processor is the last step under test: a thread object freed twice would show
    // here.
    p.reset();
}
