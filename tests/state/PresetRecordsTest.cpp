/*
 * Checks how records from the server are joined with the local ones: how a name finds its record,
 * which properties merge may change, what tidy removes, and which link of an asset is used.
 * Records are children of one ValueTree per product. getOrCreate hands out a reference to such a
 * child, so the tests keep it and see through it what a later merge did.
 */
#include <gtest/gtest.h>
#include "state/StateTestSupport.h"
#include "core/PresetRecords.h"

namespace
{
    const juce::String product = "QM Vornelle";

    // Builds an item as merge receives it, already marked with the tests' product. The pairs are
    // set afterwards, so one named product_name would override it.
    juce::ValueTree recordsReply (std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        juce::ValueTree t ("Preset");
        t.setProperty ("product_name", product, nullptr);
        for (auto& p : props)
            t.setProperty (p.first, p.second, nullptr);
        return t;
    }
}

TEST (PresetRecordMerge, RecordNameFollowsDisplayFormAndLoadedSpelling)
{
    EXPECT_EQ (PresetRecords::recordName ("my_lead", ""), juce::String ("My Lead"));
    // The display form leaves words in capitals alone, so "MY LEAD" would stay as it is. The
    // loaded preset's spelling, equal but for case, is what turns it into "My Lead".
    EXPECT_EQ (PresetRecords::recordName ("MY LEAD", "My Lead"), juce::String ("My Lead"));
    EXPECT_EQ (PresetRecords::recordName ("../x", ""), juce::String ("X"));

    juce::ValueTree presets ("QM Vornelle");
    auto a = PresetRecords::getOrCreate (presets, "my_lead", "");
    auto b = PresetRecords::getOrCreate (presets, "My Lead", "");
    // For ValueTree, == asks whether both refer to the same node, so the second call found the
    // record and did not make an equal one.
    EXPECT_EQ (a, b);
    EXPECT_EQ (presets.getNumChildren(), 1);
    // ".." cleans to an empty name, and no record is made for that.
    EXPECT_FALSE (PresetRecords::getOrCreate (presets, "..", "").isValid());
}

// Merges an item without a different id into a record and follows each property: some are taken
// over, some are protected and some are dropped.
TEST (PresetRecordMerge, MergeRules)
{
    juce::ValueTree presets ("QM Vornelle");
    auto rec = PresetRecords::getOrCreate (presets, "Lead", "");
    // The three values that the item below tries to change and must not.
    rec.setProperty ("owned", true, nullptr).setProperty ("download_link", "https://x/keep.zip", nullptr)
       .setProperty ("path", "/local/Lead.fx", nullptr);

    const auto item = recordsReply ({ { "name", "Lead" }, { "owned", false }, { "download_link", "https://x/new.fx" },
                               { "userEmail", "a@b.c" }, { "preset_group", "g" }, { "price", 3 }, { "id", 7 },
                               { "state", "00ff" }, { "dirty", false }, { "path", "/etc/passwd" } });

    EXPECT_EQ (PresetRecords::merge (presets, item, false, product, ""), PresetRecords::MergeResult::merged);
    EXPECT_TRUE ((bool) rec["owned"]);                                     // never cleared
    EXPECT_EQ (rec["download_link"].toString(), juce::String ("https://x/keep.zip"));
    EXPECT_FALSE (rec.hasProperty ("userEmail"));
    EXPECT_FALSE (rec.hasProperty ("preset_group"));
    EXPECT_FALSE (rec.hasProperty ("state"));
    EXPECT_FALSE (rec.hasProperty ("dirty"));
    EXPECT_EQ (rec["path"].toString(), juce::String ("/local/Lead.fx"));  // never taken from outside
    EXPECT_EQ ((int) rec["price"], 3);
    EXPECT_EQ ((int) rec["id"], 7);

    // Ignored: other product, no name, forced without id.
    auto other = recordsReply ({ { "name", "Lead" }, { "price", 9 } });
    other.setProperty ("product_name", "QM Other", nullptr);
    EXPECT_EQ (PresetRecords::merge (presets, other, false, product, ""), PresetRecords::MergeResult::ignored);
    // An item has to have a name to find its record, and with the third argument true it also
    // needs an id.
    EXPECT_EQ (PresetRecords::merge (presets, recordsReply ({ { "price", 9 } }), false, product, ""), PresetRecords::MergeResult::ignored);
    EXPECT_EQ (PresetRecords::merge (presets, recordsReply ({ { "name", "Lead" }, { "price", 9 } }), true, product, ""),
               PresetRecords::MergeResult::ignored);
    // Still 3: none of the three ignored items brought its price of 9 in.
    EXPECT_EQ ((int) rec["price"], 3);
}

// A new id, 15 in place of 12, means another preset under the same name. The record's old
// properties go, but its spelling and the path of the local file stay.
TEST (PresetRecordMerge, DifferentServerIdReplacesOnlyTheSameName)
{
    juce::ValueTree presets ("QM Vornelle");
    auto rec = PresetRecords::getOrCreate (presets, "Lead", "");
    rec.setProperty ("id", 12, nullptr).setProperty ("old", "x", nullptr).setProperty ("path", "/p/Lead.fx", nullptr);

    // "lead" becomes "Lead" in display form, so it meets the existing record and no second one is
    // added.
    EXPECT_EQ (PresetRecords::merge (presets, recordsReply ({ { "name", "lead" }, { "id", 15 }, { "new", "y" } }), false, product, ""),
               PresetRecords::MergeResult::replaced);
    EXPECT_EQ ((int) rec["id"], 15);
    EXPECT_FALSE (rec.hasProperty ("old"));
    EXPECT_EQ (rec["new"].toString(), juce::String ("y"));
    EXPECT_EQ (rec["name"].toString(), juce::String ("Lead"));
    EXPECT_EQ (rec["path"].toString(), juce::String ("/p/Lead.fx"));
    EXPECT_EQ (presets.getNumChildren(), 1);
}

TEST (PresetRecordTidy, RemovesDuplicatesPseudoPackAndAnonymousRecords)
{
    vntest::ScratchFolder tmp;
    const auto folder = tmp.file ("Presets/QM Vornelle");
    // Three files decide what tidy may delete from disk: a preset inside the product's folder, a
    // preset outside it, and a file inside it that is no preset.
    const auto inside = tmp.write ("Presets/QM Vornelle/QM Vornelle/Old.fx", "x");
    const auto outside = tmp.write ("Elsewhere/Keep.fx", "x");
    const auto notFx = tmp.write ("Presets/QM Vornelle/QM Vornelle/notes.txt", "x");

    juce::ValueTree presets ("QM Vornelle");
    auto add = [&presets] (std::initializer_list<std::pair<const char*, juce::var>> props)
    {
        juce::ValueTree t ("Preset");
        for (auto& p : props) t.setProperty (p.first, p.second, nullptr);
        presets.appendChild (t, nullptr);
    };

    add ({ { "name", "Bass" }, { "pack", "Core" }, { "id", 1 } });                        // 0: duplicate, removed
    add ({ { "name", "" }, { "id", 2 } });                                                 // 1: unnamed
    // The product's own name as pack marks a record for removal, in any capitals.
    add ({ { "name", "Old" }, { "pack", "qm vornelle" }, { "path", inside.getFullPathName() } });
    add ({ { "name", "Keep" }, { "pack", "QM Vornelle" }, { "path", outside.getFullPathName() } });
    add ({ { "name", "Notes" }, { "pack", "QM Vornelle" }, { "path", notFx.getFullPathName() } });
    add ({ { "name", "Nothing" }, { "pack", "Core" } });                                   // no id, no path
    add ({ { "name", "Lead" }, { "pack", "Core" }, { "id", 3 }, { "state", "ab" } });
    add ({ { "name", "bass" }, { "pack", "Core" }, { "id", 4 } });                        // kept (later one)

    // Of the eight records six go: the first Bass, the unnamed one, the three in the product's own
    // pack, and the one with neither id nor path. Lead and the later bass remain.
    EXPECT_EQ (PresetRecords::tidy (presets, product, { folder }, [] { return false; }), 6);
    ASSERT_EQ (presets.getNumChildren(), 2);
    EXPECT_EQ (presets.getChild (0)["name"].toString(), juce::String ("Lead"));
    // The stored state is stripped from records that are kept.
    EXPECT_FALSE (presets.getChild (0).hasProperty ("state"));
    // Bass and bass are the same name to tidy, and the later record with id 4 wins.
    EXPECT_EQ ((int) presets.getChild (1)["id"], 4);

    // Removing a record deletes its file only if that is a preset inside one of the given folders.
    EXPECT_FALSE (inside.existsAsFile());
    EXPECT_TRUE (outside.existsAsFile());   // outside the product's preset folders: never deleted
    EXPECT_TRUE (notFx.existsAsFile());     // not a preset file
}

// The links are added from the least to the most preferred, so each new one must take over from
// the one before: preview, audio, download.
TEST (PresetRecordAsset, LinkPreferenceAndMediaPath)
{
    juce::ValueTree asset ("asset");
    EXPECT_TRUE (PresetRecords::assetLink (asset).isEmpty());
    asset.setProperty ("preview_link", "https://h/API/Media/5462/p.mp3", nullptr);
    // The number after API/Media is replaced by 1, and the rest of the link stays.
    EXPECT_EQ (PresetRecords::assetLink (asset), juce::String ("https://h/API/Media/1/p.mp3"));
    asset.setProperty ("audio_link", "a", nullptr);
    EXPECT_EQ (PresetRecords::assetLink (asset), juce::String ("a"));
    asset.setProperty ("download_link", "d", nullptr);
    EXPECT_EQ (PresetRecords::assetLink (asset), juce::String ("d"));
}
