#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace kov::render
{
/** What a render asks of the flanger: an optional factory preset, then single parameters over it. */
struct EffectSettings
{
    std::optional<int> presetIndex;
    std::vector<std::pair<juce::String, float>> values; // (parameter id, real value), applied after the preset, in order
};

/** One of the flanger's float parameters as the command line names it. */
struct ParameterOption
{
    const char* parameterId;
    const char* option;
    const char* unit;
};

/** rate, depth, feedback and mix, in the order the plug-in lists them. */
const std::array<ParameterOption, 4>& parameterOptions();

/** The factory preset of this name, ignoring case. */
std::optional<int> findPreset (const juce::String& name);

/** The factory presets' names, in program order. */
juce::StringArray presetNames();

/** The identifiers of all five parameters, in the order the plug-in lists them. */
const std::array<const char*, 5>& parameterIds();
} // namespace kov::render
