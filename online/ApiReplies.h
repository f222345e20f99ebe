#pragma once
#include <juce_data_structures/juce_data_structures.h>

/** What the web client makes of the replies it interprets itself. Pure functions of the reply tree,
    so that every reply shape can be tried without a server. */
namespace ApiReplies
{
    /** The outcome of a purchase reply. */
    struct Purchase
    {
        bool success = false;
        bool hasBalance = false;
        double balance = 0.0;
        juce::String notice;   // what the user is shown; empty for nothing
    };

    /** "balance" means bought; else "error_message" is shown ("Already Owned" counts as bought, silently,
        when alreadyOwnedCounts); else "Purchase Failed!". */
    Purchase purchase (const juce::ValueTree& reply, bool alreadyOwnedCounts);

    /** The outcome of a profile-picture upload: what the user is shown and, when not empty, the error
        mail sent to the maker (subject "ERROR"). */
    struct ProfileUpload
    {
        juce::String notice, errorMail;
    };

    ProfileUpload profileUpload (const juce::ValueTree& reply, bool replyWasJson);

    /** The address an audio-information reply downloads: "download_link", else "preview_link". */
    juce::String audioLink (const juce::ValueTree& reply);
}
