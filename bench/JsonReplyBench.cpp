#include <benchmark/benchmark.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <map>
#include "online/JsonToJuceReader.h"

/*  What a reply of each shape costs, up to the largest reply the program reads (8 MB): the text read
    and converted into its tree (or refused), against JUCE's own JSON parser reading the same text into
    a juce::var. Goal: every case of the product under 0.5 s of CPU time. Shapes: a flat array of
    scalars, one object with many members, a list of nested records like a search page's, and lists
    of scalars each as long as the reader takes, as many as the size allows up to the most values the
    reader takes (reached below 1 MB): the most look-ups a tree's properties make. */

namespace
{
enum class ReplyShape { scalars, members, records, fullLists };

/** A reply of that shape, as close to megabytes * 1 MiB long as its pieces allow and never over the cap. */
juce::String makeReply (ReplyShape shape, int megabytes)
{
    const auto limit = juce::jmin ((size_t) megabytes * 1024 * 1024, JsonToJuceReader::maxTextBytes) - 64;
    juce::MemoryOutputStream out (limit + 256);

    const auto* open = shape == ReplyShape::members ? "{" : shape == ReplyShape::records ? "{\"page\": 1, \"records\": [" : "[";
    const auto* close = shape == ReplyShape::members ? "}" : shape == ReplyShape::records ? "]}" : "]";
    out << open;

    for (int i = 0;; ++i)
    {
        juce::String piece (i > 0 ? "," : "");

        if (shape == ReplyShape::scalars)
            piece << (i % 3 == 0 ? juce::String (i) : i % 3 == 1 ? "\"s" + juce::String (i % 97) + "\"" : juce::String ("true"));
        else if (shape == ReplyShape::fullLists)
            piece << "[" << juce::String::repeatedString ("1,", JsonToJuceReader::maxPropertiesPerNode - 1) << "1]";
        else if (shape == ReplyShape::members)
            piece << "\"m" << i << "\":" << i;
        else
            piece << "{\"id\":" << i << ",\"name\":\"Preset " << i << "\",\"pack\":{\"id\":" << i % 40 << ",\"name\":\"Pack "
                  << i % 40 << "\"},\"tags\":[\"pad\",\"warm\"],\"price\":1.99,\"owned\":false}";

        if (out.getDataSize() + (size_t) piece.getNumBytesAsUTF8() + 4 > limit)
            break;

        // Full lists stop short of the most values the reader takes, so that the last one is converted.
        if (shape == ReplyShape::fullLists && (i + 2) * (JsonToJuceReader::maxPropertiesPerNode + 1) >= JsonToJuceReader::maxValues)
            break;

        out << piece;
    }

    out << close;
    return out.toUTF8();
}

const juce::String& replyText (ReplyShape shape, int megabytes)
{
    static std::map<std::pair<int, int>, juce::String> made;
    auto& text = made[{ (int) shape, megabytes }];

    if (text.isEmpty())
        text = makeReply (shape, megabytes);

    return text;
}

void convertReply (benchmark::State& state, ReplyShape shape)
{
    const auto& text = replyText (shape, (int) state.range (0));
    bool converted = false;
    juce::String reason;

    for (auto _ : state)
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;
        converted = reader.parseInto (text, tree);
        reason = reader.getError();
        benchmark::DoNotOptimize (tree);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    state.counters["converted"] = converted ? 1 : 0;
    state.SetLabel (converted ? juce::String ("converted").toStdString() : ("refused: " + reason).toStdString());
}

void parseWithJuce (benchmark::State& state, ReplyShape shape)
{
    const auto& text = replyText (shape, (int) state.range (0));
    bool parsed = false;

    for (auto _ : state)
    {
        juce::var value;
        parsed = juce::JSON::parse (text, value).wasOk();
        benchmark::DoNotOptimize (value);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    state.counters["parsed"] = parsed ? 1 : 0;
}
} // namespace

// Argument: the reply's size in MiB (8 is the cap).
static void BM_JsonReply_Scalars (benchmark::State& s)           { convertReply (s, ReplyShape::scalars); }
static void BM_JsonReply_Scalars_JucePeer (benchmark::State& s)  { parseWithJuce (s, ReplyShape::scalars); }
static void BM_JsonReply_Members (benchmark::State& s)           { convertReply (s, ReplyShape::members); }
static void BM_JsonReply_Members_JucePeer (benchmark::State& s)  { parseWithJuce (s, ReplyShape::members); }
static void BM_JsonReply_Records (benchmark::State& s)           { convertReply (s, ReplyShape::records); }
static void BM_JsonReply_Records_JucePeer (benchmark::State& s)  { parseWithJuce (s, ReplyShape::records); }

BENCHMARK (BM_JsonReply_Scalars)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonReply_Scalars_JucePeer)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonReply_Members)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
// JUCE's object looks each member's name up among those before it: one pass is all it can afford.
BENCHMARK (BM_JsonReply_Members_JucePeer)->Arg (1)->Arg (4)->Arg (8)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonReply_Records)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonReply_Records_JucePeer)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
static void BM_JsonReply_FullLists (benchmark::State& s)           { convertReply (s, ReplyShape::fullLists); }
static void BM_JsonReply_FullLists_JucePeer (benchmark::State& s)  { parseWithJuce (s, ReplyShape::fullLists); }

BENCHMARK (BM_JsonReply_FullLists)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonReply_FullLists_JucePeer)->Arg (1)->Arg (4)->Arg (8)->Unit (benchmark::kMillisecond);
