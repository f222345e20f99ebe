/*
 * Gives browser and search tests a running processor whose library holds only the records a test
 * puts in. Records go straight into the preset and pack trees of the processor's product, under
 * the library's lock; a test then runs a SearchLayout, waits with settled() and reads the outcome
 * with namesIn().
 */
#pragma once
#include "library/LibraryTestSupport.h"
#include "online/OnlineTestSupport.h"
#include "core/ProcessorTestSupport.h"
#include "library/SearchLayout.h"
#include "library/SearchCols.h"
#include "library/PresetBrowserLayout.h"
#include "core/MySharedData.h"

namespace vntest
{
/** A processor with the library loaded and a way to put preset and pack records into it. */
struct BrowserFixture
{
    // The processor member, and with it the library, exists before this body runs. Loading has to
    // end before the records are cleared, or stored ones could still arrive afterwards.
    BrowserFixture()
    {
        LibraryTest::clean();
        library().getApiAdaptor().clearRequests();
        pumpUntil ([this] { return library().isLoaded(); });
        clearRecords();
    }

    ~BrowserFixture()
    {
        clearRecords();
        LibraryTest::clean();
    }

    LibraryManager& library() { return processor.getSharedDataRef()->getLibraryManager(); }
    juce::String product() const { return processor.getName(); }

    // Empties the product's two trees but leaves the trees themselves in place.
    void clearRecords()
    {
        const juce::ScopedLock sl (library().getLock());
        library().getPresetTree (product()).removeAllChildren (nullptr);
        library().getPackTree (product()).removeAllChildren (nullptr);
    }

    void addPreset (const juce::NamedValueSet& properties)
    {
        const juce::ScopedLock sl (library().getLock());
        juce::ValueTree record ("preset");

        for (auto& p : properties)
            record.setProperty (p.name, p.value, nullptr);

        library().getPresetTree (product()).appendChild (record, nullptr);
    }

    void addPack (const juce::NamedValueSet& properties)
    {
        const juce::ScopedLock sl (library().getLock());
        juce::ValueTree record ("pack");

        for (auto& p : properties)
            record.setProperty (p.name, p.value, nullptr);

        library().getPackTree (product()).appendChild (record, nullptr);
    }

    /** Waits until the layout's local pass and its filing have finished. */
    static bool settled (SearchLayout& layout)
    {
        return pumpUntil ([&layout] { return ! layout.isSearching(); });
    }

    /** The names of a result pack's presets, in order. */
    static juce::StringArray namesIn (SearchLayout& layout, const juce::String& pack)
    {
        const juce::ScopedLock bl (browserLock);
        juce::StringArray names;
        // A missing pack gives an empty list: lookups on an invalid ValueTree return invalid
        // trees, and looping over one does nothing.
        const auto list = layout.getResults().getChildWithName ("packs").getChildWithProperty ("name", pack).getChildWithName ("presets");

        for (const auto& r : list)
            names.add (r.getProperty ("name").toString());

        return names;
    }

    TestProduct processor;
};
} // namespace vntest
