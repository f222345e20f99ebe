/*
 * Checks that SessionTree turns state trees into bytes and files and back, finds a plug-in's
 * session inside a state tree, and copes with odd counts and old modulator data. The round trips
 * start from sampleState and compare what is read back with a newly built sample, while the
 * hostile cases hand-build their bytes. A refused read gives back an invalid tree, and for damaged
 * data the optional error string says why. No test depends on another: trees are built afresh and
 * files go into a scratch folder.
 */
#include <gtest/gtest.h>
#include "state/StateTestSupport.h"
#include "core/SessionTree.h"
#include <limits>

TEST (SessionLayout, SessionKeyKeepsIdentifierCharacters)
{
    EXPECT_EQ (SessionTree::makeSessionKey ("QM Vornelle").toString(), "QMVornelle");
    // Hyphens and dots are dropped while letters, digits and underscores stay, so a-b_c.9 becomes
    // ab_c9.
    EXPECT_EQ (SessionTree::makeSessionKey ("a-b_c.9").toString(), "ab_c9");
    // Nothing is left of this name once the hyphens are dropped, so a fixed key stands in for an
    // empty one.
    EXPECT_EQ (SessionTree::makeSessionKey ("--").toString(), "Plugin");
}

// Builds a new tree on each call, so a test can edit one and still compare it with an unedited
// one. Child order matters: asset is index 0, QMVornelle is index 1 with mod0 as its first child,
// and tests reach them by index.
static juce::ValueTree sampleState()
{
    juce::ValueTree state ("state");
    state.setProperty ("name", "Lead", nullptr).setProperty ("price", 0, nullptr).setProperty ("gain", 1.5, nullptr);
    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 12, nullptr);
    state.appendChild (asset, nullptr);
    juce::ValueTree session ("QMVornelle");
    session.setProperty ("numOfMods", 2, nullptr);
    juce::var arr; arr.append (1); arr.append ("x");
    session.setProperty ("list", arr, nullptr);
    juce::MemoryBlock bin ("\x01\x02", 2);
    session.setProperty ("bin", bin, nullptr);
    // 1 << 40 is 1099511627776, too large for a 32-bit int, so narrowing it on the way would break
    // the round trip.
    session.setProperty ("big", (juce::int64) 1 << 40, nullptr);
    session.appendChild (juce::ValueTree ("mod0").setProperty ("modType", 3, nullptr), nullptr);
    state.appendChild (session, nullptr);
    return state;
}

TEST (SessionLayout, BinaryRoundTrip)
{
    const auto block = SessionTree::toBinary (sampleState());
    juce::String error;
    EXPECT_TRUE (SessionTree::readBinary (block.getData(), block.getSize(), &error).isEquivalentTo (sampleState())) << error;
}

// A double that is not a number turns into text with undefined behaviour inside JUCE (UBSan fails the
// run), and stored trees are shown and saved as text.
TEST (SessionLayout, NotANumberIsLeftOutOfBinaryTrees)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    auto stored = sampleState();
    stored.setProperty ("mappedKey", nan, nullptr);
    juce::var steps; steps.append (0.5); steps.append (nan);
    juce::var nested; nested.append (nan);
    steps.append (nested);
    stored.setProperty ("steps", steps, nullptr);
    // getChild returns a handle to the same node, so this edits mod0 inside stored, not a copy.
    stored.getChild (1).getChild (0).setProperty ("rate", nan, nullptr);

    const auto block = SessionTree::toBinary (stored);
    const auto read = SessionTree::readBinary (block.getData(), block.getSize());

    ASSERT_TRUE (read.isValid());
    EXPECT_FALSE (read.hasProperty ("mappedKey"));
    ASSERT_TRUE (read["steps"].isArray());
    EXPECT_EQ ((double) read["steps"][0], 0.5);
    // The array goes in as [0.5, nan, [nan]]. Entries keep their places; dropping entry 1 would
    // move the nested array away from index 2.
    EXPECT_EQ ((double) read["steps"][1], 0.0);
    EXPECT_EQ ((double) read["steps"][2][0], 0.0);

    // Everything else is read as written, in children too.
    for (const auto& name : { "name", "price", "gain" })
        EXPECT_EQ (read[name], sampleState()[name]) << name;
    // This matches the sample only if rate is gone from mod0 altogether, not stored as zero.
    EXPECT_TRUE (read.getChild (1).isEquivalentTo (sampleState().getChild (1)));
}

namespace
{
    // Takes ints because 0xff in braces would be a narrowing error where char is signed; the cast
    // keeps the low 8 bits.
    juce::MemoryBlock bytes (std::initializer_list<int> values)
    {
        juce::MemoryBlock b;
        for (auto v : values) { const auto c = (char) v; b.append (&c, 1); }
        return b;
    }
}

TEST (SessionLayout, HostileBinaryDataIsRefused)
{
    const auto good = SessionTree::toBinary (sampleState());

    juce::MemoryBlock truncated (good.getData(), good.getSize() - 7);
    juce::MemoryBlock garbage;
    // The fixed seed gives the same 300 bytes on each run, so a failure can be repeated.
    juce::Random rng (42);
    for (int i = 0; i < 300; ++i) { const auto c = (char) rng.nextInt (256); garbage.append (&c, 1); }

    // "state\0", then a count written as 4-byte compressed ints claiming two billion entries.
    const auto hugeChildren = bytes ({ 's', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f });
    // A compressed int starts with its byte count, then the value, lowest byte first: 4, 0xff,
    // 0xff, 0xff, 0x7f is 2147483647. Here that is the number of properties.
    const auto hugeProps    = bytes ({ 's', 0, 4, 0xff, 0xff, 0xff, 0x7f, 'p', 0 });
    const auto hugeBinary   = bytes ({ 's', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 0, 0 });
    // The value's own length is a plausible 2 bytes, so the count inside the array (marker 7) has
    // to be checked separately.
    const auto hugeArray    = bytes ({ 's', 0, 1, 1, 'p', 0, 1, 2, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 });
    // The top bit of the length byte is the sign, so 0x81, 5 means minus 5 children.
    const auto negative     = bytes ({ 's', 0, 0, 0x81, 5 });
    // A length byte of 9 exceeds the 4 bytes an int can have.
    const auto badInt       = bytes ({ 's', 0, 0, 9 });
    const auto noType       = bytes ({ 0, 0, 0 });
    const auto badText      = bytes ({ 's', 0, 1, 1, 'p', 0, 1, 4, 5, 0xf8, 0x88, 0, 0 });   // a string of broken UTF-8
    // 0xe2 opens a three-byte UTF-8 character, but the name's closing zero comes after the second
    // byte.
    const auto badType      = bytes ({ 0xe2, 0x82, 0, 0, 0 });

    juce::MemoryBlock deep;
    // Ten thousand levels take only 50000 bytes, so a limit on size alone would not stop deep
    // recursion.
    for (int i = 0; i < 10000; ++i) { deep.append ("a\0\0\1\1", 5); }   // type "a", no properties, one child, ...

    const struct { const char* what; const juce::MemoryBlock* data; } cases[] = {
        { "truncated", &truncated }, { "garbage", &garbage }, { "huge child count", &hugeChildren },
        { "huge property count", &hugeProps }, { "huge binary", &hugeBinary }, { "huge array", &hugeArray },
        { "negative count", &negative }, { "bad number", &badInt }, { "no type", &noType }, { "deep", &deep },
        { "broken UTF-8 text", &badText }, { "broken UTF-8 type", &badType },
    };

    for (const auto& c : cases)
    {
        // Declared per case, so a reason left by one case cannot satisfy the check of the next.
        juce::String error;
        EXPECT_FALSE (SessionTree::readBinary (c.data->getData(), c.data->getSize(), &error).isValid()) << c.what;
        EXPECT_TRUE (error.isNotEmpty()) << c.what;
    }

    juce::String error;
    EXPECT_FALSE (SessionTree::readBinary (nullptr, 0, &error).isValid());
    // The length passed is more than the block holds, so the size has to be refused before the
    // data is read.
    EXPECT_FALSE (SessionTree::readBinary (good.getData(), SessionTree::maxBinarySize + 1, &error).isValid());
    EXPECT_EQ (error, juce::String ("too large"));
}

TEST (SessionLayout, BinaryFileWriteIsAtomicAndReadable)
{
    vntest::ScratchFolder tmp;
    // The scratch folder starts empty, so the write also has to create Settings.
    const auto file = tmp.file ("Settings/QM Vornelle.settings");
    ASSERT_TRUE (SessionTree::writeBinaryFile (sampleState(), file));
    EXPECT_TRUE (SessionTree::readBinaryFile (file).isEquivalentTo (sampleState()));

    // A folder in the way: refused, and the folder with its content stays.
    const auto blocked = tmp.file ("Settings/Blocked.settings");
    // create() makes missing parent folders too, which turns Blocked.settings itself into a
    // folder.
    blocked.getChildFile ("inner.txt").create();
    EXPECT_FALSE (SessionTree::writeBinaryFile (sampleState(), blocked));
    EXPECT_TRUE (blocked.getChildFile ("inner.txt").existsAsFile());

    // A corrupt file reads as invalid with a reason and is left alone.
    const auto corrupt = tmp.file ("Settings/Corrupt.settings");
    corrupt.replaceWithText ("\x05garbage");
    juce::String error;
    EXPECT_FALSE (SessionTree::readBinaryFile (corrupt, &error).isValid());
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_TRUE (corrupt.existsAsFile());

    // A missing file is told apart from a corrupt one by its empty error, which also means the
    // reason left by the previous read is cleared.
    EXPECT_FALSE (SessionTree::readBinaryFile (tmp.file ("none"), &error).isValid());
    EXPECT_TRUE (error.isEmpty());
}

TEST (SessionLayout, FindSessionInCurrentAndLegacyLayouts)
{
    using S = SessionTree::SessionSource;
    S source;

    const auto state = sampleState();
    // ValueTree equality means the same underlying node, so a child session is returned as a live
    // handle, not a copy.
    EXPECT_EQ (SessionTree::findSession (state, "QMVornelle", &source), state.getChild (1));
    EXPECT_EQ (source, S::child);

    juce::ValueTree legacy ("state");
    juce::ValueTree pellowyn ("Pellowyn");
    legacy.appendChild (pellowyn, nullptr);
    EXPECT_EQ (SessionTree::findSession (legacy, "Kestrune", &source), pellowyn);
    EXPECT_EQ (source, S::legacyChild);
    // The old child name answers for Kestrune but not for this key, and source goes back from
    // legacyChild to none.
    EXPECT_FALSE (SessionTree::findSession (legacy, "QMVornelle", &source).isValid());
    EXPECT_EQ (source, S::none);

    juce::ValueTree session ("QMVornelle");
    session.setProperty ("numOfMods", 3, nullptr);
    juce::ValueTree hex ("state");
    hex.setProperty ("state", juce::String::toHexString (SessionTree::toBinary (session).getData(),
                                                         (int) SessionTree::toBinary (session).getSize(), 0), nullptr);
    // The session is decoded from text into a new tree, so only its content can be compared.
    EXPECT_TRUE (SessionTree::findSession (hex, "QMVornelle", &source).isEquivalentTo (session));
    EXPECT_EQ (source, S::hexProperty);

    juce::ValueTree badHex ("state");
    badHex.setProperty ("state", "zz not hex", nullptr);
    juce::String error;
    EXPECT_FALSE (SessionTree::findSession (badHex, "QMVornelle", &source, &error).isValid());
    EXPECT_EQ (source, S::none);
}

TEST (SessionLayout, CountsAreClamped)
{
    // The fallback is 4. Missing, non-numeric and NaN values give the fallback, numbers outside
    // the range go to 0 or maxMods, and fractions are cut, so 2.7 gives 2.
    const struct { juce::var value; int expected; } cases[] = {
        { juce::var(),            4 },
        { 2,                      2 },
        { -5,                     0 },
        { 100000000,              SessionTree::maxMods },
        { "3",                    3 },
        { "999999999999",         SessionTree::maxMods },
        { "-1",                   0 },
        { "lots",                 4 },
        { 2.7,                    2 },
        { std::numeric_limits<double>::quiet_NaN(), 4 },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree t ("s");
        if (! c.value.isVoid())
            t.setProperty ("numOfMods", c.value, nullptr);
        // The message text is built only when the check fails, so a passing run never turns the
        // NaN case into text.
        EXPECT_EQ (SessionTree::readCount (t, "numOfMods", 4), c.expected) << c.value.toString();
    }
}

TEST (SessionLayout, LegacyModTypesAndScalars)
{
    auto withChild = [] (const char* name) { juce::ValueTree t ("mod0"); t.appendChild (juce::ValueTree (name), nullptr); return t; };
    EXPECT_EQ (SessionTree::inferLegacyModType (withChild ("Phase")), 1);
    EXPECT_EQ (SessionTree::inferLegacyModType (withChild ("Attack")), 3);
    EXPECT_EQ (SessionTree::inferLegacyModType (withChild ("Steps")), 4);
    // Type 7 is recognised by a property, where the types above are recognised by the name of a
    // child.
    EXPECT_EQ (SessionTree::inferLegacyModType (juce::ValueTree ("mod0").setProperty ("midiType", 1, nullptr)), 7);
    EXPECT_EQ (SessionTree::inferLegacyModType (withChild ("Other")), -1);

    EXPECT_EQ (SessionTree::parseModScalars ("0 0.5"), (juce::Array<float> { 0.0f, 0.5f }));
    // An unreadable word becomes 0 and keeps its place, so the values after it do not shift.
    EXPECT_EQ (SessionTree::parseModScalars ("x 1"), (juce::Array<float> { 0.0f, 1.0f }));
    EXPECT_TRUE (SessionTree::parseModScalars ("").isEmpty());
}
