#pragma once
#include <functional>
#include <gtest/gtest.h>
#include "TestSupport.h"
#include "online/ApiStandIn.h"
#include "online/API_Adaptor.h"
#include "online/JsonToJuceReader.h"
#include "core/DataFolders.h"

namespace vntest
{
/** A reply tree as the client makes it from the JSON text (which must parse). */
inline juce::ValueTree jsonReply (const juce::String& json)
{
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    EXPECT_TRUE (reader.parseInto (json, tree)) << json;
    return tree;
}

/** A JSON array of count entries, entry (i) written for each (joined at once: a text grown entry by
    entry is copied again at every step, which the sanitizers make very slow for long lists). */
inline juce::String jsonList (int count, const std::function<juce::String (int)>& entry)
{
    juce::StringArray entries;
    entries.ensureStorageAllocated (count);

    for (int i = 0; i < count; ++i)
        entries.add (entry (i));

    return "[" + entries.joinIntoString (",") + "]";
}

/** Makes every web client read this account for one test; signed out again afterwards. */
struct ScopedAccount
{
    explicit ScopedAccount (juce::ValueTree account = juce::ValueTree ("userData")) : tree (account)
    {
        API_Adaptor::setUserData (tree);
    }

    ~ScopedAccount() { API_Adaptor::setUserData (juce::ValueTree ("userData")); }

    static juce::ValueTree signedIn (int id, const juce::String& email)
    {
        return juce::ValueTree ("userData", { { "id", id }, { "email", email } });
    }

    juce::ValueTree tree;
};

/** Counts the change messages of a broadcaster (delivered on the message thread). */
struct ChangeCounter : juce::ChangeListener
{
    explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b) { broadcaster.addChangeListener (this); }
    ~ChangeCounter() override { broadcaster.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }

    juce::ChangeBroadcaster& broadcaster;
    std::atomic<int> count { 0 };
};

/** Shortens every web time-out by a factor for one test. */
struct ScopedTimeoutScale
{
    explicit ScopedTimeoutScale (double factor) { API_Adaptor::setTimeoutScale (factor); }
    ~ScopedTimeoutScale() { API_Adaptor::setTimeoutScale (1.0); }
};

/** A test with the stand-in server running and the once-per-run reports reset. */
struct WebApiTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << "the stand-in server needs python3 (tools/setup-deps.sh installs it)";
        API_Adaptor::resetOncePerModuleReports();
        TearDown();
    }

    /** Each test starts with an empty cache (tests may share one process when run by hand). */
    void TearDown() override
    {
        userDownloadsFolder.deleteRecursively();
        commonDownloadsFolder.deleteRecursively();
    }

    /** Waits (running the message loop) until the stand-in has logged n requests to the path. */
    bool waitForRequests (const juce::String& path, int n = 1)
    {
        return pumpUntil ([&] { return server.requestsTo (path).size() >= n; });
    }

    /** The requests to a path once at least n have arrived (empty on time-out). */
    juce::Array<ApiStandIn::Request> requestsTo (const juce::String& path, int n = 1)
    {
        return waitForRequests (path, n) ? server.requestsTo (path) : juce::Array<ApiStandIn::Request>();
    }

    ApiStandIn server;
};

/** Bytes of a file, for exact comparisons. */
inline juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** True when the client has nothing queued, its worker is idle and no download runs. */
inline bool clientIdle (API_Adaptor& api)
{
    return api.getNumQueuedRequests() == 0 && ! api.isThreadRunning() && ! api.isDownloading();
}

/** Keeps the message loop going until the client is idle; false if it never gets there. */
inline bool settleClient (API_Adaptor& api)
{
    return pumpUntil ([&] { return clientIdle (api); });
}
} // namespace vntest
