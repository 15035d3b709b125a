#include "AudioHarness.h"

#include "BuiltBundle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kov::test
{
namespace
{
    constexpr int blockSizes[] = { 1, 64, 480, 512, 17, 333 };

    std::vector<std::pair<const char*, float>> valuesOf (const Settings& s)
    {
        return { { "rate", s.rate }, { "depth", s.depth }, { "feedback", s.feedback }, { "mix", s.mix }, { "bypass", s.bypass } };
    }
} // namespace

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

std::vector<vst3host::ParameterChange> changesFor (const Settings& s)
{
    FlangerProcessor reference;
    std::vector<vst3host::ParameterChange> changes;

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

Channels processHosted (vst3host::HostedPlugin& plugin,
                        const Channels& input,
                        const std::function<std::vector<vst3host::ParameterChange> (int)>& beforeBlock)
{
    Channels output (input.size(), std::vector<float> (input[0].size()));
    std::vector<const float*> ins (input.size());
    std::vector<float*> outs (input.size());

    for (auto [start, length] : blocksOf (input))
    {
        const auto changes = beforeBlock (start);

        for (std::size_t ch = 0; ch < input.size(); ++ch)
        {
            ins[ch] = input[ch].data() + start;
            outs[ch] = output[ch].data() + start;
        }

        EXPECT_TRUE (plugin.process (ins.data(), outs.data(), length, changes)) << "block at " << start;
        plugin.updateControllerFromLastBlock();
    }

    return output;
}

Channels processInProcess (double sampleRate, const Channels& input, const std::function<void (FlangerProcessor&, int)>& beforeBlock)
{
    FlangerProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);

    Channels output = input;
    std::vector<float*> channels (output.size());
    juce::MidiBuffer midi;

    for (auto [start, length] : blocksOf (input))
    {
        beforeBlock (processor, start);

        for (std::size_t ch = 0; ch < output.size(); ++ch)
            channels[ch] = output[ch].data() + start;

        juce::AudioBuffer<float> buffer (channels.data(), (int) channels.size(), length);
        processor.processBlock (buffer, midi);
    }

    processor.releaseResources();
    return output;
}
} // namespace kov::test
