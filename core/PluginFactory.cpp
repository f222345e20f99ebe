#include "core/Vornelle_AP.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new Vornelle_AP();
    processor->setPluginActive (true);
    processor->finishCreation();
    return processor;
}
