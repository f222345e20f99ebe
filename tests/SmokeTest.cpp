/*
 * Creates the plugin's processor through its factory function and checks that it accepts MIDI.
 */
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

TEST (Smoke, FactoryCreatesAProcessor)
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (p, nullptr);
    EXPECT_TRUE (p->acceptsMidi());
}
