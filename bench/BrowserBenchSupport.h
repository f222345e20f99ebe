/*
 * Builds the large, repeatable library that the browser benchmarks search: a player is created on
 * temporary data roots, its own loading is awaited, and generated records then replace what its
 * trees held.
 */
#pragma once
#include <memory>
#include "BenchSupport.h"
#include "core/Vornelle_AP.h"
#include "library/LibraryManager.h"

namespace vnbench
{
constexpr int browserPresets = 10000, browserPacks = 1000;

/** 10,000 preset records in 1,000 packs, and the 1,000 pack records, in the product's library trees. */
inline void fillBrowserLibrary (LibraryManager& library, const juce::String& product)
{
    // Held across both the clearing and the refill, so that code taking the same lock never meets
    // half-filled trees.
    const juce::ScopedLock sl (library.getLock());
    auto presets = library.getPresetTree (product);
    auto packs = library.getPackTree (product);
    presets.removeAllChildren (nullptr);
    packs.removeAllChildren (nullptr);

    for (int p = 0; p < browserPacks; ++p)
        packs.appendChild (juce::ValueTree ("pack", { { "name", "Pack " + juce::String (p) }, { "id", 1000 + p },
                                                      { "producer", "Maker " + juce::String (p % 37) } }), nullptr);

    // Presets refer to their pack by name, ten in a row to each: i = 1234 gives id 51234, "Pack
    // 123", "keys,bright" (1234 % 3 is 1) and "Maker 13". The divisor 10 must stay browserPresets
    // / browserPacks, or packs end up empty or missing.
    for (int i = 0; i < browserPresets; ++i)
        presets.appendChild (juce::ValueTree ("preset", { { "name", "Preset " + juce::String (i) }, { "id", 50000 + i },
                                                          { "pack", "Pack " + juce::String (i / 10) },
                                                          { "tags", i % 3 == 0 ? "warm,pad,bass" : "keys,bright" },
                                                          { "producer", "Maker " + juce::String (i % 37) } }), nullptr);
}

/** The player with those records in its library once the library has read its files, searching this
    machine only. */
inline std::unique_ptr<Vornelle_AP> makeBrowsingPlayer()
{
    useTemporaryDataRoots();
    auto processor = std::make_unique<Vornelle_AP>();
    auto& library = processor->getSharedDataRef()->getLibraryManager();

    // Dispatches messages while waiting, so work queued for this thread still runs; there is no
    // timeout.
    while (! library.isLoaded())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    fillBrowserLibrary (library, processor->getName());
    auto& params = library.getApiAdaptor().searchParams;
    params.searchOnline = false;
    params.searchLocal = true;
    return processor;
}
} // namespace vnbench
