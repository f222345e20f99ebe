/*
 * Hands JUCE's plug-in wrapper a new PeerMidiEffect that it owns.
 */
#include "PeerMidiEffect.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PeerMidiEffect(); }
