#pragma once
#include <juce_data_structures/juce_data_structures.h>

/** What the program keeps of the account replies of the web API. The account data is written to
    the "user" file as it is, so only known fields go in: a session token, a password or any field
    the program does not know never reaches the disk. */
namespace AccountData
{
    /** The properties an account reply may set: "id", "email", "name", "user_name", "headline",
        "url", "userHeadline", "userURL", "userId", "profile_image" and "balance". */
    const juce::StringArray& keptProperties();

    /** The reply reduced to what the account keeps: the kept properties with a plain value (text,
        number or truth value, texts up to 2048 bytes; "id" only as a user number above 0), and the installed products (a child named by
        a product key, with only its "version" as a number). Typed "userData". */
    juce::ValueTree keptFields (const juce::ValueTree& reply);

    /** A product name reduced to A-Z, a-z, 0-9 and "_" (the name of its child in the account data). */
    juce::String productKey (const juce::String& productName);

    /** Why a sign-in reply leaves nobody signed in: the transport's error when there is one, else the
        server's own message, else a general text. Empty when the reply signs somebody in. */
    juce::String signInFailure (const juce::ValueTree& reply, const juce::String& requestError);
}
