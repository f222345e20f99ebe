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

TEST (ServerPaths, AddressesAreTakenApartAsTheTransferReadsThem)
{
    struct Case { const char* address; const char* scheme; const char* userInfo; const char* host; int port; };
    const Case cases[] = {
        { "http://127.0.0.1:1@127.0.0.2:8080/usage/", "http",  "127.0.0.1:1", "127.0.0.2", 8080 },
        { "HTTPS://User:Pw@API.Example.com/x",        "https", "User:Pw",     "api.example.com", -1 },
        { "http://a@b@127.0.0.1/",                    "http",  "a@b",         "127.0.0.1", -1 },   // readers differ on which "@" ends it
        { "http://[::1]:8765/",                       "http",  "",            "[::1]", 8765 },
        { "http://localhost:65535",                   "http",  "",            "localhost", 65535 },
    };

    for (const auto& c : cases)
    {
        const auto parts = ServerPaths::parseAddress (c.address);
        EXPECT_TRUE (parts.valid) << c.address;
        EXPECT_EQ (parts.scheme, c.scheme) << c.address;
        EXPECT_EQ (parts.hasUserInfo, juce::String (c.userInfo).isNotEmpty()) << c.address;
        EXPECT_EQ (parts.userInfo, c.userInfo) << c.address;
        EXPECT_EQ (parts.host, c.host) << c.address;
        EXPECT_EQ (parts.port, c.port) << c.address;
    }
}

TEST (ServerPaths, OnlyHttpsOrPlainHttpToThisMachineIsFetched)
{
    struct Case { const char* address; bool fetched; };
    const Case cases[] = {
        { "http://127.0.0.1:8765/",                    true },
        { "http://localhost/media/a.zip",              true },
        { "HTTP://LOCALHOST:8765/",                    true },    // scheme and host in any case
        { "http://[::1]:8765/",                        true },
        { "https://api.quenmark.com/",                 true },
        { "https://API.example.com:8443/v2/",          true },
        { "http://127.0.0.1:8765#@127.0.0.2/",         true },    // the fragment is no user-info
        { "http://127.0.0.1:8765?@127.0.0.2/",         true },
        // other hosts over https: pictures and packs the server links to elsewhere
        { "https://cdn.example.org/news/banner.png",   true },
        { "https://127.0.0.2:8443/media/news/a.png",   true },
        // user-info: the request would go to the host after the "@", with a login made from the rest
        { "http://127.0.0.1:1@127.0.0.2:8765/",        false },
        { "http://localhost@127.0.0.2/",               false },
        { "http://@127.0.0.1/",                        false },
        { "https://user:secret@api.quenmark.com/",     false },
        { "http://evil.example\\@127.0.0.1/",          false },
        // other hosts, or other spellings of this machine: not taken for it
        { "http://127.0.0.2:8765/",                    false },
        { "http://127.0.0.1.:8765/",                   false },   // trailing dot
        { "http://localhost./",                        false },
        { "http://127.0.0.1.evil.example/",            false },
        { "http://localhost.evil.example/",            false },
        { "http://[0:0:0:0:0:0:0:1]/",                 false },
        { "http://[::ffff:127.0.0.1]/",                false },
        { "http://api.quenmark.com/",                  false },   // the server's host, but not over https
        { "http://cdn.example.org/news/banner.png",    false },
        // not an address the transfer may be given
        { "http://[::1%25lo]:8765/",                   false },   // zone index
        { "http://127.0.0.1%2e/",                      false },   // percent escapes in the host
        { "http://%6Cocalhost/",                       false },
        { "http://127.0.0.1\\evil.example/",           false },
        { "http://127.0.0.1 /",                        false },
        { "http://127.0.0.1\t:8765/",                  false },
        { "http://127.0.0.1:/",                        false },   // ports: empty, 0, too large, signed, words
        { "http://127.0.0.1:0/",                       false },
        { "http://127.0.0.1:65536/",                   false },
        { "http://127.0.0.1:+80/",                     false },
        { "http://localhost:8765.evil.example/",       false },
        { "http://[::1]x/",                            false },
        { "http:///127.0.0.1/",                        false },
        { "http:/127.0.0.1/",                          false },
        { "ftp://127.0.0.1/",                          false },
        { "file:///tmp/a.zip",                         false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (ServerPaths::isFetchable (juce::URL (c.address)), c.fetched) << c.address;
}

TEST (ServerPaths, RedirectsResolveAgainstTheAskedAddressAndKeepItsOrigin)
{
    const juce::URL asked ("http://127.0.0.1:8765/api/presets/get_preset/?id=3");

    struct Case { const char* location; const char* expected; bool sameOrigin; };
    const Case cases[] = {
        { "http://127.0.0.1:8765/other/",     "http://127.0.0.1:8765/other/",              true },
        { "/other/",                          "http://127.0.0.1:8765/other/",              true },
        { "other/",                           "http://127.0.0.1:8765/api/presets/get_preset/other/", true },
        { "  /other/ ",                       "http://127.0.0.1:8765/other/",              true },
        { "//127.0.0.2:8765/other/",          "http://127.0.0.2:8765/other/",              false },
        { "http://127.0.0.2:8765/other/",     "http://127.0.0.2:8765/other/",              false },
        { "https://127.0.0.1:8765/other/",    "https://127.0.0.1:8765/other/",             false },
        { "http://127.0.0.1:8766/other/",     "http://127.0.0.1:8766/other/",              false },
        { "http://localhost:8765/other/",     "http://localhost:8765/other/",              false },
        { "http://127.0.0.1:8765@127.0.0.2/", "http://127.0.0.1:8765@127.0.0.2/",          false },
        { "file:///etc/passwd",               "file:///etc/passwd",                        false },
        { "",                                 "",                                          false },
        { "/a\r\nSet-Cookie: x",              "",                                          false },
    };

    for (const auto& c : cases)
    {
        const auto target = ServerPaths::redirectTarget (asked, c.location);
        EXPECT_EQ (target.toString (true), c.expected) << c.location;
        EXPECT_EQ (ServerPaths::isSameOrigin (asked, target), c.sameOrigin) << c.location;
    }

    // The scheme's own port is the same port.
    EXPECT_TRUE (ServerPaths::isSameOrigin (juce::URL ("https://api.example.com/a"), juce::URL ("HTTPS://API.example.com:443/b")));
    EXPECT_FALSE (ServerPaths::isSameOrigin (juce::URL ("https://api.example.com/a"), juce::URL ("https://api.example.com:80/b")));
}
