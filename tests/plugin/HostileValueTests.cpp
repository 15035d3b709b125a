// Values no sane host sends, but some do: non-finite and out-of-range parameter values, unusable sample rates.

#include "ProcessorHarness.h"
#include "TestCommon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace kov::test;

namespace
{
using kov::test::parameterIds;

constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

void setNormalised (FlangerProcessor& processor, const char* id, float normalised)
{
    processor.apvts.getParameter (id)->setValueNotifyingHost (normalised);
}

/** Somewhere away from every default and every end of a range, with feedback high enough to show a leak. */
void setGoodValues (FlangerProcessor& processor)
{
    setParameter (processor.apvts, "rate", 2.3f);
    setParameter (processor.apvts, "depth", 4.2f);
    setParameter (processor.apvts, "feedback", 85.0f);
    setParameter (processor.apvts, "mix", 70.0f);
    setParameter (processor.apvts, "bypass", 0.0f);
}

/** What a well-behaved host would have sent instead; nothing when the block should keep the last good value. */
std::optional<float> saneEquivalent (const char* id, float hostile)
{
    if (std::isnan (hostile))
        return std::nullopt; // the parameter keeps its value
    return juce::jlimit (0.0f, 1.0f, hostile);
}

::testing::AssertionResult allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return ::testing::AssertionFailure() << "channel " << channel << ", sample " << i << " is "
                                                     << exactText (buffer.getSample (channel, i));
    return ::testing::AssertionSuccess();
}
} // namespace

// The hostile processor gets the hostile value, its twin the value a sane host would have sent. Every block
// must come out finite and identical, during the hostile stretch and after good values return.
TEST (HostileValues, NonFiniteAndOutOfRangeParameterValuesNeverReachTheArithmetic)
{
    constexpr int blockSize = 256, numBlocks = 24, hostileFrom = 8, hostileTo = 16;

    for (const auto* id : parameterIds)
    {
        for (const auto hostile : { notANumber, inf, -inf, -0.5f, 1.5f })
        {
            for (const auto fromFirstBlock : { true, false })
            {
                SCOPED_TRACE (juce::String (id) + " = " + juce::String (hostile)
                              + (fromFirstBlock ? ", from the first block" : ", mid-stream"));

                auto processor = makePreparedProcessor (48000.0);
                auto twin = makePreparedProcessor (48000.0);
                setGoodValues (*processor);
                setGoodValues (*twin);

                const auto first = fromFirstBlock ? 0 : hostileFrom;
                auto audio = makeNoise (2, blockSize * numBlocks, 11);

                for (int b = 0; b < numBlocks; ++b)
                {
                    if (b == first)
                    {
                        setNormalised (*processor, id, hostile);
                        if (const auto sane = saneEquivalent (id, hostile))
                            setNormalised (*twin, id, *sane);

                        // What the host reads back is what the twin holds: in range, never NaN.
                        auto* parameter = processor->apvts.getParameter (id);
                        ASSERT_EQ (parameter->getValue(), twin->apvts.getParameter (id)->getValue());
                        ASSERT_EQ (rawParameter (processor->apvts, id), rawParameter (twin->apvts, id));
                    }
                    else if (b == hostileTo)
                    {
                        setGoodValues (*processor);
                        setGoodValues (*twin);
                    }

                    juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
                    auto twinBlock = copyOf (block);
                    process (*processor, block);
                    process (*twin, twinBlock);

                    ASSERT_TRUE (allFinite (block)) << "block " << b;
                    ASSERT_TRUE (sameSamples (twinBlock, block)) << "block " << b;
                }
            }
        }
    }
}

TEST (HostileValues, UnusableSampleRatePassesAudioThroughUntilAUsableOneArrives)
{
    // At 6 Hz and below, the fastest sweep would step a whole cycle or more per sample.
    const double unusable[] = { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1536000.5, 1.0e9, 1.0e300, 1.0e-300, 5.0, 6.0 };

    for (const auto rate : unusable)
    {
        for (const auto afterAUsableRate : { false, true })
        {
            SCOPED_TRACE (juce::String (rate) + (afterAUsableRate ? " after 48 kHz" : " first"));

            FlangerProcessor processor;
            setGoodValues (processor);

            if (afterAUsableRate)
            {
                processor.prepareToPlay (48000.0, 512);
                auto warmUp = makeNoise (2, 2048, 3);
                processInBlocks (processor, warmUp, 512);
            }

            processor.prepareToPlay (rate, 512);

            const auto input = makeNoise (2, 1024, 4);
            auto output = copyOf (input);
            processInBlocks (processor, output, 512);
            EXPECT_TRUE (sameSamples (input, output)) << "the audio must pass untouched";
            EXPECT_EQ (processor.levels.output.load(), processor.levels.input.load());

            // A usable rate brings the flanger back, exactly as a fresh instance.
            processor.prepareToPlay (44100.0, 512);
            auto fresh = makePreparedProcessor (44100.0);
            setGoodValues (*fresh);

            auto audio = makeNoise (2, 4096, 5);
            auto expected = copyOf (audio);
            processInBlocks (processor, audio, 512);
            processInBlocks (*fresh, expected, 512);
            EXPECT_TRUE (sameSamples (expected, audio));
        }
    }
}

TEST (HostileValues, HighestUsableSampleRateRuns)
{
    auto processor = makePreparedProcessor (1536000.0);
    setGoodValues (*processor);

    const auto input = makeNoise (2, 8192, 6);
    auto output = copyOf (input);
    processInBlocks (*processor, output, 4096);

    EXPECT_TRUE (allFinite (output));
    EXPECT_FALSE (sameSamples (input, output)) << "the flanger must run at 1536 kHz";
}

TEST (HostileValues, BlockBeforeAnyPrepareIsPassedThrough)
{
    FlangerProcessor processor;
    const auto input = makeNoise (2, 512, 7);
    auto output = copyOf (input);
    process (processor, output);
    EXPECT_TRUE (sameSamples (input, output));
}
