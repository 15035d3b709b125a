#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** The factory presets that the host offers as programs. */
namespace Presets
{
struct Preset
{
    juce::String name;
    std::vector<std::pair<juce::String, float>> values; // (parameter id, real value), applied in order
};

const std::vector<Preset>& getFactoryPresets();
} // namespace Presets
