/*
 * Drives six modulators through the same steps for each block: process fills a modulator's state,
 * applyModLinks carries the outputs to the linked targets, and each target's pending modulation is
 * then taken. Setup, message handling and warm-up blocks come first, because only what follows
 * them has to be free of allocations.
 */
#include "mod/ModTestSupport.h"
#include "params/ADSRMod.h"
#include "params/SeqMod.h"
#include "params/EnvFollMod.h"
#include "params/CurveMod.h"
#include "params/ParameterValueObject.h"
#include "AllocationCounter.h"

// Every modulator kind, its links and its history run block after block without allocating.
TEST (ModAllocation, SteadyStateRunsAllocateNothing)
{
    vntest::ModTimingScope timing (48000.0, 120.0, 4, 0.0);

    ModList mods;
    ModStateList states, fallback;
    mods.add (AutoMod::Ptr (new ADSRMod()));
    // Has to stay second in the list: it is fetched below as mods[1] with an unchecked
    // static_cast.
    mods.add (AutoMod::Ptr (new SeqMod()));
    mods.add (AutoMod::Ptr (new EnvFollMod()));
    mods.add (AutoMod::Ptr (new CurveMod()));
    mods.add (AutoMod::Ptr (new MetaMod()));
    mods.add (AutoMod::Ptr (new AutoMod()));
    // Runs after the last add, since runBlock pairs mods[i] with states[i].
    syncModStates (states, mods);
    vntest::pumpMessages (10);

    std::vector<std::unique_ptr<MidiParam>> targets;
    for (int i = 0; i < 8; ++i)
        targets.push_back (std::make_unique<MidiParam> ("T" + juce::String (i), juce::NormalisableRange<float> (0.0f, 1.0f)));

    for (auto* m : mods)
        for (auto& t : targets)
            m->addLink (t.get(), 0.1f);

    // Record into the sequencer while its source is held, to cover step writes on the audio thread.
    auto* seq = static_cast<SeqMod*> (mods[1].get());
    MidiParam source ("Source", { 0.0f, 1.0f });
    seq->setFillGaps (true);
    seq->setRecordSource (&source);
    source.beginGesture();
    vntest::pumpUntil ([&] { return source.getValueObject()->recording.load(); });

    auto runBlock = [&] (int block, int numSamples)
    {
        // Blocks 0 to 6 get 0.9, blocks 7 to 13 get 0.1, and so on.
        const float input = (block / 7) % 2 == 0 ? 0.9f : 0.1f;   // opens and closes the gates
        for (int i = 0; i < mods.size(); ++i)
        {
            auto m = mods[i];
            auto s = states[i];
            s->numSamples = numSamples;
            s->inputLevel = input;
            m->process (s);
        }
        applyModLinks (mods, states, fallback, numSamples, true, nullptr);
        for (auto& t : targets)
            t->getValueObject()->takePendingModulation();
    };

    // Warms up at 512 samples, the largest size used below, so buffers that grow to the block size
    // do so before counting starts.
    for (int b = 0; b < 4; ++b)
        runBlock (b, 512);

    vntest::AllocationCounter counter;
    for (int b = 0; b < 400; ++b)
        runBlock (b, b % 3 == 0 ? 256 : 512);

    EXPECT_EQ (counter.count(), 0u);

    source.endGesture();
    seq->setRecordSource (nullptr);
}
