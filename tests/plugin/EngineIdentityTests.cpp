#include "ProcessorHarness.h"
#include "ReferenceFlanger.h"
#include "plugin/Vectorisation.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

using namespace kov::test;

namespace
{
using Settings = ReferenceFlanger::Settings;

// Every corner of the parameter ranges, and some values in between.
const Settings settingsTable[] = {
    { 0.4f, 2.5f, 60.0f, 50.0f },    // defaults
    { 6.0f, 5.0f, 95.0f, 100.0f },   // fastest, deepest, most feedback, all wet
    { 6.0f, 0.0f, 95.0f, 100.0f },   // no sweep: a whole or nearly whole number of samples
    { 0.05f, 5.0f, 95.0f, 0.0f },    // slowest, all dry while the lines fill
    { 3.3f, 4.2f, 0.0f, 70.0f },     // no feedback
    { 0.05f, 0.01f, 30.0f, 100.0f }, // slowest and shallowest
    { 1.1f, 1.3f, 25.5f, 62.5f },
};

// 1000 Hz makes runs of two samples; 500 and 100 Hz clamp the delay below 2 samples, where the engine goes one
// sample at a time; 48000.005 Hz puts the delay a hair above a whole number; at 6.5 Hz, just above the lowest
// usable rate, the fastest sweep steps nearly a whole cycle per sample.
const double sampleRates[] = { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0, 48000.005, 1000.0, 500.0, 100.0, 6.5 };

/** Sets the processor's parameters and returns what its engine will read at the next block. */
Settings applyTo (FlangerProcessor& processor, const Settings& s)
{
    setParameter (processor.apvts, "rate", s.rateHz);
    setParameter (processor.apvts, "depth", s.depthMs);
    setParameter (processor.apvts, "feedback", s.feedbackPercent);
    setParameter (processor.apvts, "mix", s.mixPercent);

    return { rawParameter (processor.apvts, "rate"),
             rawParameter (processor.apvts, "depth"),
             rawParameter (processor.apvts, "feedback"),
             rawParameter (processor.apvts, "mix") };
}

/** Block sizes, one after another for as long as needed. */
struct BlockPattern
{
    std::string name;
    std::vector<int> sizes; // cycled
};

std::vector<BlockPattern> blockPatterns()
{
    std::vector<BlockPattern> patterns { { "blocks of 1", { 1 } },
                                         { "blocks of 16", { 16 } },
                                         { "blocks of 512", { 512 } },
                                         { "blocks of 4096", { 4096 } } };

    // Seeded, so that a failure repeats: mostly host-like sizes, some tiny ones and some empty blocks.
    std::mt19937 random (20240611);
    BlockPattern mixed { "seeded random blocks", {} };

    for (int i = 0; i < 997; ++i)
    {
        const auto kind = random() % 10;

        if (kind == 0)
            mixed.sizes.push_back (0);
        else if (kind < 3)
            mixed.sizes.push_back ((int) (random() % 5));
        else if (kind < 9)
            mixed.sizes.push_back ((int) (random() % 1200));
        else
            mixed.sizes.push_back (4096);
    }

    patterns.push_back (mixed);
    return patterns;
}

/** Runs the processor and the straightforward loop side by side. The settings change every holdFrames, at the
    next block boundary, going through the whole table; then both outputs must hold the same bits. */
::testing::AssertionResult matchesTheLoop (double sampleRate, const BlockPattern& pattern, int holdFrames)
{
    const auto numSettings = (int) std::size (settingsTable);
    const auto numSamples = holdFrames * numSettings;

    auto processor = makePreparedProcessor (sampleRate);
    ReferenceFlanger loop;
    loop.prepare (sampleRate);

    auto actual = makeNoise (2, numSamples, 42);
    auto expected = copyOf (actual);

    for (int start = 0, block = 0, settingsIndex = -1; start < numSamples; ++block)
    {
        if (start / holdFrames != settingsIndex)
        {
            settingsIndex = start / holdFrames;
            loop.setSettings (applyTo (*processor, settingsTable[settingsIndex]));
        }

        const auto length = juce::jmin (pattern.sizes[(size_t) block % pattern.sizes.size()], numSamples - start);
        juce::AudioBuffer<float> view (actual.getArrayOfWritePointers(), 2, start, length);
        process (*processor, view);
        loop.process (expected.getWritePointer (0, start), expected.getWritePointer (1, start), length);
        start += length;
    }

    return sameSamples (expected, actual);
}

/** How many frames each setting holds: one and a half cycles at 6 Hz, and at least several line lengths. */
int holdFramesAt (double sampleRate)
{
    const auto lineLength = (int) (sampleRate * 0.014) + 4;
    return juce::jmax ((int) (sampleRate / 4.0), 8 * lineLength);
}
} // namespace

//==============================================================================
TEST (EngineIdentity, ProcessBlockMatchesTheStraightforwardLoopBitForBit)
{
    for (const auto sampleRate : sampleRates)
    {
        for (const auto& pattern : blockPatterns())
        {
            SCOPED_TRACE (juce::String (sampleRate, 3) + " Hz, " + pattern.name);
            EXPECT_TRUE (matchesTheLoop (sampleRate, pattern, holdFramesAt (sampleRate)));
        }
    }
}

TEST (EngineIdentity, BaselineInstructionSetMatchesTheLoopToo)
{
    // Every x86-64 processor runs this path; a processor with AVX2 takes the other one in the test above.
    Vectorisation::restrictTo (Vectorisation::InstructionSet::baseline);

    for (const auto sampleRate : sampleRates)
    {
        SCOPED_TRACE (juce::String (sampleRate, 3) + " Hz");
        EXPECT_TRUE (matchesTheLoop (sampleRate, blockPatterns().back(), holdFramesAt (sampleRate)));
    }

    Vectorisation::restrictTo (Vectorisation::InstructionSet::avx2);
}
