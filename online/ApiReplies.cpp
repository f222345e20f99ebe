/*
 * Turns reply trees into plain results by testing which properties are present in a fixed order,
 * so that the first one found decides. No state is kept between calls.
 */
#include "ApiReplies.h"

namespace ApiReplies
{
Purchase purchase (const juce::ValueTree& reply, bool alreadyOwnedCounts)
{
    Purchase outcome;

    if (reply.hasProperty ("balance"))
    {
        // Presence decides, not the amount: a balance of 0 is still a completed purchase, even
        // when the reply also has an "error_message".
        outcome.success = outcome.hasBalance = true;
        outcome.balance = (double) reply.getProperty ("balance");
        outcome.notice = "Purchase Complete!";
    }
    else if (reply.hasProperty ("error_message"))
    {
        const auto message = reply.getProperty ("error_message").toString();
        // hasBalance stays false on this path, so the 0.0 in balance is not an amount to take
        // over.
        outcome.success = alreadyOwnedCounts && message == "Already Owned";

        if (! outcome.success)
            outcome.notice = message;
    }
    else
    {
        outcome.notice = "Purchase Failed!";
    }

    return outcome;
}

ProfileUpload profileUpload (const juce::ValueTree& reply, bool replyWasJson)
{
    if (! replyWasJson)
        return { "connection error", "connection error trying to upload preset" };

    if (reply.hasProperty ("errorMessage"))
    {
        const auto message = reply.getProperty ("errorMessage").toString();
        return { message, "connection error " + message };
    }

    return { "Profile Updated", {} };
}

juce::String audioLink (const juce::ValueTree& reply)
{
    // An empty "download_link" is returned as it is, without trying "preview_link".
    if (reply.hasProperty ("download_link"))
        return reply.getProperty ("download_link").toString();

    if (reply.hasProperty ("preview_link"))
        return reply.getProperty ("preview_link").toString();

    return {};
}
} // namespace ApiReplies
