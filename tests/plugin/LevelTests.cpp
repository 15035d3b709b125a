// The input and output peak levels that every block publishes for the meters.

#include "ProcessorHarness.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
constexpr double sampleRate = 48000.0;

float inputLevel (const FlangerProcessor& p) { return p.levels.input.load(); }
float outputLevel (const FlangerProcessor& p) { return p.levels.output.load(); }

// Computed here sample by sample, independent of the framework's vectorised search.
float peakOf (const juce::AudioBuffer<float>& buffer)
{
    // Starting from 0 means a buffer with no samples or no channels measures 0, which is what
    // ZeroSampleBlockPublishesZero expects the processor to publish too.
    float peak = 0.0f;

    // Every channel is scanned, not just the first; the "-1.5 on the right only" case below
    // depends on this.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max (peak, std::abs (buffer.getSample (ch, i)));

    return peak;
}

struct Peaks
{
    float in, out;
};

/** Runs one block and returns the peaks of the buffer as it went in and as it came back. */
Peaks processMeasured (FlangerProcessor& p, juce::AudioBuffer<float>& buffer)
{
    // The input peak has to be taken before processing, because process() writes its output into
    // the same buffer; what is measured afterwards is the output.
    const auto in = peakOf (buffer);
    kov::test::process (p, buffer);
    return { in, peakOf (buffer) };
}

// An impulse of height 0 at sample 0 is simply a silent stereo block of the requested length.
juce::AudioBuffer<float> silentBlock (int numSamples) { return kov::test::makeImpulse (2, numSamples, 0, 0.0f); }
} // namespace

TEST (Levels, PeakIsTheLargestMagnitudeUnclamped)
{
    struct Case
    {
        const char* name;
        std::function<float (int channel, int index)> sample;
        float expected;
    };

    // In the ramp, i = 0 gives -1.0 and i = 255 gives 0.5, so the expected peak is the magnitude
    // 1.0 of the negative end. The 1.5 cases show the level is not clamped to 1, and the noise
    // floor shows tiny values are not rounded away.
    const Case cases[] {
        { "ramp from -1.0 to 0.5", [] (int, int i)
          { return -1.0f + 1.5f * (float) i / 255.0f; },
          1.0f },
        { "one sample of 1.5", [] (int ch, int i)
          { return ch == 0 && i == 100 ? 1.5f : 0.25f; },
          1.5f },
        { "-1.5 on the right only", [] (int ch, int i)
          { return ch == 1 && i == 255 ? -1.5f : 0.0f; },
          1.5f },
        { "quiet noise floor", [] (int, int i)
          { return i % 2 == 0 ? 1.0e-6f : -2.0e-6f; },
          2.0e-6f },
    };

    // The input level must not depend on bypass. The output level is compared with the measured
    // buffer rather than a fixed figure, because with the effect running it depends on the delayed
    // signal.
    for (const auto bypass : { 1.0f, 0.0f })
    {
        for (const auto& c : cases)
        {
            auto p = kov::test::makePreparedProcessor (sampleRate, 256);
            kov::test::setParameter (p->apvts, "bypass", bypass);

            juce::AudioBuffer<float> buffer (2, 256);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, c.sample (ch, i));

            const auto peaks = processMeasured (*p, buffer);

            // Exact float equality: the published value must be the peak itself, not an
            // approximation or a smoothed meter value.
            EXPECT_EQ (inputLevel (*p), c.expected) << c.name << ", bypass " << bypass;
            EXPECT_EQ (outputLevel (*p), peaks.out) << c.name << ", bypass " << bypass;
        }
    }
}

TEST (Levels, ZeroSampleBlockPublishesZero)
{
    auto p = kov::test::makePreparedProcessor (sampleRate, 256);

    auto loud = kov::test::makeNoise (2, 256, 7, 0.9f);
    processMeasured (*p, loud);
    ASSERT_GT (inputLevel (*p), 0.0f);
    ASSERT_GT (outputLevel (*p), 0.0f);

    // A block of zero samples must overwrite the loud levels of the previous block with 0 rather
    // than leave them standing.
    juce::AudioBuffer<float> empty (2, 0);
    processMeasured (*p, empty);

    EXPECT_EQ (inputLevel (*p), 0.0f);
    EXPECT_EQ (outputLevel (*p), 0.0f);
}

TEST (Levels, OutputEqualsInputWhenTheAudioPassesUnchanged)
{
    struct Case
    {
        const char* name;
        bool mono;
        float bypass, mix;
    };

    const Case cases[] {
        { "bypass on", false, 1.0f, 50.0f },
        { "mono layout", true, 0.0f, 50.0f },
        { "mix 0", false, 0.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        FlangerProcessor p;
        if (c.mono)
            ASSERT_TRUE (p.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));

        kov::test::setParameter (p.apvts, "bypass", c.bypass);
        kov::test::setParameter (p.apvts, "mix", c.mix);
        // Feedback this high would make any processing show, so an exact match with the input
        // proves the audio really passed unchanged.
        kov::test::setParameter (p.apvts, "feedback", 95.0f);
        p.setRateAndBufferSizeDetails (sampleRate, 512);
        p.prepareToPlay (sampleRate, 512);

        juce::Random rng (2024);

        for (int block = 0; block < 24; ++block)
        {
            // Length and loudness change from block to block, so a stale or swapped value would not match.
            const auto numSamples = 64 + rng.nextInt (449);
            // Loudness ranges from 0.05 to 1.25, so some blocks peak above 1 and would expose any
            // clamping.
            const auto loudness = 0.05f + 1.2f * rng.nextFloat();
            auto buffer = kov::test::makeNoise (c.mono ? 1 : 2, numSamples, 100 + block, loudness);

            const auto peaks = processMeasured (p, buffer);

            EXPECT_EQ (inputLevel (p), peaks.in) << c.name << ", block " << block;
            EXPECT_EQ (outputLevel (p), inputLevel (p)) << c.name << ", block " << block;
        }
    }
}

TEST (Levels, ImpulseShowsAtTheInputAtOnceAndAtTheOutputAfterTheDelay)
{
    auto p = kov::test::makePreparedProcessor (sampleRate, 128);
    // Fully wet with no feedback, the output holds only the single delayed copy of the impulse,
    // with no dry signal and no repeats.
    kov::test::setParameter (p->apvts, "mix", 100.0f);
    kov::test::setParameter (p->apvts, "feedback", 0.0f);

    auto first = kov::test::makeImpulse (2, 128);
    processMeasured (*p, first);

    // The echoes come back about 204 (left) and 264 (right) samples later.
    EXPECT_EQ (inputLevel (*p), 1.0f);
    // Both echoes arrive later than the 128 samples of this block, so the output is still silent
    // here.
    EXPECT_EQ (outputLevel (*p), 0.0f);

    float loudestTail = 0.0f;

    // Blocks 1 to 7 cover samples 128 to 1023: the echo at 204 lands in block 1, the one at 264 in
    // block 2, and nothing is expected by block 7 (samples 896 to 1023).
    for (int block = 1; block < 8; ++block)
    {
        auto buffer = silentBlock (128);
        const auto peaks = processMeasured (*p, buffer);

        EXPECT_EQ (inputLevel (*p), 0.0f) << "block " << block;
        EXPECT_EQ (outputLevel (*p), peaks.out) << "block " << block << ": a silent block publishes the tail it carries";
        loudestTail = std::max (loudestTail, outputLevel (*p));
    }

    // Interpolating a fractional delay can spread the impulse over neighbouring samples, hence a
    // floor of 0.5. With no feedback nothing can exceed the impulse's 1.0.
    EXPECT_GT (loudestTail, 0.5f) << "the delayed impulse never reached the output level";
    EXPECT_LE (loudestTail, 1.0f);
    EXPECT_EQ (outputLevel (*p), 0.0f) << "without feedback the tail has passed by the eighth block";
}

TEST (Levels, OutputLevelFollowsFeedbackAboveTheInput)
{
    auto p = kov::test::makePreparedProcessor (sampleRate, 256);
    kov::test::setParameter (p->apvts, "mix", 100.0f);
    kov::test::setParameter (p->apvts, "feedback", 95.0f);
    // Zero depth keeps the delay fixed, so the loop settles towards 0.5 / (1 - 0.95) = 10.
    kov::test::setParameter (p->apvts, "depth", 0.0f);

    // A constant input builds up in the loop towards 0.5 / (1 - 0.95).
    float loudest = 0.0f;

    // 400 blocks of 256 samples is 102400 samples, about 2.1 s at 48 kHz, for the build-up.
    for (int block = 0; block < 400; ++block)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.5f, 256);

        const auto peaks = processMeasured (*p, buffer);

        // ASSERT rather than EXPECT stops at the first bad block instead of reporting hundreds.
        ASSERT_EQ (inputLevel (*p), 0.5f) << "block " << block;
        ASSERT_EQ (outputLevel (*p), peaks.out) << "block " << block;
        loudest = std::max (loudest, outputLevel (*p));
    }

    // Above 5 rules out an output level clamped to 1 and one that merely echoes the 0.5 input.
    EXPECT_GT (loudest, 5.0f) << "the output level is clamped or reports the input";
}

TEST (Levels, ValuesStayWhenProcessingStops)
{
    FlangerProcessor fresh;
    EXPECT_EQ (inputLevel (fresh), 0.0f);
    EXPECT_EQ (outputLevel (fresh), 0.0f);

    auto p = kov::test::makePreparedProcessor (sampleRate, 256);
    auto buffer = kov::test::makeNoise (2, 256, 11, 0.7f);
    processMeasured (*p, buffer);

    const auto input = inputLevel (*p);
    const auto output = outputLevel (*p);
    ASSERT_GT (input, 0.0f);

    // Only processing a block may change the levels; releasing, preparing, host bypass and
    // parameter or program changes must all leave the last published values in place.
    p->releaseResources();
    EXPECT_EQ (inputLevel (*p), input) << "after releaseResources";
    EXPECT_EQ (outputLevel (*p), output) << "after releaseResources";

    p->prepareToPlay (44100.0, 128);
    EXPECT_EQ (inputLevel (*p), input) << "after prepareToPlay";
    EXPECT_EQ (outputLevel (*p), output) << "after prepareToPlay";

    // With the host's own bypass the framework skips processBlock altogether.
    auto silent = silentBlock (128);
    juce::MidiBuffer midi;
    // The block is silent, so if the bypassed path published anything, the input level would drop
    // to 0 and fail below.
    p->processBlockBypassed (silent, midi);
    EXPECT_EQ (inputLevel (*p), input) << "after host bypass";
    EXPECT_EQ (outputLevel (*p), output) << "after host bypass";

    p->setCurrentProgram (3);
    kov::test::setParameter (p->apvts, "bypass", 1.0f);
    EXPECT_EQ (inputLevel (*p), input) << "after parameter changes";
    EXPECT_EQ (outputLevel (*p), output) << "after parameter changes";
}
