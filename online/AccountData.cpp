/*
 * Reduces an account reply to the fields that may be kept, and words the reason when signing in
 * failed. keptFields copies listed plain values and product versions into a new "userData" tree;
 * signInFailure returns empty text for success. Both judge the user id with isUserNumber, so they
 * agree on who is signed in.
 */
#include "AccountData.h"

namespace
{
constexpr int maxTextBytes = 2048;

// Arrays, objects and longer text are refused; the limit counts UTF-8 bytes, not characters.
bool isPlainValue (const juce::var& v)
{
    if (v.isString())
        return v.toString().getNumBytesAsUTF8() <= (size_t) maxTextBytes;

    return v.isInt() || v.isInt64() || v.isDouble() || v.isBool();
}

// Text such as "12" and the double 12.0 are refused. The range is tested in 64 bits, so 2147483648
// fails instead of wrapping when read as an int.
bool isUserNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64()) && (juce::int64) v > 0 && (juce::int64) v <= std::numeric_limits<int>::max();
}

/** A short, single-line text fit for a notice. */
juce::String shortLine (const juce::String& text)
{
    auto line = text.replaceCharacters ("\r\n\t", "   ").trim();
    // 117 characters and three dots make exactly 120.
    return line.length() > 120 ? line.substring (0, 117) + "..." : line;
}
} // namespace

namespace AccountData
{
const juce::StringArray& keptProperties()
{
    static const juce::StringArray names { "id", "email", "name", "user_name", "headline", "url",
                                           "userHeadline", "userURL", "userId", "profile_image", "balance" };
    return names;
}

juce::String productKey (const juce::String& productName)
{
    return productName.retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_");
}

juce::ValueTree keptFields (const juce::ValueTree& reply)
{
    juce::ValueTree kept ("userData");

    for (const auto& name : keptProperties())
    {
        const auto value = reply.getProperty (name);

        if (reply.hasProperty (name) && isPlainValue (value))
            kept.setProperty (name, value, nullptr);
    }

    // Only a user number signs somebody in: anything else must not pass for one.
    if (kept.hasProperty ("id") && ! isUserNumber (kept.getProperty ("id")))
        kept.removeProperty ("id", nullptr);

    for (const auto& child : reply)
    {
        const auto type = child.getType().toString();

        // A name must already be its own product key: "Bass-Pro" is dropped, not renamed to
        // "BassPro". Of children with the same name the first usable one wins.
        if (type.isEmpty() || type != productKey (type) || kept.getChildWithName (type).isValid())
            continue;

        const auto version = child.getProperty ("version");

        if (version.isInt() || version.isInt64() || version.isDouble())
            kept.appendChild (juce::ValueTree (type, { { "version", (double) version } }), nullptr);
    }

    return kept;
}

juce::String signInFailure (const juce::ValueTree& reply, const juce::String& requestError)
{
    if (requestError.isNotEmpty())
        return shortLine (requestError);

    if (isUserNumber (reply.getProperty ("id")))
        return {};

    // The first of these keys that holds any text wins.
    for (auto* key : { "error_message", "errorMessage", "error" })
        if (const auto message = shortLine (reply.getProperty (key).toString()); message.isNotEmpty())
            return message;

    return "the server did not sign you in";
}
} // namespace AccountData
