/*
 * Ties an LFO editor to the wave generator its modulator held at construction; the shared pointer
 * keeps that generator alive while the editor exists, and it is null when no modulator was given.
 */
#pragma once
#include "controls/ModEditors.h"
#include "params/WaveGenMod.h"

/** Editor of an LFO; shares its modulator's wave generator. */
class WaveGenModUI : public ModEditorBase
{
public:
    explicit WaveGenModUI (WaveGenMod* modToEdit)
        : ModEditorBase (modToEdit),
          generator (modToEdit != nullptr ? modToEdit->generator : nullptr) {}

    WaveGenMod* getWaveGenMod() const noexcept   { return dynamic_cast<WaveGenMod*> (getMod()); }
    std::shared_ptr<WaveGenerator> getGenerator() const noexcept { return generator; }

private:
    std::shared_ptr<WaveGenerator> generator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveGenModUI)
};
