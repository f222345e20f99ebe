/*
 * Runs the rescanner's export commands on real preset files and compares what lands below the
 * installer folder with its sources. Command 3 exports the preset the processor currently names,
 * command 4 writes a zip for each pack to be exported. Files are written before the StateProduct
 * is built, then records and packs are adjusted through it, and only then is the command run. The
 * tests work in shared data folders on disk, so each has a product name of its own and clears the
 * installer folder at both ends.
 */
#include <gtest/gtest.h>
#include "state/PresetTestSupport.h"
#include "core/ContentRescanner.h"
#include "library/LibraryManager.h"

using vntest::StateProduct;
using vntest::settle;
using vntest::productFolder;
using vntest::runRescanCommand;

namespace
{
// A file already below this folder is not exported again, so leftovers from an earlier run would
// hide what a command does. That is why each test deletes it before anything else.
juce::File installers() { return DataFolders::desktopFolder().getChildFile ("pack_installers"); }

// Changes the pack in the library's record only; the preset file on disk keeps what it says.
void setRecordPack (InternalPlugin& p, const juce::String& name, const juce::String& pack)
{
    // An ASSERT in a void helper leaves only the helper: the test is marked as failed, but the
    // caller runs on.
    ASSERT_TRUE (vntest::libraryRead (p));
    auto& library = p.getSharedDataRef()->getLibraryManager();
    // Records belong to the shared library, so the change is made under its lock, taken only after
    // libraryRead has returned.
    const juce::ScopedLock sl (library.getLock());
    p.getPresetRecord (name).setProperty ("pack", pack, nullptr);
}
} // namespace

// Exports three kinds of preset one by one: one from the user folder with a sample, one from the
// common folder, and one in the pack User, which is to be left out.
TEST (ContentRescanner, ExportCopiesPresetAndSampleBelowTheInstallerFolderOnce)
{
    const juce::String product ("Rescan Export");
    installers().deleteRecursively();
    const auto commonProduct = commonPresetsFolder.getChildFile (product);

    const auto deep = vntest::writePreset (product, "Bass", "Deep Bass", 0.2f);
    const auto user = vntest::writePreset (product, "User", "Mine", 0.4f);
    auto pad = vntest::presetTree (product, "Factory Pad", 0.3f, 0);
    ASSERT_TRUE (PresetFiles::write (pad, commonProduct.getChildFile ("Pads/Factory Pad.fx")));

    // The sample is put where the adaptor caches this link, so the export finds a file to copy
    // without a download.
    const juce::String link ("https://api.quenmark.com/API/Media/1/deep_bass.flac");
    const auto cache = API_Adaptor::getCacheFileForUrl (juce::URL (link), false);
    cache.getParentDirectory().createDirectory();
    ASSERT_TRUE (cache.replaceWithText ("sample"));

    StateProduct p (product);
    setRecordPack (p, "Deep Bass", "Bass");
    setRecordPack (p, "Factory Pad", "Pads");
    setRecordPack (p, "Mine", "User");
    {
        // The block releases the library lock before any command is run.
        auto& library = p.getSharedDataRef()->getLibraryManager();
        const juce::ScopedLock sl (library.getLock());
        p.getPresetRecord ("Deep Bass").appendChild (juce::ValueTree ("asset", { { "id", 12 }, { "download_link", link } }), nullptr);
    }

    // The folder named after the product has an underscore for the space, while the paths copied
    // below it keep "Rescan Export" as it is.
    const auto productInstallers = installers().getChildFile ("Rescan_Export");

    // The name in the state tree decides which preset command 3 exports, so it is set before each
    // run.
    p.getStateTree().setProperty ("name", "Deep Bass", nullptr);
    ASSERT_TRUE (runRescanCommand (p, 3));
    // The target is the pack's folder plus the path relative to the user root, here
    // Rescan_Export/Bass/Presets/Rescan Export/Bass/Deep Bass.fx. The cached sample follows the
    // same rule.
    const auto exported = productInstallers.getChildFile ("Bass").getChildFile (deep.getRelativePathFrom (userDataRoot));
    EXPECT_TRUE (exported.hasIdenticalContentTo (deep)) << exported.getFullPathName();
    EXPECT_EQ (productInstallers.getChildFile ("Bass").getChildFile (cache.getRelativePathFrom (userDataRoot)).loadFileAsString(), "sample");

    // A factory preset is placed by its path inside the common root, still below the installer folder.
    p.getStateTree().setProperty ("name", "Factory Pad", nullptr);
    ASSERT_TRUE (runRescanCommand (p, 3));
    EXPECT_TRUE (productInstallers.getChildFile ("Pads/Presets/Rescan Export/Pads/Factory Pad.fx").existsAsFile());

    // An exported preset is not copied again.
    ASSERT_TRUE (exported.replaceWithText ("kept"));
    p.getStateTree().setProperty ("name", "Deep Bass", nullptr);
    ASSERT_TRUE (runRescanCommand (p, 3));
    // A second copy would have brought the preset's own content back over this text.
    EXPECT_EQ (exported.loadFileAsString(), "kept");

    // The user's own presets are not exported.
    p.getStateTree().setProperty ("name", "Mine", nullptr);
    ASSERT_TRUE (runRescanCommand (p, 3));
    EXPECT_FALSE (productInstallers.getChildFile ("User").exists());

    EXPECT_TRUE (user.existsAsFile());
    // A failed ASSERT returns before this cleanup, and the next run then relies on the deletion at
    // the top.
    installers().deleteRecursively();
    productFolder (product).deleteRecursively();
    commonProduct.deleteRecursively();
}

// Exports a library of three packs at once and checks the zips, their entries and the progress
// notices.
TEST (ContentRescanner, ExportAllPacksWritesOneInstallerPerPack)
{
    const juce::String product ("Rescan All");
    installers().deleteRecursively();

    vntest::writePreset (product, "Bass", "Alpha", 0.1f);
    vntest::writePreset (product, "Bass", "Bravo", 0.2f);
    vntest::writePreset (product, "Lead", "Charlie", 0.3f);
    vntest::writePreset (product, "User", "Delta", 0.4f);

    StateProduct p (product);
    // The first pair spells out its type so that the element type of the list can be deduced; the
    // others are plain braces.
    for (auto [name, pack] : { std::pair<const char*, const char*> { "Alpha", "Bass" }, { "Bravo", "Bass" },
                               { "Charlie", "Lead" }, { "Delta", "User" } })
        setRecordPack (p, name, pack);

    auto packs = p.getPacks();
    for (auto name : { "Bass", "Lead", "User" })
        packs.appendChild (juce::ValueTree ("pack", { { "name", name } }), nullptr);

    // The recorder has to exist before the command runs, or the progress notices would be missed.
    vntest::NoticeRecorder notices;
    ASSERT_TRUE (runRescanCommand (p, 4));

    const auto productInstallers = installers().getChildFile ("Rescan_All");
    EXPECT_FALSE (productInstallers.getChildFile ("User.zip").exists());

    juce::ZipFile bass (productInstallers.getChildFile ("Bass.zip"));
    juce::ZipFile lead (productInstallers.getChildFile ("Lead.zip"));
    // These counts are ASSERTs because the entries are accessed by index below.
    ASSERT_EQ (bass.getNumEntries(), 2);
    ASSERT_EQ (lead.getNumEntries(), 1);

    juce::StringArray entries;
    for (int i = 0; i < bass.getNumEntries(); ++i)
        entries.add (bass.getEntry (i)->filename);
    // Sorted, so the check does not depend on the order in which the presets were packed.
    entries.sort (false);
    EXPECT_EQ (entries, juce::StringArray ({ "Presets/Rescan All/Bass/Alpha.fx", "Presets/Rescan All/Bass/Bravo.fx" }));

    // Unpacked into the user root, an installer puts each preset back where it came from.
    juce::MemoryBlock unpacked;
    std::unique_ptr<juce::InputStream> in (lead.createStreamForEntry (0));
    ASSERT_NE (in, nullptr);
    in->readIntoMemoryBlock (unpacked);
    EXPECT_EQ (lead.getEntry (0)->filename, "Presets/Rescan All/Lead/Charlie.fx");
    EXPECT_EQ (unpacked.toString(), productFolder (product).getChildFile ("Lead/Charlie.fx").loadFileAsString());

    // The percentage counts the presets already done within the pack: Alpha is 0 of 2, Bravo 1 of
    // 2, hence 50.0%.
    const auto shown = notices.get();
    EXPECT_TRUE (shown.contains ("EXPORT - Bass : Alpha 0.0%")) << shown.joinIntoString ("\n");
    EXPECT_TRUE (shown.contains ("EXPORT - Bass : Bravo 50.0%")) << shown.joinIntoString ("\n");

    installers().deleteRecursively();
    productFolder (product).deleteRecursively();
}

// The folder a preset lies in wins over the pack written in it, and the correction reaches both
// the exported copy and the source file.
TEST (ContentRescanner, AnExportedPresetTakesItsFolderAsPack)
{
    const juce::String product ("Rescan Pack Fix");
    installers().deleteRecursively();

    // Lies in the folder Lead but says it belongs to Old.
    auto tree = vntest::presetTree (product, "Moved Lead", 0.5f, 0);
    tree.setProperty ("pack", "Old", nullptr);
    const auto file = productFolder (product).getChildFile ("Lead/Moved Lead.fx");
    ASSERT_TRUE (PresetFiles::write (tree, file));

    // Signed in as an administrator, whose saves go into the preset's own pack.
    auto sd = getSharedData();
    sd->getUserData().setProperty ("email", MySharedData::getAdminAccounts()[0], nullptr);
    // The user data is shared, so the address must go again however the test ends, also after a
    // failed ASSERT. Being declared before the processor, this guard runs after the processor is
    // destroyed.
    const struct SignOut { MySharedData& sd; ~SignOut() { sd.getUserData().removeProperty ("email", nullptr); } } signOut { *sd };

    StateProduct p (product);
    p.setPluginActive (true);
    ASSERT_TRUE (settle (p));
    ASSERT_TRUE (p.loadPreset ("Moved Lead", false));
    // The load has to be finished before the export, which works on the preset that is loaded.
    ASSERT_TRUE (settle (p));

    ASSERT_TRUE (runRescanCommand (p, 3));

    const auto exported = installers().getChildFile ("Rescan_Pack_Fix/Lead").getChildFile (file.getRelativePathFrom (userDataRoot));
    const auto saved = PresetFiles::read (exported);
    ASSERT_TRUE (saved.isValid()) << exported.getFullPathName();
    EXPECT_EQ (saved["pack"].toString(), "Lead");
    // The source file was written with "Old", so reading "Lead" here shows that it was saved again
    // and not merely copied.
    EXPECT_EQ (PresetFiles::read (file)["pack"].toString(), "Lead");

    installers().deleteRecursively();
    productFolder (product).deleteRecursively();
}
