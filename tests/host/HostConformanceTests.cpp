/*
 * Runs a hosted build of the plug-in through many kinds of host behaviour and checks its audio
 * against a Twin, an in-process processor given the same signal, blocks and settings. The
 * behaviours covered are many sample rates, unusable rates, uneven and empty blocks, silence
 * flags, several parameter points per block, activation cycles, arrangement requests and program
 * lists. Most audio tests render through processBoth, or through processHosted and processTwin.
 * Each is passed a callback that returns the parameter changes for a block and may act on the
 * plug-in or the twin at that point. Tests treat an empty result from compareExactly as an exact
 * match. Several tests first assert that the twin's output differs from the input, so a plain
 * pass-through cannot count as agreement.
 */
#include "JuceAssertions.h"
#include "AudioHarness.h"
#include "BuiltBundle.h"

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;
using Steinberg::Vst::SpeakerArrangement;
namespace SpeakerArr = Steinberg::Vst::SpeakerArr;

namespace
{
// Two fixed Settings used across the tests; the queue and lifecycle tests switch between them so
// that later settings differ from the earlier ones.
const Settings extreme { 6.0f, 5.0f, 95.0f, 100.0f, 0.0f };
const Settings gentle { 0.7f, 1.5f, 30.0f, 60.0f, 0.0f };

// Changes for the first block only.
auto atFirstBlock (const Settings& settings)
{
    // Captures changesFor(settings) once, by value. Block 0 always gets that same list, every
    // later block gets none, and the int argument is ignored.
    return [changes = changesFor (settings)] (std::size_t index, int)
    { return index == 0 ? changes : std::vector<ParameterChange> {}; };
}

/** The index of the first block that starts at or after each of these samples. */
std::vector<std::size_t> blocksStartingAt (const std::vector<std::pair<int, int>>& blocks, std::vector<int> samples)
{
    std::vector<std::size_t> result;

    // For each sample, finds the first block whose start is at or past it; if there is none, the
    // index equals blocks.size(). For example, with blocks starting at 0, 512 and 1024, sample 600
    // gives 2.
    for (auto sample : samples)
        result.push_back ((std::size_t) std::distance (blocks.begin(), std::find_if (blocks.begin(), blocks.end(), [&] (auto& block)
                                                                                     { return block.first >= sample; })));

    return result;
}
} // namespace

//==============================================================================
namespace
{
// Parameterised by the rate given to both the hosted plug-in and the twin.
class HostedSampleRates : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (HostedSampleRates, RenderIsBitIdenticalToTheProcessorAtTheSameRate)
{
    const auto sampleRate = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    Twin twin (sampleRate);
    // 0.6 seconds of the two-channel test signal, so the length scales with the rate: 4800 samples
    // at 8000 Hz, 230400 at 384000 Hz.
    const auto input = slice (makeTestSignal (sampleRate, 2), 0, (std::size_t) (sampleRate * 0.6));
    // Only the first block carries the extreme settings; the rest of the stream keeps them.
    const auto outputs = processBoth (*plugin, twin, input, blocksOf (input), atFirstBlock (extreme));

    // Guards against a pass that proves nothing: if the twin returned its input unchanged, the
    // hosted output matching it would show nothing.
    ASSERT_NE (compareExactly (outputs.twin, input), "");
    EXPECT_EQ (compareExactly (outputs.hosted, outputs.twin), "");
}

// Each test is named by the integer rate, so 11025.0 becomes 11025.
INSTANTIATE_TEST_SUITE_P (Rates,
                          HostedSampleRates,
                          ::testing::Values (8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0),
                          [] (const auto& info)
                          { return std::to_string ((int) info.param); });

//==============================================================================
namespace
{
// A named rate the plug-in cannot use; the name becomes the gtest case name.
struct UnusableRate
{
    const char* name;
    double sampleRate;
};

std::ostream& operator<< (std::ostream& os, const UnusableRate& r) { return os << r.name; }

class HostedUnusableSampleRates : public ::testing::TestWithParam<UnusableRate>
{
};
} // namespace

// The wrapper accepts any rate and passes it to prepareToPlay (one that is not above 0 by way of the
// processor's own record of the rate, which setupProcessing has just set to the same value).
TEST_P (HostedUnusableSampleRates, AudioPassesUntouchedUntilAUsableRateArrives)
{
    const auto badRate = GetParam().sampleRate;
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    // Starts at a normal 48 kHz so the first third of the stream is processed with the effect
    // before the bad rate arrives.
    ASSERT_TRUE (plugin->startProcessing (48000.0, maxBlockSize));

    Twin twin (48000.0);
    const auto input = slice (makeTestSignal (48000.0, 2), 0, 36000);
    // 36000 samples in three parts. Blocks from the one starting at or after 12000 run at the bad
    // rate, and blocks from the one at or after 24000 run at 44100.
    const auto blocks = blocksOf (input);
    const auto switches = blocksStartingAt (blocks, { 12000, 24000 });

    const auto outputs = processBoth (*plugin, twin, input, blocks, [&] (std::size_t index, int)
                                      {
                                          // The plug-in is restarted and the twin re-prepared at
                                          // the same block index, so both sides go through the
                                          // same rate change at the same point in the stream.
                                          if (index == switches[0])
                                          {
                                              plugin->stopProcessing();
                                              // gtest's ASSERT macros need a void-returning
                                              // function, so this lambda, which returns the
                                              // changes, uses EXPECT instead.
                                              EXPECT_TRUE (plugin->startProcessing (badRate, maxBlockSize));
                                              twin.prepare (badRate);
                                          }

                                          if (index == switches[1])
                                          {
                                              plugin->stopProcessing();
                                              EXPECT_TRUE (plugin->startProcessing (44100.0, maxBlockSize));
                                              twin.prepare (44100.0);
                                          }

                                          // Extreme is sent only at block 0. When 44100 arrives,
                                          // both sides must therefore play on settings that were
                                          // never sent again after either restart.
                                          return index == 0 ? changesFor (extreme) : std::vector<ParameterChange> {}; });

    // Sample offsets of the two switch blocks. These can lie past 12000 and 24000, because the
    // switches fall on block boundaries.
    const auto badFrom = (std::size_t) blocks[switches[0]].first, goodFrom = (std::size_t) blocks[switches[1]].first;

    // Between the switches the hosted output must equal the input sample for sample.
    EXPECT_EQ (compareExactly (slice (outputs.hosted, badFrom, goodFrom), slice (input, badFrom, goodFrom)), "");
    // The twin, prepared at the same bad rate, must show the same pass-through, so the whole
    // stream matches from end to end.
    EXPECT_EQ (compareExactly (outputs.hosted, outputs.twin), "");
    // After 44100 the output must differ from the input again, which shows the effect came back
    // rather than staying in pass-through.
    EXPECT_NE (compareExactly (slice (outputs.hosted, goodFrom, input[0].size()), slice (input, goodFrom, input[0].size())), "")
        << "the effect did not come back at a usable rate";
}

// NaN and infinity come from numeric_limits; each case name becomes the test's name.
INSTANTIATE_TEST_SUITE_P (Rates,
                          HostedUnusableSampleRates,
                          ::testing::Values (UnusableRate { "Zero", 0.0 },
                                             UnusableRate { "Negative", -48000.0 },
                                             UnusableRate { "NaN", std::numeric_limits<double>::quiet_NaN() },
                                             UnusableRate { "Infinity", std::numeric_limits<double>::infinity() },
                                             UnusableRate { "OneGigahertz", 1.0e9 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
namespace
{
/** How a host hands one block over. */
enum class Delivery
{
    audio,                      // buses with buffers, as usual (a block of 0 samples included)
    flushWithoutBuses,          // 0 samples, numInputs and numOutputs 0: parameter changes only
    zeroSamplesNoChannelArrays, // 0 samples, buses whose channelBuffers32 are null
    zeroSamplesNullChannels,    // 0 samples, buses whose channel pointers are null
    inputWithoutBuffers,        // samples, but the input bus has no buffers: the wrapper feeds silence
    noOutputBus                 // samples, but no output bus: processed, and nothing written back
};

// One host call. start is the running sum of the earlier lengths, so the blocks cover the signal
// without gaps or overlap.
struct HostBlock
{
    Delivery delivery;
    int start, length;
    std::vector<ParameterChange> changes;
};

// Longest block length. It is also the maximum block size the plug-in is started with, and the
// size of the silence and scratch buffers, so no block overruns them.
constexpr int largestBlock = 8192;

/** A seeded run of blocks from 0 to 8192 samples that covers the signal, every few blocks one delivered
    the unusual way, and now and then new parameter values at a random offset in the block. */
std::vector<HostBlock> unevenBlocks (int totalSamples)
{
    // A fixed seed gives the same block sequence on every run, so a failure can be reproduced.
    juce::Random random (0x626c6b73);
    const Delivery unusual[] = { Delivery::flushWithoutBuses, Delivery::zeroSamplesNoChannelArrays, Delivery::zeroSamplesNullChannels, Delivery::inputWithoutBuffers, Delivery::noOutputBus };
    std::vector<HostBlock> blocks;

    for (int start = 0; start < totalSamples;)
    {
        const auto index = (int) blocks.size();
        // Every fourth block (index 3, 7, 11, …) uses an unusual delivery, taking the five in
        // turn. Index 3 is flushWithoutBuses, 7 zeroSamplesNoChannelArrays, and so on up to 19
        // noOutputBus; index 23 wraps back to flushWithoutBuses.
        auto delivery = index % 4 == 3 ? unusual[(index / 4) % std::size (unusual)] : Delivery::audio;
        int length = 0;

        // Only deliveries that carry samples draw a length. The zero-sample kinds keep length 0
        // and do not move start forward.
        if (delivery == Delivery::audio || delivery == Delivery::inputWithoutBuffers || delivery == Delivery::noOutputBus)
        {
            // An eight-way draw. One case in eight gives an empty block; single cases give 1–3,
            // 4–64, 65–1024 and 1025–8191. The other three in eight split evenly between exactly
            // 8192 and any length from 1 to 8192.
            switch (random.nextInt (8))
            {
                case 0:
                    length = 0;
                    break;
                case 1:
                    length = 1 + random.nextInt (3);
                    break;
                case 2:
                    length = 4 + random.nextInt (61);
                    break;
                case 3:
                    length = 65 + random.nextInt (960);
                    break;
                case 4:
                    length = 1025 + random.nextInt (largestBlock - 1025);
                    break;
                default:
                    length = random.nextBool() ? largestBlock : 1 + random.nextInt (largestBlock);
                    break;
            }

            // Clamped so the last block ends exactly at totalSamples, which ends the loop.
            length = std::min (length, totalSamples - start);
        }

        std::vector<ParameterChange> changes;

        // About one block in three sends all four effect parameters, each at a random offset
        // inside the block, or at offset 0 when the block is empty.
        if (random.nextInt (3) == 0)
            for (auto* identifier : { "rate", "depth", "feedback", "mix" })
                changes.push_back ({ hostParamId (identifier), random.nextDouble(), length > 0 ? random.nextInt (length) : 0 });

        // About one block in ten also switches bypass on or off, with no offset given.
        if (random.nextInt (10) == 0)
            changes.push_back ({ hostParamId ("bypass"), random.nextBool() ? 1.0 : 0.0 });

        blocks.push_back ({ delivery, start, length, changes });
        start += length;
    }

    return blocks;
}

// Text for SCOPED_TRACE; the final empty string is only reached for a value outside the enum.
const char* describe (Delivery delivery)
{
    switch (delivery)
    {
        case Delivery::audio:
            return "audio";
        case Delivery::flushWithoutBuses:
            return "a flush without buses";
        case Delivery::zeroSamplesNoChannelArrays:
            return "0 samples without channel arrays";
        case Delivery::zeroSamplesNullChannels:
            return "0 samples with null channels";
        case Delivery::inputWithoutBuffers:
            return "an input bus without buffers";
        case Delivery::noOutputBus:
            return "no output bus";
    }

    return "";
}
} // namespace

TEST (HostedBlockSizes, UnevenBlocksAndFlushesPlayTheSameAsTheProcessor)
{
    constexpr double sampleRate = 48000.0;
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    // Started with largestBlock as the maximum, since blocks here reach 8192 samples.
    ASSERT_TRUE (plugin->startProcessing (sampleRate, largestBlock));

    Twin twin (sampleRate);
    const auto input = slice (makeTestSignal (sampleRate, 2), 0, 120000);
    // 120000 samples, which is 2.5 seconds at 48 kHz.
    const auto blocks = unevenBlocks ((int) input[0].size());

    // Both buffers start at zero, so the samples a noOutputBus block never writes stay zero in
    // hosted and in expected alike.
    Channels hosted (2, std::vector<float> (input[0].size())), expected = hosted;
    // silence is never written to. The scratch buffers give the twin a copy it can process in
    // place without touching the input.
    std::vector<float> silence (largestBlock), scratchLeft (largestBlock), scratchRight (largestBlock);

    // Buses without buffers make JUCE's wrapper assert that the host ignores the layout, then play silence
    // into the processor and clear the host's outputs.
    const kov::test::ScopedAllowedJuceAssertions blankBuffer ("juce_VST3Common.h:860");
    const kov::test::ScopedAllowedJuceAssertions clearedOutputs ("juce_VST3Common.h:1087");

    for (auto& block : blocks)
    {
        SCOPED_TRACE (std::string (describe (block.delivery)) + " of " + std::to_string (block.length) + " at " + std::to_string (block.start));
        const auto offset = (std::size_t) block.start;

        // Pointers to this block's place in the signals; the switch below may replace or null them
        // before the call.
        const float* ins[] = { input[0].data() + offset, input[1].data() + offset };
        float* outs[] = { hosted[0].data() + offset, hosted[1].data() + offset };
        const float* nullIns[] = { nullptr, nullptr };
        float* nullOuts[] = { nullptr, nullptr };

        Steinberg::Vst::AudioBusBuffers inputBus, outputBus;
        inputBus.numChannels = outputBus.numChannels = 2;
        // The const_cast only fits AudioBusBuffers' non-const channel pointer type.
        inputBus.channelBuffers32 = const_cast<float**> (ins);
        outputBus.channelBuffers32 = outs;

        Steinberg::Vst::ProcessData data;
        data.numSamples = block.length;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;

        // Turns the full-audio call prepared above into the block's delivery. flushWithoutBuses
        // drops both buses, while noOutputBus keeps the input bus.
        switch (block.delivery)
        {
            case Delivery::audio:
                break;
            case Delivery::flushWithoutBuses:
                data.numInputs = data.numOutputs = 0;
                data.inputs = data.outputs = nullptr;
                break;
            case Delivery::zeroSamplesNoChannelArrays:
                inputBus.channelBuffers32 = outputBus.channelBuffers32 = nullptr;
                break;
            case Delivery::zeroSamplesNullChannels:
                inputBus.channelBuffers32 = const_cast<float**> (nullIns);
                outputBus.channelBuffers32 = nullOuts;
                break;
            case Delivery::inputWithoutBuffers:
                inputBus.channelBuffers32 = nullptr;
                break;
            case Delivery::noOutputBus:
                data.numOutputs = 0;
                break;
        }

        // ASSERT ends the whole run at the first call the plug-in rejects, and the trace names the
        // delivery, length and start.
        ASSERT_EQ (plugin->processData (data, block.changes), Steinberg::kResultOk);
        plugin->updateControllerFromLastBlock();

        // The twin: what the wrapper hands the processor in each case, and what reaches the host's output.
        twin.receive (block.changes);

        // The twin receives the parameter changes for every delivery. A flush has no audio,
        // though, so nothing is processed or written for it.
        if (block.delivery == Delivery::flushWithoutBuses)
            continue;

        // With no input buffers the wrapper plays silence into the processor, so the twin is fed
        // the zero buffer instead of the input.
        const auto fedSilence = block.delivery == Delivery::inputWithoutBuffers;
        std::copy_n (fedSilence ? silence.data() : ins[0], block.length, scratchLeft.data());
        std::copy_n (fedSilence ? silence.data() : ins[1], block.length, scratchRight.data());
        float* twinChannels[] = { scratchLeft.data(), scratchRight.data() };
        // The twin processes every non-flush delivery, zero-length ones included.
        twin.process (twinChannels, 2, block.length);

        // Without an output bus the twin still processes, so its state moves on, but the host
        // receives nothing, so expected stays zero for this block.
        if (block.delivery != Delivery::noOutputBus)
            for (std::size_t ch = 0; ch < 2; ++ch)
                std::copy_n (twinChannels[ch], block.length, expected[ch].data() + offset);
    }

    // The run must change the audio somewhere, or the match below would prove nothing.
    ASSERT_NE (compareExactly (expected, input), "");
    EXPECT_EQ (compareExactly (hosted, expected), "");
}

//==============================================================================
namespace
{
// One combination of input content, input silence flags and the output flags the host sets in
// advance.
struct SilenceCase
{
    const char* name;
    bool silentInput;               // the input after the first quarter second is zeros
    Steinberg::uint64 inputFlags;   // set on every block after the first quarter second
    Steinberg::uint64 outputPreset; // what the host writes into the output flags before each call
};

std::ostream& operator<< (std::ostream& os, const SilenceCase& c) { return os << c.name; }

class HostedSilenceFlags : public ::testing::TestWithParam<SilenceCase>
{
};
} // namespace

// The wrapper reads the samples, never the input flags, and never writes the output flags: whatever the
// host put there comes back, so a host cannot learn from them that the output is silent.
TEST_P (HostedSilenceFlags, AudioFollowsTheSamplesAndTheOutputFlagsAreLeftAsTheHostSetThem)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    // A quarter second is 12000 samples at 48 kHz, and the input runs for three quarters, 36000
    // samples.
    const auto quarter = (int) (sampleRate / 4);
    auto input = slice (makeTestSignal (sampleRate, 2), 0, (std::size_t) quarter * 3);

    // Zeroes both channels from sample 12000 on. The first quarter keeps sounding, which leaves
    // the effect a tail to carry.
    if (c.silentInput)
        for (auto& channel : input)
            std::fill (channel.begin() + quarter, channel.end(), 0.0f);

    Channels hosted (2, std::vector<float> (input[0].size()));
    const auto blocks = blocksOf (input);

    for (auto [start, length] : blocks)
    {
        const float* ins[] = { input[0].data() + start, input[1].data() + start };
        float* outs[] = { hosted[0].data() + start, hosted[1].data() + start };

        Steinberg::Vst::AudioBusBuffers inputBus, outputBus;
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = const_cast<float**> (ins);
        outputBus.channelBuffers32 = outs;
        // Input flags are set only on blocks starting at or after the quarter; a block that
        // straddles it gets 0.
        inputBus.silenceFlags = start >= quarter ? c.inputFlags : 0;
        // Set again before every call, since the check below compares against this exact value.
        outputBus.silenceFlags = c.outputPreset;

        Steinberg::Vst::ProcessData data;
        data.numSamples = length;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;

        // Extreme goes with the first block only, to match atFirstBlock for the twin below.
        ASSERT_EQ (plugin->processData (data, start == 0 ? changesFor (extreme) : std::vector<ParameterChange> {}), Steinberg::kResultOk);
        // The flags word must come back exactly as written, stray high bits included.
        EXPECT_EQ (outputBus.silenceFlags, c.outputPreset) << "block at " << start;
    }

    // The twin runs after the loop on the same blocks. It sees the same samples, zeroed ones
    // included, but never any flags.
    Twin twin (sampleRate);
    const auto expected = processTwin (twin, input, blocks, atFirstBlock (extreme));

    EXPECT_EQ (compareExactly (hosted, expected), "");

    if (c.silentInput) // the delayed and fed-back tail still sounds after the input falls silent
        EXPECT_NE (compareExactly (slice (hosted, (std::size_t) quarter, (std::size_t) quarter + 400), slice (input, (std::size_t) quarter, (std::size_t) quarter + 400)), "");
}

// The cases pair silent or sounding input with flags set on the input, on the output, or both.
// ~uint64{} presets every bit of the output word.
INSTANTIATE_TEST_SUITE_P (Flags,
                          HostedSilenceFlags,
                          ::testing::Values (SilenceCase { "SilentInputFlaggedSilent", true, 3, 0 },
                                             SilenceCase { "SilentInputFlaggedSilentOutputPresetSilent", true, 3, 3 },
                                             SilenceCase { "SoundingInputFlaggedSilent", false, 3, 0 },
                                             SilenceCase { "SoundingInputOutputPresetSilent", false, 0, 3 },
                                             SilenceCase { "SoundingInputOutputPresetWithStrayBits", false, 0, ~Steinberg::uint64 {} }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
namespace
{
// settled is what the twin must receive in the same block to play alike. It is empty when the last
// point leaves the value that was already in effect.
struct PointsCase
{
    const char* name;
    std::vector<ParameterChange> points; // all in one block
    std::vector<ParameterChange> settled;
};

std::ostream& operator<< (std::ostream& os, const PointsCase& c) { return os << c.name; }

class HostedSeveralPointsInABlock : public ::testing::TestWithParam<PointsCase>
{
};

// Host parameter IDs, looked up once by identifier and shared by the cases below.
const auto mixId = hostParamId ("mix");
const auto rateId = hostParamId ("rate");
const auto depthId = hostParamId ("depth");
} // namespace

// The wrapper takes the last point of each parameter's queue at the start of the block, whatever its
// sample offset: the block plays as if only that value had been sent.
TEST_P (HostedSeveralPointsInABlock, BlockUsesTheLastPointOfEachParameter)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    const auto input = slice (makeTestSignal (sampleRate, 2), 0, 24000);
    const auto blocks = blocksOf (input);
    // Index of the first block starting at or after sample 9000, where the points are sent.
    const auto at = blocksStartingAt (blocks, { 9000 })[0];

    // processHosted's callback gets a block's start sample rather than its index, so the points
    // block is found through blocks[at].first.
    const auto hosted = processHosted (*plugin, input, [&] (int start)
                                       { return start == 0 ? changesFor (gentle) : start == blocks[at].first ? c.points
                                                                                                             : std::vector<ParameterChange> {}; });

    Twin twin (sampleRate);
    // The twin gets gentle at block 0 and only the settled values at the same block as the points,
    // as if each parameter had been sent once.
    const auto expected = processTwin (twin, input, blocks, [&] (std::size_t index, int)
                                       { return index == 0 ? changesFor (gentle) : index == at ? c.settled
                                                                                               : std::vector<ParameterChange> {}; });

    EXPECT_EQ (compareExactly (hosted, expected), "");
}

// FallingOffsets expects 0.4, the last point in queue order, even though its offset is 0.
// OffsetsOutsideTheBlock expects 0.3, despite offsets of -5 and 100000. TwoParametersInterleaved
// keeps the last point of each parameter separately.
INSTANTIATE_TEST_SUITE_P (Queues,
                          HostedSeveralPointsInABlock,
                          ::testing::Values (PointsCase { "RisingOffsets", { { mixId, 0.2, 0 }, { mixId, 0.9, 100 }, { mixId, 0.4, 300 } }, { { mixId, 0.4 } } },
                                             PointsCase { "FallingOffsets", { { mixId, 0.2, 300 }, { mixId, 0.9, 100 }, { mixId, 0.4, 0 } }, { { mixId, 0.4 } } },
                                             PointsCase { "OffsetsOutsideTheBlock", { { mixId, 0.9, -5 }, { mixId, 0.3, 100000 } }, { { mixId, 0.3 } } },
                                             PointsCase { "BackToTheValueBeforeTheBlock", { { mixId, 0.9, 0 }, { mixId, 0.6, 200 } }, {} },
                                             PointsCase { "TwoParametersInterleaved",
                                                          { { rateId, 0.1, 0 }, { depthId, 0.9, 0 }, { rateId, 0.8, 50 }, { depthId, 0.2, 60 }, { rateId, 0.55, 70 } },
                                                          { { rateId, 0.55 }, { depthId, 0.2 } } }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
namespace
{
// A named host-side sequence run at each cycle point, and the preparation the twin goes through at
// that same point.
struct CycleCase
{
    const char* name;
    std::function<void (HostedPlugin&)> host;
    std::function<void (Twin&)> twin; // what the processor goes through meanwhile
};

std::ostream& operator<< (std::ostream& os, const CycleCase& c) { return os << c.name; }

class HostedLifecycleCycles : public ::testing::TestWithParam<CycleCase>
{
};

// Turns processing off before deactivating, the reverse of the order in reactivate.
void deactivate (HostedPlugin& plugin)
{
    EXPECT_TRUE (plugin.setProcessing (false));
    EXPECT_TRUE (plugin.setActive (false));
}

void reactivate (HostedPlugin& plugin)
{
    EXPECT_TRUE (plugin.setActive (true));
    EXPECT_TRUE (plugin.setProcessing (true));
}
} // namespace

// Three times in the stream, each followed by new settings in the next block.
TEST_P (HostedLifecycleCycles, OutputAfterwardsMatchesTheProcessorPreparedAtTheSamePoint)
{
    const auto& c = GetParam();
    constexpr double sampleRate = 48000.0;
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    Twin twin (sampleRate);
    const auto input = slice (makeTestSignal (sampleRate, 2), 0, 48000);
    const auto blocks = blocksOf (input);
    // The cycles fall at the blocks starting at or after 12000, 24000 and 36000 in a one-second
    // stream.
    const auto cycles = blocksStartingAt (blocks, { 12000, 24000, 36000 });

    const auto outputs = processBoth (*plugin, twin, input, blocks, [&] (std::size_t index, int)
                                      {
                                          // Block 0 gets extreme. At each cycle block, the host
                                          // sequence and the twin's preparation run first, and new
                                          // settings then go with that same block.
                                          if (index == 0)
                                              return changesFor (extreme);

                                          if (std::find (cycles.begin(), cycles.end(), index) == cycles.end())
                                              return std::vector<ParameterChange> {};

                                          c.host (*plugin);
                                          c.twin (twin);
                                          // The second cycle switches to gentle and the third
                                          // switches back to extreme, so the settings change
                                          // across a restart; the first cycle sends extreme again.
                                          return changesFor (index == cycles[1] ? gentle : extreme); });

    ASSERT_NE (compareExactly (outputs.twin, input), "");
    EXPECT_EQ (compareExactly (outputs.hosted, outputs.twin), "");
}

INSTANTIATE_TEST_SUITE_P (
    Cycles,
    HostedLifecycleCycles,
    ::testing::Values (
        // setProcessing (false) calls the processor's reset(), which it leaves as the framework's no-op.
        CycleCase { "ProcessingOffAndOn", [] (HostedPlugin& p)
                    { EXPECT_TRUE (p.setProcessing (false));
                      EXPECT_TRUE (p.setProcessing (true)); },
                    [] (Twin&) {} },
        CycleCase { "DeactivatedAndReactivated", [] (HostedPlugin& p)
                    { deactivate (p);
                      reactivate (p); },
                    [] (Twin& t)
                    { t.prepare (48000.0); } },
        CycleCase { "ReactivatedAtAnotherRate", [] (HostedPlugin& p)
                    { deactivate (p);
                      // The rate is changed while the plug-in is inactive, and the twin is
                      // prepared at 96000 to match.
                      EXPECT_TRUE (p.setupProcessing (96000.0, maxBlockSize));
                      reactivate (p); },
                    [] (Twin& t)
                    { t.prepare (96000.0); } },
        // Hosts that skip setProcessing, or activate twice: each setActive (true) prepares again.
        CycleCase { "ActiveOffAndOnWhileProcessing", [] (HostedPlugin& p)
                    { EXPECT_TRUE (p.setActive (false));
                      EXPECT_TRUE (p.setActive (true)); },
                    [] (Twin& t)
                    { t.prepare (48000.0); } },
        CycleCase { "ActivatedAgainWhileActive", [] (HostedPlugin& p)
                    { EXPECT_TRUE (p.setActive (true)); },
                    [] (Twin& t)
                    { t.prepare (48000.0); } },
        CycleCase { "TwoCyclesInARow", [] (HostedPlugin& p)
                    { for (int i = 0; i < 2; ++i)
                      {
                          deactivate (p);
                          reactivate (p);
                      } },
                    [] (Twin& t)
                    { t.prepare (48000.0);
                      // One prepare for each of the two reactivations.
                      t.prepare (48000.0); } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
namespace
{
// The bus arrangements in one request; either vector may be empty or hold more than one bus.
struct ArrangementCase
{
    const char* name;
    std::vector<SpeakerArrangement> inputs, outputs;
};

std::ostream& operator<< (std::ostream& os, const ArrangementCase& c) { return os << c.name; }

// Crossed with the starting layout, so every request is tried from both mono and stereo.
class HostedArrangementRequests : public ::testing::TestWithParam<std::tuple<SpeakerArrangement, ArrangementCase>>
{
};

bool isAccepted (const std::vector<SpeakerArrangement>& inputs, const std::vector<SpeakerArrangement>& outputs)
{
    // For example, {} / {kStereo} fails the size checks, and two stereo inputs fail because the
    // vectors differ.
    return inputs.size() == 1 && outputs.size() == 1 && inputs == outputs
           && (inputs[0] == SpeakerArr::kMono || inputs[0] == SpeakerArr::kStereo);
}

/** Renders a short stream at whatever arrangement the plug-in reports, and compares it with a processor of
    that layout: a mono one passes audio through untouched. */
void expectItStillPlays (HostedPlugin& plugin)
{
    // Each call returns an optional; the ASSERT fails if either bus reports none.
    const auto input = plugin.getBusArrangement (Steinberg::Vst::kInput, 0);
    const auto output = plugin.getBusArrangement (Steinberg::Vst::kOutput, 0);
    ASSERT_TRUE (input.has_value() && output.has_value());
    ASSERT_EQ (*input, *output) << std::hex << "input 0x" << *input << ", output 0x" << *output;
    ASSERT_TRUE (*output == SpeakerArr::kMono || *output == SpeakerArr::kStereo) << std::hex << "0x" << *output;

    // 1 for mono, 2 for stereo; the twin and the test signal are built with that count.
    const auto numChannels = SpeakerArr::getChannelCount (*output);
    ASSERT_TRUE (plugin.startProcessing (48000.0, maxBlockSize));
    ASSERT_EQ (plugin.getNumOutputChannels(), numChannels);

    Twin twin (48000.0, numChannels);
    const auto signal = slice (makeTestSignal (48000.0, numChannels), 0, 12000);
    const auto outputs = processBoth (plugin, twin, signal, blocksOf (signal), atFirstBlock (extreme));

    EXPECT_EQ (compareExactly (outputs.hosted, outputs.twin), "");
    // The twin's output equals the signal exactly when there is one channel, so a stereo render
    // that leaves the audio unchanged fails here.
    EXPECT_EQ (compareExactly (outputs.twin, signal).empty(), numChannels == 1);
    // Leaves the plug-in stopped, so the caller can use it again.
    plugin.stopProcessing();
}
} // namespace

// From either layout the plug-in accepts: a refusal may move it to the nearest layout it supports, and it
// must play correctly at whichever layout it then reports.
TEST_P (HostedArrangementRequests, AcceptedOnlyWhenMonoOrStereoBothWaysAndPlaysCorrectlyAfterwards)
{
    const auto [startingLayout, c] = GetParam();
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    // The starting layout must itself be accepted before the request under test is sent.
    ASSERT_TRUE (plugin->setBusArrangements ({ startingLayout }, { startingLayout }));

    const auto accepted = plugin->setBusArrangements (c.inputs, c.outputs);
    EXPECT_EQ (accepted, isAccepted (c.inputs, c.outputs));

    // Only an accepted request is checked against the requested output. A refused one is checked
    // through expectItStillPlays instead.
    if (accepted)
        EXPECT_EQ (plugin->getBusArrangement (Steinberg::Vst::kOutput, 0), c.outputs[0]);

    expectItStillPlays (*plugin);
}

// Test names join the starting layout and the case, for example FromMonoStereoToMono.
INSTANTIATE_TEST_SUITE_P (
    Requests,
    HostedArrangementRequests,
    ::testing::Combine (::testing::Values (SpeakerArr::kStereo, SpeakerArr::kMono),
                        ::testing::Values (ArrangementCase { "MonoToMono", { SpeakerArr::kMono }, { SpeakerArr::kMono } },
                                           ArrangementCase { "StereoToStereo", { SpeakerArr::kStereo }, { SpeakerArr::kStereo } },
                                           ArrangementCase { "MonoToStereo", { SpeakerArr::kMono }, { SpeakerArr::kStereo } },
                                           ArrangementCase { "StereoToMono", { SpeakerArr::kStereo }, { SpeakerArr::kMono } },
                                           ArrangementCase { "SurroundToSurround", { SpeakerArr::k51 }, { SpeakerArr::k51 } },
                                           ArrangementCase { "EmptyToEmpty", { SpeakerArr::kEmpty }, { SpeakerArr::kEmpty } },
                                           ArrangementCase { "NoBusesAtAll", {}, {} },
                                           ArrangementCase { "OnlyAnOutputBus", {}, { SpeakerArr::kStereo } },
                                           ArrangementCase { "OnlyAnInputBus", { SpeakerArr::kStereo }, {} },
                                           ArrangementCase { "TwoInputBuses", { SpeakerArr::kStereo, SpeakerArr::kStereo }, { SpeakerArr::kStereo } },
                                           ArrangementCase { "TwoOutputBuses", { SpeakerArr::kStereo }, { SpeakerArr::kStereo, SpeakerArr::kStereo } })),
    [] (const auto& info)
    { return std::string (std::get<0> (info.param) == SpeakerArr::kMono ? "FromMono" : "FromStereo") + std::get<1> (info.param).name; });

TEST (HostedArrangementRequests, RefusedWhileActiveAndTheLayoutStays)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (48000.0, maxBlockSize));

    // JUCE's wrapper asserts that the host misbehaves, then refuses.
    const kov::test::ScopedAllowedJuceAssertions misbehaving ("juce_audio_plugin_client_VST3.cpp:3488");
    // While processing, even a matching mono request must be refused.
    EXPECT_FALSE (plugin->setBusArrangements ({ SpeakerArr::kMono }, { SpeakerArr::kMono }));
    // The stereo layout from the default start must still be in place.
    EXPECT_EQ (plugin->getBusArrangement (Steinberg::Vst::kOutput, 0), SpeakerArr::kStereo);

    // Stopped first, because expectItStillPlays starts processing itself.
    plugin->stopProcessing();
    expectItStillPlays (*plugin);
}

//==============================================================================
TEST (HostedProgramList, UnitInfoRefusesIndicesOutsideTheList)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    // JUCE's wrapper asserts on an index outside the list, then refuses it.
    const kov::test::ScopedAllowedJuceAssertions listOutOfRange ("juce_audio_plugin_client_VST3.cpp:509");
    const kov::test::ScopedAllowedJuceAssertions programOutOfRange ("juce_audio_plugin_client_VST3.cpp:523");

    // Hosts may ask the controller or the component; both must answer alike.
    const auto fromComponent = Steinberg::U::cast<Steinberg::Vst::IUnitInfo> (&plugin->getComponent());

    // The same checks run on both interfaces, and a null from either fails the ASSERT below.
    for (auto& unitInfo : { plugin->getUnitInfo(), fromComponent })
    {
        ASSERT_NE (unitInfo, nullptr);
        ASSERT_EQ (unitInfo->getProgramListCount(), 1);

        Steinberg::Vst::ProgramListInfo list {};
        ASSERT_EQ (unitInfo->getProgramListInfo (0, list), Steinberg::kResultOk);
        // One list of five programs, so the valid program indices are 0 to 4 and the only valid
        // list index is 0.
        EXPECT_EQ (list.programCount, 5);

        // List indices just below, just past and far past the one valid index.
        for (auto index : { -1, 1, std::numeric_limits<Steinberg::int32>::max() })
        {
            Steinberg::Vst::ProgramListInfo other {};
            EXPECT_NE (unitInfo->getProgramListInfo (index, other), Steinberg::kResultOk) << "list " << index;
        }

        for (auto index : { 0, 1, 2, 3, 4 })
        {
            Steinberg::Vst::String128 name {}, fromController {};
            EXPECT_EQ (unitInfo->getProgramName (list.id, index, name), Steinberg::kResultOk);
            EXPECT_EQ (plugin->getUnitInfo()->getProgramName (list.id, index, fromController), Steinberg::kResultOk);
            // Names must match byte for byte across the whole String128, padding included, since
            // both buffers start zeroed.
            EXPECT_EQ (std::memcmp (name, fromController, sizeof (name)), 0) << "program " << index;
        }

        // Out-of-range program indices, including both int32 extremes.
        for (auto index : { -1, 5, std::numeric_limits<Steinberg::int32>::min(), std::numeric_limits<Steinberg::int32>::max() })
        {
            Steinberg::Vst::String128 name {};
            EXPECT_NE (unitInfo->getProgramName (list.id, index, name), Steinberg::kResultOk) << "program " << index;
            // A refused call must leave the name buffer starting with 0, so it still reads as
            // empty.
            EXPECT_EQ (name[0], 0) << "program " << index;
        }

        Steinberg::Vst::String128 name {};
        // The ID just after the real list's must be refused as an unknown list.
        EXPECT_NE (unitInfo->getProgramName (list.id + 1, 0, name), Steinberg::kResultOk) << "another list";
    }
}

// A program sent in the process call's queue alone: the wrapper's program parameter only takes the value,
// and the program is selected when the host hands the block's values to the controller, so it plays from
// the next block on. Selecting the current program again changes nothing, edits on top of it included.
// The controller learns the preset's values on the plug-in's message thread, which is JUCE's own until an
// editor attaches the host's run loop; from any other thread they come back in the next block's output
// changes. So they are read back two blocks after the change, which holds either way.
TEST (HostedProgramList, ProgramSentInTheQueueIsSelectedAfterTheBlockAndReadBack)
{
    constexpr double sampleRate = 48000.0;
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    const auto input = makeTestSignal (sampleRate, 2);
    const auto blocks = blocksOf (input);

    // One scripted event, sent with the block at atSample: either a program number or a mix value,
    // plus whether it should change the selected program.
    struct Step
    {
        int atSample;
        int program;  // sent as the program parameter, or -1
        double mix;   // sent as "mix", or -1
        bool selects; // whether it selects the program
    };

    // The step at 66000 sends program 3 again right after the mix edit on top of it, so it must
    // not select again and the edit must stay in effect. The step at 78000 then selects program 0.
    const Step steps[] = {
        { 6000, 2, -1.0, true },
        { 18000, 0, -1.0, true },
        { 30000, 4, -1.0, true },
        { 42000, 1, -1.0, true },
        { 54000, 3, -1.0, true },
        { 60000, -1, 0.9, false },
        { 66000, 3, -1.0, false },
        { 78000, 0, -1.0, true },
    };

    std::vector<int> at;
    for (auto& step : steps)
        at.push_back (step.atSample);

    // The block index of each step; stepAt maps a block index back to its Step, or returns null.
    const auto stepBlocks = blocksStartingAt (blocks, at);
    const auto stepAt = [&] (std::size_t index) -> const Step*
    {
        const auto found = std::find (stepBlocks.begin(), stepBlocks.end(), index);
        return found == stepBlocks.end() ? nullptr : &steps[found - stepBlocks.begin()];
    };

    // What the controller must show: the selected preset, with the edit on top.
    FlangerProcessor shown;

    // index counts blocks inside the mutable lambda, because processHosted passes only the start
    // sample.
    const auto hosted = processHosted (*plugin, input, [&, index = std::size_t {}] (int) mutable
                                       {
                                           // Two blocks after each step, shown goes through the
                                           // same change. The controller's text for the four
                                           // parameters must then equal shown's.
                                           if (const auto* previous = index > 1 ? stepAt (index - 2) : nullptr)
                                           {
                                               // A mix step edits on top of the current preset, and
                                               // a selecting program step loads that preset into
                                               // shown. The repeated program 3 changes shown in
                                               // neither way.
                                               if (previous->mix >= 0.0)
                                                   shown.apvts.getParameter ("mix")->setValueNotifyingHost ((float) previous->mix);
                                               else if (previous->selects)
                                                   shown.setCurrentProgram (previous->program);

                                               for (auto* identifier : { "rate", "depth", "feedback", "mix" })
                                               {
                                                   const auto id = hostParamId (identifier);
                                                   // Compared as display text, so the hosted
                                                   // controller's normalized value and shown's own
                                                   // parameter must format the same.
                                                   EXPECT_EQ (plugin->getParamStringByValue (id, plugin->getParamNormalized (id)),
                                                              shown.apvts.getParameter (identifier)->getCurrentValueAsText().toStdString())
                                                       << identifier << " two blocks after the step at " << previous->atSample;
                                               }
                                           }

                                           // Post-increment: this call's block is index, and the
                                           // next call sees index + 1.
                                           const auto* step = stepAt (index++);

                                           if (step == nullptr)
                                               return std::vector<ParameterChange> {};

                                           if (step->program >= 0)
                                               return std::vector<ParameterChange> { { programParamId, step->program / 4.0 } };

                                           // Only reached for the mix step, whose program is -1.
                                           return std::vector<ParameterChange> { { mixId, step->mix } }; });

    Twin twin (sampleRate);
    const auto expected = processTwin (twin, input, blocks, [&] (std::size_t index, int)
                                       {
                                           // The twin selects a program at the start of the block
                                           // after the step, because the hosted plug-in only plays
                                           // it from the next block on. The mix edit, by contrast,
                                           // goes in the step's own block.
                                           if (index > 0)
                                               if (const auto* step = stepAt (index - 1); step != nullptr && step->selects)
                                                   twin.processor.setCurrentProgram (step->program);

                                           if (const auto* step = stepAt (index); step != nullptr && step->mix >= 0.0)
                                               return std::vector<ParameterChange> { { mixId, step->mix } };

                                           return std::vector<ParameterChange> {}; });

    // The script must change the audio somewhere, or the match below would prove nothing.
    ASSERT_NE (compareExactly (expected, input), "");
    EXPECT_EQ (compareExactly (hosted, expected), "");
}
