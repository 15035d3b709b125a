/*
 * Checks the built plug-in, loaded and driven through the VST3 host code, against a
 * FlangerProcessor in this process. The equivalence suite runs the same test signal with the same
 * automation through both sides at two rates and requires bit-identical output, after first making
 * sure the effect changed the input. The pass-through suite sets extreme settings and requires the
 * output to equal the input with the processor's bypass, with the host bypass, or with a mono
 * layout. Each automation point becomes normalised changes at block start for the host and direct
 * parameter sets before the same block in process.
 */
#include "AudioHarness.h"
#include "BuiltBundle.h"

#include "plugin/PluginProcessor.h"

#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;

namespace
{
// Rate 6, depth 5, feedback 95, mix 100, bypass off; the next one is the same with bypass on.
const Settings extreme { 6.0f, 5.0f, 95.0f, 100.0f, 0.0f };
const Settings extremeBypassed { 6.0f, 5.0f, 95.0f, 100.0f, 1.0f };

/** Settings that take effect at the first block that starts at or after a given sample. */
struct Automation
{
    int atSample;
    Settings settings;
};

/** Each block gets the parameter changes scheduled for it, at sample offset 0. */
Channels processHosted (HostedPlugin& plugin, const Channels& input, const std::vector<std::pair<int, std::vector<ParameterChange>>>& schedule)
{
    // Captured by reference so each scheduled entry is consumed once; the schedule must be sorted
    // by sample. A point at 48000 falls between the blocks starting at 47903 and 48383, so it
    // takes effect at 48383.
    std::size_t next = 0;

    return kov::test::processHosted (plugin, input, [&] (int start)
                                     {
                                         std::vector<ParameterChange> changes;

                                         // Entries due by the same block are joined in schedule
                                         // order into one list of changes.
                                         for (; next < schedule.size() && schedule[next].first <= start; ++next)
                                             changes.insert (changes.end(), schedule[next].second.begin(), schedule[next].second.end());

                                         return changes; });
}

Channels processHosted (HostedPlugin& plugin, const Channels& input, const std::vector<Automation>& automation)
{
    std::vector<std::pair<int, std::vector<ParameterChange>>> schedule;

    for (auto& point : automation)
        schedule.emplace_back (point.atSample, changesFor (point.settings));

    return processHosted (plugin, input, schedule);
}

/** The same in process, with the parameters set before each block. */
Channels processInProcess (double sampleRate, const Channels& input, const std::vector<Automation>& automation)
{
    std::size_t next = 0;

    return kov::test::processInProcess (sampleRate, input, [&] (FlangerProcessor& processor, int start)
                                        {
                                            // Uses the same test as the hosted side on the same
                                            // blocks, so each point lands on the same block in
                                            // both runs.
                                            for (; next < automation.size() && automation[next].atSample <= start; ++next)
                                                apply (processor, automation[next].settings); });
}

//==============================================================================
struct EquivalenceCase
{
    const char* name;
    double sampleRate;
    // None: the defaults of a new instance. Sending the defaults would not compare like with like: JUCE's
    // wrapper ignores a host value equal to the current one, while setValueNotifyingHost re-derives it, and a
    // new instance's "feedback" reads 59.9999962, not the 60 that a set value snaps to.
    std::vector<Automation> automation;
};

// Lets gtest print a case by its name.
std::ostream& operator<< (std::ostream& os, const EquivalenceCase& c) { return os << c.name; }

class HostedAudioEquivalence : public ::testing::TestWithParam<EquivalenceCase>
{
};
} // namespace

TEST_P (HostedAudioEquivalence, HostedOutputIsBitIdenticalToTheProcessorInThisProcess)
{
    const auto& c = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    // Prepared for maxBlockSize, the largest block that blocksOf produces.
    ASSERT_TRUE (plugin->startProcessing (c.sampleRate, maxBlockSize));

    const auto input = makeTestSignal (c.sampleRate, 2);
    const auto hosted = processHosted (*plugin, input, c.automation);
    // Processing stops before the in-process run, so the two never run at the same time.
    plugin->stopProcessing();

    const auto expected = processInProcess (c.sampleRate, input, c.automation);

    // The effect must have done something, or the comparison proves nothing.
    ASSERT_FALSE (compareExactly (expected, input).empty());
    // Comparing with an empty string makes a failure print where and how the outputs differ.
    EXPECT_EQ (compareExactly (hosted, expected), "");
}

// In the bypassed case the points at 48000 and 72000 take effect at the first blocks starting at
// or after those samples, not exactly at them.
INSTANTIATE_TEST_SUITE_P (Settings,
                          HostedAudioEquivalence,
                          ::testing::Values (EquivalenceCase { "Defaults44100", 44100.0, {} },
                                             EquivalenceCase { "Defaults48000", 48000.0, {} },
                                             EquivalenceCase { "Extreme44100", 44100.0, { { 0, extreme } } },
                                             EquivalenceCase { "Extreme48000", 48000.0, { { 0, extreme } } },
                                             EquivalenceCase { "AutomatedAfterOneSecond44100", 44100.0, { { 44100, extreme } } },
                                             EquivalenceCase { "AutomatedAfterOneSecond48000", 48000.0, { { 48000, extreme } } },
                                             EquivalenceCase { "BypassedForHalfASecond48000", 48000.0, { { 0, extreme }, { 48000, extremeBypassed }, { 72000, extreme } } }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
namespace
{
enum class Bypass
{
    none,
    plugin, // the processor's own "bypass"
    host    // the framework's host-bypass parameter
};

struct PassThroughCase
{
    const char* name;
    Bypass bypass;
    Steinberg::Vst::SpeakerArrangement arrangement;
};

std::ostream& operator<< (std::ostream& os, const PassThroughCase& c) { return os << c.name; }

class HostedPassThrough : public ::testing::TestWithParam<PassThroughCase>
{
};
} // namespace

TEST_P (HostedPassThrough, OutputEqualsInputWithTheEffectRunningFlatOut)
{
    const auto& c = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    // Arrangements are set before processing starts; the mono case gives one input and one output
    // channel.
    ASSERT_TRUE (plugin->setBusArrangements ({ c.arrangement }, { c.arrangement }));
    ASSERT_TRUE (plugin->startProcessing (48000.0, maxBlockSize));

    // Settings that would change every sample if the effect ran.
    auto changes = changesFor (extreme);

    if (c.bypass != Bypass::none)
        changes.push_back ({ c.bypass == Bypass::plugin ? hostParamId ("bypass") : hostBypassParamId, 1.0 });

    // The channel count comes from the plug-in, so the mono case gets a one-channel signal.
    const auto input = makeTestSignal (48000.0, plugin->getNumInputChannels());
    const auto output = processHosted (*plugin, input, { { 0, changes } });

    // Exact equality: no sample may differ even in its last bit.
    EXPECT_EQ (compareExactly (output, input), "");
}

INSTANTIATE_TEST_SUITE_P (Ways,
                          HostedPassThrough,
                          ::testing::Values (PassThroughCase { "PluginBypass", Bypass::plugin, Steinberg::Vst::SpeakerArr::kStereo },
                                             PassThroughCase { "HostBypass", Bypass::host, Steinberg::Vst::SpeakerArr::kStereo },
                                             PassThroughCase { "MonoLayout", Bypass::none, Steinberg::Vst::SpeakerArr::kMono }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
