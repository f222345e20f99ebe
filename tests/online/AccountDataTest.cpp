/*
 * Checks what account data keeps of a server reply and when a reply counts as a sign-in. JSON text
 * becomes a tree, keptFields filters it, and signInFailure returns an empty string for success or
 * else the message to show.
 */
#include <gtest/gtest.h>
#include "online/AccountData.h"
#include "online/OnlineTestSupport.h"

namespace
{
juce::ValueTree accountReply (const juce::String& json) { return vntest::jsonReply (json); }
} // namespace

TEST (AccountData, OnlyKnownFieldsOfAReplyAreKept)
{
    const auto kept = AccountData::keptFields (accountReply (R"({"id": 42, "email": "ada@example.com", "token": "secret-session",
        "password": "p", "is_admin": true, "name": "Ada", "userId": 42, "balance": 12.5,
        "Vornelle": {"version": 9.34}, "Bad Name": {"version": 1}, "Clipwright": {"version": "2.0"},
        "Pro_Synth2": {"version": 1, "token": "x", "nested": {"a": 1}}, "list": [1, 2]})"));

    EXPECT_EQ (kept.getType(), juce::Identifier ("userData"));
    juce::StringArray names;
    for (int i = 0; i < kept.getNumProperties(); ++i)
        names.add (kept.getPropertyName (i).toString());
    // Sorted because the order of the kept properties does not matter.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "balance", "email", "id", "name", "userId" }));

    // Two of the four named objects survive: one has a space in its name, another gives its
    // version as text instead of a number. Extra fields inside a kept object are dropped too.
    ASSERT_EQ (kept.getNumChildren(), 2);
    EXPECT_EQ ((double) kept.getChildWithName ("Vornelle").getProperty ("version"), 9.34);
    EXPECT_EQ (kept.getChildWithName ("Pro_Synth2").getNumProperties(), 1);
    EXPECT_EQ (kept.getChildWithName ("Pro_Synth2").getNumChildren(), 0);
}

TEST (AccountData, OnlyAUserNumberSignsSomebodyIn)
{
    // Text, zero, a negative, a fraction, a number beyond 32 bits (the limit is 2147483647) and a
    // boolean: none is a user number.
    for (auto* json : { R"({"id": "42"})", R"({"id": 0})", R"({"id": -1})", R"({"id": 4.5})", R"({"id": 99999999999})", R"({"id": true})" })
    {
        EXPECT_FALSE (AccountData::keptFields (accountReply (json)).hasProperty ("id")) << json;
        EXPECT_EQ (AccountData::signInFailure (accountReply (json), {}), "the server did not sign you in") << json;
    }

    EXPECT_EQ ((int) AccountData::keptFields (accountReply (R"({"id": 42})")).getProperty ("id"), 42);
    EXPECT_EQ (AccountData::signInFailure (accountReply (R"({"id": 42})"), {}), "");
    EXPECT_EQ (AccountData::signInFailure ({}, "HTTP 503"), "HTTP 503");
    // The line break in the server's message becomes a space, so the message fits on one line.
    EXPECT_EQ (AccountData::signInFailure (accountReply (R"({"errorMessage": "Unknown\nuser"})"), {}), "Unknown user");

    const auto longName = juce::String::repeatedString ("n", 3000);
    EXPECT_FALSE (AccountData::keptFields (accountReply ("{\"name\": \"" + longName + "\"}")).hasProperty ("name"));
    EXPECT_EQ (AccountData::productKey ("Pro Synth 2!"), "ProSynth2");
}
