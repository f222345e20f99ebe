#include <gtest/gtest.h>
#include "online/JsonToJuceReader.h"

namespace
{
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
    juce::String s = t.getType().toString() + "{";

    for (int i = 0; i < t.getNumProperties(); ++i)
    {
        const auto name = t.getPropertyName (i);
        const auto& v = t.getProperty (name);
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
    EXPECT_EQ (describe (tree), "response{a=1:i}[d{1=7:s}[object{e=2:i},array{0=1:s}],b{c=x:s}]");
}

TEST (JsonToJuceReader, ConversionRules)
{
    struct Case { const char* json; const char* tree; };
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
    juce::ValueTree tree ("response", { { "name", "old" }, { "keep", 1 } });
    JsonToJuceReader reader;
    ASSERT_TRUE (reader.parseInto (R"({"name": "new"})", tree));
    EXPECT_EQ (tree.getProperty ("name").toString(), "new");
    EXPECT_EQ ((int) tree.getProperty ("keep"), 1);
}

TEST (JsonToJuceReader, BadRepliesChangeNothingAndSayWhy)
{
    const juce::String deep = juce::String::repeatedString ("[", 100000);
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
    };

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

TEST (JsonToJuceReader, NestingUpToTheBoundIsConverted)
{
    const int depth = JsonToJuceReader::maxDepth;
    bool ok = false;
    auto tree = convert (juce::String::repeatedString ("[", depth) + "1" + juce::String::repeatedString ("]", depth), &ok);
    ASSERT_TRUE (ok);

    int levels = 1;
    for (; tree.getNumChildren() > 0; tree = tree.getChild (0))
        ++levels;
    EXPECT_EQ (levels, depth);
    EXPECT_EQ (tree.getProperty ("0").toString(), "1");

    convert (juce::String::repeatedString ("[", depth + 1) + juce::String::repeatedString ("]", depth + 1), &ok);
    EXPECT_FALSE (ok);
}

TEST (JsonToJuceReader, RawBytesThatAreNotUtf8AreRefused)
{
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

    juce::ValueTree fresh ("response");
    ASSERT_TRUE (reader.parseInto (R"({"b": 2})", fresh));
    fresh.removeAllProperties (nullptr);

    // Holding the lock keeps the reader's thread from converting; once released it fills the tree.
    {
        const juce::ScopedLock sl (lock);
        reader.startThread();
        juce::Thread::sleep (20);
        EXPECT_FALSE (fresh.hasProperty ("b"));
    }

    reader.waitForThreadToExit (10000);
    EXPECT_EQ ((int) fresh.getProperty ("b"), 2);
}
