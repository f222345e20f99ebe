#include "InternalPlugin.h"

// Modulator lists of the processor. The modulator classes join here when they land; until then
// the processor runs with no modulators.

void InternalPlugin::initialiseModLists() {}
void InternalPlugin::releaseModLists() {}
void InternalPlugin::runMods (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void InternalPlugin::applyPendingModulation() {}
void InternalPlugin::writeModsToSession (juce::ValueTree) {}
bool InternalPlugin::applyModsFromSession (juce::ValueTree, const std::function<bool()>& shouldExit) { return ! shouldExit(); }
void InternalPlugin::applyLegacyModScalars (juce::ValueTree) {}
