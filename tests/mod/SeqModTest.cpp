#include "mod/ModTestSupport.h"
#include "params/SeqMod.h"
#include "params/ParameterValueObject.h"
#include <thread>

namespace
{
using SeqPtr = juce::ReferenceCountedObjectPtr<SeqMod>;

SeqPtr makeSeq()
{
    SeqPtr s (new SeqMod());
    vntest::pumpMessages (10);
    return s;
}

/** Records source into seq as a user's gesture does: the source at 0.2, then moved to 0.6 within a
    gesture. True once the source's value object records. */
bool startRecording (SeqMod& seq, MidiParam& source)
{
    source.setValue (0.2f);
    seq.setRecordSource (&source);
    source.beginGesture();
    source.setNormalisedValue (0.6f, true);
    return vntest::pumpUntil ([&] { return source.getValueObject()->recording.load(); });
}
} // namespace

TEST (SeqMod, ConstructsWithItsParametersAndTable)
{
    auto seq = makeSeq();
    EXPECT_EQ (seq->getModType(), 4);
    EXPECT_EQ (seq->getModName(), "Step Seq");
    EXPECT_EQ (seq->getTableSize(), 128);
    EXPECT_FLOAT_EQ (seq->stepsParam.getCurrentValue(), 16.0f);
    EXPECT_FLOAT_EQ (seq->shapeParam.getCurrentValue(), 4.0f);
    EXPECT_FLOAT_EQ (seq->destParam.getCurrentValue(), 5.0f);
    EXPECT_FLOAT_EQ (seq->amtParam.getCurrentValue(), 100.0f);
    EXPECT_NEAR (seq->lengthParam.getCurrentValue(), 1.0f, 1e-4f);
    EXPECT_NEAR (seq->stepsParam.getValue(), 0.5f, 1e-3f) << "16 steps sit at the middle";
}

TEST (SeqMod, StepStartIndexes)
{
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (SeqMod::stepStartIndex (k / 16.0, 128, 16), 8 * k) << k;

    const int fifths[] = { 0, 25, 51, 76, 102 };
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (SeqMod::stepStartIndex (k / 5.0, 128, 5), fifths[k]) << k;

    // Any position, however odd, gives an index inside the table.
    for (double p : { -0.3, 1.0, 1.7, std::nan (""), 1e12, -1e300, 1e300 })
    {
        const int i = SeqMod::stepStartIndex (p, 128, 16);
        EXPECT_TRUE (i >= 0 && i < 128) << p;
    }
    EXPECT_EQ (SeqMod::stepStartIndex (1.0625, 128, 16), 8) << "one loop on";
}

TEST (SeqMod, RenderedShapes)
{
    auto seq = makeSeq();

    // Equal levels render flat whatever the shape, toward the next step at full amount.
    seq->destParam.setValueInUnits (1.0f);
    for (float shape : { 1.0f, 2.0f, 3.0f, 4.0f })
    {
        seq->shapeParam.setValueInUnits (shape);
        seq->setAllSteps (0.3f);
        seq->renderTable();
        for (auto v : seq->getTable())
            ASSERT_NEAR (v, 0.3f, 1e-6f) << "shape " << shape;
    }

    // Destination zero, linear: each step ramps from its level to 0 at the next step start.
    seq->destParam.setValueInUnits (5.0f);
    seq->shapeParam.setValueInUnits (1.0f);
    seq->setAllSteps (0.8f);
    seq->renderTable();
    const auto t = seq->getTable();
    for (int i = 0; i < 128; ++i)
        EXPECT_NEAR (t[i], 0.8f * (1.0f - (i % 8) / 8.0f), 1e-5f) << i;
}

TEST (SeqMod, UnipolarAndBipolarOutput)
{
    vntest::ModTimingScope timing (48000.0);
    auto seq = makeSeq();
    auto state = vntest::makeState (16);

    struct Case { float level; float range; float expected; };
    const Case cases[] = { { -1.0f, 0.0f, 0.0f }, { 1.0f, 0.0f, 1.0f }, { 0.0f, 0.0f, 0.5f },
                           { -1.0f, 1.0f, -1.0f }, { 0.5f, 1.0f, 0.5f } };

    for (auto c : cases)
    {
        seq->setAllSteps (c.level);
        seq->rangeParam.setValue (c.range);
        seq->process (state);
        ASSERT_EQ (state->output.size(), 16);
        EXPECT_NEAR (state->output[15], c.expected, 1e-6f) << c.level << " range " << c.range;
    }
}

TEST (SeqMod, PlayPositionOwnClockAndSynced)
{
    auto seq = makeSeq();
    AutoMod::ModState state;

    // Own clock at 48000 Hz, 120 bpm, 4/4, one bar: the loop lasts 96000 samples.
    const auto t = ModTiming::make (48000.0, 120.0, 4, 0.0, true);
    state.sampleClock = 48000;
    EXPECT_NEAR (seq->getPlayPosition (&state, t), 0.5f, 1e-6f);
    state.sampleClock = 96000 + 24000;
    EXPECT_NEAR (seq->getPlayPosition (&state, t), 0.25f, 1e-6f);

    // Fall-backs: no rate gives 0; tempo and numerator 0 read as 120 bpm and 4/4.
    EXPECT_EQ (seq->getPlayPosition (&state, ModTiming::make (0.0, 120.0, 4, 0.0, false)), 0.0f);
    const float p = seq->getPlayPosition (&state, ModTiming::make (48000.0, 0.0, 0, 0.0, false));
    EXPECT_NEAR (p, 0.25f, 1e-6f);

    // Synced: a quarter of a one-bar loop per beat, four quarters to the bar whatever the signature.
    seq->syncParam.setValue (1.0f);
    EXPECT_NEAR (seq->getPlayPosition (&state, ModTiming::make (48000.0, 120.0, 4, 1.0, true)), 0.25f, 1e-6f);
    EXPECT_NEAR (seq->getPlayPosition (&state, ModTiming::make (48000.0, 120.0, 3, 3.0, true)), 0.75f, 1e-6f);
    EXPECT_NEAR (seq->getPlayPosition (&state, ModTiming::make (48000.0, 120.0, 4, 5.0, true)), 0.25f, 1e-6f);
}

TEST (SeqMod, OwnClockLoopsThroughTheTable)
{
    vntest::ModTimingScope timing (48000.0, 120.0, 4);
    auto seq = makeSeq();
    seq->rangeParam.setValue (1.0f);
    seq->shapeParam.setValueInUnits (1.0f);
    seq->destParam.setValueInUnits (1.0f);

    // Steps alternate between -1 and 1, so each step's first sample shows its level.
    for (int k = 0; k < 16; ++k)
        seq->writeStep (k / 16.0f, k % 2 == 0 ? -1.0f : 1.0f);

    auto state = vntest::makeState (6000);
    for (int block = 0; block < 16; ++block)
    {
        seq->process (state);
        EXPECT_NEAR (state->output[0], block % 2 == 0 ? -1.0f : 1.0f, 1e-4f) << block;
    }

    EXPECT_EQ (state->sampleClock.load(), 96000u);
    EXPECT_NEAR (state->stageTime.load(), 0.0f, 1e-6f) << "the loop has come round";
}

TEST (SeqMod, GapFillingWalksTheShorterWayRound)
{
    auto seq = makeSeq();
    seq->stepsParam.setValueInUnits (64.0f);
    seq->setFillGaps (true);
    seq->writeStep (120.0f / 128.0f, 0.0f);
    seq->writeStep (8.0f / 128.0f, 1.0f);

    const auto t = seq->getTable();
    const int walked[] = { 122, 124, 126, 0, 2, 4, 6 };
    float previous = 0.0f;
    for (int i : walked)
    {
        EXPECT_GT (t[i], previous) << i;
        EXPECT_LT (t[i], 1.0f) << i;
        previous = t[i];
    }
    EXPECT_FLOAT_EQ (t[8], 1.0f);
    for (int i = 10; i < 120; i += 2)
        EXPECT_EQ (t[i], 0.0f) << "index " << i << " lies the long way round";
}

TEST (SeqMod, StepDataSavedAndLoaded)
{
    auto seq = makeSeq();

    juce::ValueTree tree ("mod0");
    tree.setProperty ("autoData", "0.5 -0.25 0", nullptr);
    seq->loadState (tree);
    EXPECT_EQ (seq->getTableSize(), 3);

    juce::ValueTree saved ("mod0");
    seq->saveState (saved);
    EXPECT_EQ (saved["autoData"].toString(), "0.5000 -0.2500 0.0000");

    tree.setProperty ("autoData", "0.1 0.2", nullptr);
    seq->loadState (tree);
    EXPECT_EQ (seq->getTableSize(), 2);

    // An array without values keeps the table; missing data clears it; bad numbers become 0.
    tree.setProperty ("autoData", juce::var (juce::Array<juce::var>()), nullptr);
    seq->loadState (tree);
    EXPECT_EQ (seq->getTableSize(), 2);

    tree.setProperty ("autoData", juce::var (juce::Array<juce::var> { 0.5, std::nan (""), 0.25, 1.0 }), nullptr);
    seq->loadState (tree);
    ASSERT_EQ (seq->getTableSize(), 4);
    EXPECT_EQ (seq->getTable()[1], 0.0f);

    tree.removeProperty ("autoData", nullptr);
    seq->loadState (tree);
    EXPECT_EQ (seq->getTableSize(), 4);
    for (auto v : seq->getTable())
        EXPECT_EQ (v, 0.0f);
}

TEST (SeqMod, AStateWithoutItsParametersLoadsTheirDefaults)
{
    auto seq = makeSeq();
    seq->stepsParam.setValueInUnits (40.0f);
    seq->lengthParam.setValueInUnits (4.0f);

    seq->loadState (juce::ValueTree ("mod0"));
    EXPECT_FLOAT_EQ (seq->stepsParam.getCurrentValue(), 16.0f);
    EXPECT_NEAR (seq->lengthParam.getCurrentValue(), 1.0f, 1e-4f);
}

TEST (SeqMod, AnEditorHoldingTheStepsNeverStallsTheAudioThread)
{
    vntest::ModTimingScope timing (48000.0);
    auto seq = makeSeq();
    seq->rangeParam.setValue (1.0f);
    seq->setAllSteps (0.5f);
    auto state = vntest::makeState (64);
    seq->process (state);
    ASSERT_NEAR (state->output.getLast(), 0.5f, 1e-6f);

    seq->setAllSteps (-0.5f);
    {
        const juce::ScopedLock editorHolds (seq->stepLock);
        std::thread audio ([&] { seq->process (state); });
        audio.join();
    }
    EXPECT_NEAR (state->output[0], 0.5f, 1e-6f) << "the last value is held for the block";
    EXPECT_NEAR (state->output[63], 0.5f, 1e-6f);

    seq->process (state);
    EXPECT_NEAR (state->output.getLast(), -0.5f, 1e-6f);
}

TEST (SeqMod, RecordsATouchedParameterAndReturnsItWhenLetGo)
{
    vntest::ModTimingScope timing (48000.0);
    auto seq = makeSeq();
    MidiParam source ("Cutoff", { 0.0f, 1.0f });
    source.setValue (0.2f);

    seq->setRecordSource (&source);
    EXPECT_TRUE (seq->recording.load());
    EXPECT_FLOAT_EQ (seq->rangeParam.getValue(), 1.0f);

    // The user drags the parameter: its deviation is written into the step under the play position.
    source.beginGesture();
    source.setNormalisedValue (0.7f, true);
    // The sequencer's poll timer notices the touch.
    EXPECT_TRUE (vntest::pumpUntil ([&] { return source.getValueObject()->recording.load(); }));

    auto state = vntest::makeState (64);
    seq->process (state);
    EXPECT_NEAR (seq->getValueAt (0.0f), 0.5f, 1e-5f);

    // Let go: the parameter goes back to its value from before recording.
    source.endGesture();
    vntest::pumpUntil ([&] { return ! source.getValueObject()->recording.load() && source.getValue() == 0.2f; });
    EXPECT_NEAR (source.getValue(), 0.2f, 1e-6f);
    EXPECT_FALSE (source.getValueObject()->recording.load());

    seq->setRecordSource (nullptr);
    EXPECT_FALSE (seq->recording.load());
}

TEST (SeqMod, RecordingStopsWhenItsSourceIsDestroyed)
{
    vntest::ModTimingScope timing (48000.0);
    auto seq = makeSeq();
    auto source = std::make_unique<MidiParam> ("Cutoff", juce::NormalisableRange<float> (0.0f, 1.0f));
    source->setValue (0.2f);
    seq->setRecordSource (source.get());
    source->beginGesture();
    source->setNormalisedValue (0.7f, true);
    ASSERT_TRUE (vntest::pumpUntil ([&] { return source->getValueObject()->recording.load(); }));

    // The parameter goes (its modulator was removed) while the sequencer still records it.
    seq->setAllSteps (0.0f);
    source.reset();
    auto state = vntest::makeState (64);
    seq->process (state);
    EXPECT_EQ (seq->getValueAt (0.0f), 0.0f) << "a step was written from a destroyed parameter";
    EXPECT_TRUE (vntest::pumpUntil ([&] { return ! seq->recording.load(); }));
}

TEST (SeqMod, LoadedStepDataIsBounded)
{
    auto seq = makeSeq();
    const auto text = juce::String::repeatedString ("0.5 ", 99999) + "0.5";   // 100000 values

    juce::ValueTree tree ("mod0");
    tree.setProperty ("autoData", text, nullptr);
    seq->loadState (tree);
    EXPECT_EQ (seq->getTableSize(), SeqMod::maxTableSize);
    EXPECT_NEAR (seq->getValueAt (0.99f), 0.5f, 1e-6f);

    juce::Array<juce::var> values;
    values.insertMultiple (0, -0.25, SeqMod::maxTableSize + 1);
    tree.setProperty ("autoData", values, nullptr);
    seq->loadState (tree);
    EXPECT_EQ (seq->getTableSize(), SeqMod::maxTableSize);
    EXPECT_NEAR (seq->getValueAt (0.5f), -0.25f, 1e-6f);
}

TEST (SeqMod, RecordingWritesTheStepAndLeavesTheRenderingToTheMessageThread)
{
    // Re-rendering the whole table is the message thread's work, not the audio thread's.
    vntest::ModTimingScope timing (48000.0);
    auto seq = makeSeq();
    seq->shapeParam.setValueInUnits (1.0f);   // linear
    seq->destParam.setValueInUnits (1.0f);    // towards the next step
    seq->setAllSteps (0.0f);

    MidiParam source ("Cutoff", { 0.0f, 1.0f });
    ASSERT_TRUE (startRecording (*seq, source));

    // Step 0 (entries 0..7 of 128) gets 0.4; the ramp from step 15 (entries 120..127) towards it
    // is rendered later, on the message thread.
    auto state = vntest::makeState (64);
    seq->process (state);
    EXPECT_NEAR (seq->getTable()[0], 0.4f, 1e-5f);
    EXPECT_EQ (seq->getTable()[124], 0.0f);
    EXPECT_TRUE (vntest::pumpUntil ([&] { return std::abs (seq->getTable()[124] - 0.2f) < 1e-5f; }))
        << "entry 124 is " << seq->getTable()[124];

    source.endGesture();
    seq->setRecordSource (nullptr);
}

TEST (SeqMod, RecordingInABlockWithoutSamplesWritesTheNextStepToo)
{
    // A block of no samples (hosts send them to pass on parameter changes) writes the recorded value into
    // the step after the play position as well; a block with samples only into the step under it.
    const struct { int numSamples; bool nextStepWritten; } cases[] = { { 0, true }, { 1, false }, { 64, false } };

    for (const auto& c : cases)
    {
        vntest::ModTimingScope timing (48000.0);
        auto seq = makeSeq();
        seq->setAllSteps (0.0f);

        MidiParam source ("Cutoff", { 0.0f, 1.0f });
        ASSERT_TRUE (startRecording (*seq, source));

        // 16 steps of 128 entries: step 0 starts at entry 0, step 1 at entry 8.
        seq->process (vntest::makeState (c.numSamples));
        const auto table = seq->getTable();
        EXPECT_NEAR (table[0], 0.4f, 1e-5f) << c.numSamples << " samples";
        EXPECT_NEAR (table[8], c.nextStepWritten ? 0.4f : 0.0f, 1e-5f) << c.numSamples << " samples";

        source.endGesture();
        seq->setRecordSource (nullptr);
    }
}
