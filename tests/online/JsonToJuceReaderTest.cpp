/*
 * Drives JsonToJuceReader with JSON texts and compares the resulting ValueTree, mostly as a
 * one-line text picture. Text goes through parseInto into a tree named response, describe turns
 * that tree into a string, and the tests match it against a written expectation or against the
 * tree that the library's own parser leads to. Other tests feed texts beyond the reader's bounds,
 * or cancel it midway, and check that a prefilled tree comes out as it went in. Expectations
 * depend on order, so a change in the order of properties or children fails them even when the
 * values are right.
 */
#include <gtest/gtest.h>
#include "online/JsonToJuceReader.h"

namespace
{
// Parses into a fresh tree and hands it back whether or not the parse succeeded. A caller that
// doesn't pass ok can't tell a refusal from an empty object, since both can look like response{}.
juce::ValueTree convert (const juce::String& json, bool* ok = nullptr)
{
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    const bool result = reader.parseInto (json, tree);
    if (ok != nullptr)
        *ok = result;
    return tree;
}

/** A compact picture of a tree: type{prop=value:kind,...}[children]; kinds i (int), d (double), s, b, v (void). */
juce::String describe (const juce::ValueTree& t)
{
    // Walks the tree depth first, properties before children, both in index order. Strings are the
    // fallback kind, so a property holding any type not tested for shows as s.
    juce::String s = t.getType().toString() + "{";

    for (int i = 0; i < t.getNumProperties(); ++i)
    {
        const auto name = t.getPropertyName (i);
        const auto& v = t.getProperty (name);
        // int and int64 share the letter i, so 1 and 5000000000 look alike in kind. A void value
        // prints as nothing before its colon, as in n=:v, which differs from an empty string's
        // 2=:s.
        const char* kind = v.isVoid() ? "v" : v.isBool() ? "b" : v.isInt() || v.isInt64() ? "i" : v.isDouble() ? "d" : "s";
        s << (i > 0 ? "," : "") << name.toString() << "=" << v.toString() << ":" << kind;
    }

    s << "}";

    if (t.getNumChildren() > 0)
    {
        s << "[";
        for (int i = 0; i < t.getNumChildren(); ++i)
            s << (i > 0 ? "," : "") << describe (t.getChild (i));
        s << "]";
    }

    return s;
}
} // namespace

TEST (JsonToJuceReader, WorkedExampleComesOutAsWritten)
{
    bool ok = false;
    const auto tree = convert (R"({"a": 1, "b": {"c": "x"}, "d": [{"e": 2}, 7, [true]]})", &ok);
    ASSERT_TRUE (ok);
    // Members of an object come out last to first, so d stands before b. Scalars in a list become
    // string properties named by their index: 7 is at index 1 and gives 1=7:s, and true turns into
    // the string 1. Objects and lists inside a list become children typed object and array.
    EXPECT_EQ (describe (tree), "response{a=1:i}[d{1=7:s}[object{e=2:i},array{0=1:s}],b{c=x:s}]");
}

TEST (JsonToJuceReader, ConversionRules)
{
    struct Case { const char* json; const char* tree; };
    // A null keeps its void kind as an object member but becomes an empty string in a list. An
    // empty list still yields a child, so its presence isn't lost. Unlike object members, list
    // items keep their written order.
    const Case cases[] = {
        { "[]",                              "response{}" },
        { R"([1, "x", null])",               "response{0=1:s,1=x:s,2=:s}" },
        { R"({"x": 1, "y": 2})",             "response{y=2:i,x=1:i}" },
        { R"({"list": []})",                 "response{}[list{}]" },
        { R"({"n": null})",                  "response{n=:v}" },
        { R"({"big": 5000000000, "f": 1.5, "t": true})", "response{t=1:b,f=1.5:d,big=5000000000:i}" },
        { R"([{"a": 1}, [2, [3]]])",         "response{}[object{a=1:i},array{0=2:s}[array{0=3:s}]]" },
    };

    for (const auto& c : cases)
    {
        bool ok = false;
        EXPECT_EQ (describe (convert (c.json, &ok)), c.tree) << c.json;
        EXPECT_TRUE (ok) << c.json;
    }
}

TEST (JsonToJuceReader, MemberOverwritesAPropertyOfAPrefilledTree)
{
    // The reply is merged into the tree: a member replaces the property of the same name, and
    // properties it doesn't mention stay. Callers that want only the reply's values must pass an
    // empty tree.
    juce::ValueTree tree ("response", { { "name", "old" }, { "keep", 1 } });
    JsonToJuceReader reader;
    ASSERT_TRUE (reader.parseInto (R"({"name": "new"})", tree));
    EXPECT_EQ (tree.getProperty ("name").toString(), "new");
    EXPECT_EQ ((int) tree.getProperty ("keep"), 1);
}

TEST (JsonToJuceReader, BadRepliesChangeNothingAndSayWhy)
{
    const juce::String deep = juce::String::repeatedString ("[", 100000);
    // The brackets and quotes add four bytes to maxTextBytes, so this text is just over the limit
    // while being well-formed JSON.
    const juce::String tooLarge = "[\"" + juce::String::repeatedString ("x", (int) JsonToJuceReader::maxTextBytes) + "\"]";

    struct Case { juce::String text; const char* reason; };
    const Case cases[] = {
        { "",                                  "empty" },
        { "<html><body>Bad Gateway</body></html>", "malformed" },
        { R"({"a": [1, 2)",                    "malformed" },
        { R"({"a": "unterminated)",            "malformed" },
        { "42",                                "malformed" },
        { deep,                                "nested deeper" },
        { "['\"', " + deep + "]",              "nested deeper" },   // a quote inside a '...' string hides nothing
        { tooLarge,                            "too large" },
        // Integer parts the parser would overflow on (found by fuzzing): refused, fraction or not.
        { R"({"download": 7777777777777777777777})",   "digits before its point" },
        { R"([-7777777777777777777.5])",               "digits before its point" },
    };

    // Each case gets its own reader and tree, so an error or change can't carry over from the case
    // before. The property and the child are there to reveal either kind of leftover.
    for (const auto& c : cases)
    {
        juce::ValueTree tree ("response", { { "before", 1 } });
        tree.appendChild (juce::ValueTree ("child"), nullptr);
        JsonToJuceReader reader;

        EXPECT_FALSE (reader.parseInto (c.text, tree)) << c.text.substring (0, 40);
        EXPECT_TRUE (reader.getError().contains (c.reason)) << reader.getError();
        EXPECT_EQ (describe (tree), "response{before=1:i}[child{}]") << c.text.substring (0, 40);
    }
}

TEST (JsonToJuceReader, LongFractionsAndExponentsAreNumbers)
{
    // Only the integer part is bounded: digits after the point or in an exponent are read as a double.
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    ASSERT_TRUE (reader.parseInto (R"({"a": 0.12345678901234567890123, "b": 1e-0000000000000000000005, "c": 123456789012345678})", tree))
        << reader.getError();
    EXPECT_NEAR ((double) tree.getProperty ("a"), 0.123456789, 1e-9);
    EXPECT_NEAR ((double) tree.getProperty ("b"), 1e-5, 1e-12);
    // Compared as an integer because a double can't hold it: doubles of this size are 16 apart,
    // and the nearest is 123456789012345680.
    EXPECT_EQ ((juce::int64) tree.getProperty ("c"), (juce::int64) 123456789012345678);
}

TEST (JsonToJuceReader, NestingUpToTheBoundIsConverted)
{
    const int depth = JsonToJuceReader::maxDepth;
    bool ok = false;
    auto tree = convert (juce::String::repeatedString ("[", depth) + "1" + juce::String::repeatedString ("]", depth), &ok);
    ASSERT_TRUE (ok);

    // The outermost list becomes the root itself and each inner list one child, so depth brackets
    // give depth levels, counted from 1. The loop leaves tree at the innermost node, whose only
    // scalar is at index 0.
    int levels = 1;
    for (; tree.getNumChildren() > 0; tree = tree.getChild (0))
        ++levels;
    EXPECT_EQ (levels, depth);
    EXPECT_EQ (tree.getProperty ("0").toString(), "1");

    // One bracket more than the bound must be refused. ok is still true from the call above, so
    // the check relies on convert overwriting it.
    convert (juce::String::repeatedString ("[", depth + 1) + juce::String::repeatedString ("]", depth + 1), &ok);
    EXPECT_FALSE (ok);
}

TEST (JsonToJuceReader, RawBytesThatAreNotUtf8AreRefused)
{
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. The array has no
    // terminating zero, so its length has to be passed along.
    const char bytes[] = { '{', '"', 'a', '"', ':', '"', (char) 0xC3, (char) 0x28, '"', '}' };
    EXPECT_TRUE (JsonToJuceReader::checkBounds (bytes, sizeof (bytes)).contains ("UTF-8"));
    EXPECT_TRUE (JsonToJuceReader::checkBounds ("{\"a\": \"\xC3\xA9\"}", 12).isEmpty());
}

TEST (JsonToJuceReader, ScalarsAreNotObjects)
{
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    EXPECT_FALSE (reader.convertObject (juce::var (3), tree));
    EXPECT_FALSE (reader.convertObject (juce::var ("text"), tree));
    EXPECT_EQ (tree.getNumProperties() + tree.getNumChildren(), 0);
}

TEST (JsonToJuceReader, RunConvertsUnderTheGivenLock)
{
    juce::CriticalSection lock;
    juce::ValueTree tree ("response");
    JsonToJuceReader reader (&lock);
    ASSERT_TRUE (reader.parseInto (R"({"a": 1})", tree));

    // The thread started below converts the last parsed value again, into the last tree given.
    // ValueTree is a shared handle, so emptying fresh here lets b's return show that the thread
    // did the work.
    juce::ValueTree fresh ("response");
    ASSERT_TRUE (reader.parseInto (R"({"b": 2})", fresh));
    fresh.removeAllProperties (nullptr);

    // Holding the lock keeps the reader's thread from converting; once released it fills the tree.
    {
        const juce::ScopedLock sl (lock);
        reader.startThread();
        // Gives the thread time to reach the lock. On a slow machine it may not have started yet,
        // which weakens the check but can't make it fail.
        juce::Thread::sleep (20);
        EXPECT_FALSE (fresh.hasProperty ("b"));
    }

    // Waited for outside the scope above: the thread needs the lock to finish, so waiting while
    // holding it would last until the timeout.
    ASSERT_TRUE (reader.waitForThreadToExit (60000));
    EXPECT_EQ ((int) fresh.getProperty ("b"), 2);
}

namespace
{
/** The tree the library's own JSON parser and the reader's conversion of its value give; "failed"
    when the parser refuses the text. */
juce::String libraryTree (const juce::String& json)
{
    juce::var value;
    // Text whose value is neither an object nor an array counts as failed, because parseInto
    // refuses such text too, as with 42.
    if (juce::JSON::parse (json, value).failed() || ! (value.isObject() || value.isArray()))
        return "failed";

    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    reader.convertObject (value, tree);
    return describe (tree);
}

juce::String readerTree (const juce::String& json)
{
    bool ok = false;
    const auto tree = convert (json, &ok);
    // Both helpers use the same word for a refusal, so the comparison asks only that both refuse
    // and ignores their messages.
    return ok ? describe (tree) : juce::String ("failed");
}

/** Random JSON with names drawn from a few (so that objects repeat them) and every kind of value. */
juce::String randomJson (juce::Random& random, int depth)
{
    // Picks 0 to 5 are scalars, 6 is a list, 7 and 8 are objects. Below depth 3 only scalars can
    // be drawn, which ends the recursion after at most four nested containers.
    const auto pick = random.nextInt (depth > 3 ? 6 : 9);

    switch (pick)
    {
        case 0:  return juce::String (random.nextInt ({ -5, 5 }));
        // The remainder keeps the dividend's sign, so values run from -9999999999 to 9999999999
        // and fall on both sides of the 32-bit int range.
        case 1:  return juce::String (random.nextInt64() % 10000000000LL);
        case 2:  return juce::String (random.nextDouble() * 2000.0 - 1000.0, 3);
        case 3:  return random.nextBool() ? "true" : "false";
        case 4:  return "null";
        case 5:  return random.nextBool() ? "\"t\\u00e9xt " + juce::String (random.nextInt (9)) + "\\n\"" : "'q" + juce::String (random.nextInt (9)) + "'";
        default: break;
    }

    const bool isObject = pick != 6;
    juce::String s (isObject ? "{" : "[");
    const auto count = random.nextInt (6);

    for (int i = 0; i < count; ++i)
    {
        s << (i > 0 ? ", " : "");
        // With four names and up to five members, repeats are common, and an object with five
        // members is certain to have one.
        if (isObject)
            s << "\"" << juce::String::charToString ((juce::juce_wchar) ('a' + random.nextInt (4))) << "\": ";
        s << randomJson (random, depth + 1);
    }

    // Sometimes leaves a trailing comma, which the reader must treat just as the library parser
    // does. An empty container never gets one.
    return s + (random.nextInt (4) == 0 && count > 0 ? "," : "") + (isObject ? "}" : "]");
}
} // namespace

TEST (JsonToJuceReader, GivesTheTreeTheLibraryParserAndTheConversionGive)
{
    // Nothing here says which texts are valid; the library parser decides. In the first case a
    // keeps its first place with the value 3, and the last-to-first order then gives b=2 before
    // a=3.
    const char* cases[] = {
        R"({"a": 1, "b": 2, "a": 3})",                    // a name given twice: first place, last value
        R"({"a": 1, "a": {"x": 1}})",
        R"({"a": {"x": 1}, "b": [1], "a": 2, "b": "s"})",
        R"({"a": {"a": 1, "b": 2}, "b": 3, "a": {"c": 4}})",
        R"(['x', "y", 'it\'s', "say \"hi\""])",
        R"([1, 2, ])",
        R"({"a": 1, })",
        R"({"s": "\n\t\u00e9\/\\\"q\a\b\f\r", "u": "a\qb"})",
        R"([2147483647, 2147483648, -2147483648, -2147483649, 0, -0, 007, 123456789012345678])",
        R"({"i": 2147483647, "j": 2147483648, "k": -2147483648, "l": -2147483649, "m": - 7})",
        R"([1.5, -0.25, 1e3, 2E-2, 0.1, 1.0, - 7.5])",
        R"({"d": 1.5, "e": -2.5e-3, "t": true, "f": false, "n": null})",
        R"([true, false, null, "", 0])",
        "  {\"a\" : [ ] ,\n\t\"b\" : { } }  and anything after it",
        R"([{"a": [{"b": [[]]}]}, [[], {}], {}])",
        "{\"\xc3\xa9\": \"\xc3\xbc\", \"\xe6\x97\xa5\": [\"\xe8\xaa\x9e\"]}",
        R"({"a" 1})",  R"({'a': 1})",  R"([1 2])",  R"({"": 1})",  R"([tru])",  R"([01x])",
        R"([1.5.5])",  R"({"a": 1]})", R"([,])",    "[\"\\u12\"]",
        "   ",
    };

    for (const auto* json : cases)
        EXPECT_EQ (readerTree (json), libraryTree (json)) << json;

    // The fixed seed draws the same texts in each run, so a failure can be repeated.
    juce::Random random (33);
    for (int i = 0; i < 400; ++i)
    {
        const auto json = randomJson (random, 0);
        // Top-level scalars are skipped, as both sides would just say failed. Three picks in nine
        // are containers, so about a third of the 400 texts are compared.
        if (json.startsWithChar ('{') || json.startsWithChar ('['))
            EXPECT_EQ (readerTree (json), libraryTree (json)) << json;
    }
}

TEST (JsonToJuceReader, EscapedSurrogatePairsAreOneCharacterAndALoneOneIsReplaced)
{
    const auto tree = convert (R"(["\ud83d\ude00", "a\ud800b", "\udc00"])");
    // The pair combines to 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, one character of four UTF-8
    // bytes. A lone half becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ (tree.getProperty ("0").toString(), juce::String::fromUTF8 ("\xf0\x9f\x98\x80"));
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ (tree.getProperty ("1").toString(), juce::String::fromUTF8 ("a\xef\xbf\xbd" "b"));
    EXPECT_EQ (tree.getProperty ("2").toString(), juce::String::fromUTF8 ("\xef\xbf\xbd"));
}

TEST (JsonToJuceReader, RepliesLargerThanAnyRealOneAreRefusedWithAReason)
{
    const int most = JsonToJuceReader::maxPropertiesPerNode;
    // Joins count copies of item, with # replaced by the copy's index, so one pattern can give
    // distinct names or values.
    auto list = [] (const juce::String& item, int count, const juce::String& open = "[", const juce::String& close = "]")
    {
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add (item.replace ("#", juce::String (i)));
        return open + items.joinIntoString (",") + close;
    };

    struct Case { juce::String text; const char* reason; };   // reason empty: converted
    // The numbers in the reasons are written out, so changing a bound in the reader means changing
    // them here. In the case of nested lists the scalars alone don't exceed maxValues, as the
    // division rounds down; the lists holding them count too and take it over. The last case
    // spreads its names over small objects, so that only the bound on names is met.
    const Case cases[] = {
        { list ("#", most),                                 "" },
        { list ("\"m#\": #", most, "{", "}"),               "" },
        { list ("\"m#\": #", most + 1, "{", "}"),           "object with more than 500 members that are neither" },
        // Records in a list are not bounded by it, nor a scalar after many records.
        { list ("{\"id\": #}", 5 * most).dropLastCharacters (1) + ", \"last\"]", "" },
        { list (list ("1", most), JsonToJuceReader::maxValues / most), "more than 250000 values" },
        { list ("{\"n#\": 1}", JsonToJuceReader::maxNames + 1),        "more than 10000 different members" },
    };

    for (const auto& c : cases)
    {
        juce::ValueTree tree ("response", { { "before", 1 } });
        tree.appendChild (juce::ValueTree ("child"), nullptr);
        JsonToJuceReader reader;
        const bool ok = reader.parseInto (c.text, tree);

        if (*c.reason == 0)
        {
            EXPECT_TRUE (ok) << reader.getError() << " " << c.text.substring (0, 40);
            continue;
        }

        EXPECT_FALSE (ok) << c.text.substring (0, 40);
        EXPECT_TRUE (reader.getError().contains (c.reason)) << reader.getError();
        // Compared inside EXPECT_TRUE so that a failure prints 200 characters rather than a huge
        // tree.
        EXPECT_TRUE (describe (tree) == "response{before=1:i}[child{}]") << describe (tree).substring (0, 200);
    }

    // The scalar after five thousand records is named by its index.
    auto tree = convert (list ("{\"id\": #}", 5 * most).dropLastCharacters (1) + ", \"last\"]");
    EXPECT_EQ (tree.getNumChildren(), 5 * most);
    EXPECT_EQ (tree.getProperty (juce::String (5 * most)).toString(), "last");

    // A list gives its first scalars only, as many as any list is taken; its records are all kept.
    bool ok = false;
    // Strips the generated list's brackets to append an object and a list, which places both far
    // beyond the index where scalars stop being kept.
    tree = convert ("[" + list ("\"s#\"", 10 * most).substring (1).dropLastCharacters (1) + ", {\"a\": 1}, [2]]", &ok);
    ASSERT_TRUE (ok);
    EXPECT_EQ (tree.getNumProperties(), most);
    EXPECT_EQ (tree.getProperty (juce::String (most - 1)).toString(), "s" + juce::String (most - 1));
    EXPECT_FALSE (tree.hasProperty (juce::String (most)));
    // Skips the long run of scalar properties and compares from the brace that closes them.
    EXPECT_EQ (describe (tree).fromFirstOccurrenceOf ("}[", true, false), "}[object{a=1:i},array{0=2:s}]");
}

namespace
{
/** Records like a search page's, as many as make about megabytes MiB. */
juce::String readerRecordsReply (int megabytes)
{
    juce::MemoryOutputStream out;
    out << "{\"records\": [";
    // Stops 200 bytes short, more than one record and the closing brackets take, so the text stays
    // below the size asked for. A record is about 74 bytes, which makes some 28000 of them in 2
    // MiB. At eight values each, that is near the reader's bound of 250000 values, so a larger
    // reply could be refused for that instead.
    for (int i = 0; out.getDataSize() < (size_t) megabytes * 1024 * 1024 - 200; ++i)
        out << (i > 0 ? "," : "") << "{\"id\":" << i << ",\"name\":\"Preset " << i << "\",\"tags\":[\"pad\",\"warm\"],\"pack\":{\"id\":" << i % 40 << "}}";
    out << "]}";
    return out.toUTF8();
}
} // namespace

TEST (JsonToJuceReader, AThreadAskedToExitGivesUpItsConversionAndLeavesTheTree)
{
    // The program quits: its threads are asked to exit while they convert a large reply.
    struct Converter : juce::Thread
    {
        Converter() : juce::Thread ("converter") {}
        void run() override
        {
            // The thread asks itself to exit before it converts, so the cancel doesn't depend on
            // timing. The request is to the thread calling parseInto, not to the reader's own
            // thread.
            signalThreadShouldExit();
            ok = reader.parseInto (text, tree);
        }
        juce::String text = readerRecordsReply (2);
        juce::ValueTree tree { "response", { { "before", 1 } } };
        JsonToJuceReader reader;
        // Starts as true, so only a refusal by parseInto can make the check below pass.
        bool ok = true;
    } converter;

    // Rules out the size limit as the cause of the refusal.
    ASSERT_LE ((size_t) converter.text.getNumBytesAsUTF8(), JsonToJuceReader::maxTextBytes);
    converter.startThread();
    // The thread has to be finished before ok, the error and the tree are read, since nothing else
    // guards them.
    ASSERT_TRUE (converter.waitForThreadToExit (60000));
    EXPECT_FALSE (converter.ok);
    EXPECT_EQ (converter.reader.getError(), "cancelled");
    EXPECT_EQ (describe (converter.tree), "response{before=1:i}");

    // The same reply converts whole where nobody asks.
    JsonToJuceReader reader;
    juce::ValueTree tree ("response");
    ASSERT_TRUE (reader.parseInto (converter.text, tree)) << reader.getError();
    EXPECT_GT (tree.getChildWithName ("records").getNumChildren(), 20000);
}

TEST (JsonToJuceReader, ACancelWhileTheTreeIsBuiltGivesTheTreeBack)
{
    // Cancelled from a listener once the first record has joined the tree: the tree is half built.
    struct Canceller : juce::ValueTree::Listener
    {
        void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { reader->cancel(); }
        JsonToJuceReader* reader = nullptr;
    } canceller;

    // The reply also carries id, with another value, and new, which the tree lacks. An overwritten
    // or added property left behind would therefore show in the final picture, as would a leftover
    // child.
    juce::ValueTree tree ("response", { { "before", 1 }, { "id", "mine" } });
    tree.appendChild (juce::ValueTree ("child"), nullptr);
    JsonToJuceReader reader;
    canceller.reader = &reader;
    // Attached only after the child is appended and the pointer is set, because the callback uses
    // the pointer unchecked. It runs inside parseInto, on the same thread, so the cancel arrives
    // while the tree is being changed.
    tree.addListener (&canceller);

    // Dropping the first character removes the records reply's opening brace, so its members
    // continue the object begun here.
    EXPECT_FALSE (reader.parseInto ("{\"id\": 7, \"new\": 1, " + readerRecordsReply (1).substring (1), tree));
    tree.removeListener (&canceller);
    EXPECT_EQ (reader.getError(), "cancelled");
    EXPECT_EQ (describe (tree), "response{before=1:i,id=mine:s}[child{}]");
}
