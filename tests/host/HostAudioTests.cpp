#include "BuiltBundle.h"

#include "plugin/PluginProcessor.h"

#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;

namespace
{
constexpr int maxBlockSize = 512;

// Odd sizes as well as the usual ones: block edges must not show in the output.
constexpr int blockSizes[] = { 1, 64, 480, 512, 17, 333 };

using Channels = std::vector<std::vector<float>>;

/** Two seconds of two sines and noise, different on each side, with a full-scale impulse half a second in. */
Channels makeTestSignal (double sampleRate, int numChannels)
{
    const auto numSamples = (std::size_t) (sampleRate * 2.0);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    juce::Random noise (0x4b6f76);
    Channels signal ((std::size_t) numChannels, std::vector<float> (numSamples));

    for (std::size_t ch = 0; ch < signal.size(); ++ch)
    {
        const auto low = 220.0 * (double) (ch + 1);
        const auto high = 3170.0 + 1840.0 * (double) ch;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            const auto t = (double) i / sampleRate;
            signal[ch][i] = (float) (0.3 * std::sin (twoPi * low * t) + 0.2 * std::sin (twoPi * high * t)
                                     + 0.1 * (noise.nextDouble() * 2.0 - 1.0));
        }

        signal[ch][(std::size_t) (sampleRate * 0.5)] = 1.0f;
    }

    return signal;
}

/** Where each block starts and how long it is, cycling through the block sizes. */
std::vector<std::pair<int, int>> blocksOf (const Channels& signal)
{
    std::vector<std::pair<int, int>> blocks;
    const auto total = (int) signal[0].size();

    for (int start = 0; start < total;)
    {
        const auto length = std::min (blockSizes[blocks.size() % std::size (blockSizes)], total - start);
        blocks.emplace_back (start, length);
        start += length;
    }

    return blocks;
}

struct Settings
{
    float rate, depth, feedback, mix, bypass;
};

const Settings extreme { 6.0f, 5.0f, 95.0f, 100.0f, 0.0f };
const Settings extremeBypassed { 6.0f, 5.0f, 95.0f, 100.0f, 1.0f };

std::vector<std::pair<const char*, float>> valuesOf (const Settings& s)
{
    return { { "rate", s.rate }, { "depth", s.depth }, { "feedback", s.feedback }, { "mix", s.mix }, { "bypass", s.bypass } };
}

/** Settings that take effect at the first block that starts at or after a given sample. */
struct Automation
{
    int atSample;
    Settings settings;
};

/** The normalised values that a host sends for these settings, from the processor's own ranges. */
std::vector<ParameterChange> changesFor (const Settings& s)
{
    FlangerProcessor reference;
    std::vector<ParameterChange> changes;

    for (auto [identifier, value] : valuesOf (s))
        changes.push_back ({ hostParamId (identifier), (double) reference.apvts.getParameter (identifier)->convertTo0to1 (value) });

    return changes;
}

void apply (FlangerProcessor& processor, const Settings& s)
{
    for (auto [identifier, value] : valuesOf (s))
    {
        auto* parameter = processor.apvts.getParameter (identifier);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
}

/** Runs the signal through the hosted plug-in with separate output buffers, as hosts do; each block gets
    the parameter changes scheduled for it at sample offset 0. */
Channels processHosted (HostedPlugin& plugin, const Channels& input, const std::vector<std::pair<int, std::vector<ParameterChange>>>& schedule)
{
    Channels output (input.size(), std::vector<float> (input[0].size()));
    std::vector<const float*> ins (input.size());
    std::vector<float*> outs (input.size());
    std::size_t next = 0;

    for (auto [start, length] : blocksOf (input))
    {
        std::vector<ParameterChange> changes;

        for (; next < schedule.size() && schedule[next].first <= start; ++next)
            changes.insert (changes.end(), schedule[next].second.begin(), schedule[next].second.end());

        for (std::size_t ch = 0; ch < input.size(); ++ch)
        {
            ins[ch] = input[ch].data() + start;
            outs[ch] = output[ch].data() + start;
        }

        EXPECT_TRUE (plugin.process (ins.data(), outs.data(), length, changes)) << "block at " << start;
    }

    return output;
}

Channels processHosted (HostedPlugin& plugin, const Channels& input, const std::vector<Automation>& automation)
{
    std::vector<std::pair<int, std::vector<ParameterChange>>> schedule;

    for (auto& point : automation)
        schedule.emplace_back (point.atSample, changesFor (point.settings));

    return processHosted (plugin, input, schedule);
}

/** The same through a FlangerProcessor in this process, in place, with the parameters set before each block. */
Channels processInProcess (double sampleRate, const Channels& input, const std::vector<Automation>& automation)
{
    FlangerProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);

    Channels output = input;
    std::vector<float*> channels (output.size());
    juce::MidiBuffer midi;
    std::size_t next = 0;

    for (auto [start, length] : blocksOf (input))
    {
        for (; next < automation.size() && automation[next].atSample <= start; ++next)
            apply (processor, automation[next].settings);

        for (std::size_t ch = 0; ch < output.size(); ++ch)
            channels[ch] = output[ch].data() + start;

        juce::AudioBuffer<float> buffer (channels.data(), (int) channels.size(), length);
        processor.processBlock (buffer, midi);
    }

    processor.releaseResources();
    return output;
}

/** Empty when both are identical to the bit; otherwise where and how they first differ, and how often. */
std::string compareExactly (const Channels& actual, const Channels& expected)
{
    for (std::size_t ch = 0; ch < expected.size(); ++ch)
    {
        std::size_t differing = 0, first = 0;

        for (std::size_t i = expected[ch].size(); i-- > 0;)
        {
            if (std::memcmp (&actual[ch][i], &expected[ch][i], sizeof (float)) != 0)
            {
                ++differing;
                first = i;
            }
        }

        if (differing > 0)
            return "channel " + std::to_string (ch) + ": " + std::to_string (differing) + " of "
                   + std::to_string (expected[ch].size()) + " samples differ, the first at " + std::to_string (first)
                   + ": " + juce::String (actual[ch][first], 9).toStdString() + " instead of "
                   + juce::String (expected[ch][first], 9).toStdString();
    }

    return {};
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
    ASSERT_TRUE (plugin->startProcessing (c.sampleRate, maxBlockSize));

    const auto input = makeTestSignal (c.sampleRate, 2);
    const auto hosted = processHosted (*plugin, input, c.automation);
    plugin->stopProcessing();

    const auto expected = processInProcess (c.sampleRate, input, c.automation);

    // The effect must have done something, or the comparison proves nothing.
    ASSERT_FALSE (compareExactly (expected, input).empty());
    EXPECT_EQ (compareExactly (hosted, expected), "");
}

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
    ASSERT_TRUE (plugin->setBusArrangements ({ c.arrangement }, { c.arrangement }));
    ASSERT_TRUE (plugin->startProcessing (48000.0, maxBlockSize));

    // Settings that would change every sample if the effect ran.
    auto changes = changesFor (extreme);

    if (c.bypass != Bypass::none)
        changes.push_back ({ c.bypass == Bypass::plugin ? hostParamId ("bypass") : hostBypassParamId, 1.0 });

    const auto input = makeTestSignal (48000.0, plugin->getNumInputChannels());
    const auto output = processHosted (*plugin, input, { { 0, changes } });

    EXPECT_EQ (compareExactly (output, input), "");
}

INSTANTIATE_TEST_SUITE_P (Ways,
                          HostedPassThrough,
                          ::testing::Values (PassThroughCase { "PluginBypass", Bypass::plugin, Steinberg::Vst::SpeakerArr::kStereo },
                                             PassThroughCase { "HostBypass", Bypass::host, Steinberg::Vst::SpeakerArr::kStereo },
                                             PassThroughCase { "MonoLayout", Bypass::none, Steinberg::Vst::SpeakerArr::kMono }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
