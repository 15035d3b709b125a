/*
 * Checks the parameters that a VST3 host sees on a freshly inserted instance of the built plug-in:
 * their order and IDs, their flags and steps, the text shown for normalised values, text typed
 * back into values, and the factory program list. Every test starts from its own insertPlugin
 * call, so no state carries over between tests. The pluginParameters table is read both by
 * position and by ID, so its order must match what getParameters returns. Two parameterised suites
 * cover shown text at fixed points and typed entries.
 */
#include "BuiltBundle.h"

#include <gtest/gtest.h>

using namespace kov::test;
using Steinberg::Vst::ParameterInfo;
using Steinberg::Vst::ParamID;

namespace
{
// One row for each of the plug-in's own parameters, in host order. A stepCount of 0 marks a
// continuous parameter and 1 a two-state switch. defaultText is what the default normalised value
// must show.
struct ExpectedParameter
{
    const char* identifier;
    ParamID id;
    const char* title;
    std::int32_t stepCount;
    const char* defaultText;
};

// Hosts store automation under these numbers; they are JUCE's hash of the identifier, without the sign bit.
const ExpectedParameter pluginParameters[] = {
    { "rate", 3493088, "Rate", 0, "0.40 Hz" },
    { "depth", 95472323, "Depth", 0, "2.5 ms" },
    { "feedback", 1955982213, "Feedback", 0, "60%" },
    { "mix", 108124, "Mix", 0, "50%" },
    { "bypass", 773352680, "Bypass", 1, "Off" },
};

// Lists each parameter as its ID and quoted title, one per line, so a failed count shows the whole
// unexpected list.
std::string describe (const std::vector<kov::vst3host::ParameterInfo>& parameters)
{
    std::string result;

    for (auto& p : parameters)
        result += std::to_string (p.id) + " \"" + p.title + "\"\n";

    return result;
}

// Identifiers repeat across cases, so the generator's index is appended to keep test names unique,
// for example rate0, rate1, rate2, then depth3.
template <typename Case>
std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.identifier) + std::to_string (info.index);
}
} // namespace

TEST (HostedParameters, ListsTheFiveParametersThenTheHostBypassAndProgram)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto parameters = plugin->getParameters();
    // Seven parameters: the five plug-in ones at indices 0 to 4, the host bypass at 5 and the
    // program at 6. The loop below depends on the plug-in's own parameters coming first, in table
    // order.
    ASSERT_EQ (parameters.size(), 7u) << describe (parameters);

    for (std::size_t i = 0; i < std::size (pluginParameters); ++i)
    {
        EXPECT_EQ (parameters[i].id, pluginParameters[i].id) << pluginParameters[i].identifier;
        // Checking both the fixed number and hostParamId means the table and the hashing function
        // cannot drift apart unnoticed.
        EXPECT_EQ (parameters[i].id, hostParamId (pluginParameters[i].identifier)) << pluginParameters[i].identifier;
        EXPECT_EQ (parameters[i].title, pluginParameters[i].title);
    }

    EXPECT_EQ (parameters[5].id, hostBypassParamId);
    EXPECT_EQ (parameters[5].title, "Bypass");
    EXPECT_EQ (parameters[6].id, programParamId);
    EXPECT_EQ (parameters[6].title, "Program");
}

TEST (HostedParameters, PluginParametersAreAutomatableAndShowTheirDefaults)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    for (auto& expected : pluginParameters)
    {
        SCOPED_TRACE (expected.identifier);

        const auto info = plugin->findParameter (expected.id);
        ASSERT_TRUE (info.has_value());

        // Automatable, and nothing else: the plug-in's own "bypass" is not the one the host bypasses with.
        EXPECT_EQ (info->flags, ParameterInfo::kCanAutomate);
        EXPECT_EQ (info->stepCount, expected.stepCount);
        EXPECT_EQ (info->units, "");
        EXPECT_EQ (plugin->getParamStringByValue (expected.id, info->defaultNormalizedValue), expected.defaultText);
        // On a fresh instance, the current value must already equal the advertised default.
        EXPECT_EQ (plugin->getParamNormalized (expected.id), info->defaultNormalizedValue);
    }
}

TEST (HostedParameters, HostBypassIsTheOnlyParameterFlaggedAsBypass)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    for (auto& p : plugin->getParameters())
        EXPECT_EQ (p.hasFlag (ParameterInfo::kIsBypass), p.id == hostBypassParamId) << p.title << " " << p.id;

    const auto bypass = plugin->findParameter (hostBypassParamId);
    ASSERT_TRUE (bypass.has_value());
    EXPECT_TRUE (bypass->hasFlag (ParameterInfo::kCanAutomate));
    // One step gives two states: 0.0 shows "Off" and 1.0 shows "On".
    EXPECT_EQ (bypass->stepCount, 1);
    EXPECT_EQ (bypass->defaultNormalizedValue, 0.0);
    EXPECT_EQ (plugin->getParamStringByValue (hostBypassParamId, 0.0), "Off");
    EXPECT_EQ (plugin->getParamStringByValue (hostBypassParamId, 1.0), "On");
}

TEST (HostedParameters, ProgramParameterStepsThroughTheFivePrograms)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto program = plugin->findParameter (programParamId);
    ASSERT_TRUE (program.has_value());
    EXPECT_TRUE (program->hasFlag (ParameterInfo::kIsProgramChange));
    EXPECT_FALSE (program->hasFlag (ParameterInfo::kIsBypass));
    // Four steps give the five normalised values 0, 0.25, 0.5, 0.75 and 1.
    EXPECT_EQ (program->stepCount, 4);
    EXPECT_EQ (program->defaultNormalizedValue, 0.0);

    // Hosts show the program parameter by the names of the programs, and accept them typed.
    const char* names[] = { "Jet", "Soft", "Metallic", "Fast", "Wide" };

    for (int i = 0; i < 5; ++i)
    {
        // Trace for i = 2: the normalised value 0.5 maps to plain 2.0 and shows "Metallic", and
        // parsing "Metallic" gives back 0.5. Exact equality holds because i / 4.0 is exactly
        // representable.
        EXPECT_EQ (plugin->normalizedParamToPlain (programParamId, i / 4.0), (double) i);
        EXPECT_EQ (plugin->getParamStringByValue (programParamId, i / 4.0), names[i]);
        EXPECT_EQ (plugin->getParamValueByString (programParamId, names[i]), i / 4.0);
    }
}

TEST (HostedParameters, ProgramListOffersTheFactoryPresets)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto lists = plugin->getProgramLists();
    ASSERT_EQ (lists.size(), 1u);
    EXPECT_EQ (lists[0].name, "Factory Presets");
    // This is an ASSERT rather than an EXPECT, so the loop never asks for programs beyond the
    // count.
    ASSERT_EQ (lists[0].programCount, 5);

    const char* names[] = { "Jet", "Soft", "Metallic", "Fast", "Wide" };

    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ (plugin->getProgramName (lists[0].id, i), names[i]) << "program " << i;
}

//==============================================================================
namespace
{
struct TextCase
{
    const char* identifier;
    double normalisedValue;
    const char* text;
};

// Lets gtest print a failing case readably instead of as raw bytes.
std::ostream& operator<< (std::ostream& os, const TextCase& c)
{
    return os << c.identifier << " at " << c.normalisedValue << " shows \"" << c.text << "\"";
}

class HostedParameterTexts : public ::testing::TestWithParam<TextCase>
{
};
} // namespace

TEST_P (HostedParameterTexts, HostShowsTheTextOfANormalisedValue)
{
    const auto& c = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    // The case holds the identifier, so it is turned into the host-side ID before the lookup.
    EXPECT_EQ (plugin->getParamStringByValue (hostParamId (c.identifier), c.normalisedValue), c.text);
}

// Rate at 0.5 shows 1.10 Hz, not the linear midpoint 3.025 Hz of 0.05 to 6.00. The rate mapping is
// therefore skewed, and only the endpoints show the range limits.
INSTANTIATE_TEST_SUITE_P (Points,
                          HostedParameterTexts,
                          ::testing::Values (TextCase { "rate", 0.0, "0.05 Hz" },
                                             TextCase { "rate", 0.5, "1.10 Hz" },
                                             TextCase { "rate", 1.0, "6.00 Hz" },
                                             TextCase { "depth", 0.0, "0.0 ms" },
                                             TextCase { "depth", 1.0, "5.0 ms" },
                                             TextCase { "feedback", 0.0, "0%" },
                                             TextCase { "feedback", 1.0, "95%" },
                                             TextCase { "mix", 0.0, "0%" },
                                             TextCase { "mix", 1.0, "100%" },
                                             TextCase { "bypass", 1.0, "On" }),
                          caseName<TextCase>);

//==============================================================================
namespace
{
struct TypedCase
{
    const char* identifier;
    const char* typed;
    const char* shown;
};

std::ostream& operator<< (std::ostream& os, const TypedCase& c)
{
    return os << c.identifier << " typed \"" << c.typed << "\" shows \"" << c.shown << "\"";
}

class HostedTypedValues : public ::testing::TestWithParam<TypedCase>
{
};
} // namespace

TEST_P (HostedTypedValues, TypedTextSetsTheValueItNames)
{
    // What a host does when the user types a value into its own parameter field.
    const auto& c = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto id = hostParamId (c.identifier);
    // Parses text as a host's entry field would; an empty result fails the case before any display
    // check.
    const auto normalised = plugin->getParamValueByString (id, c.typed);
    ASSERT_TRUE (normalised.has_value());
    // The normalised value is printed so that a mismatch shows what the parse produced.
    EXPECT_EQ (plugin->getParamStringByValue (id, *normalised), c.shown) << "normalised " << *normalised;
}

// The cases accept entries with or without units ("0.40 Hz", "25%") and in lower case ("on").
// Out-of-range entries land on the maximum: "10" shows 6.00 Hz and feedback "100" shows 95%.
// "59.9" shows 59%, not 60%.
INSTANTIATE_TEST_SUITE_P (Entries,
                          HostedTypedValues,
                          ::testing::Values (TypedCase { "rate", "1.1", "1.10 Hz" },
                                             TypedCase { "rate", "0.40 Hz", "0.40 Hz" },
                                             TypedCase { "rate", "10", "6.00 Hz" },
                                             TypedCase { "depth", "3.3", "3.3 ms" },
                                             TypedCase { "feedback", "59.9", "59%" },
                                             TypedCase { "feedback", "100", "95%" },
                                             TypedCase { "mix", "25%", "25%" },
                                             TypedCase { "bypass", "on", "On" }),
                          caseName<TypedCase>);
