/*
 * Drives the engine with noise while types and knobs change at random, and requires each output
 * sample to be finite. Settings change every 10 blocks and types every 25, through both the stereo
 * and the mono path. The generator has a fixed seed, so a failing block comes back on the next
 * run.
 */
#include <gtest/gtest.h>
#include <random>

#include "filters/Tamberlit.h"

TEST (TamberlitFuzz, RandomSettingsAndTypeChangesKeepTheOutputFinite)
{
    Tamberlit engine;
    engine.prepare ({ 48000.0, 256, 2 });
    std::mt19937 rng (20261213);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    juce::AudioBuffer<float> buffer (2, 256);

    for (int block = 0; block < 3000; ++block)
    {
        if (block % 25 == 0)
            engine.setType ((int) (unit (rng) * numFilterTypes));
        if (block % 10 == 0)
        {
            engine.setFilterMode ((int) (unit (rng) * 12.0f));
            // Spreads the cutoff evenly in octaves from 20 Hz to 20 kHz: a draw of 0.5 gives 20 *
            // sqrt(1000), about 632 Hz.
            engine.setCutoff (20.0f * std::pow (1000.0f, unit (rng)));
            engine.setResonance (0.01f + 9.99f * unit (rng));
            engine.setDrive (100.0f * unit (rng));
            engine.setOrder (1.0f + 95.0f * unit (rng));
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, 0.5f * (2.0f * unit (rng) - 1.0f));

        juce::dsp::AudioBlock<float> audio (buffer);
        if (block % 7 == 3)
            engine.processMono (buffer.getWritePointer (0), 256);
        else
            engine.process (juce::dsp::ProcessContextReplacing<float> (audio));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i))) << "type " << engine.getType() << " block " << block;
    }
}
