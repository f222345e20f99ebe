#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <sys/resource.h>
#include "online/API_Adaptor.h"
#include "online/JsonToJuceReader.h"
#include "online/WebTransfer.h"
#include "online/ApiStandIn.h"

/*  A reply at the size cap as the user meets it: fetched from the stand-in server on loopback through
    the program's own transfer and stored as the client stores any reply (read, checked, converted into
    its tree), against a plain JUCE client doing the same exchange with juce::URL and JSON::parse.
    Goal: under 0.5 s of CPU per reply for the program, every thread of this process counted (the
    network layer reads on the calling thread; the server is another process and is not counted).
    The reply is a search page of preset records with text fields, as large as the reader takes and
    within its other bounds, so that it is converted whole. */

namespace
{
constexpr const char* replyPath = "presets/get_presets/";

/** A search page of records as close to the reader's cap as whole records allow. */
juce::String makeReplyAtCap()
{
    const auto limit = JsonToJuceReader::maxTextBytes - 64;
    const juce::String blurb = "A warm evolving pad with a slow filter sweep, soft detuned saws and a long tail; "
                               "plays well under chords and in the low register, made for ambient sets. ";
    juce::MemoryOutputStream out (limit + 1024);
    out << "{\"presets\": [";

    for (int i = 0;; ++i)
    {
        juce::String record (i > 0 ? ", " : "");
        record << "{\"id\": " << i << ", \"name\": \"Preset " << i << "\", \"pack\": \"Pack " << i % 40
               << "\", \"pack_id\": " << i % 40 << ", \"price\": 1.99, \"owned\": false, \"tags\": [\"pad\", \"warm\", \"wide\"],"
               << " \"description\": \"" << blurb << blurb << "\","
               << " \"download_link\": \"https://api.example.com/presets/download_preset/?preset_name=Preset%20" << i << "\"}";

        if (out.getDataSize() + (size_t) record.getNumBytesAsUTF8() + 64 > limit)
            break;

        out << record;
    }

    out << "], \"pagination\": {\"page\": 1, \"pages\": 1}}";
    return out.toUTF8();
}

const juce::String& replyAtCap()
{
    static const juce::String text = makeReplyAtCap();
    return text;
}

/** The stand-in, started once, answering replyPath with the reply at the cap. */
vntest::ApiStandIn* capStandIn()
{
    static vntest::ApiStandIn server ("127.0.0.1", false);
    static const bool ready = [&]
    {
        if (server.isRunning())
            server.setReply (replyPath, vntest::ApiStandIn::Reply::withBody (replyAtCap()));
        return server.isRunning();
    }();
    return ready ? &server : nullptr;
}

juce::URL capUrl (vntest::ApiStandIn& server)
{
    return juce::URL (server.baseUrl() + replyPath).withParameter ("page", "1");
}

/** Page faults that found no page (the first touch of fresh memory) so far in this process. */
double processPageFaults()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_minflt + (double) usage.ru_majflt;
}

/** CPU time used so far by every thread of this process, in seconds. */
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_utime.tv_usec / 1.0e6
         + (double) usage.ru_stime.tv_sec + (double) usage.ru_stime.tv_usec / 1.0e6;
}

/** Runs one request per iteration; fetch returns the number of top-level records it got (0: failed).
    Reports the process's CPU time per reply and the bytes transferred. */
template <typename Fetch>
void measureReplies (benchmark::State& state, Fetch&& fetch)
{
    auto* server = capStandIn();

    if (server == nullptr)
    {
        state.SkipWithError ("the stand-in server did not start (python3 missing?)");
        return;
    }

    const auto url = capUrl (*server);
    int records = 0;

    // One exchange before timing: the HTTP library is loaded and the server has its reply ready. Its
    // cost is shown too: the first reply of a run meets a cold heap.
    const auto firstStart = processCpuSeconds();
    const auto firstFaultsStart = processPageFaults();
    const auto firstRecords = fetch (url);
    const auto firstCpu = processCpuSeconds() - firstStart;
    const auto firstFaults = processPageFaults() - firstFaultsStart;

    if (firstRecords <= 0)
    {
        state.SkipWithError ("the reply at the cap did not arrive whole");
        return;
    }

    double cpu = 0.0, faults = 0.0;

    for (auto _ : state)
    {
        const auto before = processCpuSeconds();
        const auto faultsBefore = processPageFaults();
        records = fetch (url);
        cpu += processCpuSeconds() - before;
        faults += processPageFaults() - faultsBefore;

        if (records <= 0)
        {
            state.SkipWithError ("the reply at the cap did not arrive whole");
            return;
        }
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) replyAtCap().getNumBytesAsUTF8());
    state.counters["records"] = records;
    state.counters["cpu_s_per_reply"] = cpu / (double) state.iterations();
    state.counters["first_cpu_s"] = firstCpu;
    state.counters["faults_per_reply"] = faults / (double) state.iterations();
    state.counters["first_faults"] = firstFaults;
    state.counters["reply_MB"] = (double) replyAtCap().getNumBytesAsUTF8() / (1024.0 * 1024.0);
}
} // namespace

// The program's path: a synchronous request through the client, read, converted and stored.
static void BM_ReplyAtCap_Program (benchmark::State& state)
{
    API_Adaptor api;

    measureReplies (state, [&api] (const juce::URL& url)
    {
        const auto result = api.postRequest (url, true);
        return result.failed() ? 0 : result.tree.getChildWithName ("presets").getNumChildren();
    });
}
BENCHMARK (BM_ReplyAtCap_Program)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (6);

// The program's transfer alone: the reply read and checked as text, not converted.
static void BM_ReplyAtCap_TransferOnly (benchmark::State& state)
{
    measureReplies (state, [] (const juce::URL& url)
    {
        const auto reply = WebTransfer::post (url, 10000, nullptr);
        return reply.ok() ? (int) reply.text.length() : 0;
    });
}
BENCHMARK (BM_ReplyAtCap_TransferOnly)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (6);

// Peer: the same POST through juce::URL::createInputStream, read as text and parsed by JSON::parse.
static void BM_ReplyAtCap_JucePeer (benchmark::State& state)
{
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData).withConnectionTimeoutMs (10000);

    measureReplies (state, [&options] (const juce::URL& url)
    {
        auto stream = url.createInputStream (options);

        if (stream == nullptr)
            return 0;

        const auto parsed = juce::JSON::parse (stream->readEntireStreamAsString());
        const auto* list = parsed["presets"].getArray();
        return list != nullptr ? list->size() : 0;
    });
}
BENCHMARK (BM_ReplyAtCap_JucePeer)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations (6);
