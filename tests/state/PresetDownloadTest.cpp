#include <gtest/gtest.h>
#include "state/StateTestSupport.h"
#include "online/API_Adaptor.h"
#include "core/DataFolders.h"

namespace
{
    /** Answers every request with fixed data, or fails them all. */
    struct FakeDownloads
    {
        FakeDownloads()
        {
            API_Adaptor::setTransport ([this] (const juce::URL& url, int, juce::String& reply)
            {
                const juce::ScopedLock sl (lock);
                requests.add (url.toString (true));
                reply = data;
                return ok.load();
            });
        }
        ~FakeDownloads() { API_Adaptor::setTransport ({}); }

        juce::StringArray getRequests() { const juce::ScopedLock sl (lock); return requests; }

        juce::CriticalSection lock;
        juce::StringArray requests;
        juce::String data = "<Preset name=\"Warm Pad\"><asset/></Preset>";
        std::atomic<bool> ok { true };
    };

    bool waitFor (API_Adaptor& api, int results)
    {
        return vntest::waitUntil ([&] { return api.getNumResults() >= results && ! api.isDownloading(); });
    }
}

TEST (PresetDownload, PresetGoesIntoItsPackFolderAndReplacesAtomically)
{
    FakeDownloads server;
    API_Adaptor api;

    api.downloadPreset ("warm_pad", "QM Vornelle", "Pads");
    ASSERT_TRUE (waitFor (api, 1));

    const auto target = userPresetsFolder.getChildFile ("Vornelle/Pads/Warm Pad.fx");
    EXPECT_EQ (target.loadFileAsString(), server.data);
    EXPECT_FALSE (target.withFileExtension (".fx.tmp").exists());
    EXPECT_EQ (api.getLastResult().text, target.getFullPathName());
    EXPECT_TRUE (api.getLastResult().url.toString (false).startsWith ("file"));
    EXPECT_TRUE (server.getRequests()[0].contains ("presets/download_preset/"));
    EXPECT_TRUE (server.getRequests()[0].contains ("preset_name=Warm"));
    EXPECT_FALSE (server.getRequests()[0].contains ("product_name=QM"));

    // A failed download stores nothing and leaves the old file alone.
    server.ok = false;
    api.downloadPreset ("Warm Pad", "QM Vornelle", "Pads");
    EXPECT_TRUE (vntest::waitUntil ([&] { return server.getRequests().size() >= 2 && ! api.isDownloading(); }));
    EXPECT_EQ (api.getNumResults(), 1);
    EXPECT_EQ (target.loadFileAsString(), server.data);
    target.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST (PresetDownload, HostileNamesStayInsideThePresetsFolder)
{
    FakeDownloads server;
    API_Adaptor api;

    api.downloadPreset ("../../../../escape", "QM Vornelle", "../../up");
    ASSERT_TRUE (waitFor (api, 1));

    const juce::File written (api.getLastResult().text);
    EXPECT_TRUE (written.isAChildOf (userPresetsFolder.getChildFile ("Vornelle"))) << written.getFullPathName();
    userPresetsFolder.getChildFile ("Vornelle").deleteRecursively();
}
