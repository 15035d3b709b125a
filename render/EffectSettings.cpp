/*
 * Holds the renderer's fixed tables of flanger parameters and looks up the factory presets by
 * name.
 */
#include "render/EffectSettings.h"

#include "plugin/Presets.h"

namespace kov::render
{
const std::array<ParameterOption, 4>& parameterOptions()
{
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const std::array<ParameterOption, 4> options { {
        { "rate", "--rate", "Hz" },
        { "depth", "--depth", "ms" },
        { "feedback", "--feedback", "%" },
        { "mix", "--mix", "%" },
    } };

    return options;
}

const std::array<const char*, 5>& parameterIds()
{
    // bypass appears here but has no command-line option in parameterOptions.
    static const std::array<const char*, 5> ids { "rate", "depth", "feedback", "mix", "bypass" };
    return ids;
}

std::optional<int> findPreset (const juce::String& name)
{
    const auto& presets = Presets::getFactoryPresets();

    // The name is trimmed and compared without case; among duplicate names the first index wins,
    // and an empty or unknown name gives nothing.
    for (std::size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name.equalsIgnoreCase (name.trim()))
            return (int) i;

    return std::nullopt;
}

juce::StringArray presetNames()
{
    juce::StringArray names;

    for (const auto& preset : Presets::getFactoryPresets())
        names.add (preset.name);

    return names;
}
} // namespace kov::render
