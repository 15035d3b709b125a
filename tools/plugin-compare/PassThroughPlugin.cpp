// The pass-through as a VST3 bundle: timed beside KOV FLANGER, it shows what JUCE's VST3 wrapper and
// hosting cost on their own.
#include "PassThroughProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PassThroughProcessor();
}
