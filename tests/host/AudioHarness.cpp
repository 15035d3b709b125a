/*
 * Runs test audio through the hosted plug-in and through FlangerProcessor instances in this
 * process, block by block, so that the results can be compared to the bit. makeTestSignal makes
 * the input and blocksOf cuts it into blocks of varied sizes; processHosted and processInProcess
 * then drive one side each, taking parameter changes before every block. Twin copies how the
 * wrapper handles parameters: processBoth hands each block's changes to the plug-in and to the
 * twin, runs both, then passes what the controller relays on to the twin. A twin's processor and
 * its two wrapper parameters keep their state from block to block and from call to call.
 */
#include "AudioHarness.h"

#include "BuiltBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace kov::test
{
namespace
{
    // Cycled in this order; the largest is maxBlockSize, so no block is longer than the size that
    // both sides were prepared for.
    constexpr int blockSizes[] = { 1, 64, 480, 512, 17, 333 };

    // changesFor and apply both walk this list, so the host and the in-process processor receive
    // the same parameters in the same order.
    std::vector<std::pair<const char*, float>> valuesOf (const Settings& s)
    {
        return { { "rate", s.rate }, { "depth", s.depth }, { "feedback", s.feedback }, { "mix", s.mix }, { "bypass", s.bypass } };
    }
} // namespace

Channels makeTestSignal (double sampleRate, int numChannels)
{
    // At 48000 Hz this is 96000 samples; a fractional rate is truncated by the cast.
    const auto numSamples = (std::size_t) (sampleRate * 2.0);
    const auto twoPi = juce::MathConstants<double>::twoPi;
    // A fixed seed gives the same signal on every run; one generator serves all channels, so each
    // channel gets different noise.
    juce::Random noise (0x4b6f76);
    Channels signal ((std::size_t) numChannels, std::vector<float> (numSamples));

    for (std::size_t ch = 0; ch < signal.size(); ++ch)
    {
        // Channel 0 gets 220 and 3170 Hz, channel 1 gets 440 and 5010 Hz; the sines and noise
        // together stay within ±0.6.
        const auto low = 220.0 * (double) (ch + 1);
        const auto high = 3170.0 + 1840.0 * (double) ch;

        for (std::size_t i = 0; i < numSamples; ++i)
        {
            const auto t = (double) i / sampleRate;
            signal[ch][i] = (float) (0.3 * std::sin (twoPi * low * t) + 0.2 * std::sin (twoPi * high * t)
                                     + 0.1 * (noise.nextDouble() * 2.0 - 1.0));
        }

        // Overwrites the one sample at half a second, e.g. index 24000 at 48000 Hz.
        signal[ch][(std::size_t) (sampleRate * 0.5)] = 1.0f;
    }

    return signal;
}

std::vector<std::pair<int, int>> blocksOf (const Channels& signal)
{
    std::vector<std::pair<int, int>> blocks;
    // The length of channel 0 stands for every channel, so the signal needs at least one channel.
    const auto total = (int) signal[0].size();

    for (int start = 0; start < total;)
    {
        // The size is picked by how many blocks exist so far; one full cycle covers 1407 samples,
        // and the last block is cut to whatever remains.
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

        // The loop runs backwards so that first ends on the lowest differing index while every
        // difference is still counted.
        for (std::size_t i = expected[ch].size(); i-- > 0;)
        {
            // memcmp compares bit patterns: equal NaNs match, while 0.0 and -0.0 do not.
            if (std::memcmp (&actual[ch][i], &expected[ch][i], sizeof (float)) != 0)
            {
                ++differing;
                first = i;
            }
        }

        // Only the first channel that differs is reported; samples are printed with nine decimal
        // places.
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
    // A fresh processor serves only for its parameter ranges, to turn real values into normalised
    // ones.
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
    // Outputs start as zeros in their own buffers, separate from the input; the input must have at
    // least one channel.
    Channels output (input.size(), std::vector<float> (input[0].size()));
    std::vector<const float*> ins (input.size());
    std::vector<float*> outs (input.size());

    for (auto [start, length] : blocksOf (input))
    {
        // Called before the pointers are set, so any controller calls it makes land between
        // blocks.
        const auto changes = beforeBlock (start);

        for (std::size_t ch = 0; ch < input.size(); ++ch)
        {
            ins[ch] = input[ch].data() + start;
            outs[ch] = output[ch].data() + start;
        }

        // A failed block is recorded with its start, and the remaining blocks are still processed.
        EXPECT_TRUE (plugin.process (ins.data(), outs.data(), length, changes)) << "block at " << start;
        plugin.updateControllerFromLastBlock();
    }

    return output;
}

Channels processInProcess (double sampleRate, const Channels& input, const std::function<void (FlangerProcessor&, int)>& beforeBlock)
{
    // A new processor per call, so no state carries over from an earlier run.
    FlangerProcessor processor;
    // Rate and block size are recorded before prepareToPlay, in the same order Twin::prepare uses.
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

        // The buffer refers to the copied output's memory, so processBlock works in place.
        juce::AudioBuffer<float> buffer (channels.data(), (int) channels.size(), length);
        processor.processBlock (buffer, midi);
    }

    processor.releaseResources();
    return output;
}

//==============================================================================
Channels slice (const Channels& signal, std::size_t begin, std::size_t end)
{
    Channels result;

    // Both bounds are clamped to the channel length: from 95000 to 100000 on 96000 samples gives
    // 1000.
    for (auto& channel : signal)
        result.emplace_back (channel.begin() + (std::ptrdiff_t) std::min (begin, channel.size()),
                             channel.begin() + (std::ptrdiff_t) std::min (end, channel.size()));

    return result;
}

bool allFinite (const Channels& signal)
{
    // NaN and infinity both fail; a signal with no channels counts as finite.
    return std::all_of (signal.begin(), signal.end(), [] (const std::vector<float>& channel)
                        { return std::all_of (channel.begin(), channel.end(), [] (float x)
                                              { return std::isfinite (x); }); });
}

void processSilentBlock (vst3host::HostedPlugin& plugin, const std::vector<vst3host::ParameterChange>& changes)
{
    // Zeroed buffers used for both input and output, so the block runs in place.
    std::vector<float> left (64), right (64);
    const float* ins[] = { left.data(), right.data() };
    float* outs[] = { left.data(), right.data() };
    EXPECT_TRUE (plugin.process (ins, outs, 64, changes));
    plugin.updateControllerFromLastBlock();
}

bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        // After the deadline the condition is checked once more, so one that became true in the
        // last moment still counts.
        if (std::chrono::steady_clock::now() > deadline)
            return condition();

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    return true;
}

//==============================================================================
namespace
{
    // The wrapper's setValueAndNotifyIfChanged: a value close to the current one is dropped.
    void setLikeTheWrapper (juce::AudioProcessorParameter& parameter, float normalisedValue)
    {
        if (! juce::approximatelyEqual (parameter.getValue(), normalisedValue))
            parameter.setValueNotifyingHost (normalisedValue);
    }
} // namespace

double clampedByTheController (double normalisedValue)
{
    // A NaN fails both comparisons and is returned unchanged; -0.2 becomes 0, 1.3 becomes 1.
    return normalisedValue < 0.0 ? 0.0 : (1.0 < normalisedValue ? 1.0 : normalisedValue);
}

Twin::Twin (double sampleRate, int numChannels)
{
    // The layout is set before prepare so the processor is prepared for one channel; any other
    // count keeps its default layout.
    if (numChannels == 1)
        processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

    prepare (sampleRate);
}

void Twin::prepare (double sampleRate)
{
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);
}

void Twin::receive (const std::vector<vst3host::ParameterChange>& changes)
{
    // One queue per parameter, in the order the parameters first appear, each ending at its last point.
    std::vector<std::pair<Steinberg::Vst::ParamID, double>> lastValues;

    // For rate 0.2, mix 0.5, rate 0.7 this keeps (rate, 0.7) then (mix, 0.5): rate is set first,
    // with its last value.
    for (auto& change : changes)
    {
        const auto known = std::find_if (lastValues.begin(), lastValues.end(), [&] (auto& value)
                                         { return value.first == change.id; });

        if (known == lastValues.end())
            lastValues.emplace_back (change.id, change.normalisedValue);
        else
            known->second = change.normalisedValue;
    }

    for (auto [id, value] : lastValues)
        setFromHost (id, (float) value);
}

void Twin::receiveFromController (Steinberg::Vst::ParamID id, double normalisedValue, bool transportPlaying)
{
    // Program changes from the controller take effect whether or not the transport plays.
    if (id == programParamId)
    {
        selectProgram (normalisedValue);
        return;
    }

    if (! transportPlaying)
        setFromHost (id, (float) clampedByTheController (normalisedValue));
}

void Twin::setFromHost (Steinberg::Vst::ParamID id, float normalisedValue)
{
    if (id == hostBypassParamId)
    {
        setLikeTheWrapper (hostBypass, normalisedValue);
        return;
    }

    if (id == programParamId)
    {
        // The wrapper drops a program value that is not finite: it names no program.
        if (std::isfinite (normalisedValue))
            setLikeTheWrapper (program, normalisedValue);

        return;
    }

    // An id that matches none of the processor's parameters is ignored.
    for (auto* identifier : parameterIds)
        if (hostParamId (identifier) == id)
            setLikeTheWrapper (*processor.apvts.getParameter (identifier), normalisedValue);
}

void Twin::selectProgram (double normalisedValue)
{
    // A value that is not finite names no program: the wrapper keeps the current one.
    if (! std::isfinite (normalisedValue))
        return;

    // The value times five is truncated toward zero and capped at 4: 0.5 gives 2, 1.0 gives 4,
    // -0.1 gives 0.
    const auto index = juce::jmin (4, (int) (normalisedValue * 5.0));

    // Selecting the current program again is skipped, so its settings are not reapplied.
    if (index != processor.getCurrentProgram())
        processor.setCurrentProgram (index);
}

void Twin::process (float* const* channels, int numChannels, int numSamples)
{
    // The buffer refers to the caller's channels, so the block runs in place.
    juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);

    // The wrapper's test, through the base class: AudioParameterBool keeps getValue private.
    if (static_cast<juce::AudioProcessorParameter&> (hostBypass).getValue() >= 0.5f)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
}

Outputs processBoth (vst3host::HostedPlugin& plugin,
                     Twin& twin,
                     const Channels& input,
                     const std::vector<std::pair<int, int>>& blocks,
                     const std::function<std::vector<vst3host::ParameterChange> (std::size_t, int)>& beforeBlock)
{
    // Hosted outputs start as zeros; the twin's output starts as a copy of the input and is
    // processed in place.
    Outputs outputs { Channels (input.size(), std::vector<float> (input[0].size())), input };
    std::vector<const float*> ins (input.size());
    std::vector<float*> outs (input.size()), twinChannels (input.size());

    for (std::size_t index = 0; index < blocks.size(); ++index)
    {
        const auto [start, length] = blocks[index];
        const auto changes = beforeBlock (index, start);

        for (std::size_t ch = 0; ch < input.size(); ++ch)
        {
            ins[ch] = input[ch].data() + start;
            outs[ch] = outputs.hosted[ch].data() + start;
            twinChannels[ch] = outputs.twin[ch].data() + start;
        }

        EXPECT_TRUE (plugin.process (ins.data(), outs.data(), length, changes)) << "block " << index << " at " << start;
        // Read before the controller is updated, so the twin gets exactly the values that this
        // block handed over.
        const auto relayed = plugin.getLastBlockValues();
        plugin.updateControllerFromLastBlock();

        // The twin takes the changes and the block before the relayed controller values, so that
        // what the controller passes on reaches both sides in time for the next block.
        twin.receive (changes);
        twin.process (twinChannels.data(), (int) input.size(), length);

        for (auto& value : relayed)
            twin.receiveFromController (value.id, value.normalisedValue, plugin.isTransportPlaying());
    }

    return outputs;
}

Channels processTwin (Twin& twin,
                      const Channels& input,
                      const std::vector<std::pair<int, int>>& blocks,
                      const std::function<std::vector<vst3host::ParameterChange> (std::size_t, int)>& beforeBlock)
{
    auto output = input;
    std::vector<float*> channels (output.size());

    for (std::size_t index = 0; index < blocks.size(); ++index)
    {
        const auto [start, length] = blocks[index];
        // No controller step follows the block here, unlike processBoth.
        twin.receive (beforeBlock (index, start));

        for (std::size_t ch = 0; ch < output.size(); ++ch)
            channels[ch] = output[ch].data() + start;

        twin.process (channels.data(), (int) channels.size(), length);
    }

    return output;
}
} // namespace kov::test
