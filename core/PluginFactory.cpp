#include "core/Vornelle_AP.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Hosts create instances on their own thread while JUCE's message thread runs (the VST3 wrapper on
    // Linux starts one). That thread is held until the processor is built and set up, so none of its
    // timers, messages or listener calls meets a half-built processor, and the module's singletons
    // (the desktop, the style sheet, the shared data) are not created by two threads at once.
    std::unique_ptr<juce::MessageManagerLock> holdMessageThread;
    if (! juce::MessageManager::existsAndIsLockedByCurrentThread())
        holdMessageThread = std::make_unique<juce::MessageManagerLock>();

    auto processor = std::make_unique<Vornelle_AP>();
    processor->setPluginActive (true);
    processor->finishCreation();
    return processor.release();
}
