#include <gtest/gtest.h>
#include "TestSupport.h"
#include "online/ServerPaths.h"
#include "core/DataFolders.h"

TEST (ServerPaths, ServerTextBecomesAFileOnlyInsideItsFolder)
{
    const auto folder = vntest::TestDataRoots::base().getChildFile ("server-paths");

    struct Case { const char* path; const char* expected; };   // expected relative path, or nullptr: refused
    const Case cases[] = {
        { "media/covers/pads.png",        "media/covers/pads.png" },
        { "media/my%20pack/x.png",        "media/my pack/x.png" },
        { "C%2B%2B+Lead.fx",              "C+++Lead.fx" },          // decoded once; "+" kept
        { "a/b%01c:d?.png",               "a/bcd.png" },            // illegal characters dropped
        { "x%00.png",                     nullptr },
        { "x%C0.png",                     nullptr },                // escapes that decode to broken UTF-8
        { "%1C~x/y",                      nullptr },                // "~" once the control character is gone
        { "a\\b.png",                     "a/b.png" },
        { "name. ",                       "name" },
        { "%252E%252E/x",                 "%2E%2E/x" },             // decoded once only
        { "../x",                         nullptr },
        { "%2E%2E%2Fx",                   nullptr },
        { "%2e%2e/%2e%2e/etc/passwd",     nullptr },
        { "a/../../b",                    nullptr },
        { "a/./b",                        nullptr },
        { "a//b",                         nullptr },
        { "a/b/",                         nullptr },
        { "/etc/passwd",                  nullptr },
        { "%2Fetc%2Fpasswd",              nullptr },
        { "\\\\server\\share\\x",         nullptr },
        { "C:/Windows/x.dll",             nullptr },
        { "~/x",                          nullptr },
        { "~",                            nullptr },
        { "",                             nullptr },
        { "...",                          nullptr },
        { "a/:?*/b",                      nullptr },                // nothing left of a segment
    };

    for (const auto& c : cases)
    {
        const auto file = ServerPaths::fileInside (folder, c.path);

        if (c.expected == nullptr)
            EXPECT_EQ (file, juce::File()) << c.path << " gave " << file.getFullPathName();
        else
            EXPECT_EQ (file, folder.getChildFile (c.expected)) << c.path;
    }

    EXPECT_EQ (ServerPaths::fileInside (folder, juce::String::repeatedString ("x", 256)), juce::File());
    EXPECT_EQ (ServerPaths::fileInside (juce::File(), "a.png"), juce::File());

    // Deep paths are refused before anything walks them.
    const auto deep = [] (int n) { return juce::String::repeatedString ("a/", n - 1) + "b.png"; };
    EXPECT_EQ (ServerPaths::fileInside (folder, deep (ServerPaths::maxSegments)), folder.getChildFile (deep (ServerPaths::maxSegments)));
    EXPECT_EQ (ServerPaths::fileInside (folder, deep (ServerPaths::maxSegments + 1)), juce::File());
    EXPECT_EQ (ServerPaths::fileInside (folder, deep (200000)), juce::File());

    // A text the String class holds broken (an overlong sequence loses its continuation byte) is refused.
    const auto broken = juce::String::fromUTF8 ("%\xC0\x98", 3);
    EXPECT_EQ (ServerPaths::fileInside (folder, broken), juce::File());
    EXPECT_EQ (ServerPaths::presetFile ("Vornelle", "Pads", broken), juce::File());
}

TEST (ServerPaths, RewriteWorksOnTheDecodedText)
{
    const auto folder = vntest::TestDataRoots::base().getChildFile ("server-paths");
    const auto spaces = [] (const juce::String& s) { return s.replaceCharacter ('_', ' ').replaceCharacter ('+', ' '); };
    EXPECT_EQ (ServerPaths::fileInside (folder, "pack_covers/my_pack%2Bx.png", spaces), folder.getChildFile ("pack covers/my pack x.png"));

    // A rewrite cannot smuggle a path out either.
    const auto up = [] (const juce::String&) { return juce::String ("../../x"); };
    EXPECT_EQ (ServerPaths::fileInside (folder, "a", up), juce::File());
}

TEST (ServerPaths, OneRuleForWhereADownloadedPresetLands)
{
    struct Case { const char* product; const char* pack; const char* name; const char* expected; };
    const Case cases[] = {
        { "QM Vornelle", "Pads",          "warm_pad",        "Vornelle/Pads/Warm Pad.fx" },
        { "Vornelle",    "",              "Warm Pad",        "Vornelle/Warm Pad.fx" },
        { "Vornelle",    "my_pads",       "Lead",            "Vornelle/My Pads/Lead.fx" },
        { "Vornelle",    "../../up",      "Lead",            "Vornelle/Up/Lead.fx" },     // separators become word breaks
        { "Vornelle",    "Pads",          "../../../escape", "Vornelle/Pads/Escape.fx" },
        { "Vornelle",    "%2E%2E%2F",     "Lead",            nullptr },
        { "Vornelle",    "Pads",          "%2E%2E%2Fevil",   nullptr },
        { "..",          "",              "Lead",            nullptr },
        { "/etc",        "",              "Lead",            nullptr },
        { "~",           "",              "Lead",            nullptr },
        { "Vornelle",    "Pads",          "...",             nullptr },
        { "",            "Pads",          "Lead",            nullptr },
    };

    for (const auto& c : cases)
    {
        const auto file = ServerPaths::presetFile (c.product, c.pack, c.name);

        if (c.expected == nullptr)
            EXPECT_EQ (file, juce::File()) << c.product << " | " << c.pack << " | " << c.name << " gave " << file.getFullPathName();
        else
            EXPECT_EQ (file, userPresetsFolder.getChildFile (c.expected)) << c.product << " | " << c.pack << " | " << c.name;
    }
}

TEST (ServerPaths, OnlyHttpAndHttpsAreFetched)
{
    for (auto* ok : { "http://127.0.0.1:8080/a.png", "https://example.com/x", "HTTPS://example.com/x" })
        EXPECT_TRUE (ServerPaths::isFetchable (juce::URL (ok))) << ok;

    for (auto* refused : { "file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)", "smb://host/share", "", "http://" })
        EXPECT_FALSE (ServerPaths::isFetchable (juce::URL (refused))) << refused;
}
