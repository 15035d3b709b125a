#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kov::render
{
/** JUCE's VST3 and LV2 hosting, which only this program's plug-in loading is compiled with. */
std::unique_ptr<juce::AudioPluginFormat> makeVst3Format();
std::unique_ptr<juce::AudioPluginFormat> makeLv2Format();

/** Sets a control of a hosted LV2 plug-in to a value in the plug-in's own units, exactly as a host writes it;
    false when the parameter is not such a control. */
bool setLv2ControlValue (juce::AudioProcessorParameter& parameter, float value);
} // namespace kov::render
