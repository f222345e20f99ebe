#include "state/StateTestSupport.h"
#include "online/OnlineTestSupport.h"
#include "core/PresetFiles.h"

using vntest::ApiStandIn;
using vntest::settleClient;
using PresetDownload = vntest::WebApiTest;

// The product loses its "QM " prefix in the path, and "warm_pad" is stored in display form as
// "Warm Pad.fx".
TEST_F (PresetDownload, PresetGoesIntoItsPackFolderAndReplacesAtomically)
{
    API_Adaptor api;
    api.downloadPreset ("warm_pad", "QM Vornelle", "Pads");
    ASSERT_TRUE (vntest::pumpUntil ([&] { return api.getNumResults() == 1; }));
    ASSERT_TRUE (settleClient (api));

    const auto target = userPresetsFolder.getChildFile ("Vornelle/Pads/Warm Pad.fx");
    const auto served = ApiStandIn::servedFile ("presets/Vornelle/Warm Pad.fx").loadFileAsString();
    EXPECT_EQ (target.loadFileAsString(), served);
    EXPECT_TRUE (PresetFiles::read (target).isValid());
    // No temporary file may stay beside the finished preset.
    EXPECT_FALSE (target.getSiblingFile ("Warm Pad.fx.tmp").exists());
    EXPECT_EQ (api.getLastResult().text, target.getFullPathName());
    EXPECT_EQ (api.getLastResult().url, juce::URL (target));

    // A failed download stores nothing and leaves the old file alone.
    server.setReply ("presets/download_preset/", ApiStandIn::Reply::withStatus (503, "<html>Busy</html>"));
    // This also takes the first result away, so a count of 0 below means that the failed download
    // added none.
    api.clearRequests();
    api.downloadPreset ("Warm Pad", "QM Vornelle", "Pads");
    ASSERT_TRUE (waitForRequests ("presets/download_preset/", 2));
    ASSERT_TRUE (settleClient (api));
    EXPECT_EQ (api.getNumResults(), 0);
    EXPECT_EQ (target.loadFileAsString(), served);
    target.getParentDirectory().getParentDirectory().deleteRecursively();
}

TEST_F (PresetDownload, HostileNamesStayInsideThePresetsFolder)
{
    server.setReply ("presets/download_preset/", ApiStandIn::Reply::withBody ("<Preset name=\"x\"><asset/></Preset>", "application/xml"));
    API_Adaptor api;

    api.downloadPreset ("../../../../escape", "QM Vornelle", "../../up");
    ASSERT_TRUE (vntest::pumpUntil ([&] { return api.getNumResults() == 1; }));

    // The exact name is left open; what counts is that the path the result reports lies below the
    // product's folder.
    const juce::File written (api.getLastResult().text);
    EXPECT_TRUE (written.isAChildOf (userPresetsFolder.getChildFile ("Vornelle"))) << written.getFullPathName();
    userPresetsFolder.getChildFile ("Vornelle").deleteRecursively();
}
