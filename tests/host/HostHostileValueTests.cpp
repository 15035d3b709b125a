#include "JuceAssertions.h"
#include "AudioHarness.h"
#include "BuiltBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;
using Steinberg::Vst::ParamID;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr auto notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<double>::infinity();

// Normalised values that no host should send, and some do.
const double hostileValues[] = { notANumber, infinity, -infinity, -0.5, 1.5 };

// Settings far from the defaults, so that every parameter's value shows in the audio.
const Settings good { 2.3f, 4.1f, 80.0f, 70.0f, 0.0f };

std::string describe (double value)
{
    return std::isnan (value) ? "NaN" : juce::String (value).toStdString();
}

bool sameValue (double a, double b) { return (std::isnan (a) && std::isnan (b)) || a == b; }

struct Target
{
    const char* name;
    ParamID id;
    double goodValue;
};

std::vector<Target> targets()
{
    std::vector<Target> result;
    const auto goodChanges = changesFor (good);

    for (std::size_t i = 0; i < std::size (parameterIds); ++i)
        result.push_back ({ parameterIds[i], goodChanges[i].id, goodChanges[i].normalisedValue });

    result.push_back ({ "byps", hostBypassParamId, 0.0 });
    result.push_back ({ "Program", programParamId, 0.5 });
    return result;
}

enum class Path
{
    queueFromTheFirstBlock,
    queueMidStream,
    controllerBeforeTheFirstBlock,
    controllerMidStreamWhileStopped,
    controllerMidStreamWhilePlaying
};

const char* describe (Path path)
{
    switch (path)
    {
        case Path::queueFromTheFirstBlock:
            return "QueueFromTheFirstBlock";
        case Path::queueMidStream:
            return "QueueMidStream";
        case Path::controllerBeforeTheFirstBlock:
            return "ControllerBeforeTheFirstBlock";
        case Path::controllerMidStreamWhileStopped:
            return "ControllerMidStreamWhileStopped";
        case Path::controllerMidStreamWhilePlaying:
            return "ControllerMidStreamWhilePlaying";
    }

    return "";
}

std::ostream& operator<< (std::ostream& os, Path path) { return os << describe (path); }

bool viaController (Path path) { return path != Path::queueFromTheFirstBlock && path != Path::queueMidStream; }
bool fromTheStart (Path path) { return path == Path::queueFromTheFirstBlock || path == Path::controllerBeforeTheFirstBlock; }
} // namespace

namespace
{
class HostedHostileValuesThrough : public ::testing::TestWithParam<Path>
{
};
} // namespace

// A third of a second with the hostile value, then the good value again; the twin is sent the same
// normalised values through the same JUCE parameter classes, so it clamps (or ignores a NaN) just as the
// hosted parameter does. Whatever a host sends, the output stays finite and equal to the twin's.
TEST_P (HostedHostileValuesThrough, OutputStaysFiniteAndMatchesTheTwinOnceGoodValuesReturn)
{
    const auto path = GetParam();
    const auto input = slice (makeTestSignal (sampleRate, 2), 0, 24000);
    const auto blocks = blocksOf (input);
    const auto goodChanges = changesFor (good);
    const int hostileAt = 8000, goodAgainAt = 16000;

    for (auto& target : targets())
    {
        for (auto hostile : hostileValues)
        {
            SCOPED_TRACE (std::string (target.name) + " = " + describe (hostile));

            auto plugin = insertPlugin();
            ASSERT_NE (plugin, nullptr);
            plugin->setTransportPlaying (path != Path::controllerMidStreamWhileStopped);
            Twin twin (sampleRate);
            std::optional<double> shownBeforeHostile;

            const auto sendHostile = [&] (std::vector<ParameterChange>& changes)
            {
                shownBeforeHostile = plugin->getParamNormalized (target.id);

                if (viaController (path))
                {
                    // Before the first block the wrapper counts the transport as stopped.
                    const auto playing = path != Path::controllerBeforeTheFirstBlock && plugin->isTransportPlaying();
                    EXPECT_TRUE (plugin->setParamNormalized (target.id, hostile));
                    twin.receiveFromController (target.id, hostile, playing);
                }
                else
                {
                    changes.push_back ({ target.id, hostile });
                }
            };

            if (path == Path::controllerBeforeTheFirstBlock)
            {
                std::vector<ParameterChange> none;
                sendHostile (none);
            }

            ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

            auto hostileSent = fromTheStart (path), goodSent = false;
            std::optional<double> shownAfterHostile;

            const auto outputs = processBoth (*plugin, twin, input, blocks, [&] (std::size_t index, int start)
                                              {
                                                  std::vector<ParameterChange> changes;

                                                  if (index == 0)
                                                      for (auto& change : goodChanges)
                                                          if (! (fromTheStart (path) && change.id == target.id))
                                                              changes.push_back (change);

                                                  if (path == Path::queueFromTheFirstBlock && index == 0)
                                                      sendHostile (changes);

                                                  if (! hostileSent && start >= hostileAt)
                                                  {
                                                      hostileSent = true;
                                                      sendHostile (changes);
                                                  }
                                                  else if (hostileSent && ! goodSent && start >= hostileAt && ! shownAfterHostile.has_value())
                                                  {
                                                      shownAfterHostile = plugin->getParamNormalized (target.id);
                                                  }

                                                  if (! goodSent && start >= goodAgainAt)
                                                  {
                                                      goodSent = true;
                                                      changes.push_back ({ target.id, target.goodValue });
                                                  }

                                                  return changes; });

            plugin->stopProcessing();

            EXPECT_TRUE (allFinite (outputs.hosted));
            EXPECT_EQ (compareExactly (outputs.hosted, outputs.twin), "");

            // The good values must have brought the effect back, or the comparison proves little.
            const auto tail = goodAgainAt + 2000;
            EXPECT_FALSE (std::equal (outputs.twin[0].begin() + tail, outputs.twin[0].end(), input[0].begin() + tail));

            // What a host reads back: the controller clamps into 0..1 and ignores a NaN; its program
            // parameter keeps a finite value as it was sent and ignores one that is not.
            if (shownAfterHostile.has_value())
            {
                const auto ignored = target.id == programParamId ? ! std::isfinite (hostile) : std::isnan (hostile);
                const auto expected = ignored                      ? shownBeforeHostile.value_or (-1.0)
                                      : target.id == programParamId ? hostile
                                                                    : clampedByTheController (hostile);
                EXPECT_TRUE (sameValue (*shownAfterHostile, expected))
                    << "the controller reads " << describe (*shownAfterHostile) << ", not " << describe (expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Paths,
                          HostedHostileValuesThrough,
                          ::testing::Values (Path::queueFromTheFirstBlock,
                                             Path::queueMidStream,
                                             Path::controllerBeforeTheFirstBlock,
                                             Path::controllerMidStreamWhileStopped,
                                             Path::controllerMidStreamWhilePlaying),
                          [] (const auto& info)
                          { return std::string (describe (info.param)); });

//==============================================================================
namespace
{
struct BypassCase
{
    const char* name;
    ParamID id;
    double value;
    bool passesThrough;
};

std::ostream& operator<< (std::ostream& os, const BypassCase& c) { return os << c.name; }

class HostedHostileBypass : public ::testing::TestWithParam<BypassCase>
{
};
} // namespace

// Both bypasses clamp an out-of-range value and read 0.5 or more as on; a NaN leaves either as it was, off.
TEST_P (HostedHostileBypass, SwitchesTheWayItsReadingOfTheValueSays)
{
    const auto& c = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    auto changes = changesFor (good);
    changes.push_back ({ c.id, c.value });

    const auto input = slice (makeTestSignal (sampleRate, 2), 0, 12000);
    const auto output = processHosted (*plugin, input, [&] (int start)
                                       { return start == 0 ? changes : std::vector<ParameterChange> {}; });

    EXPECT_EQ (compareExactly (output, input).empty(), c.passesThrough);
}

INSTANTIATE_TEST_SUITE_P (Values,
                          HostedHostileBypass,
                          ::testing::Values (BypassCase { "PluginBypassNaN", hostParamId ("bypass"), notANumber, false },
                                             BypassCase { "PluginBypassPlusInfinity", hostParamId ("bypass"), infinity, true },
                                             BypassCase { "PluginBypassMinusInfinity", hostParamId ("bypass"), -infinity, false },
                                             BypassCase { "PluginBypassAboveOne", hostParamId ("bypass"), 1.5, true },
                                             BypassCase { "PluginBypassBelowZero", hostParamId ("bypass"), -0.5, false },
                                             BypassCase { "HostBypassNaN", hostBypassParamId, notANumber, false },
                                             BypassCase { "HostBypassPlusInfinity", hostBypassParamId, infinity, true },
                                             BypassCase { "HostBypassMinusInfinity", hostBypassParamId, -infinity, false },
                                             BypassCase { "HostBypassAboveOne", hostBypassParamId, 1.5, true },
                                             BypassCase { "HostBypassBelowZero", hostBypassParamId, -0.5, false }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
// The program parameter is not clamped by the wrapper: it selects jmin (4, (int) (value * 5)), so 1.5
// selects the last program, and -0.5 an index of -2, which the processor ignores. An empty block after each
// brings the preset's values back to the controller when the plug-in's message thread is not this one.
TEST (HostedHostileValues, ProgramParameterOutsideItsRangeSelectsTheLastProgramOrNothing)
{
    struct Case
    {
        double value;
        const char* depthShown; // Metallic was selected before: 4.0 ms; Wide has 3.5 ms
    };

    for (auto [value, depthShown] : { Case { 1.5, "3.5 ms" }, Case { -0.5, "4.0 ms" } })
    {
        SCOPED_TRACE (describe (value));
        auto plugin = insertPlugin();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

        for (auto program : { 0.5, value })
        {
            processSilentBlock (*plugin, { { programParamId, program } });
            processSilentBlock (*plugin, {});
        }

        const auto depth = hostParamId ("depth");
        EXPECT_EQ (plugin->getParamStringByValue (depth, plugin->getParamNormalized (depth)), depthShown);
        EXPECT_EQ (plugin->getParamNormalized (programParamId), value);
    }
}

//==============================================================================
// A host shows a parameter by asking for the text of its normalised value, whatever that value is.
TEST (HostedHostileValues, EveryParameterShowsAReadableTextForAHostileValue)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    for (auto* identifier : parameterIds)
    {
        const auto id = hostParamId (identifier);

        for (auto hostile : hostileValues)
        {
            SCOPED_TRACE (std::string (identifier) + " = " + describe (hostile));

            // JUCE asserts on a value outside 0..1 before it clamps it: its own check on the host's input.
            const kov::test::ScopedAllowedJuceAssertions hostGarbage ("juce_NormalisableRange.h");
            const auto text = plugin->getParamStringByValue (id, hostile);
            ASSERT_TRUE (text.has_value());

            if (std::isnan (hostile))
            {
                // Casting a NaN to int is undefined: x86 makes it INT_MIN, UBSan stops the run.
                EXPECT_EQ (text->find ("2147483648"), std::string::npos) << *text;
            }
            else
            {
                EXPECT_EQ (text, plugin->getParamStringByValue (id, clampedByTheController (hostile)));
            }
        }
    }
}

//==============================================================================
// A project saved after a host sent a hostile value must load again with everything else it holds.
TEST (HostedHostileValues, StateSavedAfterAHostileValueRestoresTheOtherParameters)
{
    const auto savedAfter = [] (const std::vector<ParameterChange>& changes)
    {
        auto saver = insertPlugin();
        EXPECT_TRUE (saver != nullptr && saver->startProcessing (sampleRate, maxBlockSize));
        processSilentBlock (*saver, changes);
        return saver->getComponentState().value_or (std::vector<char> {});
    };

    const auto loadedFrom = [] (const std::vector<char>& state)
    {
        auto loader = insertPlugin();
        EXPECT_TRUE (loader != nullptr && loader->setComponentState (state));
        std::vector<double> values;

        for (auto* identifier : parameterIds)
            values.push_back (loader->getParamNormalized (hostParamId (identifier)));

        return values;
    };

    const auto goodChanges = changesFor (good);
    const auto expected = loadedFrom (savedAfter (goodChanges));

    for (std::size_t target = 0; target < goodChanges.size(); ++target)
    {
        for (auto hostile : hostileValues)
        {
            SCOPED_TRACE (std::string (parameterIds[target]) + " = " + describe (hostile));

            auto changes = goodChanges;
            changes[target].normalisedValue = hostile;
            const auto loaded = loadedFrom (savedAfter (changes));

            for (std::size_t i = 0; i < loaded.size(); ++i)
            {
                if (i != target)
                    EXPECT_EQ (loaded[i], expected[i]) << parameterIds[i] << " was not restored";
                else
                    EXPECT_TRUE (loaded[i] >= 0.0 && loaded[i] <= 1.0) << parameterIds[i] << " loads as " << describe (loaded[i]);
            }
        }
    }
}
