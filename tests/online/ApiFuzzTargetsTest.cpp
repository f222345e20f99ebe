#include <gtest/gtest.h>
#include "TestSupport.h"
#include "fuzz/ApiFuzzTargets.h"
#include "online/ApiStandIn.h"
#include "CorpusReplay.h"
#include "state/StateTestSupport.h"

namespace
{
using vntest::replayCorpus;
juce::File corpus() { return vntest::fuzzCorpus(); }

// Hands over the UTF-8 bytes without the terminating null, so a target must rely on the size; ""
// arrives with size 0. The pointer belongs to the text and is valid just for the duration of the
// call.
int run (int (*target) (const uint8_t*, size_t), const juce::String& text)
{
    return target (reinterpret_cast<const uint8_t*> (text.toRawUTF8()), text.getNumBytesAsUTF8());
}
} // namespace

TEST (FuzzEntryPoints, TheSeedCorpusPassesEveryRule)
{
    EXPECT_GT (replayCorpus ("json_reply", fuzzJsonReply), 0);
    EXPECT_GT (replayCorpus ("api_reply", fuzzApiReply), 0);
    EXPECT_GT (replayCorpus ("server_path", fuzzServerPath), 0);
    EXPECT_GT (replayCorpus ("login_request", fuzzLoginRequest), 0);
}

TEST (FuzzEntryPoints, HostileRepliesPassEveryRule)
{
    // 5000 opened arrays and no closing bracket: a parser that recurses once per level meets its
    // depth limit here, not just a syntax error.
    const juce::String deep = juce::String::repeatedString ("[", 5000);

    for (auto* body : { "", "{", "[1, 2", "<html></html>", "null", R"({"a": {"b": [[[{}]]]}})" })
        EXPECT_EQ (run (fuzzJsonReply, body), 0);
    EXPECT_EQ (run (fuzzJsonReply, deep), 0);

    // Each input is an endpoint path, a newline and then the reply body, so the same body can be
    // tried under the rules of different endpoints.
    for (auto* reply : { "clip/get_audio_info/\n{\"download_link\": \"http://x/%2E%2E/%2E%2E/etc/passwd\"}",
                         "clip/get_audio_info/\n{\"preview_link\": \"file:///etc/passwd\"}",
                         "presets/get_preset/\n[{\"name\": \"../../../x\", \"pack\": \"%2E%2E%2F\", \"product_name\": \"/etc\"}]",
                         "presets/purchase/\n{\"error_message\": \"Already Owned\"}",
                         "presets/purchase_pack/\n{\"balance\": \"lots\"}",
                         "registration/upload_profile_image/\n<html>" })
        EXPECT_EQ (run (fuzzApiReply, reply), 0);

    // The escapes are still plain text here: %2E%2E%2F turns into "../" and %00 into a null
    // character once something decodes them.
    for (auto* path : { "../../etc/passwd", "%2E%2E%2F%2E%2E%2F", "~/.ssh/id_rsa", "/etc/passwd", "C:\\Windows", "a/%00/b" })
        EXPECT_EQ (run (fuzzServerPath, path), 0);

    // %ZZ is not a hex number, and %C3%28 decodes to a UTF-8 lead byte without its continuation
    // byte. The others vary the request line itself: doubled spaces, empty parameters, a bare line
    // feed, no request at all.
    for (auto* request : { "GET /?code=%ZZ&state=x HTTP/1.1\r\n", "GET /?code=%00&state=0f1e2d3c4b5a69788796a5b4c3d2e1f0 HTTP/1.1\r\n",
                           "GET /?code=%C3%28&state=0f1e2d3c4b5a69788796a5b4c3d2e1f0 HTTP/1.1\r\n",
                           "GET  /?code=a&state=0f1e2d3c4b5a69788796a5b4c3d2e1f0  HTTP/1.1\r\n", "GET /?&&&=&state=0f1e2d3c4b5a69788796a5b4c3d2e1f0 HTTP/1.1\n", "\r\n" })
        EXPECT_EQ (run (fuzzLoginRequest, request), 0);

    // Inputs that once broke the rules: an overlong UTF-8 sequence, and a link whose path began with
    // control characters and "~" (taken for a home folder, then walked up without end).
    const uint8_t overlong[] = { '%', 0xC0, 0x98 };
    // Called directly, because run() takes a String and these three bytes are not valid UTF-8. C0
    // 98 would decode to 0x18, which fits in one byte.
    EXPECT_EQ (fuzzServerPath (overlong, sizeof (overlong)), 0);
    EXPECT_EQ (run (fuzzApiReply, "audioclip/search_audio/\n{\"preview_link\": \"http:/\\u001c\\u001c~\\u001c<\\u001c,,p)\\u001c2\"}"), 0);
}

TEST (FuzzEntryPoints, TheSeedCorpusIsTheStandInsReplies)
{
    const auto python = vntest::ApiStandIn::findPython();
    ASSERT_TRUE (python.isNotEmpty());

    // Written into a folder of its own, removed afterwards: other tests look through the data roots.
    const vntest::ScratchFolder scratch;
    const auto fresh = scratch.file ("corpus");
    juce::ChildProcess writer;
    // Stream flags of 0 capture neither output stream: nothing here reads them, and a full pipe
    // would stall the writer.
    ASSERT_TRUE (writer.start (juce::StringArray { python, vntest::ApiStandIn::script().getFullPathName(),
                                                   "--write-corpus", fresh.getFullPathName() }, 0));
    ASSERT_TRUE (writer.waitForProcessToFinish (60000));
    ASSERT_EQ (writer.getExitCode(), 0u);

    // The login_request seeds are replayed above but not compared here.
    for (auto* folder : { "json_reply", "api_reply", "server_path" })
    {
        const auto written = fresh.getChildFile (folder).findChildFiles (juce::File::findFiles, false);
        const auto committed = corpus().getChildFile (folder).findChildFiles (juce::File::findFiles, false);
        // The loop below visits the written files, so a committed file with no written partner
        // shows up in this count alone.
        EXPECT_EQ (written.size(), committed.size()) << folder;

        for (auto& f : written)
            EXPECT_EQ (f.loadFileAsString(), corpus().getChildFile (folder).getChildFile (f.getFileName()).loadFileAsString())
                << folder << "/" << f.getFileName() << ": run the stand-in with --write-corpus fuzz/corpus";
    }
}
