/*
 * Checks how shared settings are loaded from disk. Each test puts a file where getSettingsFile
 * points and then asks getSharedData for the tree, so the file has to exist before getSettings is
 * called. Damaged files must give an empty tree and one notice, and a good file must give one tree
 * that later callers share.
 */
#include <gtest/gtest.h>
#include "state/StateTestSupport.h"
#include "core/MySharedData.h"
#include "core/DataFolders.h"
#include "core/SessionTree.h"

namespace
{
    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryBlock b;
        for (auto v : values) { const auto c = (char) v; b.append (&c, 1); }
        return b;
    }
}

TEST (SettingsFile, BadFilesGiveDefaultsANoticeAndStayOnDisk)
{
    juce::ValueTree good ("Bad Settings");
    good.setProperty ("pluginName", "Bad Settings", nullptr).setProperty ("favorite0", "Lead", nullptr);
    const auto goodBytes = SessionTree::toBinary (good);

    const struct { const char* name; juce::MemoryBlock data; } cases[] = {
        { "Truncated",    juce::MemoryBlock (goodBytes.getData(), goodBytes.getSize() - 3) },
        { "Garbage",      juce::MemoryBlock ("not a tree at all", 17) },
        { "HugeChildren", bytes ({ 'S', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }) },
        { "HugeProperty", bytes ({ 'S', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8 }) },
    };

    auto shared = getSharedData();

    for (const auto& c : cases)
    {
        // Each case needs its own name, because getSettings hands back the same tree when asked
        // for a name again.
        const auto name = juce::String ("Bad Settings ") + c.name;
        const auto file = MySharedData::getSettingsFile (name);
        // replaceWithData does not create missing folders, so the parent has to be there first.
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()));

        // Created before the load so that it can catch the notice, and anew for each case so that
        // the expected count stays 1.
        vntest::NoticeRecorder notices;
        const auto tree = shared->getSettings (name);

        EXPECT_EQ (tree.getNumProperties(), 0) << c.name;
        EXPECT_EQ (tree.getNumChildren(), 0) << c.name;
        EXPECT_TRUE (file.existsAsFile()) << c.name;
        EXPECT_EQ (notices.get().size(), 1) << c.name;
    }
}

TEST (SettingsFile, GoodFileIsReadOnceAndShared)
{
    juce::ValueTree stored ("Good Settings");
    stored.setProperty ("pluginName", "Good Settings", nullptr)
          .setProperty ("favorite3", "Bass", nullptr)
          .setProperty ("armToRec", true, nullptr);
    const auto file = MySharedData::getSettingsFile ("Good Settings");
    ASSERT_TRUE (SessionTree::writeBinaryFile (stored, file));

    auto shared = getSharedData();
    auto tree = shared->getSettings ("Good Settings");
    EXPECT_EQ (tree["favorite3"].toString(), juce::String ("Bass"));
    EXPECT_TRUE ((bool) tree["armToRec"]);
    // Equality here means the same underlying node, not equal content, so a change made through
    // one handle shows in the other.
    EXPECT_EQ (shared->getSettings ("Good Settings"), tree);
}
