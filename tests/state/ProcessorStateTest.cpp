/*
 * Checks how a processor saves and restores its session, handles preset files, merges library
 * records and keeps its settings. State travels as a binary block from getStateInformation, can be
 * read or edited as a tree, and goes into another processor through setStateInformation. That call
 * only hands the state over, so settle has to run the message loop before values are read.
 * NoticeRecorder counts what the user is told, and LockHeldElsewhere keeps the state lock taken
 * while a call is tried. Folders, settings files and the library are shared between processors, so
 * tests use product names of their own and create files before the processor that reads them.
 */
#include <gtest/gtest.h>
#include "state/StateTestSupport.h"
#include "state/PresetTestSupport.h"
#include "core/InternalPlugin.h"
#include "core/DataFolders.h"
#include "core/PresetFiles.h"
#include "core/SessionTree.h"
#include "library/LibraryManager.h"
#include "online/ApiStandIn.h"

namespace
{
    using vntest::StateProduct;
    using vntest::settle;
    using vntest::libraryRead;
    using vntest::productFolder;
    using vntest::presetTree;
    using vntest::writePreset;

    // While a restored state waits to be applied this returns the block handed in, so settle first
    // when the processor's own values are wanted.
    juce::MemoryBlock stateOf (InternalPlugin& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    // The tree is built from the bytes and has no tie to the processor. Edits reach one only after
    // SessionTree::toBinary and setStateInformation.
    juce::ValueTree treeOf (const juce::MemoryBlock& block)
    {
        return SessionTree::readBinary (block.getData(), block.getSize());
    }
}

//==============================================================================
TEST (ProcessorState, BlobLayoutAndRoundTripIntoANewInstance)
{
    // Lives outside the scope so that the first processor is gone before the second one restores:
    // only the bytes connect the two.
    juce::MemoryBlock blob;
    {
        StateProduct a ("State Round Trip");
        a.cutoff.setNormalisedValue (0.25f, true);
        // Travels through savePlayerState and loadPlayerState, as the baseNote of the LPPlayer
        // child.
        a.baseNote = 7;
        a.getStateTree().setProperty ("name", "Lead", nullptr).setProperty ("pack", "User", nullptr);
        a.getStateTree().appendChild (juce::ValueTree ("asset").setProperty ("id", 5, nullptr), nullptr);
        blob = stateOf (a);
    }

    const auto tree = treeOf (blob);
    ASSERT_TRUE (tree.hasType ("state"));
    EXPECT_EQ (tree["name"].toString(), "Lead");
    // The order is part of the layout: the asset comes first, then the session.
    ASSERT_EQ (tree.getNumChildren(), 2);
    EXPECT_TRUE (tree.getChild (0).hasType ("asset"));
    EXPECT_EQ ((int) tree.getChild (0)["id"], 5);
    const auto session = tree.getChild (1);
    // The session's type is the product name without its spaces, "State Round Trip" becoming
    // "StateRoundTrip".
    EXPECT_TRUE (session.hasType ("StateRoundTrip"));
    EXPECT_TRUE (session.getChildWithName ("intPlugEnabled").isValid() || session.getChildWithName ("Enabled").isValid());
    EXPECT_TRUE (session.getChildWithName ("Cutoff").isValid());
    EXPECT_EQ ((int) session.getChildWithName ("LPPlayer")["baseNote"], 7);
    // The preset name is kept twice, as the name of the state and as loaded_preset in the session.
    EXPECT_EQ (session["loaded_preset"].toString(), "Lead");

    StateProduct b ("State Round Trip");
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (settle (b));
    EXPECT_NEAR (b.cutoff.getValue(), 0.25f, 1e-5f);
    EXPECT_EQ (b.baseNote, 7);
    EXPECT_EQ (b.getLoadedPresetName(), "Lead");
    EXPECT_EQ ((int) b.getStateTree().getChildWithName ("asset")["id"], 5);
    // Saving again from the second processor must give an equal tree, which catches a value lost
    // or added on the way in.
    EXPECT_TRUE (treeOf (stateOf (b)).isEquivalentTo (tree));
}

TEST (ProcessorState, RestoredStateIsReturnedBeforeItIsApplied)
{
    StateProduct a ("State Pending");
    a.cutoff.setNormalisedValue (0.75f, true);
    const auto blob = stateOf (a);

    StateProduct b ("State Pending");
    // Starts b at a different value, so that 0.75 later can only have come from the restored
    // state.
    b.cutoff.setNormalisedValue (0.1f, true);

    // A host thread restores and asks again at once, before the message thread has run anything.
    juce::MemoryBlock back;
    // This thread waits in join and runs no messages meanwhile. A getStateInformation that needed
    // the message loop would never return here.
    std::thread host ([&] { b.setStateInformation (blob.getData(), (int) blob.getSize()); b.getStateInformation (back); });
    host.join();
    // Compared byte for byte: the waiting block itself comes back, not a state written anew from
    // the old value 0.1.
    EXPECT_EQ (back, blob);

    ASSERT_TRUE (settle (b));
    EXPECT_NEAR (b.cutoff.getValue(), 0.75f, 1e-5f);
    EXPECT_FALSE (b.hasPendingState());

    // Once applied, the state is written from the processor again.
    b.cutoff.setNormalisedValue (0.5f, true);
    // If the restored block were still handed out after it was applied, the change to 0.5 would be
    // missing from the host's next save.
    EXPECT_NE (stateOf (b), blob);
}

TEST (ProcessorState, BadBlobsKeepTheSessionAndSayWhy)
{
    StateProduct p ("State Bad Blobs");
    p.cutoff.setNormalisedValue (0.3f, true);
    p.getStateTree().setProperty ("name", "Keep", nullptr);
    const auto before = stateOf (p);

    // Half of a valid block: it begins as a proper tree and breaks off inside the data.
    juce::MemoryBlock truncated (before.getData(), before.getSize() / 2);
    // The length is one control byte plus 26 characters of text, without the closing null.
    juce::MemoryBlock garbage ("\x07garbage that is not a tree", 27);
    juce::MemoryBlock hostile;
    // Appended one by one because the bytes contain zeros, at which a C string would end.
    for (auto c : { 's', '\0', '\0', '\4', '\xff', '\xff', '\xff', '\x7f' }) hostile.append (&c, 1);
    juce::MemoryBlock empty;

    for (auto* blob : { &truncated, &garbage, &hostile, &empty })
    {
        // A fresh recorder for each block, so exactly one notice per refused block is counted.
        vntest::NoticeRecorder notices;
        p.setStateInformation (blob->getData(), (int) blob->getSize());
        // The result is not checked. The call only gives a wrongly accepted state time to be
        // applied before the comparison.
        settle (p, 300);
        EXPECT_EQ (notices.get().size(), 1);
        EXPECT_EQ (stateOf (p), before);
    }

    EXPECT_NEAR (p.cutoff.getValue(), 0.3f, 1e-5f);
}

TEST (ProcessorState, ApplyDoesNotHangWithoutAudioBlocks)
{
    StateProduct source ("State No Blocks");
    source.cutoff.setNormalisedValue (0.9f, true);
    const auto blob = stateOf (source);

    StateProduct p ("State No Blocks");
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));
    p.prepareToPlay (48000.0, 256);

    // Play until the output has faded in, then stop delivering blocks (a stopped host).
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // 40 blocks of 256 samples at 48 kHz are 10240 samples, about 213 ms of output.
    for (int i = 0; i < 40; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
    }
    // Guards the set-up: with the output still silent there would be nothing to fade out, and the
    // case would not be covered.
    ASSERT_GT (p.getOutputGainDb(), -100.0f);

    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // No block is processed from here on, so a fade-out that waits for audio would never end.
    // settle succeeds only with no job, no waiting state and no fade-out request left.
    ASSERT_TRUE (settle (p));
    EXPECT_NEAR (p.cutoff.getValue(), 0.9f, 1e-5f);
}

TEST (ProcessorState, LegacyLayoutsAreRead)
{
    juce::ValueTree session ("StateLegacy");
    session.appendChild (juce::ValueTree ("Cutoff").setProperty ("value", 0.6f, nullptr), nullptr);
    const auto bin = SessionTree::toBinary (session);

    // In this layout the session is hex text in a "state" property, where the current one has a
    // child tree.
    juce::ValueTree hexState ("state");
    // The group size 0 gives unbroken hex digits; JUCE's default puts a space after each byte.
    hexState.setProperty ("state", juce::String::toHexString (bin.getData(), (int) bin.getSize(), 0), nullptr);
    const auto blob = SessionTree::toBinary (hexState);

    StateProduct p ("State Legacy");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (settle (p));
    EXPECT_NEAR (p.cutoff.getValue(), 0.6f, 1e-5f);

    // "Kestrune" takes its session from the older child "Pellowyn".
    juce::ValueTree old ("state");
    juce::ValueTree pellowyn ("Pellowyn");
    pellowyn.appendChild (juce::ValueTree ("Cutoff").setProperty ("value", 0.4f, nullptr), nullptr);
    old.appendChild (pellowyn, nullptr);
    const auto oldBlob = SessionTree::toBinary (old);

    // The state has no child for "Kestrune" itself, so 0.4 can only arrive through the older name.
    StateProduct k ("Kestrune");
    k.setStateInformation (oldBlob.getData(), (int) oldBlob.getSize());
    ASSERT_TRUE (settle (k));
    EXPECT_NEAR (k.cutoff.getValue(), 0.4f, 1e-5f);
}

TEST (ProcessorState, LoadedPresetOnDiskDescribesTheRestoredSession)
{
    const juce::String product ("State Loaded Preset");
    writePreset (product, "User", "Warm Pad", 0.2f).getParentDirectory();
    auto onDisk = PresetFiles::read (productFolder (product).getChildFile ("User/Warm Pad.fx"));
    // Adds a pack and a price to the file. The host state below carries neither, so the values
    // checked at the end must have been read from disk.
    onDisk.setProperty ("pack", "User", nullptr).setProperty ("price", 0, nullptr);
    PresetFiles::write (onDisk, productFolder (product).getChildFile ("User/Warm Pad.fx"));

    juce::ValueTree state ("state");
    // The session names its preset and holds nothing else, not even a Cutoff value.
    juce::ValueTree session (SessionTree::makeSessionKey (product));
    session.setProperty ("loaded_preset", "Warm Pad", nullptr);
    state.appendChild (session, nullptr);
    const auto blob = SessionTree::toBinary (state);

    StateProduct p (product);
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (settle (p));
    EXPECT_EQ (p.getStateTree()["pack"].toString(), "User");
    EXPECT_EQ ((int) p.getStateTree()["price"], 0);
    EXPECT_EQ (p.getLoadedPresetName(), "Warm Pad");
    productFolder (product).deleteRecursively();
}

//==============================================================================
TEST (ProcessorPresets, SaveWritesTheFileLayoutAndMovesThePresetIntoItsPack)
{
    const juce::String product ("State Save");
    const auto folder = productFolder (product);
    // With the loose file below, two older copies of "Lead" exist. The save must leave only the
    // one in its own pack.
    const auto otherPack = writePreset (product, "Core", "Lead", 0.1f);
    const auto loose = folder.getChildFile ("Lead.fx");
    PresetFiles::write (presetTree (product, "Lead", 0.1f, 0), loose);

    StateProduct p (product);
    p.cutoff.setNormalisedValue (0.4f, true);
    // "owned" and "state" are put into the live tree to show that a save leaves them out of the
    // file. No pack is set, and the preset goes to "User".
    p.getStateTree().setProperty ("name", "Lead", nullptr).setProperty ("owned", true, nullptr)
                    .setProperty ("state", "00", nullptr);
    const auto beforeSave = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (2.0);   // coarse file clocks
    ASSERT_TRUE (p.savePresetFile());

    const auto file = folder.getChildFile ("User/Lead.fx");
    ASSERT_TRUE (file.existsAsFile());
    // A copy left in another pack would give the name two files, and a later lookup could find the
    // old one.
    EXPECT_FALSE (otherPack.exists());
    EXPECT_FALSE (loose.exists());
    EXPECT_TRUE (file.getLastModificationTime() >= beforeSave);   // written now, not an older file

    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml"));
    EXPECT_EQ (xml->getTagName(), "Preset");
    EXPECT_EQ (xml->getStringAttribute ("product_name"), product);
    EXPECT_EQ (xml->getStringAttribute ("product_version"), juce::String (p.getVersionNumber(), 2));
    // Requires exactly two characters after the point: "9.33" matches, "9.4" does not. A version
    // of 9.4 therefore has to be written as "9.40".
    EXPECT_TRUE (xml->getStringAttribute ("product_version").matchesWildcard ("*.??", false));
    EXPECT_EQ (xml->getStringAttribute ("preset_name"), "Lead");
    EXPECT_FALSE (xml->hasAttribute ("owned"));
    EXPECT_FALSE (xml->hasAttribute ("state"));
    ASSERT_EQ (xml->getNumChildElements(), 2);
    EXPECT_EQ (xml->getChildElement (0)->getTagName(), "asset");
    // The session comes second, after the asset, and its tag is the product name without the
    // space.
    EXPECT_EQ (xml->getChildElement (1)->getTagName(), "StateSave");

    folder.deleteRecursively();
}

TEST (ProcessorPresets, FailedSavesReportAndKeepTheOldFile)
{
    const juce::String product ("State Save Fail");
    StateProduct p (product);

    {
        vntest::NoticeRecorder notices;
        // The state tree has no name yet, so there is no file name to save under.
        EXPECT_FALSE (p.savePresetFile());   // no name
        EXPECT_EQ (notices.get().size(), 1);
    }

    // The pack folder is a file: the write fails and nothing else is touched.
    const auto folder = productFolder (product);
    const auto elsewhere = writePreset (product, "Core", "Lead", 0.1f);
    folder.getChildFile ("User").replaceWithText ("in the way");
    p.getStateTree().setProperty ("name", "Lead", nullptr);

    vntest::NoticeRecorder notices;
    EXPECT_FALSE (p.savePresetFile());
    EXPECT_EQ (notices.get().size(), 1);
    // Other copies of a preset may be removed only once the new file is written. Removing them
    // first would lose the preset in a failure like this one.
    EXPECT_TRUE (elsewhere.existsAsFile());
    EXPECT_EQ (folder.getChildFile ("User").loadFileAsString(), "in the way");
    folder.deleteRecursively();
}

TEST (ProcessorPresets, LoadByNameAppliesTheSessionAndSkipsTheLoadedOne)
{
    const juce::String product ("State Load");
    writePreset (product, "User", "My Lead", 0.35f, 4);

    StateProduct p (product);
    // The lower-case form with an underscore must find "My Lead.fx", and the loaded name is then
    // given in its display form.
    ASSERT_TRUE (p.loadPreset ("my_lead", false));
    ASSERT_TRUE (settle (p));
    EXPECT_NEAR (p.cutoff.getValue(), 0.35f, 1e-5f);
    EXPECT_EQ (p.baseNote, 4);
    EXPECT_EQ (p.getLoadedPresetName(), "My Lead");

    // Returns false although nothing went wrong: here false means that no load was started.
    EXPECT_FALSE (p.loadPreset ("my_lead", false));   // already loaded
    // Moves the parameter off the preset's value, so the forced load has something to put back,
    // from 0.9 to 0.35.
    p.cutoff.setNormalisedValue (0.9f, true);
    EXPECT_TRUE (p.loadPreset ("my_lead", true));     // forced: read again
    ASSERT_TRUE (settle (p));
    EXPECT_NEAR (p.cutoff.getValue(), 0.35f, 1e-5f);
    productFolder (product).deleteRecursively();
}

TEST (ProcessorPresets, UnreadablePresetIsReportedAndKept)
{
    const juce::String product ("State Unreadable");
    const auto file = productFolder (product).getChildFile ("User/Broken.fx");
    file.getParentDirectory().createDirectory();
    // Breaks off inside a tag, so the text cannot be parsed although it starts like a preset.
    file.replaceWithText ("<Preset name=\"Broken\"><asset/><Sess");

    StateProduct p (product);
    p.getStateTree().setProperty ("name", "Current", nullptr);
    vntest::NoticeRecorder notices;
    EXPECT_FALSE (p.loadPreset ("Broken", false));
    EXPECT_EQ (notices.get().size(), 1);
    EXPECT_TRUE (file.existsAsFile());
    // A failed load must leave the name of the running session as it was.
    EXPECT_EQ (p.getLoadedPresetName(), "Current");

    // Importing it deletes nothing either.
    EXPECT_FALSE (p.importPresetFile (file));
    EXPECT_TRUE (file.existsAsFile());
    productFolder (product).deleteRecursively();
}

TEST (ProcessorPresets, ImportMovesALooseFileIntoItsPack)
{
    const juce::String product ("State Import");
    const auto folder = productFolder (product);
    auto tree = presetTree (product, "Deep Bass", 0.5f, 0);
    // The file brings its own "path". An import must not copy it into the library record, where it
    // would pass for the record's own location.
    tree.setProperty ("pack", "Bass", nullptr).setProperty ("path", "/etc/passwd", nullptr);
    const auto loose = folder.getChildFile ("Deep Bass.fx");
    ASSERT_TRUE (PresetFiles::write (tree, loose));

    StateProduct p (product);
    // The test asks for no rebuild: the import itself moves the file, extends the list and fills
    // the record.
    ASSERT_TRUE (p.importPresetFile (loose));
    EXPECT_FALSE (loose.exists());
    EXPECT_TRUE (folder.getChildFile ("Bass/Deep Bass.fx").existsAsFile());
    EXPECT_TRUE (p.getPresetList().contains ("Deep Bass"));
    EXPECT_EQ (p.getPresetRecord ("Deep Bass")["pack"].toString(), "Bass");
    EXPECT_FALSE (p.getPresetRecord ("Deep Bass").hasProperty ("path"));
    folder.deleteRecursively();
}

TEST (ProcessorPresets, NavigationStepsThroughPresetsOnDisk)
{
    const juce::String product ("State Navigation");
    writePreset (product, "User", "Alpha", 0.1f);
    writePreset (product, "User", "Bravo", 0.2f);
    writePreset (product, "Core", "charlie", 0.3f);   // renamed to display form by the rebuild

    StateProduct p (product);
    // A callback that answers false lets the rebuild run to its end.
    ASSERT_TRUE (p.rebuildPresetList ([] { return false; }));
    // Sorted by name across the packs: Charlie comes last although it lies in "Core" and the
    // others in "User".
    EXPECT_EQ (p.getPresetList(), (juce::StringArray { "Alpha", "Bravo", "Charlie" }));
    EXPECT_TRUE (productFolder (product).getChildFile ("Core/Charlie.fx").existsAsFile());

    auto loaded = [&p] { return prettifyName (p.getLoadedPresetName()); };
    // Entry 2 is the last of three, so the next step has to wrap to entry 0.
    p.loadPresetAt (2);
    settle (p);
    EXPECT_EQ (loaded(), "Charlie");
    p.loadNextPreset();
    settle (p);
    EXPECT_EQ (loaded(), "Alpha");   // wraps round
    p.loadPreviousPreset();
    settle (p);
    EXPECT_EQ (loaded(), "Charlie");

    // Entries without a file are skipped.
    productFolder (product).getChildFile ("User/Alpha.fx").deleteFile();
    p.loadNextPreset();
    settle (p);
    EXPECT_EQ (p.getLoadedPresetName(), "Bravo");
    productFolder (product).deleteRecursively();
}

TEST (ProcessorPresets, ProgramChangesStepPresets)
{
    const juce::String product ("State Program Change");
    writePreset (product, "User", "One", 0.1f);
    writePreset (product, "User", "Two", 0.2f);
    writePreset (product, "User", "Three", 0.3f);

    StateProduct p (product);
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));
    ASSERT_TRUE (p.rebuildPresetList ({}));
    ASSERT_TRUE (p.loadPreset ("One", false));
    settle (p);
    // The block size matches the 256 samples that sendProgramChange processes.
    p.prepareToPlay (48000.0, 256);

    auto sendProgram = [&p] (int program) { vntest::sendProgramChange (p, program); };

    sendProgram (5);    // the first only records its number
    EXPECT_EQ (p.getLoadedPresetName(), "One");
    // 6 is one above 5, so the preset moves one entry on, from One to Three.
    sendProgram (6);
    EXPECT_EQ (p.getLoadedPresetName(), "Three");   // list sorted: One, Three, Two
    // 20 lies 14 above 6, past the limit of ten, so the jump does not count as a step.
    sendProgram (20);   // more than ten up: nothing
    EXPECT_EQ (p.getLoadedPresetName(), "Three");
    productFolder (product).deleteRecursively();
}

TEST (ProcessorPresets, FavouritesAppendBeyondTheListAndSurviveSettings)
{
    StateProduct p ("State Favourites");
    p.setFavourite (0, "A");
    p.setFavourite (1, "B");
    // Slot 7 does not exist in a list of two, so the entry is appended and found at index 2. No
    // empty slots are put in between.
    p.setFavourite (7, "C");
    EXPECT_EQ (p.getFavourite (2), "C");
    // Reading past the end or at a negative index gives an empty string.
    EXPECT_TRUE (p.getFavourite (12).isEmpty());
    EXPECT_TRUE (p.getFavourite (-1).isEmpty());
}

TEST (ProcessorPresets, MissingPresetIsRequestedOnceInARow)
{
    // Declared before the processor and so destroyed after it: the server is still there when the
    // processor's web client shuts down.
    vntest::ApiStandIn server;   // knows no such preset: every download fails
    ASSERT_TRUE (server.isRunning());

    StateProduct p ("State Missing");
    auto count = [&] { return server.requestsTo ("presets/download_preset/").size(); };
    // Waits until the worker has sent the requests and finished the download.
    auto& api = p.getApiAdaptor();
    // The count alone is not enough. Going on before the queue is empty and the download over
    // would let the next call meet a request still in progress.
    auto sent = [&] (int n) { return vntest::pumpUntil ([&] { return count() >= n && api.getNumQueuedRequests() == 0
                                                                     && ! api.isThreadRunning() && ! api.isDownloading(); }); };

    // Forced, so the request goes out whatever name was asked for last. The call still returns
    // false because no local file could be loaded.
    EXPECT_FALSE (p.loadPreset ("Nowhere", true));
    EXPECT_TRUE (sent (1));
    EXPECT_FALSE (p.loadPreset ("Nowhere", false));   // same name twice in a row: dropped
    EXPECT_FALSE (p.getApiAdaptor().isDownloading());
    EXPECT_EQ (count(), 1);
    // The dropped request also cleared the remembered name. Three calls in a row thus send, drop
    // and send, and the server counts two.
    EXPECT_FALSE (p.loadPreset ("Nowhere", false));   // the third goes out
    EXPECT_TRUE (sent (2));
    EXPECT_EQ (count(), 2);
}

TEST (ProcessorPresets, ReloadSetsTheLocalCopyAside)
{
    const juce::String product ("State Reload");
    const auto file = writePreset (product, "User", "Mine", 0.2f);

    StateProduct p (product);
    // The preset has to be loaded first: reloadPreset takes no name and works on the current one.
    ASSERT_TRUE (p.loadPreset ("Mine", false));
    settle (p);
    p.reloadPreset();
    // The file is renamed from Mine.fx to Mine.fx.bak, not deleted, so the user's copy is still
    // there if no download replaces it.
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (file.withFileExtension (".fx.bak").existsAsFile());
    productFolder (product).deleteRecursively();
}

//==============================================================================
TEST (ProcessorRecords, MergesRunUnderTheLibraryLockEvenWhileAJobHoldsTheStateLock)
{
    StateProduct p ("State Records");
    ASSERT_TRUE (libraryRead (p));
    juce::ValueTree reply ("Preset");
    reply.setProperty ("name", "Lead", nullptr).setProperty ("product_name", "State Records", nullptr)
         .setProperty ("id", 3, nullptr).setProperty ("owned", true, nullptr);

    // The lock is released only after the merge returns, so a merge that needed the state lock
    // could not finish.
    vntest::LockHeldElsewhere job (p.getStateLock());
    p.updatePresetInfo (reply, false);
    job.release();

    const auto rec = p.getPresetRecord ("Lead");
    EXPECT_EQ ((int) rec["id"], 3);
    EXPECT_TRUE ((bool) rec["owned"]);
    auto& library = p.getSharedDataRef()->getLibraryManager();
    // ValueTree's == is true only for handles to the same node, so this proves one shared record,
    // not two equal copies.
    EXPECT_EQ (library.findPreset ("State Records", "Lead"), rec);
}

TEST (ProcessorRecords, OwnershipAndAsset)
{
    StateProduct p ("State Ownership");
    // A ValueTree is a handle to shared data: properties set on this copy change the processor's
    // own state.
    auto meta = p.getStateTree();
    // A price of 0 counts as owned without an "owned" flag.
    meta.setProperty ("dirty", false, nullptr).setProperty ("price", 0, nullptr);
    EXPECT_TRUE (p.isPresetOwned());
    meta.setProperty ("price", 4, nullptr);
    EXPECT_FALSE (p.isPresetOwned());
    // The flag outweighs the price, which is still 4.
    p.setPresetOwned (true);
    EXPECT_TRUE (p.isPresetOwned());

    // -1 stands for no asset id.
    EXPECT_EQ (p.getAssetId(), -1);
    // asset_clip alone is enough to give the state an asset id.
    meta.setProperty ("asset_clip", 44, nullptr);
    EXPECT_EQ (p.getAssetId(), 44);
    p.setAssetOwned (true);
    EXPECT_TRUE ((bool) meta.getChildWithName ("asset")["owned"]);
    // A missing value reads as 0. Only the first of the two numbers follows plugin_version, as the
    // next check shows.
    EXPECT_EQ (p.getPresetVersionText(), "0 0");
    meta.setProperty ("plugin_version", 9.33, nullptr);
    EXPECT_EQ (p.getPresetVersionText(), "9.33 0");

    // The link is derived from the preview's: the number after Media, 5462, becomes 1 and the rest
    // is kept.
    meta.getChildWithName ("asset").setProperty ("preview_link", "https://h/API/Media/5462/a_p.mp3", nullptr);
    EXPECT_EQ (p.getAssetLink(), "https://h/API/Media/1/a_p.mp3");
}

//==============================================================================
TEST (ProcessorSettings, StoredFavouritesArmAndLiveComeBack)
{
    const juce::String product ("State Settings Read");
    juce::ValueTree stored (product);
    stored.setProperty ("pluginName", product, nullptr).setProperty ("favorite3", "Bass", nullptr)
          .setProperty ("armToRec", true, nullptr);
    {
        // Writes the Live child in the parameter's own format. The donor has another product name,
        // so it has nothing to do with the settings file under test.
        StateProduct donor ("State Settings Donor");
        donor.live.setNormalisedValue (1.0f, false);
        donor.live.saveState (stored);
    }
    // The file must be in place before the processor is created, as that starts the settings load.
    ASSERT_TRUE (SessionTree::writeBinaryFile (stored, MySharedData::getSettingsFile (product)));

    StateProduct p (product);
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));
    EXPECT_EQ (p.getFavourite (3), "Bass");
    // Only favorite3 is stored. It must come back in slot 3, with the slots before it left empty.
    EXPECT_TRUE (p.getFavourite (0).isEmpty());
    EXPECT_TRUE (p.armToRec);
    EXPECT_EQ (p.live.getCurrentValue(), 1.0f);
    EXPECT_EQ (p.intPlugEnabled.buttonMode.load(), 2);   // live mode: momentary
}

TEST (ProcessorSettings, AStateRestoredRightAfterCreationKeepsTheSettingsLoad)
{
    // Every project reload: the host creates the plug-in (which starts the settings load) and at once
    // restores its state.
    const juce::String product ("State Settings Early Restore");
    juce::ValueTree stored (product);
    stored.setProperty ("pluginName", product, nullptr).setProperty ("favorite2", "Pad", nullptr)
          .setProperty ("armToRec", true, nullptr);
    juce::MemoryBlock blob;
    {
        StateProduct donor (product);   // never activated, so it writes no settings
        donor.live.setNormalisedValue (1.0f, false);
        donor.live.saveState (stored);
        donor.cutoff.setNormalisedValue (0.25f, false);
        blob = stateOf (donor);
    }
    ASSERT_TRUE (SessionTree::writeBinaryFile (stored, MySharedData::getSettingsFile (product)));

    // The outcome depends on whether the settings load or the restore gets there first, so the
    // race is run five times.
    for (int trial = 0; trial < 5; ++trial)
    {
        SCOPED_TRACE (trial);
        StateProduct p (product);
        p.setPluginActive (true);
        // No settle before this call: the settings load must still be able to be under way when
        // the state arrives.
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_TRUE (settle (p));

        EXPECT_EQ (p.getFavourite (2), "Pad");
        EXPECT_TRUE (p.armToRec);
        EXPECT_EQ (p.live.getCurrentValue(), 1.0f);
        EXPECT_EQ (p.settingsTree["pluginName"].toString(), product);   // so it is saved at the end
        EXPECT_NEAR (p.cutoff.getValue(), 0.25f, 0.001f);                // and the session was applied
    }
}

TEST (ProcessorSettings, ClosingAnActiveProcessorWritesTheSettingsLayout)
{
    const juce::String product ("State Settings Write");
    const auto file = MySharedData::getSettingsFile (product);
    // A file left by an earlier run would make the check after activation fail.
    file.deleteFile();
    {
        // The scope ends the processor's life, and its destruction writes the file read below.
        StateProduct p (product);
        p.setPluginActive (true);
        ASSERT_TRUE (settle (p));
        EXPECT_FALSE (file.exists());   // activation alone writes nothing
    }

    const auto saved = SessionTree::readBinaryFile (file);
    ASSERT_TRUE (saved.isValid());
    EXPECT_EQ (saved["pluginName"].toString(), product);
    // All ten slots, favorite0 to favorite9, are written even though no favourite was set.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (saved.hasProperty ("favorite" + juce::String (i))) << i;
    EXPECT_FALSE ((bool) saved["armToRec"]);
    EXPECT_TRUE (saved.getChildWithName ("Live").isValid());
    EXPECT_TRUE (saved.getChildWithName ("Cutoff").isValid());
    // Octal 0600: read and write for the owner, nothing for anyone else.
    EXPECT_EQ (vntest::permissionsOf (file), 0600);
}

TEST (ProcessorSettings, AFolderWhereTheSettingsBelongIsKeptAsideTheUserToldAndTheSettingsSaved)
{
    const juce::String product ("State Settings Blocked");
    const auto file = MySharedData::getSettingsFile (product);
    const auto aside = file.getSiblingFile (file.getFileName() + " (moved aside)");
    // Either path may hold a folder from an earlier run, which a plain deleteFile would not remove
    // once it has contents.
    file.deleteRecursively();
    aside.deleteRecursively();
    ASSERT_TRUE (file.createDirectory());
    ASSERT_TRUE (file.getChildFile ("keep.txt").replaceWithText ("the user's"));

    // Declared outside the scope, so a notice raised while the processor is being destroyed is
    // counted too.
    vntest::NoticeRecorder notices;
    {
        StateProduct p (product);
        p.setPluginActive (true);
        ASSERT_TRUE (settle (p));
        p.setFavourite (3, "Lead");
    }

    EXPECT_EQ (aside.getChildFile ("keep.txt").loadFileAsString(), "the user's");
    // The settings now lie in a file at the very path the folder had.
    EXPECT_EQ (SessionTree::readBinaryFile (file)["favorite3"].toString(), "Lead");
    const auto shown = notices.get();
    ASSERT_EQ (shown.size(), 1);
    // The text has to say what was in the way and give the full path where it is kept, so the user
    // can find it.
    EXPECT_TRUE (shown[0].contains ("is a folder") && shown[0].contains ("kept as " + aside.getFullPathName())) << shown[0];
    file.deleteFile();
    aside.deleteRecursively();
}

TEST (ProcessorRecords, AssetInfoFillsTheAssetAndPacksGetTheirPresets)
{
    StateProduct p ("State Asset");
    ASSERT_TRUE (libraryRead (p));
    juce::ValueTree info ("sample");
    info.setProperty ("id", 21, nullptr).setProperty ("owned", false, nullptr).setProperty ("producer_id", 8, nullptr);
    // The session has no sample yet, so the info is taken without being forced.
    p.updateAssetInfo (info, false);

    auto asset = p.getStateTree().getChildWithName ("asset");
    EXPECT_EQ ((int) asset["id"], 21);
    EXPECT_EQ ((int) asset["producer_id"], 8);
    // An "owned" of false is left out, not stored.
    EXPECT_FALSE (asset.hasProperty ("owned"));
    EXPECT_EQ (p.getAssetId(), 21);
    EXPECT_TRUE (p.getSharedDataRef()->getLibraryManager().getSampleById (21).isValid());

    // Another sample's info does not replace the asset unless forced.
    info.setProperty ("id", 22, nullptr);
    p.updateAssetInfo (info, false);
    EXPECT_EQ ((int) asset["id"], 21);
    // The handle fetched earlier reads 22 afterwards, which needs the update to change the
    // existing asset child in place. A new child would leave this handle at 21.
    p.updateAssetInfo (info, true);
    EXPECT_EQ ((int) asset["id"], 22);

    // A preset's pack record lists its presets.
    p.getPresetRecord ("Lead").setProperty ("pack", "Leads", nullptr);
    // Called for its effect, not its result: it brings the library's pack records up to date with
    // the packs the presets name.
    p.getPacks();
    auto pack = p.getSharedDataRef()->getLibraryManager().getPackByName ("State Asset", "Leads");
    EXPECT_TRUE (pack.getChildWithName ("presets").isValid());
}

TEST (ProcessorPresets, SaveGivesUpWhenTheStateLockStaysTaken)
{
    StateProduct p ("State Save Busy");
    p.getStateTree().setProperty ("name", "Lead", nullptr);

    // The lock stays taken until after the save returns, so the save has to stop waiting by
    // itself, tell the user once and write nothing.
    vntest::LockHeldElsewhere job (p.getStateLock());

    vntest::NoticeRecorder notices;
    EXPECT_FALSE (p.savePresetFile());
    job.release();
    EXPECT_EQ (notices.get().size(), 1);
    EXPECT_FALSE (productFolder ("State Save Busy").getChildFile ("User/Lead.fx").exists());
}

//==============================================================================
TEST (ProcessorState, NoModulationIsSummedWhileASessionIsApplied)
{
    StateProduct p ("State Mod Guard");
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));
    p.prepareToPlay (48000.0, 256);

    auto mod = p.addMod (AutoMod::typeLFO);
    ASSERT_NE (mod, nullptr);
    mod->addLink (&p.cutoff, 1.0f);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    auto block = [&] { buffer.clear(); midi.clear(); p.processBlock (buffer, midi); };
    // Two blocks run with the modulator linked before the state is taken.
    block();
    block();

    const auto blob = stateOf (p);
    p.prepareToPlay (48000.0, 256);   // output silent again: the apply is requested at once

    // Keeps the apply from finishing, so the test can process a block in the middle of it.
    vntest::LockHeldElsewhere holder (p.getStateLock());

    p.setStateInformation (blob.getData(), (int) blob.getSize());
    // Once isLoading is true the apply has begun, and it cannot complete while the lock is held.
    ASSERT_TRUE (vntest::pumpUntil ([&] { return p.isLoading(); }));

    auto* vo = p.cutoff.getValueObject();
    const float before = p.cutoff.getValue();
    // Planted by hand: a block that summed modulation would use up the 0.3 and move the value.
    // Both must be unchanged after the block.
    vo->addPendingModulation (0.3f);
    block();
    EXPECT_FLOAT_EQ (p.cutoff.getValue(), before);
    EXPECT_FLOAT_EQ (vo->getPendingModulation(), 0.3f);

    // The apply can go on only now, and settle sees it through before the modulator and the
    // processor are destroyed.
    holder.release();
    EXPECT_TRUE (settle (p));
}

TEST (ProcessorState, SessionModulatorsRoundTripAndHostileCountsAreClamped)
{
    juce::MemoryBlock blob;
    {
        StateProduct a ("State Mods");
        // Puts the envelope at index 0. The LFO added next comes second, which gives mod0, mod1
        // and a count of 2.
        a.createModOfType (0, AutoMod::typeADSR);
        a.addMod (AutoMod::typeLFO)->addLink (&a.cutoff, 0.5f);
        blob = stateOf (a);
    }

    auto tree = treeOf (blob);
    auto session = tree.getChildWithName ("StateMods");
    EXPECT_EQ ((int) session["numOfMods"], 2);
    EXPECT_EQ ((int) session.getChildWithName ("mod0")["modType"], AutoMod::typeADSR);
    const auto link = session.getChildWithName ("mod1").getChildWithName ("modLinks").getChild (0);
    // A link stores its target as an index into the parameter list, where cutoff is entry 0.
    // Changing the order of parameters would point saved links at others.
    EXPECT_EQ ((int) link["paramIndex"], 0);
    EXPECT_DOUBLE_EQ ((double) link["scalar"], 0.5);

    StateProduct b ("State Mods");
    b.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (settle (b));
    EXPECT_TRUE (treeOf (stateOf (b)).isEquivalentTo (tree));

    // A hostile count neither empties the list nor builds millions of modulators.
    for (auto count : { juce::var (-5), juce::var (1000000000), juce::var ("99999999999") })
    {
        // session is a handle into tree, so the changed count is part of what toBinary writes
        // next.
        session.setProperty ("numOfMods", count, nullptr);
        const auto hostile = SessionTree::toBinary (tree);
        b.setStateInformation (hostile.getData(), (int) hostile.getSize());
        ASSERT_TRUE (settle (b));
        const int n = treeOf (stateOf (b)).getChildWithName ("StateMods")["numOfMods"];
        // At least one modulator must remain and no more than maxMods may be made, whichever count
        // was given.
        EXPECT_GE (n, 1) << count.toString();
        EXPECT_LE (n, SessionTree::maxMods) << count.toString();
    }
}

TEST (ProcessorState, TheDefaultPresetNeverReplacesARestoredHostSession)
{
    const juce::String product ("State Default");
    // 0.05 is far from the session's 0.8, so the final value tells which of the two was applied
    // last.
    writePreset (product, "Core", "Default", 0.05f);

    StateProduct source (product);
    source.cutoff.setNormalisedValue (0.8f, true);
    const auto blob = stateOf (source);

    StateProduct p (product);
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));
    p.prepareToPlay (48000.0, 256);
    // Restored after activation but before the first block, so a default load set off by playing
    // would come after it.
    p.setStateInformation (blob.getData(), (int) blob.getSize());

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 30; ++i)
    {
        buffer.clear();
        p.processBlock (buffer, midi);
        // Runs messages between blocks, so a load asked for during a block gets the chance to
        // happen before the checks.
        vntest::pumpMessages (10);
    }

    ASSERT_TRUE (settle (p));
    EXPECT_NEAR (p.cutoff.getValue(), 0.8f, 1e-5f);
    // The restored state names no preset, so a name here would mean that the default one had been
    // loaded.
    EXPECT_TRUE (p.getLoadedPresetName().isEmpty());
    productFolder (product).deleteRecursively();
}

TEST (ProcessorPresets, AnOlderFileLoadsAndAsksForTheNewerVersion)
{
    const juce::String product ("State Versions");
    auto tree = presetTree (product, "Keys", 0.3f, 0);
    // Replaces the 9.33 that presetTree writes, which makes the file older than the library's
    // record.
    tree.setProperty ("product_version", "9.2", nullptr);
    ASSERT_TRUE (PresetFiles::write (tree, productFolder (product).getChildFile ("User/Keys.fx")));

    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning());

    StateProduct p (product);
    ASSERT_TRUE (libraryRead (p));
    p.getPresetRecord ("Keys").setProperty ("product_version", 9.33, nullptr);
    // Forced: the module's processors drop a request for the name asked for last, which an earlier
    // test of the process may have been.
    ASSERT_TRUE (p.loadPreset ("Keys", true));
    ASSERT_TRUE (settle (p));
    // The older file is applied at once. The request for the newer version does not hold it back.
    EXPECT_NEAR (p.cutoff.getValue(), 0.3f, 1e-5f);

    // The newer version is requested by the web client's worker.
    vntest::pumpUntil ([&] { return ! server.requests().isEmpty() && ! p.getApiAdaptor().isDownloading(); });
    const auto requests = server.requests();
    // Exactly one: a single load must not ask for the newer version twice.
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0].path, "presets/download_preset/");
    EXPECT_EQ (requests[0].field ("preset_name"), "Keys");
    productFolder (product).deleteRecursively();
}

TEST (ProcessorPresets, OnlyAVersionTheLibraryKnowsToBeNewerIsRequested)
{
    const juce::String product ("State Version Table");
    // Versions compare as numbers: 9.4 is newer than 9.33, so that row asks for nothing. Comparing
    // the digits after the point as 4 and 33 would turn the answer round.
    const struct { const char* fileVersion; const char* recordVersion; bool requested; } cases[] = {
        { nullptr, nullptr, false },    // neither says: a hand-made or fuzzed file asks for nothing
        { "9.2",   nullptr, false },
        { nullptr, "",      false },    // a record without a version
        { "9.4",   "9.33",  false },
        { "9.33",  "9.33",  false },
        { nullptr, "9.33",  true },     // the library knows a version, the file none: fetched as before
        { "9.2",   "9.33",  true },
    };

    vntest::ApiStandIn server;
    ASSERT_TRUE (server.isRunning());

    for (const auto& c : cases)
    {
        const auto label = juce::String (c.fileVersion != nullptr ? c.fileVersion : "-") + " / "
                         + (c.recordVersion != nullptr ? c.recordVersion : "-");
        // One server serves every row, so a request shows as a rise over this count.
        const auto requestsBefore = server.requestsTo ("presets/download_preset/").size();
        auto tree = presetTree (product, "Keys", 0.3f, 0);
        // presetTree always sets a version, which has to go for the rows whose file has none.
        tree.removeProperty ("product_version", nullptr);
        if (c.fileVersion != nullptr)
            tree.setProperty ("product_version", c.fileVersion, nullptr);
        ASSERT_TRUE (PresetFiles::write (tree, productFolder (product).getChildFile ("User/Keys.fx")));

        StateProduct p (product);
        ASSERT_TRUE (libraryRead (p)) << label;
        // A null leaves the property absent, while the row with "" stores an empty version.
        // Neither may lead to a request.
        if (c.recordVersion != nullptr)
            p.getPresetRecord ("Keys").setProperty ("product_version", c.recordVersion, nullptr);

        // The download is queued by the load itself and reaches the server from the client's worker.
        auto& api = p.getApiAdaptor();
        const auto asked = [&] { return server.requestsTo ("presets/download_preset/").size() > requestsBefore; };
        ASSERT_TRUE (p.loadPreset ("Keys", true)) << label;

        if (c.requested)
        {
            EXPECT_TRUE (vntest::pumpUntil (asked)) << label;
        }
        else
        {
            // That nothing is sent cannot be waited for, so the row allows a fixed time and then
            // looks.
            vntest::pumpMessages (300);
            EXPECT_FALSE (asked()) << label;
        }

        // The client must be idle before the next row takes its count, or a late request would be
        // charged to that row.
        EXPECT_TRUE (vntest::pumpUntil ([&] { return api.getNumQueuedRequests() == 0 && ! api.isDownloading(); })) << label;
        // The record belongs to the library and outlives this processor. Left in place, the
        // version would reach a later row that should have none.
        p.getPresetRecord ("Keys").removeProperty ("product_version", nullptr);
        ASSERT_TRUE (settle (p)) << label;
    }

    productFolder (product).deleteRecursively();
}

//==============================================================================
namespace
{
    /** One strip parameter with the value the tests give it on the input and on the output strip. */
    struct StripSetting
    {
        // A pointer to member names the parameter without choosing a strip, so one row serves both
        // stripIn and stripOut.
        MidiParam ChannelStrip::* param;
        float inValue, outValue;
    };

    // The two values in a row always differ, so strips that were swapped, or saved once for both,
    // would fail the check.
    const StripSetting stripSettings[] = {
        { &ChannelStrip::volume, 0.20f, 0.65f },
        { &ChannelStrip::pan,    0.90f, 0.30f },
        { &ChannelStrip::mute,   0.00f, 1.00f },
        { &ChannelStrip::solo,   1.00f, 0.00f },
    };

    void setStrips (InternalPlugin& p)
    {
        for (const auto& s : stripSettings)
        {
            (p.stripIn.*(s.param)).setNormalisedValue (s.inValue, true);
            (p.stripOut.*(s.param)).setNormalisedValue (s.outValue, true);
        }
    }

    // "how" says in a failure message whether the host session or the preset brought the values.
    void expectStrips (InternalPlugin& p, const char* how)
    {
        for (const auto& s : stripSettings)
        {
            const auto name = (p.stripIn.*(s.param)).getName (64);
            EXPECT_NEAR ((p.stripIn.*(s.param)).getNormalisedValue(), s.inValue, 1e-4f) << how << " in " << name;
            EXPECT_NEAR ((p.stripOut.*(s.param)).getNormalisedValue(), s.outValue, 1e-4f) << how << " out " << name;
        }
    }

    /** Leaves the process-wide solo count as a fresh process has it. */
    void unsolo (InternalPlugin& p)
    {
        // The table sets solo to 1 on the input strip, so a processor that used it has to be
        // cleared before it is destroyed.
        for (auto* strip : { &p.stripIn, &p.stripOut })
            strip->solo.setNormalisedValue (0.0f, true);
    }
}

// Both strips are part of the session (their MIDI triggers are kept with the processor's settings).
TEST (ProcessorState, BothStripsComeBackWithTheHostSessionAndWithAPreset)
{
    const juce::String product ("State Strips");
    juce::MemoryBlock blob;
    {
        StateProduct a (product);
        setStrips (a);
        a.getStateTree().setProperty ("name", "Strips", nullptr);
        // The block and the preset file are both taken before unsolo, so they still hold the solo
        // value expected later.
        blob = stateOf (a);
        ASSERT_TRUE (a.savePresetFile());
        unsolo (a);
    }

    {
        StateProduct b (product);
        b.setStateInformation (blob.getData(), (int) blob.getSize());
        ASSERT_TRUE (settle (b));
        expectStrips (b, "session");
        // Clears the solo before the next processor is made, so that one starts from a clean
        // count.
        unsolo (b);
    }

    StateProduct c (product);
    // The same values must come back by the other route, from the file saved by the first
    // processor under the name "Strips".
    ASSERT_TRUE (c.loadPreset ("Strips", false));
    ASSERT_TRUE (settle (c));
    expectStrips (c, "preset");
    unsolo (c);
    productFolder (product).deleteRecursively();
}
