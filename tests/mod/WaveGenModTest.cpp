#include "mod/ModTestSupport.h"
#include "params/WaveGenMod.h"
#include "controls/ModEditors.h"
#include "AllocationCounter.h"
#include <cmath>
#include <limits>
#include <thread>

namespace
{
void waitForSineTable()
{
    auto mgr = WavetableManager::getInstance();
    mgr->requestTable (0);
    for (int i = 0; i < 4000 && mgr->getTableIfReady (0) == nullptr; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}

/** Runs n samples through the LFO in blocks of 480 and returns the whole output. */
std::vector<float> runLfo (WaveGenMod& lfo, int n)
{
    auto state = lfo.getCurrentState();
    std::vector<float> all;
    while ((int) all.size() < n)
    {
        const int block = juce::jmin (480, n - (int) all.size());
        vntest::runBlock (lfo, state, block, 0.0f);
        all.insert (all.end(), state->output.data(), state->output.data() + block);
    }
    return all;
}
} // namespace

TEST (WaveGenModTest, ConstructionAndEditor)
{
    AutoMod::Ptr m (new WaveGenMod());
    auto* lfo = dynamic_cast<WaveGenMod*> (m.get());
    EXPECT_EQ (m->getModType(), AutoMod::typeLFO);
    EXPECT_EQ (m->getModName(), "LFO");
    EXPECT_NEAR (lfo->freqParam.getCurrentValue(), 1.0f, 1e-4f);
    EXPECT_NEAR (lfo->ampParam.getCurrentValue(), 50.0f, 1e-4f);
    EXPECT_EQ (lfo->freqParam.getUnits(), "Hz");
    EXPECT_EQ (lfo->phaseParam.getUnits(), juce::String::fromUTF8 ("\xc2\xb0"));
    ASSERT_NE (m->getCurrentState(), nullptr);

    std::unique_ptr<juce::Component> editor (m->createEditor());
    auto* ui = dynamic_cast<WaveGenModUI*> (editor.get());
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (ui->getGenerator(), lfo->generator);
}

TEST (WaveGenModTest, OutputOverKnownBlocks)
{
    waitForSineTable();
    vntest::ModTimingScope timing (48000.0);

    const struct { float range; float amp; float phaseDeg; int index; float expected; } cases[] = {
        { 0.0f, 100.0f, 0.0f,  0,     0.5f },  // unipolar sine starts half-way up
        { 0.0f, 100.0f, 0.0f,  12000, 1.0f },  // a quarter of a 1 Hz cycle at 48 kHz
        { 0.0f, 100.0f, 0.0f,  36000, 0.0f },
        { 0.0f, 100.0f, 0.0f,  48000, 0.5f },  // repeats every 48000 samples
        { 1.0f, 100.0f, 0.0f,  12000, 0.5f },  // bipolar: -0.5..0.5
        { 1.0f, 100.0f, 0.0f,  36000, -0.5f },
        { 0.0f, 50.0f,  0.0f,  12000, 0.5f },  // half the amplitude
        { 0.0f, 100.0f, 90.0f, 0,     1.0f },  // a quarter-turn phase offset starts at the top
    };

    for (auto& k : cases)
    {
        AutoMod::Ptr m (new WaveGenMod());
        auto& lfo = *dynamic_cast<WaveGenMod*> (m.get());
        lfo.rangeParam.setValueInUnits (k.range);
        lfo.ampParam.setValueInUnits (k.amp);
        lfo.phaseParam.setValueInUnits (k.phaseDeg);

        const auto out = runLfo (lfo, k.index + 1);
        EXPECT_NEAR (out[(size_t) k.index], k.expected, 2e-3f) << "range " << k.range << " amp " << k.amp
                                                               << " phase " << k.phaseDeg << " at " << k.index;
        EXPECT_NEAR (lfo.generator->getPhaseIncrement(), juce::MathConstants<float>::twoPi / 48000.0f, 1e-9f);
    }
}

TEST (WaveGenModTest, SyncLocksThePhaseToTheTransport)
{
    waitForSineTable();
    const struct { double ppq; float expected; } cases[] = {
        { 1.5, 0.5f },    // 2 Hz at 120 bpm is one cycle per beat: half a beat in, phase pi
        { 1.25, 1.0f },   // a quarter of a beat: the top
        { 3.0, 0.5f },
    };

    for (auto& k : cases)
    {
        vntest::ModTimingScope timing (48000.0, 120.0, 4, k.ppq);
        AutoMod::Ptr m (new WaveGenMod());
        auto& lfo = *dynamic_cast<WaveGenMod*> (m.get());
        lfo.freqParam.setValueInUnits (2.0f);
        lfo.ampParam.setValueInUnits (100.0f);
        lfo.rangeParam.setValueInUnits (0.0f);
        lfo.syncParam.setValueInUnits (1.0f);

        const auto out = runLfo (lfo, 1);
        EXPECT_NEAR (out[0], k.expected, 2e-3f) << "ppq " << k.ppq;
    }
}

TEST (WaveGenModTest, FrequencyInBars)
{
    vntest::ModTimingScope timing (48000.0, 120.0, 4);
    AutoMod::Ptr m (new WaveGenMod());
    auto& lfo = *dynamic_cast<WaveGenMod*> (m.get());
    lfo.freqParam.setBeatQuantisation (3);
    EXPECT_EQ (lfo.freqParam.getUnits(), "meas");

    const auto t = lfo.getTiming();
    lfo.freqParam.setValueInUnits (1.0f);
    EXPECT_NEAR (lfo.getFrequency (t), 0.5, 1e-3);
    lfo.freqParam.setValueInUnits (1.0f / 64.0f);
    EXPECT_NEAR (lfo.getFrequency (t), 32.0, 0.1);

    // Back to plain Hz.
    lfo.freqParam.setBeatQuantisation (0);
    lfo.freqParam.setValueInUnits (3.0f);
    lfo.updateRate();
    EXPECT_EQ (lfo.freqParam.getUnits(), "Hz");
    EXPECT_NEAR (lfo.getFrequency (t), 3.0, 1e-4);
}

TEST (WaveGenModTest, NoOutputWithoutRateOrWhenDisabled)
{
    AutoMod::Ptr m (new WaveGenMod());
    auto state = m->getCurrentState();
    state->output.resize (4);
    for (int i = 0; i < 4; ++i) state->output[i] = 7.0f;

    {
        vntest::ModTimingScope timing (0.0);
        vntest::runBlock (*m, state, 4, 0.0f);
        EXPECT_EQ (state->output[3], 7.0f);
    }

    vntest::ModTimingScope timing (48000.0);
    m->setEnabled (false);
    vntest::runBlock (*m, state, 4, 0.0f);
    EXPECT_EQ (state->output[3], 7.0f);
    m->setEnabled (true);
    vntest::runBlock (*m, state, 4, 0.0f);
    EXPECT_NE (state->output[3], 7.0f);
}

TEST (WaveGenModTest, SaveAndLoad)
{
    AutoMod::Ptr a (new WaveGenMod());
    auto& lfoA = *dynamic_cast<WaveGenMod*> (a.get());
    lfoA.freqParam.setValueInUnits (4.0f);
    lfoA.ampParam.setValueInUnits (80.0f);
    lfoA.skewParam.setValueInUnits (-30.0f);
    lfoA.generator->setWaveType (3);

    juce::ValueTree tree ("mod0");
    a->saveState (tree);
    EXPECT_EQ ((int) tree["waveType"], 3);
    EXPECT_TRUE (tree.getChildWithName ("Freq").isValid());

    AutoMod::Ptr b (new WaveGenMod());
    auto& lfoB = *dynamic_cast<WaveGenMod*> (b.get());
    b->loadState (tree);
    EXPECT_NEAR (lfoB.freqParam.getCurrentValue(), 4.0f, 1e-3f);
    EXPECT_NEAR (lfoB.ampParam.getCurrentValue(), 80.0f, 1e-3f);
    EXPECT_NEAR (lfoB.skewParam.getCurrentValue(), -30.0f, 1e-3f);
    EXPECT_EQ (lfoB.generator->getWaveType(), 3);

    // Older states keep the generator's keys in a child of their own.
    juce::ValueTree legacy ("mod0");
    juce::ValueTree gen ("WaveGenProcessor");
    gen.setProperty ("waveType", 4, nullptr);
    legacy.setProperty ("waveType", 1, nullptr);
    legacy.appendChild (gen, nullptr);
    b->loadState (legacy);
    EXPECT_EQ (lfoB.generator->getWaveType(), 4);
}

// A state saved right after a load and one saved after an audio block are the same: the generator's
// volume, skew and phase target are stored as the parameters give them, not as the last block left them.
TEST (WaveGenModTest, SavedStateDoesNotDependOnWhetherABlockRan)
{
    vntest::ModTimingScope timing (48000.0);

    juce::ValueTree stored ("mod0");
    stored.setProperty ("modType", 1, nullptr);   // a session that names the kind only
    stored.setProperty ("volume", 1.0, nullptr);  // and a generator volume the parameters do not give

    AutoMod::Ptr m (new WaveGenMod());
    auto& lfo = *dynamic_cast<WaveGenMod*> (m.get());
    lfo.loadState (stored);
    lfo.skewParam.setValueInUnits (-30.0f);
    lfo.phaseParam.setValueInUnits (90.0f);

    juce::ValueTree beforeBlock ("mod0");
    lfo.saveState (beforeBlock);
    runLfo (lfo, 480);
    juce::ValueTree afterBlock ("mod0");
    lfo.saveState (afterBlock);

    EXPECT_NEAR ((double) beforeBlock["volume"], 0.5, 1e-6);   // "Amp" is 50 %
    EXPECT_NEAR ((double) beforeBlock["skew"], -0.3, 1e-6);
    EXPECT_TRUE (beforeBlock.isEquivalentTo (afterBlock)) << beforeBlock.toXmlString() << afterBlock.toXmlString();
}

TEST (WaveGenModTest, SteadyStateRunDoesNotAllocate)
{
    waitForSineTable();
    vntest::ModTimingScope timing (48000.0);
    AutoMod::Ptr m (new WaveGenMod());
    auto& lfo = *dynamic_cast<WaveGenMod*> (m.get());
    lfo.generator->setWaveType (2); // its table may still be on its way
    auto state = m->getCurrentState();
    vntest::runBlock (*m, state, 512, 0.0f);

    vntest::AllocationCounter counter;
    for (int k = 0; k < 100; ++k)
        vntest::runBlock (*m, state, 512, 0.0f);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_TRUE (std::isfinite (state->output.getLast()));
}

TEST (WaveGenModTest, ABlockOfSamplesIsWhatEachSampleGives)
{
    // The table path (sine, rising saw) at several skews and detail depths, and the formula path
    // (a type whose table is not asked for here may not exist yet: either way both must agree).
    waitForSineTable();
    auto mgr = WavetableManager::getInstance();
    mgr->requestTable (WaveGenerator::risingSaw);
    for (int i = 0; i < 4000 && mgr->getTableIfReady (WaveGenerator::risingSaw) == nullptr; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    const float twoPi = juce::MathConstants<float>::twoPi;
    std::vector<float> phases;
    for (int i = 0; i <= 1000; ++i)
        phases.push_back (twoPi * (float) i / 1000.0f);
    for (float p : { 0.0f, std::nextafter (twoPi, 0.0f), twoPi, -0.5f, 7.0f, 100.0f,
                     std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        phases.push_back (p);

    WaveGenerator generator;
    for (const int type : { (int) WaveGenerator::sine, (int) WaveGenerator::risingSaw, (int) WaveGenerator::square })
        for (const float skew : { 0.0f, 0.4f, -1.0f })
            for (const float rate : { 1.0f, 8.0f })
            {
                generator.setWaveType (type);
                generator.setSkew (skew);

                auto block = phases;
                generator.getSamples (block.data(), (int) block.size(), rate);
                for (size_t i = 0; i < phases.size(); ++i)
                    ASSERT_EQ (block[i], generator.getSample (phases[i], rate))
                        << "type " << type << " skew " << skew << " rate " << rate << " phase " << phases[i];
            }
}
