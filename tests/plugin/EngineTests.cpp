/*
 * Tests of the flanger processor's engine. Each test builds a prepared FlangerProcessor through
 * the harness, sets its parameters and processes generated impulses or seeded noise. The output is
 * then compared with hand-derived samples, with a twin processor fed the same audio, or with
 * ReferenceFlanger. The helpers set the four parameters by ID and read back the snapped values the
 * engine will use, so an expectation or a reference model works from exactly the inputs the engine
 * sees. Parameters are applied after prepare and before the block that should use them.
 */
#include "ProcessorHarness.h"
#include "ReferenceFlanger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace kov::test;

namespace
{
using Settings = ReferenceFlanger::Settings;

// Sets the four parameters by ID. The stored values may be snapped to each parameter's range, so a
// test that needs an exact gain reads it back with rawParameter or snapshotOf.
void apply (FlangerProcessor& processor, const Settings& s)
{
    setParameter (processor.apvts, "rate", s.rateHz);
    setParameter (processor.apvts, "depth", s.depthMs);
    setParameter (processor.apvts, "feedback", s.feedbackPercent);
    setParameter (processor.apvts, "mix", s.mixPercent);
}

/** What the engine will read at the next block: the snapped values, not the ones asked for. */
Settings snapshotOf (FlangerProcessor& processor)
{
    // The fields are in Settings' order (rate, depth, feedback, mix), the same order as the
    // brace-initialised tables below, so the result can go straight into
    // ReferenceFlanger::setSettings.
    return { rawParameter (processor.apvts, "rate"),
             rawParameter (processor.apvts, "depth"),
             rawParameter (processor.apvts, "feedback"),
             rawParameter (processor.apvts, "mix") };
}

std::unique_ptr<FlangerProcessor> makeProcessor (double sampleRate, const Settings& s)
{
    // Preparing first and applying the settings afterwards means the first processed block reads
    // them.
    auto processor = makePreparedProcessor (sampleRate);
    apply (*processor, s);
    return processor;
}

void setBypass (FlangerProcessor& processor, bool on)
{
    // Bypass is a float parameter here; 1 turns it on and 0 off.
    setParameter (processor.apvts, "bypass", on ? 1.0f : 0.0f);
}

int lineLengthAt (double sampleRate)
{
    // 14 ms of samples, truncated, plus 4. At 48000 Hz that is 672 + 4 = 676, and at 44100 Hz it
    // is 617 + 4 = 621, the figures the tests below rely on.
    return (int) (sampleRate * 0.014) + 4;
}

juce::AudioBuffer<float> silence (int numChannels, int numSamples)
{
    // A new JUCE AudioBuffer does not start cleared, so it is cleared explicitly.
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    return buffer;
}

// Depth 0 holds the delay at its fixed base (3 ms, 144 samples at 48000 Hz), and feedback 0 with
// mix 100 leaves only the delayed input in the output.
const Settings wetOnlyNoSweep { 0.4f, 0.0f, 0.0f, 100.0f };

/** Feeds the same audio to a processor and to its twin, and compares what each gives back. */
::testing::AssertionResult processAlike (juce::AudioProcessor& processor, juce::AudioProcessor& twin, juce::AudioBuffer<float> audio)
{
    // The audio is taken by value and both processors write in place, so a copy is made first; the
    // twin's result is the expectation.
    auto twinAudio = copyOf (audio);
    process (processor, audio);
    process (twin, twinAudio);
    return sameSamples (twinAudio, audio);
}

} // namespace

//==============================================================================
TEST (Engine, DelayWithoutDepthIsAWholeNumberOfSamples)
{
    struct Case
    {
        double sampleRate;
        // The delay in whole samples: 3 ms times the rate, for example 0.003 × 8000 = 24.
        int delay;
    };

    for (const auto& c : { Case { 8000.0, 24 }, Case { 48000.0, 144 }, Case { 96000.0, 288 }, Case { 192000.0, 576 } })
    {
        SCOPED_TRACE (juce::String (c.sampleRate) + " Hz");
        auto processor = makeProcessor (c.sampleRate, wetOnlyNoSweep);

        // The processor works in place, so the buffer turns from the input impulse into the
        // output.
        auto buffer = makeImpulse (2, c.delay + 64);
        process (*processor, buffer);

        // Because the mix is fully wet, sample 0 goes silent and the impulse must come back as a
        // single unit sample exactly delay samples later.
        auto expected = makeImpulse (2, c.delay + 64, c.delay);
        EXPECT_TRUE (sameSamples (expected, buffer));
    }
}

TEST (Engine, FractionalDelaySplitsTheImpulseBetweenNeighbours)
{
    // 3 ms at 44100 Hz is 132.3 samples; the line holds 621.
    auto processor = makeProcessor (44100.0, wetOnlyNoSweep);
    auto buffer = makeImpulse (2, 300);
    process (*processor, buffer);

    // 132.3 samples, kept in float like the engine's delay.
    const auto delay = (float) (3.0 * 0.001 * 44100.0);
    // At output sample 132 the read position 132 - 132.3 is negative, so it wraps to 620.7 and the
    // later neighbour gets weight 0.7. The sum is kept in float and in wrap order because
    // sameSamples compares exact bits.
    const auto fractionAt132 = ((132.0f - delay) + 621.0f) - 620.0f; // wraps behind the start of the line
    // At sample 133 the read position is 0.7, so the impulse at index 0 gets weight 1 - 0.7 = 0.3.
    const auto fractionAt133 = 133.0f - delay;

    auto expected = silence (2, 300);
    for (int channel = 0; channel < 2; ++channel)
    {
        expected.setSample (channel, 132, fractionAt132);
        expected.setSample (channel, 133, 1.0f - fractionAt133);
    }

    // These two checks confirm the derived weights before the exact comparison.
    EXPECT_NEAR (expected.getSample (0, 132), 0.7f, 0.001f);
    EXPECT_NEAR (expected.getSample (0, 133), 0.3f, 0.001f);
    EXPECT_TRUE (sameSamples (expected, buffer));
}

// Right after prepare the lines are empty and the wet path reads zeros. So the first output is
// exactly (1 - mix) times the input, even at the most extreme settings.
TEST (Engine, FirstSampleAfterPrepareIsTheDryShareAtAnyRate)
{
    for (const auto sampleRate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        for (const auto mix : { 30.0f, 50.0f, 100.0f })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, mix " + juce::String (mix));
            auto processor = makeProcessor (sampleRate, { 6.0f, 5.0f, 95.0f, mix });
            // The snapped mix is read back so that the expectation uses the engine's own value.
            const auto wetMix = rawParameter (processor->apvts, "mix") / 100.0f;

            auto buffer = makeNoise (2, 64, 7);
            const auto input = copyOf (buffer);
            process (*processor, buffer);

            EXPECT_EQ (buffer.getSample (0, 0), (1.0f - wetMix) * input.getSample (0, 0));
            EXPECT_EQ (buffer.getSample (1, 0), (1.0f - wetMix) * input.getSample (1, 0));
        }
    }
}

TEST (Engine, WetSignalReturnsWhereTheSweepStartsAt48kHz)
{
    // Defaults: rate 0.4 Hz, depth 2.5 ms, mix 50 %. The left LFO starts at mid-scale (204 samples),
    // the right one a quarter cycle ahead at its top (264 samples).
    auto processor = makePreparedProcessor (48000.0);
    auto buffer = makeImpulse (2, 300);
    process (*processor, buffer);

    // At sample 0 only the dry half of the impulse can be present.
    EXPECT_EQ (buffer.getSample (0, 0), 0.5f);
    EXPECT_EQ (buffer.getSample (1, 0), 0.5f);

    struct Case
    {
        int channel;
        int firstWet, lastWet;
    };

    // The left delay rises from 204, putting the echo between samples 204 and 205. The right delay
    // starts at its top of 264 and can only fall, putting the echo between 263 and 264.
    for (const auto& c : { Case { 0, 204, 205 }, Case { 1, 263, 264 } })
    {
        SCOPED_TRACE ("channel " + juce::String (c.channel));
        float wetSum = 0.0f;

        // Starts at 1 because sample 0, the dry half, was checked above.
        for (int i = 1; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (c.channel, i);

            if (i < c.firstWet || i > c.lastWet)
                EXPECT_EQ (sample, 0.0f) << "at sample " << i;
            else
                wetSum += sample;
        }

        // Linear interpolation spreads the impulse's wet half over the two neighbours of the delay.
        EXPECT_NEAR (wetSum, 0.5f, 0.005f);
    }
}

TEST (Engine, FeedbackRecirculatesWithItsGainOnEveryPass)
{
    for (const auto feedback : { 95.0f, 30.0f })
    {
        SCOPED_TRACE ("feedback " + juce::String (feedback));
        auto processor = makeProcessor (48000.0, { 0.4f, 0.0f, feedback, 100.0f });
        // The gain the engine applies after snapping; the next line checks it stays within
        // rounding of the request.
        const auto gain = rawParameter (processor->apvts, "feedback") / 100.0f;
        EXPECT_NEAR (gain, feedback / 100.0f, 1.0e-6f);

        // Each pass takes the 144-sample line plus the one sample by which feedback lags.
        const int passes = 14, period = 145, firstEcho = 144;
        // The buffer is long enough for the first echo at 144 plus 14 periods. The last expected
        // echo lands at 144 + 13 × 145 = 2029.
        auto buffer = makeImpulse (2, firstEcho + passes * period);
        // 256-sample blocks make echoes cross block boundaries, so the feedback state has to carry
        // over between calls.
        processInBlocks (*processor, buffer, 256);

        auto expected = silence (2, buffer.getNumSamples());
        // Echo n has amplitude gain^n, built by repeated float multiplication: at 95 % that is 1,
        // 0.95, 0.9025 and so on.
        auto echo = 1.0f;
        for (int pass = 0; pass < passes; ++pass, echo *= gain)
            for (int channel = 0; channel < 2; ++channel)
                expected.setSample (channel, firstEcho + pass * period, echo);

        EXPECT_TRUE (sameSamples (expected, buffer));
    }
}

TEST (Engine, MixZeroPassesTheInputWhileTheLinesKeepFilling)
{
    const Settings dryOnly { 0.4f, 2.5f, 60.0f, 0.0f };
    const Settings wetOnly { 0.4f, 2.5f, 60.0f, 100.0f };

    auto dry = makeProcessor (48000.0, dryOnly);
    auto twin = makeProcessor (48000.0, wetOnly);

    auto first = makeNoise (2, 1024, 1);
    const auto input = copyOf (first);
    auto twinFirst = copyOf (first);
    process (*dry, first);
    process (*twin, twinFirst);
    // With mix 0 the output must be the input bit for bit.
    EXPECT_TRUE (sameSamples (input, first));

    // Turned fully wet, the lines give back what was fed to them while the mix was dry.
    apply (*dry, wetOnly);
    // Silent input, so whatever comes out can only come from the lines' history.
    auto tail = silence (2, 1024);
    auto twinTail = silence (2, 1024);
    process (*dry, tail);
    process (*twin, twinTail);

    // A clearly nonzero tail shows the lines kept filling while the mix was dry.
    EXPECT_GT (tail.getMagnitude (0, tail.getNumSamples()), 0.1f);
    // The tail matches a twin that was wet all along, so lines, phase and feedback advanced
    // identically at mix 0.
    EXPECT_TRUE (sameSamples (twinTail, tail));
}

TEST (Engine, BypassPassesTheAudioUntouchedAndFreezesTheEngine)
{
    auto processor = makePreparedProcessor (48000.0);
    auto twin = makePreparedProcessor (48000.0);

    // The result is ignored; this only brings both processors into the same non-empty state.
    processAlike (*processor, *twin, makeNoise (2, 700, 1));

    setBypass (*processor, true);
    for (const auto blockSize : { 1, 333, 1024 })
    {
        // Each block's noise is seeded by its size, giving every block different audio.
        auto bypassed = makeNoise (2, blockSize, blockSize);
        const auto input = copyOf (bypassed);
        process (*processor, bypassed);
        EXPECT_TRUE (sameSamples (input, bypassed)) << "block of " << blockSize;
    }

    // The twin never saw the bypassed blocks: lines, LFO phase and feedback memory must match it.
    setBypass (*processor, false);
    EXPECT_TRUE (processAlike (*processor, *twin, makeNoise (2, 1500, 2)));
}

TEST (Engine, EmptyBlockChangesNothing)
{
    auto processor = makePreparedProcessor (48000.0);
    auto twin = makePreparedProcessor (48000.0);

    processAlike (*processor, *twin, makeNoise (2, 500, 1));

    auto empty = silence (2, 0);
    // A zero-length block must leave lines and LFO where they were, since the twin never receives
    // it.
    process (*processor, empty);

    EXPECT_TRUE (processAlike (*processor, *twin, makeNoise (2, 800, 2)));
}

TEST (Engine, MonoLayoutPassesTheAudioUnchanged)
{
    FlangerProcessor processor;
    // The layout must be accepted, otherwise the rest would only exercise the default stereo
    // layout.
    ASSERT_TRUE (processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } }));
    processor.prepareToPlay (48000.0, 512);
    // Extreme settings make any processing obvious, yet the mono output must still equal the
    // input.
    apply (processor, { 6.0f, 5.0f, 95.0f, 100.0f });

    for (const auto blockSize : { 512, 1, 100 })
    {
        auto buffer = makeNoise (1, blockSize, blockSize);
        const auto input = copyOf (buffer);
        process (processor, buffer);
        EXPECT_TRUE (sameSamples (input, buffer)) << "block of " << blockSize;
    }
}

TEST (Engine, PrepareAgainStartsFromAFreshEngine)
{
    struct Case
    {
        double firstRate, secondRate;
    };

    // The third case re-prepares at the same rate, where nothing forces reallocation, so the state
    // must still be cleared.
    for (const auto& c : { Case { 48000.0, 44100.0 }, Case { 44100.0, 96000.0 }, Case { 48000.0, 48000.0 } })
    {
        SCOPED_TRACE (juce::String (c.firstRate) + " Hz, then " + juce::String (c.secondRate) + " Hz");
        const Settings busy { 3.3f, 4.0f, 95.0f, 70.0f };

        // Fill the lines, the feedback memory and the phase with history that a reset must wipe.
        auto processor = makeProcessor (c.firstRate, busy);
        auto history = makeNoise (2, 3000, 1);
        processInBlocks (*processor, history, 512);

        // Re-prepares the used processor; it must then behave like the fresh one built on the next
        // line.
        processor->prepareToPlay (c.secondRate, 512);
        auto fresh = makeProcessor (c.secondRate, busy);

        auto buffer = makeNoise (2, 2000, 2);
        auto freshBuffer = copyOf (buffer);
        process (*processor, buffer);
        process (*fresh, freshBuffer);
        EXPECT_TRUE (sameSamples (freshBuffer, buffer));
    }
}

TEST (Engine, LongestSweepFitsTheLineAtEveryRate)
{
    // The right channel starts at the top of a slow sweep: 8 ms, the longest delay the parameters allow.
    for (const auto sampleRate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (juce::String (sampleRate) + " Hz");
        // Slowest rate, deepest sweep, no feedback and all wet, so only the delayed impulse
        // appears.
        auto processor = makeProcessor (sampleRate, { 0.05f, 5.0f, 0.0f, 100.0f });

        // 8 ms in samples, possibly fractional: 384 at 48000 Hz, 176.4 at 22050 Hz.
        const auto longest = 0.008 * sampleRate;
        auto buffer = makeImpulse (2, (int) longest + 64);
        process (*processor, buffer);

        float wetSum = 0.0f;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (1, i);
            // Only the one or two interpolation neighbours within one sample of the exact delay
            // may be nonzero.
            if (std::abs (i - longest) > 1.0)
                EXPECT_EQ (sample, 0.0f) << "at sample " << i << ", expected the echo at " << longest;
            wetSum += sample;
        }

        // The interpolation weights sum to 1, so the whole echo arrived inside the line.
        EXPECT_NEAR (wetSum, 1.0f, 0.001f);
    }
}

//==============================================================================
TEST (Engine, MatchesTheReferenceModelBitForBit)
{
    struct Case
    {
        const char* name;
        double sampleRate;
        std::vector<Settings> settingsPerBlock; // cycled, one entry per block
        std::vector<int> blockSizes;            // cycled
        // Total frames; the last block is cut short to fit.
        int numSamples;
    };

    // The last case mixes settings per block with an empty block and a one-sample block.
    const Case cases[] = {
        { "defaults", 44100.0, { { 0.4f, 2.5f, 60.0f, 50.0f } }, { 512 }, 88200 },
        { "extremes in single samples", 48000.0, { { 6.0f, 5.0f, 95.0f, 100.0f } }, { 1 }, 20000 },
        { "slow, shallow, blocks longer than the line", 96000.0, { { 0.05f, 0.01f, 0.0f, 30.0f } }, { 4096 }, 60000 },
        { "odd values at a low rate", 22050.0, { { 3.3f, 4.2f, 80.0f, 70.0f } }, { 333 }, 44100 },
        { "high rate", 192000.0, { { 2.0f, 5.0f, 95.0f, 100.0f } }, { 1024 }, 192000 },
        { "changes between blocks of mixed sizes",
          48000.0,
          { { 0.4f, 2.5f, 60.0f, 50.0f }, { 6.0f, 5.0f, 95.0f, 100.0f }, { 0.05f, 0.0f, 0.0f, 0.0f }, { 1.1f, 1.3f, 25.5f, 62.5f } },
          { 256, 1, 0, 77, 1000, 13 },
          96000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makePreparedProcessor (c.sampleRate);
        ReferenceFlanger reference;
        reference.prepare (c.sampleRate);

        auto actual = makeNoise (2, c.numSamples, 42);
        auto expected = copyOf (actual);

        for (int start = 0, block = 0; start < c.numSamples; ++block)
        {
            // Settings are applied before each block, and the reference then receives the snapped
            // values, not the requested ones.
            apply (*processor, c.settingsPerBlock[(size_t) block % c.settingsPerBlock.size()]);
            reference.setSettings (snapshotOf (*processor));

            // Cycles the block sizes and shortens the final block to what remains.
            const auto length = juce::jmin (c.blockSizes[(size_t) block % c.blockSizes.size()], c.numSamples - start);
            // A view into the whole buffer at offset start, so processing writes its block in
            // place.
            juce::AudioBuffer<float> view (actual.getArrayOfWritePointers(), 2, start, length);
            process (*processor, view);
            reference.process (expected.getWritePointer (0, start), expected.getWritePointer (1, start), length);
            start += length;
        }

        EXPECT_TRUE (sameSamples (expected, actual));
    }
}

TEST (Engine, ReadPositionRoundingOntoTheLineEndStaysInsideTheLine)
{
    // With the delay a hair above a whole number d, the read position one sample after index d + 1 is
    // written is a tiny negative number, and adding the line length rounds it to exactly the length.
    struct Case
    {
        const char* name;
        double sampleRate;
        Settings settings;
        int numSamples;
    };

    const Case cases[] = {
        // 3 ms at 48000.005 Hz is 144 + 2^-16 samples; pos + 676 rounds up once per trip round the line.
        { "fixed delay at 48000.005 Hz", 48000.005, wetOnlyNoSweep, 676 * 20 },
        // Found by running the model: the default sweep at 48000 Hz first lands on it at sample 570012.
        { "default sweep at 48000 Hz", 48000.0, { 0.4f, 2.5f, 60.0f, 50.0f }, 571000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeProcessor (c.sampleRate, c.settings);
        ReferenceFlanger reference;
        reference.prepare (c.sampleRate);
        // The settings stay fixed for the whole run, so the reference is given them once.
        reference.setSettings (snapshotOf (*processor));

        auto actual = makeNoise (2, c.numSamples, 5);
        auto expected = copyOf (actual);
        // The processor runs in 512-sample blocks while the reference does one call, so block
        // splitting is covered as well.
        processInBlocks (*processor, actual, 512);
        reference.process (expected.getWritePointer (0), expected.getWritePointer (1), c.numSamples);

        // Guards the case's purpose: if the reference never hits the line's end, the comparison
        // below exercises nothing special.
        ASSERT_GT (reference.readEdgeHits, 0) << "the case no longer reaches the end of the line";
        EXPECT_TRUE (sameSamples (expected, actual));

        // Noise within +-1 and a loop gain of at most 0.6 keep every output well inside +-3.
        const auto peak = actual.getMagnitude (0, actual.getNumSamples());
        // A non-finite peak would show a read outside the line leaking garbage.
        EXPECT_TRUE (std::isfinite (peak));
        EXPECT_LT (peak, 3.0f);
    }
}

TEST (Engine, ImpulseSurvivesADelayAHairAboveAWholeNumber)
{
    auto processor = makeProcessor (48000.005, wetOnlyNoSweep);
    auto buffer = makeImpulse (2, 300);
    process (*processor, buffer);

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE ("channel " + juce::String (channel));

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (channel, i);
            // The fractional part 2^-16 leaves a weight of about 1.5e-5 on sample 145, inside the
            // 1e-4 tolerance, so sample 144 should hold nearly all of the impulse.
            const auto ideal = i == 144 ? 1.0f : 0.0f;
            EXPECT_NEAR (sample, ideal, 1.0e-4f) << "at sample " << i;
        }
    }
}

TEST (Engine, NonFiniteInputDoesNotPoisonTheLines)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const Settings heavyFeedback { 0.4f, 2.5f, 95.0f, 50.0f };
    // Samples 1000 to 1009 of one channel are overwritten with the non-finite value.
    const int badFrom = 1000, badTo = 1010, numSamples = 6000;
    // 676 samples at 48000 Hz; after this many samples past the bad stretch the line has been
    // entirely rewritten.
    const auto lineLength = lineLengthAt (48000.0);

    for (const auto bad : { nan, inf, -inf })
    {
        for (const auto badChannel : { 0, 1 })
        {
            SCOPED_TRACE (juce::String (bad) + " on channel " + juce::String (badChannel));
            // The other channel must come through exactly as the reference gives it.
            const auto cleanChannel = 1 - badChannel;

            auto processor = makeProcessor (48000.0, heavyFeedback);
            ReferenceFlanger reference;
            reference.prepare (48000.0);
            reference.setSettings (snapshotOf (*processor));

            auto actual = makeNoise (2, numSamples, 3);
            for (int i = badFrom; i < badTo; ++i)
                actual.setSample (badChannel, i, bad);

            // The copy includes the bad samples, so the reference sees the same input.
            auto expected = copyOf (actual);
            processInBlocks (*processor, actual, 256);
            reference.process (expected.getWritePointer (0), expected.getWritePointer (1), numSamples);

            // The channels share only the LFO, so the clean one must not notice.
            for (int i = 0; i < numSamples; ++i)
                ASSERT_EQ (actual.getSample (cleanChannel, i), expected.getSample (cleanChannel, i)) << "at sample " << i;

            // At 95 % feedback and +-1 noise the wet part stays below 1 / 0.05 = 20.
            for (int i = badTo + lineLength; i < numSamples; ++i)
            {
                // ASSERT stops at the first bad sample, keeping the report short.
                const auto sample = actual.getSample (badChannel, i);
                ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) < 20.0f)
                    << "sample " << i << " is " << exactText (sample);
            }
        }
    }
}
