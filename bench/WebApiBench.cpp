#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include "online/API_Adaptor.h"
#include "online/JsonToJuceReader.h"
#include "online/ApiStandIn.h"

namespace
{
/** A search reply of about 1 MB: a page of preset records with a pack and tags each. */
const juce::String& oneMegabyteReply()
{
    static const juce::String text = []
    {
        juce::String json ("{\"presets\": [");
        json.preallocateBytes (1100000);

        for (int i = 0; json.getNumBytesAsUTF8() < 1024 * 1024; ++i)
            json << (i > 0 ? ", " : "") << "{\"id\": " << i << ", \"name\": \"Preset " << i << "\", \"pack\": \"Pack " << i % 40
                 << "\", \"pack_id\": " << i % 40 << ", \"price\": 1.99, \"owned\": false, \"tags\": [\"pad\", \"warm\", \"wide\"],"
                 << " \"download_link\": \"https://api.example.com/presets/download_preset/?preset_name=Preset%20" << i << "\"}";

        json << "], \"pagination\": {\"page\": 1, \"pages\": 3}}";
        return json;
    }();
    return text;
}

/** The stand-in server, started once for the whole run. */
vntest::ApiStandIn& webStandIn()
{
    static vntest::ApiStandIn server;
    return server;
}
} // namespace

// Converting a 1 MB reply into its tree, bounds checks included (goal: under 50 ms).
static void BM_JsonReplyToTree_1MB (benchmark::State& state)
{
    const auto& text = oneMegabyteReply();

    for (auto _ : state)
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        benchmark::DoNotOptimize (reader.parseInto (text, tree));
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_JsonReplyToTree_1MB)->Unit (benchmark::kMillisecond);

// Peer: JUCE's JSON parser alone on the same text (no bounds checks, no tree).
static void BM_JsonParse_1MB_JucePeer (benchmark::State& state)
{
    const auto& text = oneMegabyteReply();

    for (auto _ : state)
    {
        juce::var parsed;
        benchmark::DoNotOptimize (juce::JSON::parse (text, parsed).wasOk());
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
}
BENCHMARK (BM_JsonParse_1MB_JucePeer)->Unit (benchmark::kMillisecond);

// One small synchronous request to the stand-in on loopback, stored and converted.
static void BM_StandInRoundTrip (benchmark::State& state)
{
    if (! webStandIn().isRunning())
    {
        state.SkipWithError ("the stand-in server did not start (python3 missing?)");
        return;
    }

    API_Adaptor api;
    const auto url = juce::URL (webStandIn().baseUrl() + "presets/get_preset/").withParameter ("preset_id", "101");

    for (auto _ : state)
        if (api.postRequest (url, true).failed())
            state.SkipWithError ("request failed");
}
BENCHMARK (BM_StandInRoundTrip)->Unit (benchmark::kMillisecond)->Iterations (30);

// Peer: the same POST through juce::URL::createInputStream, reply read as text.
static void BM_StandInRoundTrip_JucePeer (benchmark::State& state)
{
    if (! webStandIn().isRunning())
    {
        state.SkipWithError ("the stand-in server did not start (python3 missing?)");
        return;
    }

    const auto url = juce::URL (webStandIn().baseUrl() + "presets/get_preset/").withParameter ("preset_id", "101");
    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData).withConnectionTimeoutMs (5000);

    for (auto _ : state)
    {
        auto stream = url.createInputStream (options);
        benchmark::DoNotOptimize (stream != nullptr ? stream->readEntireStreamAsString().length() : -1);
    }
}
BENCHMARK (BM_StandInRoundTrip_JucePeer)->Unit (benchmark::kMillisecond)->Iterations (30);
