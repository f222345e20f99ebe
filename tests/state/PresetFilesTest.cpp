/*
 * Covers the life of a preset file from its name to its content: turning names into display form
 * and into paths, writing, reading, finding, renaming and stepping through them, and parsing their
 * XML. Tests that touch the disk do so below a ScratchFolder of their own, while the name,
 * navigation and usability rules are checked with tables of input and expected result. The XML
 * reader is compared with JUCE's parser on what it accepts, and with exact messages on what it
 * refuses.
 */
#include <gtest/gtest.h>
#include "state/StateTestSupport.h"
#include "core/PresetFiles.h"
#include "core/PresetXml.h"
#include "TestPaths.h"

using vntest::ScratchFolder;

TEST (PresetNames, PrettifyNameTable)
{
    // Underscores, white space and a capital after a small letter start a new word, and each
    // word's first letter is raised: "my_coolPreset" splits into my, cool and Preset. A run of
    // capitals such as "ABC" stays whole, and a dot or digit starts no word.
    const struct { const char* in; const char* out; } cases[] = {
        { "my_coolPreset",   "My Cool Preset" },
        { "bass  drop",      "Bass Drop" },
        { "Lead",            "Lead" },
        { "lead2",           "Lead2" },
        { "ABC",             "ABC" },
        { "deepHouseKeys",   "Deep House Keys" },
        { "_leading",        "Leading" },
        { "trailing_",       "Trailing" },
        { " a\tb\nc ",       "A B C" },
        { "",                "" },
        { "My Lead",         "My Lead" },
        { "already Pretty",  "Already Pretty" },
        { "x.y",             "X.y" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (prettifyName (c.in), juce::String (c.out)) << c.in;

    // The display form is stable.
    for (const auto& c : cases)
        EXPECT_EQ (prettifyName (prettifyName (c.in)), prettifyName (c.in)) << c.in;
}

TEST (PresetNames, SafeNameKeepsOrdinaryNamesAndStripsPathParts)
{
    // Characters that mean something in a path become word gaps and dots at the ends go, so
    // "../../etc/passwd" leaves just "Etc Passwd". Names made of dots alone end up empty, which
    // callers must treat as no name. Others such as "Lead #2 (soft)" pass unchanged.
    const struct { const char* in; const char* out; } cases[] = {
        { "my_coolPreset",        "My Cool Preset" },
        { "Lead #2 (soft)",       "Lead #2 (soft)" },
        { "../../etc/passwd",     "Etc Passwd" },
        { "..",                   "" },
        { ".",                    "" },
        { "a/b\\c:d*e?f\"g<h>i|j", "A B C D E F G H I J" },
        { "...hidden",            "Hidden" },
        { "name.",                "Name" },
        { "tab\tand\rcr",         "Tab And Cr" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetFiles::safeName (c.in), juce::String (c.out)) << c.in;

    // A name is cut to at most 120 characters, however long the input.
    EXPECT_LE (PresetFiles::safeName (juce::String::repeatedString ("a", 1000)).length(), 120);
}

TEST (PresetNames, FileForStaysInsideItsFolder)
{
    ScratchFolder tmp;
    // The folder is never created: fileFor is checked here on paths alone.
    const auto root = tmp.file ("Presets/QM Vornelle");

    EXPECT_EQ (PresetFiles::fileFor (root, "User", "my_lead"), root.getChildFile ("User/My Lead.fx"));
    // An empty pack puts the preset straight into the product folder.
    EXPECT_EQ (PresetFiles::fileFor (root, "", "Lead"), root.getChildFile ("Lead.fx"));

    // Each string is tried as the preset name and then as the pack. Either result is fine: an
    // empty File as refusal, or a path that still lies inside the root.
    for (auto* hostile : { "../../../x", "/etc/passwd", "..", "" })
    {
        const auto f = PresetFiles::fileFor (root, "User", hostile);
        EXPECT_TRUE (f == juce::File() || PresetFiles::isInside (f, root)) << hostile;
        const auto g = PresetFiles::fileFor (root, hostile, "Lead");
        EXPECT_TRUE (g == juce::File() || PresetFiles::isInside (g, root)) << hostile;
    }

    // A pack of ".." also cleans to nothing, but it is refused and not treated like the empty pack
    // above.
    EXPECT_EQ (PresetFiles::fileFor (root, "..", "Lead"), juce::File());
    EXPECT_EQ (PresetFiles::fileFor (root, "User", ".."), juce::File());
}

TEST (PresetNames, ToNativePathIsIdentityWhereSlashIsNative)
{
    // The expected text is built from the platform's own separator, so the check holds on Windows
    // too.
    EXPECT_EQ (toNativePath ("a/b/c.fx"), juce::String ("a") + juce::File::getSeparatorString() + "b"
                                              + juce::File::getSeparatorString() + "c.fx");
   #if ! JUCE_WINDOWS
    EXPECT_EQ (toNativePath ("/abs/path"), juce::String ("/abs/path"));
   #endif
}

//==============================================================================
static juce::ValueTree samplePreset()
{
    // Builds a new tree on each call. ValueTree copies share their data, so a single tree handed
    // out twice could be changed by one user under the other.
    juce::ValueTree preset ("Preset");
    preset.setProperty ("product_name", "QM Vornelle", nullptr)
          .setProperty ("product_version", "9.33", nullptr)
          .setProperty ("preset_name", "Lead", nullptr)
          .setProperty ("name", "Lead", nullptr);
    // The asset comes first and the session second; the round trip below checks this order by
    // index.
    preset.appendChild (juce::ValueTree ("asset"), nullptr);
    juce::ValueTree session ("QMVornelle");
    session.setProperty ("numOfMods", 1, nullptr);
    preset.appendChild (session, nullptr);
    return preset;
}

// Writes a preset into a folder that does not exist yet, then checks both the raw text and the
// tree read back.
TEST (PresetFileIO, WriteThenReadRoundTripsWithDeclaration)
{
    ScratchFolder tmp;
    const auto file = tmp.file ("User/Lead.fx");

    juce::String error;
    const auto beforeWrite = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (2.0);   // coarse file clocks
    ASSERT_TRUE (PresetFiles::write (samplePreset(), file, &error)) << error;

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE (text.contains ("\r\n"));

    const auto back = PresetFiles::read (file, &error);
    ASSERT_TRUE (back.isValid()) << error;
    // Compares types, properties and children all the way down. numOfMods goes in as an int and
    // XML holds only text, but juce::var treats 1 and "1" as equal.
    EXPECT_TRUE (back.isEquivalentTo (samplePreset()));
    EXPECT_EQ (back.getChild (0).getType().toString(), "asset");
    EXPECT_EQ (back.getChild (1).getType().toString(), "QMVornelle");
    EXPECT_TRUE (file.getLastModificationTime() >= beforeWrite);   // written now, not an older file
}

// Two writes that cannot succeed, one below a plain file and one onto a folder, must return false
// and leave the disk as it was.
TEST (PresetFileIO, FailedWriteKeepsOldFileAndReportsIt)
{
    ScratchFolder tmp;
    const auto file = tmp.write ("User/Lead.fx", "old content");

    // A folder standing where the temporary file's parent should be makes the write fail.
    const auto blocked = tmp.file ("Blocked");
    blocked.replaceWithText ("a file, not a folder");

    juce::String error;
    // "Blocked" is a file, so no folder of that name can be made to hold Lead.fx.
    EXPECT_FALSE (PresetFiles::write (samplePreset(), blocked.getChildFile ("Lead.fx"), &error));
    EXPECT_TRUE (error.isNotEmpty());

    // Target is a folder: refused, nothing deleted.
    const auto folderTarget = tmp.file ("User/Dir.fx");
    folderTarget.createDirectory();
    // The file inside shows whether the folder was cleared to make room for the preset.
    folderTarget.getChildFile ("keep.txt").replaceWithText ("keep");
    // The error argument may be left out.
    EXPECT_FALSE (PresetFiles::write (samplePreset(), folderTarget));
    EXPECT_TRUE (folderTarget.getChildFile ("keep.txt").existsAsFile());

    EXPECT_EQ (file.loadFileAsString(), juce::String ("old content"));
}

// Reading must fail with a message for each kind of damage and leave the file in place, so that
// the user can still rescue it.
TEST (PresetFileIO, BadFilesAreReportedAndNeverDeleted)
{
    ScratchFolder tmp;
    juce::String deep;
    // 5000 opened tags that are never closed; a reader that recursed without a limit could run out
    // of stack here.
    for (int i = 0; i < 5000; ++i) deep << "<a>";

    // "noChildren" is well-formed XML and is still refused, since a preset without any child
    // element holds nothing to load.
    const struct { const char* name; juce::String content; } cases[] = {
        { "empty",      "" },
        { "notXml",     "this is not a preset" },
        { "truncated",  "<?xml version=\"1.0\"?>\n<Preset name=\"Lead\"><asset/><QMVorn" },
        { "noChildren", "<?xml version=\"1.0\"?>\n<Preset name=\"Lead\"/>" },
        { "deep",       "<Preset>" + deep },
        { "binary",     juce::String::fromUTF8 ("\x01\x02\x03\xff\xfe", 5) },
    };

    for (const auto& c : cases)
    {
        const auto file = tmp.write (juce::String (c.name) + ".fx", c.content);
        // Declared anew for each case, so a message from the case before cannot pass for this
        // one's.
        juce::String error;
        EXPECT_FALSE (PresetFiles::read (file, &error).isValid()) << c.name;
        EXPECT_TRUE (error.isNotEmpty()) << c.name;
        EXPECT_TRUE (file.existsAsFile()) << c.name;
    }

    // Oversized: refused without being parsed.
    const auto big = tmp.file ("big.fx");
    {
        // The block closes the stream, so the whole content is on disk before the file is read.
        juce::FileOutputStream out (big);
        out.writeText ("<Preset><a/>", false, false, nullptr);
        juce::HeapBlock<char> zeros ((size_t) PresetFiles::maxFileSize + 10, true);
        // Spaces are harmless between elements, so the filling adds size without adding a syntax
        // error.
        std::fill (zeros.get(), zeros.get() + PresetFiles::maxFileSize + 10, ' ');
        out.write (zeros.get(), (size_t) PresetFiles::maxFileSize + 10);
    }
    juce::String error;
    EXPECT_FALSE (PresetFiles::read (big, &error).isValid());
    // The start tag is never closed, so a parser would have complained about that; this message
    // shows that the size was checked first.
    EXPECT_EQ (error, juce::String ("file too large"));
    EXPECT_TRUE (big.existsAsFile());

    // A file that does not exist gives an invalid tree like any other failure.
    EXPECT_FALSE (PresetFiles::read (tmp.file ("missing.fx"), &error).isValid());
}

// Holds PresetXml::parse against juce::ValueTree::fromXml: for input that both accept, the trees
// have to be equivalent.
TEST (PresetXmlReader, ReadsPresetsAsTheGeneralParserDoes)
{
    // A tree with every kind of value the writer escapes, written by JUCE itself.
    juce::ValueTree written ("Preset");
    written.setProperty ("name", "Lead \"A\" & <B> 'C'", nullptr)
           .setProperty ("lines", "one\r\ntwo\tthree", nullptr)
           .setProperty ("unicode", juce::String::fromUTF8 ("\xc3\xa4\xe2\x82\xac \xf0\x9f\x8e\xb9"), nullptr)
           .setProperty ("empty", "", nullptr)
           .setProperty ("blob", juce::var (juce::MemoryBlock ("\x00\x01\x02\xff", 4)), nullptr);
    auto session = juce::ValueTree ("QMVornelle").setProperty ("numOfMods", 6, nullptr);
    // Quarters are exact in binary, so the values up to 15.75 for pad63 survive the way through
    // text.
    for (int i = 0; i < 64; ++i)
    {
        juce::ValueTree pad ("pad" + juce::String (i));
        // setProperty returns a reference to the same tree, so the child is added to pad itself.
        pad.setProperty ("value", i * 0.25, nullptr).appendChild (juce::ValueTree ("Automator"), nullptr);
        session.appendChild (pad, nullptr);
    }
    written.appendChild (juce::ValueTree ("asset"), nullptr);
    written.appendChild (session, nullptr);

    juce::StringArray texts { PresetFiles::toText (written),
        // What hands and other tools leave in a file: comments and processing
        // instructions (also inside a tag), single quotes, character references, white space and
        // CDATA between elements, any name in a closing tag, and whatever follows the first element.
        juce::String::fromUTF8 ("<?xml version='1.0'?>\n<!-- saved by hand -->\n<?tool x?>\n"
            "<Preset name='It&apos;s &#176;&#xB0;' <!-- note --> pack = \"User\"\r\n>\n  <asset/>\n"
            "  <![CDATA[ ignored <x> ]]>\n  <QMVornelle><Cutoff value=\"0.5\"></wrong></QMVornelle>\n</Preset>\n"
            "trailing <junk") };

    // The fuzz seeds: presets a real processor wrote (one with its session as a hex blob), one made by hand.
    for (auto* seed : { "preset.fx", "hex-state-preset.fx", "no-version.fx" })
        texts.add (juce::File (VORNELLE_SOURCE_DIR).getChildFile ("fuzz/corpus/preset_file").getChildFile (seed).loadFileAsString());

    // Runs through the written tree, the text made by hand and the seeds alike; the expected tree
    // comes from JUCE each time.
    for (const auto& text : texts)
    {
        juce::String error;
        const auto ours = PresetXml::parse (text, error);
        const auto general = juce::ValueTree::fromXml (text);
        // Two invalid trees would count as equivalent. This stops that, also for a seed that
        // cannot be found, which loads as empty text.
        ASSERT_TRUE (general.isValid()) << text.substring (0, 200);
        EXPECT_TRUE (ours.isEquivalentTo (general)) << error << "\n" << ours.toXmlString() << "\n" << general.toXmlString();
    }

    juce::String error;
    // Compared with the tree it was written from, so an error shared by both parsers would show up
    // here.
    EXPECT_TRUE (PresetXml::parse (PresetFiles::toText (written), error).isEquivalentTo (written));
}

// Small or simple input that would cost a reader much memory or time has to be refused, each with
// its own reason.
TEST (PresetXmlReader, RefusesWhatWouldCostMoreThanItsSize)
{
    // Returns the given number of elements, each inside the one before, with all tags closed, so
    // depth is the only thing wrong with it.
    auto nested = [] (int levels)
    {
        juce::String s;
        for (int i = 0; i < levels; ++i) s << "<a>";
        for (int i = 0; i < levels; ++i) s << "</a>";
        return s;
    };

    // Each entity stands for eight of the one before: the last for 8^11 copies of "ha".
    juce::String laughs ("<?xml version=\"1.0\"?>\n<!DOCTYPE Preset [\n<!ENTITY e0 \"ha\">\n");
    // e1 stands for 8 copies of e0, e2 for 64, and e11 for 8,589,934,592. Expanded, the name would
    // take some 17 billion characters.
    for (int k = 1; k < 12; ++k)
        laughs << "<!ENTITY e" << k << " \"" << juce::String::repeatedString ("&e" + juce::String (k - 1) + ";", 8) << "\">\n";
    laughs << "]>\n<Preset name=\"&e11;\"><asset/></Preset>\n";

    // Each of these strings goes past one limit of the parser, built from its constants so that
    // the test follows when they change.
    juce::String manyNames ("<Preset>"), manyAttributes ("<Preset><a"), manyElements ("<Preset>");
    // Every element brings an attribute name not used before, while having just one attribute
    // itself.
    for (int i = 0; i < PresetXml::maxNames + 10; ++i)
        manyNames << "<e a" << i << "=\"1\"/>";
    for (int i = 0; i < PresetXml::maxAttributes + 1; ++i)
        manyAttributes << " a" << i << "=\"\"";
    // With Preset itself this makes maxItems + 1 elements, one more than allowed.
    manyElements << juce::String::repeatedString ("<a/>", PresetXml::maxItems) << "</Preset>";

    // The reason is compared as well as the refusal. Otherwise a case could pass because of some
    // other error in its text, without its limit ever being reached. In "deep" the outer Preset
    // adds the one level that is too many.
    const struct { const char* name; juce::String text; const char* reason; } refused[] = {
        { "entities",          laughs,                                               "declarations are not read" },
        { "laterDeclaration",  "<!-- x --><!DOCTYPE p><Preset><a/></Preset>",        "declarations are not read" },
        { "innerDeclaration",  "<Preset><!ENTITY x \"y\"><a/></Preset>",             "declarations are not read" },
        { "deep",              "<Preset>" + nested (PresetXml::maxDepth) + "</Preset>", "nested too deeply" },
        { "manyNames",         manyNames + "</Preset>",                              "too many names" },
        { "manyAttributes",    manyAttributes + "/></Preset>",                       "too many attributes" },
        { "manyElements",      manyElements,                                         "too many elements and attributes" },
        { "openComment",       "<Preset><a/><!-- never closed",                      "unterminated comment" },
        { "unquoted",          "<Preset a=1><b/></Preset>",                          "attribute value not quoted" },
        { "badReference",      "<Preset a=\"&#xZZ;\"><b/></Preset>",                 "illegal escape sequence" },
        { "nullReference",     "<Preset a=\"&#0;\"><b/></Preset>",                   "illegal escape sequence" },
        { "unclosed",          "<Preset><a><b/>",                                    "unmatched tags" },
        { "openQuote",         "<Preset a=\"x><b/></Preset>",                        "unmatched quotes" },
        { "text",              "Preset",                                             "text before the first element" },
    };

    for (const auto& c : refused)
    {
        juce::String error;
        EXPECT_FALSE (PresetXml::parse (c.text, error).isValid()) << c.name;
        EXPECT_EQ (error, juce::String (c.reason)) << c.name;
    }

    // Just inside the limits.
    juce::String error;
    // The same nesting without the Preset around it has exactly maxDepth levels and is accepted.
    EXPECT_TRUE (PresetXml::parse (nested (PresetXml::maxDepth), error).isValid()) << error;
    // Taking out one "<a/>" leaves maxItems elements, Preset included.
    EXPECT_TRUE (PresetXml::parse (manyElements.replaceFirstOccurrenceOf ("<a/>", ""), error).isValid()) << error;
}

// Looks up presets by name in two roots: the user folder comes first, and within it the newest
// file wins.
TEST (PresetFileIO, FindPrefersUserFolderThenNewestFile)
{
    ScratchFolder tmp;
    const auto user = tmp.file ("user/Presets/QM Vornelle");
    const auto common = tmp.file ("common/Presets/QM Vornelle");

    const auto core = tmp.write ("user/Presets/QM Vornelle/Core/Bass.fx", "<Preset><a/></Preset>");
    const auto mine = tmp.write ("user/Presets/QM Vornelle/User/Bass.fx", "<Preset><a/></Preset>");
    tmp.write ("common/Presets/QM Vornelle/Core/Bass.fx", "<Preset><a/></Preset>");
    const auto onlyCommon = tmp.write ("common/Presets/QM Vornelle/Core/Pad.fx", "<Preset><a/></Preset>");

    const auto now = juce::Time::getCurrentTime();
    // The times are set by hand, as files written one after the other could carry the same one.
    // The common Bass keeps its fresh time and is the newest of the three, yet the user's file
    // from an hour ago must be found.
    core.setLastModificationTime (now - juce::RelativeTime::hours (2));
    mine.setLastModificationTime (now - juce::RelativeTime::hours (1));

    // Upper and lower case make no difference in the search.
    EXPECT_EQ (PresetFiles::find (user, common, "bass"), mine);
    EXPECT_EQ (PresetFiles::find (user, common, "Pad"), onlyCommon);
    EXPECT_EQ (PresetFiles::find (user, common, "Nothing"), juce::File());
    // A path in place of a name finds nothing, although Core/Bass.fx exists.
    EXPECT_EQ (PresetFiles::find (user, common, "../Core/Bass"), juce::File());
}

// Renames a file to the same name in other capitals, then tries to rename it onto a different
// file.
TEST (PresetFileIO, CaseOnlyRenameKeepsTheFile)
{
    ScratchFolder tmp;
    const auto file = tmp.write ("my preset.fx", "content");

    // Where the file system ignores case, the new name seems to be taken already, by this very
    // file. That must not count as a clash, nor may the file be lost on the way.
    ASSERT_TRUE (PresetFiles::renameInFolder (file, "My Preset.fx"));
    EXPECT_EQ (tmp.file ("My Preset.fx").loadFileAsString(), juce::String ("content"));
    // Exactly one file is left: the old name is gone and no helper file remains.
    EXPECT_EQ (tmp.dir.findChildFiles (juce::File::findFiles, false).size(), 1);

    // An existing different file is never overwritten.
    const auto other = tmp.write ("Other.fx", "other");
    EXPECT_FALSE (PresetFiles::renameInFolder (tmp.file ("My Preset.fx"), "Other.fx"));
    EXPECT_EQ (other.loadFileAsString(), juce::String ("other"));
    EXPECT_TRUE (tmp.file ("My Preset.fx").existsAsFile());
}

// Walks the product's folders, collects the display names and renames files to them. The two pairs
// in Core clash after renaming: one has equal content, the other not.
TEST (PresetFileIO, CollectNamesRenamesToDisplayFormAndKeepsDifferingTwins)
{
    ScratchFolder tmp;
    const auto product = tmp.file ("QM Vornelle");
    tmp.write ("QM Vornelle/User/my_preset.fx", "<Preset><a/></Preset>");
    tmp.write ("QM Vornelle/User/lead.fx", "<Preset><a/></Preset>");
    tmp.write ("QM Vornelle/Core/dup_one.fx", "same");
    tmp.write ("QM Vornelle/Core/Dup One.fx", "same");
    tmp.write ("QM Vornelle/Core/diff_one.fx", "mine");
    tmp.write ("QM Vornelle/Core/Diff One.fx", "theirs");
    tmp.write ("QM Vornelle/Core/notes.txt", "ignored");

    // "Lead" is already listed, so finding lead.fx must not add it a second time.
    juce::StringArray list { "Lead" };
    juce::CriticalSection lock;
    // The last argument is asked whether to stop; a walk that runs to its end returns true.
    ASSERT_TRUE (PresetFiles::collectPresetNames (product, list, lock, [] { return false; }));

    list.sort (true);
    // The differing pair gives one entry, since both files have the same display name, and
    // notes.txt gives none.
    EXPECT_EQ (list.joinIntoString (","), juce::String ("Diff One,Dup One,Lead,My Preset"));
    EXPECT_TRUE (tmp.file ("QM Vornelle/User/My Preset.fx").existsAsFile());
    EXPECT_TRUE (tmp.file ("QM Vornelle/User/Lead.fx").existsAsFile());
    EXPECT_FALSE (tmp.file ("QM Vornelle/Core/dup_one.fx").existsAsFile());      // identical copy removed
    // With different content neither file may be dropped, so this one keeps its old name.
    EXPECT_EQ (tmp.file ("QM Vornelle/Core/diff_one.fx").loadFileAsString(), juce::String ("mine"));
    EXPECT_EQ (tmp.file ("QM Vornelle/Core/Diff One.fx").loadFileAsString(), juce::String ("theirs"));

    // A stop request ends the walk.
    juce::StringArray other;
    EXPECT_FALSE (PresetFiles::collectPresetNames (product, other, lock, [] { return true; }));
}

// Checks which index comes after or before the loaded preset, with wrapping at both ends and with
// a filter that leaves presets out.
TEST (PresetNavigation, StepIndexTable)
{
    const juce::StringArray five { "A", "B", "C", "D", "E" };
    auto all = [] (const juce::String&) { return true; };

    // A name that is not in the list acts like index -1: forward gives -1 + 1 = 0, backward -1 - 1
    // = -2, which wraps in a list of five to 3.
    const struct { const char* loaded; bool forward; int expected; } cases[] = {
        { "E",       true,  0 },   // next from the last wraps to the first
        { "a",       true,  1 },   // ignoring case
        { "B",       false, 0 },
        { "A",       false, 4 },
        { "missing", true,  0 },
        { "missing", false, 3 },   // the fourth entry
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetFiles::stepIndex (five, c.loaded, c.forward, all), c.expected) << c.loaded << c.forward;

    auto noB = [] (const juce::String& s) { return s != "B"; };
    // The step goes on past presets the filter refuses: from A over B to C at index 2, and from C
    // back over B to A at 0.
    EXPECT_EQ (PresetFiles::stepIndex (five, "A", true, noB), 2);
    EXPECT_EQ (PresetFiles::stepIndex (five, "C", false, noB), 0);
    // If the filter refuses everything the search still ends, and -1 says that there is nothing to
    // step to. An empty list gives the same.
    EXPECT_EQ (PresetFiles::stepIndex (five, "A", true, [] (const juce::String&) { return false; }), -1);
    EXPECT_EQ (PresetFiles::stepIndex ({}, "A", true, all), -1);
    // Here -2 has to be wrapped by a length of 1, so adding the length once would still leave a
    // negative index.
    EXPECT_EQ (PresetFiles::stepIndex (juce::StringArray { "Only" }, "missing", false, all), 0);
}

//==============================================================================
TEST (PresetRecords, IsPresetUsableTable)
{
    // A void argument leaves its property out altogether, as a property that is absent is judged
    // differently from one set to false. The asset child is always there, even without properties.
    auto make = [] (juce::var dirty, juce::var price, juce::var pack, juce::var owned, juce::var assetOwned, juce::var producer)
    {
        juce::ValueTree p ("Preset");
        if (! dirty.isVoid())      p.setProperty ("dirty", dirty, nullptr);
        if (! price.isVoid())      p.setProperty ("price", price, nullptr);
        if (! pack.isVoid())       p.setProperty ("pack", pack, nullptr);
        if (! owned.isVoid())      p.setProperty ("owned", owned, nullptr);
        juce::ValueTree asset ("asset");
        if (! assetOwned.isVoid()) asset.setProperty ("owned", assetOwned, nullptr);
        if (! producer.isVoid())   asset.setProperty ("producer_id", producer, nullptr);
        p.appendChild (asset, nullptr);
        return p;
    };
    const juce::var none;

    // A price of 0 or the pack "Core" helps only if dirty is present and false. Ownership, on the
    // preset or on its asset, and a matching producer count without that key. In the last row no
    // producer_id is set, and the user -11 matches the default.
    const struct { juce::ValueTree preset; int user; bool usable; const char* what; } cases[] = {
        { make (none,  0,    "Core", none, none, none), 5,  false, "no dirty key: not free" },
        { make (false, 0,    "User", none, none, none), 5,  true,  "free" },
        { make (false, 5,    "Core", none, none, none), 5,  true,  "core pack" },
        { make (false, 5,    "core", none, none, none), 5,  false, "pack compared exactly" },
        { make (true,  0,    "Core", none, none, none), 5,  false, "dirty" },
        { make (none,  5,    "User", true, none, none), 5,  true,  "owned" },
        { make (none,  5,    "User", false, true, none), 5, true,  "asset owned" },
        { make (none,  5,    "User", false, false, 17), 17, true,  "producer" },
        { make (none,  5,    "User", false, false, 17), 18, false, "other user" },
        { make (none,  none, none,   none, none, none), -11, true, "default producer id matches -11" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isPresetUsable (c.preset, c.user), c.usable) << c.what;
}

// Pins the text exactly: two spaces for each level, a line for each property with its isObject
// flag, closing tags even for empty children, and CRLF at every line end.
TEST (PresetFileIO, DumpTreeFormat)
{
    ScratchFolder tmp;
    juce::ValueTree t ("Preset");
    t.setProperty ("name", "Lead", nullptr);
    t.appendChild (juce::ValueTree ("asset"), nullptr);

    const auto file = tmp.file ("dump.txt");
    dumpTree (t, file);
    EXPECT_EQ (file.loadFileAsString(),
               juce::String ("<Preset>\r\n  name [isObject: 0] = Lead\r\n  <asset>\r\n  </asset>\r\n</Preset>\r\n"));
}
