/*
 * Runs the command-line render tool through the RenderTest fixture and compares the files it
 * writes with the same flanger run in this process by flangeInProcess. Most cases run three times:
 * once with the built-in engine and once each through the VST3 and LV2 bundles. Separate groups
 * cover the printed settings and summary lines, fixed and automatic tails, the cut-off after
 * thirty seconds, the plot matching a fixed tail, output bit depth and clipping warnings, the demo
 * render, the PNG size and an empty input. Every expected buffer is made from the input as read
 * back from disk, so both sides start from the same samples.
 */
#include "RenderHarness.h"

#include "render/DemoSignal.h"

using namespace kov::test;

namespace
{
// 44.1 kHz is what the summary lines in the cases below print.
constexpr double sampleRate = 44100.0;

/** One render: the options as a user types them, and the same settings as the processor's own calls. */
struct EquivalenceCase
{
    const char* name;
    int numChannels;
    int blockSize;
    std::vector<std::string> options;
    // The same choices as options, in the form flangeInProcess takes; its values are applied in
    // order, so a later one wins as it does on the command line.
    ProcessorSettings settings;
    const char* shown; // the settings line the tool prints, in the processor's own texts
    int writtenChannels = 2;
    // Equals the tail option times the sample rate: 0.3 s is 13230 samples, 0.1 s is 4410 and 0.2
    // s is 8820.
    int tailSamples = 0;            // of silence fed to the processor after the input
    // The input's 0.5 s plus any tail, so a 0.3 s tail gives "0.8 s".
    const char* duration = "0.5 s"; // as the summary line gives it
};

std::ostream& operator<< (std::ostream& os, const EquivalenceCase& c) { return os << c.name; }

// The settings carry the raw typed values, such as 0.803 or 94.96. The shown line and the audio
// therefore check that the tool hands values to the processor unrounded, leaving the processor to
// snap them, as "Rate 0.80 Hz" and "Feedback 95%" show.
const EquivalenceCase equivalenceCases[] = {
    { "Defaults", 2, 512, {}, {}, "Rate 0.40 Hz, Depth 2.5 ms, Feedback 60%, Mix 50%, Bypass Off" },
    { "JetInBlocksOfOne", 2, 1, { "--preset", "jet" }, { 0, {} }, "Preset Jet, Rate 0.30 Hz, Depth 3.0 ms, Feedback 80%, Mix 50%, Bypass Off" },
    { "MetallicThenRateAndMix",
      2,
      333,
      { "--preset", "METALLIC", "--rate", "1.7", "--mix=80" },
      { 2, { { "rate", 1.7f }, { "mix", 80.0f } } },
      "Preset Metallic, Rate 1.70 Hz, Depth 4.0 ms, Feedback 90%, Mix 80%, Bypass Off" },
    // A value equal to the one the parameter holds must still be taken the way the processor's setter takes it.
    { "DefaultValueSetAgain", 2, 64, { "--feedback", "60" }, { -1, { { "feedback", 60.0f } } }, "Rate 0.40 Hz, Depth 2.5 ms, Feedback 60%, Mix 50%, Bypass Off" },
    { "WideSharesValuesWithTheDefaults", 2, 4096, { "--preset", "Wide" }, { 4, {} }, "Preset Wide, Rate 0.40 Hz, Depth 3.5 ms, Feedback 60%, Mix 50%, Bypass Off" },
    { "ValuesSnapToTheirGrid",
      2,
      480,
      { "--rate", "0.803", "--depth", "0.004", "--feedback", "94.96" },
      { -1, { { "rate", 0.803f }, { "depth", 0.004f }, { "feedback", 94.96f } } },
      "Rate 0.80 Hz, Depth 0.0 ms, Feedback 95%, Mix 50%, Bypass Off" },
    { "LaterValueWins", 2, 256, { "--rate", "2", "--rate", "0.5" }, { -1, { { "rate", 2.0f }, { "rate", 0.5f } } }, "Rate 0.50 Hz, Depth 2.5 ms, Feedback 60%, Mix 50%, Bypass Off" },
    { "BypassOverAPreset", 2, 512, { "--preset", "Fast", "--bypass" }, { 3, { { "bypass", 1.0f } } }, "Preset Fast, Rate 2.50 Hz, Depth 2.0 ms, Feedback 50%, Mix 45%, Bypass On" },
    // A mono input runs through both channels of the flanger; --mono keeps the left one alone.
    { "MonoWrittenAsStereo", 1, 512, { "--preset", "Soft" }, { 1, {} }, "Preset Soft, Rate 0.50 Hz, Depth 2.0 ms, Feedback 40%, Mix 40%, Bypass Off" },
    { "MonoWrittenAsMono", 1, 300, { "--preset", "Soft", "--mono" }, { 1, {} }, "Preset Soft, Rate 0.50 Hz, Depth 2.0 ms, Feedback 40%, Mix 40%, Bypass Off", 1 },
    { "StereoWrittenAsMono", 2, 512, { "--mono", "--depth", "4" }, { -1, { { "depth", 4.0f } } }, "Rate 0.40 Hz, Depth 4.0 ms, Feedback 60%, Mix 50%, Bypass Off", 1 },
    // The tail is the processor fed silence, in blocks that go on from the input's, one straddling its end.
    { "MetallicWithATail",
      2,
      333,
      { "--preset", "Metallic", "--tail", "0.3" },
      { 2, {} },
      "Preset Metallic, Rate 0.20 Hz, Depth 4.0 ms, Feedback 90%, Mix 55%, Bypass Off",
      2,
      13230,
      "0.8 s with 0.30 s of tail" },
    { "MonoWrittenAsMonoWithATail", 1, 300, { "--preset", "Soft", "--mono", "--tail=0.1" }, { 1, {} }, "Preset Soft, Rate 0.50 Hz, Depth 2.0 ms, Feedback 40%, Mix 40%, Bypass Off", 1, 4410, "0.6 s with 0.10 s of tail" },
    { "BypassedTailIsSilence", 2, 512, { "--tail", "0.2", "--bypass" }, { -1, { { "bypass", 1.0f } } }, "Rate 0.40 Hz, Depth 2.5 ms, Feedback 60%, Mix 50%, Bypass On", 2, 8820, "0.7 s with 0.20 s of tail" },
};

// Any count other than 1 is called stereo.
std::string channelsText (int numChannels) { return numChannels == 1 ? "mono" : "stereo"; }

/** The audio in the channels the tool writes: a mono input on both of the flanger's, then as many as asked. */
juce::AudioBuffer<float> withChannels (const juce::AudioBuffer<float>& audio, int numChannels)
{
    // Channel ch takes the source channel min(ch, last): a mono source fills both channels of a
    // stereo result from channel 0, and a stereo source written as mono keeps only its left
    // channel.
    juce::AudioBuffer<float> result (numChannels, audio.getNumSamples());

    for (int ch = 0; ch < numChannels; ++ch)
        result.copyFrom (ch, 0, audio, std::min (ch, audio.getNumChannels() - 1), 0, audio.getNumSamples());

    return result;
}

/** The audio with this many samples of silence after it. */
juce::AudioBuffer<float> withSilenceAfter (const juce::AudioBuffer<float>& audio, int numSamples)
{
    juce::AudioBuffer<float> result (audio.getNumChannels(), audio.getNumSamples() + numSamples);
    // Cleared first, so the appended samples are zero.
    result.clear();

    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        result.copyFrom (ch, 0, audio, ch, 0, audio.getNumSamples());

    return result;
}

/** The flanger built into the tool, or a bundle it loads as a host does. */
enum class Engine
{
    builtIn,
    vst3Bundle,
    lv2Bundle
};

// The bundle paths come from the build. The built-in engine adds no arguments, so the tool uses
// its own flanger.
std::vector<std::string> engineArguments (Engine engine)
{
    switch (engine)
    {
        case Engine::vst3Bundle:
            return { "--plugin", KOV_VST3_BUNDLE };
        case Engine::lv2Bundle:
            return { "--plugin", KOV_LV2_BUNDLE };
        case Engine::builtIn:
            break;
    }

    return {};
}

// The suffix of each instantiated test name, such as DefaultsThroughTheLv2Bundle.
const char* engineName (Engine engine)
{
    return engine == Engine::vst3Bundle ? "ThroughTheVst3Bundle" : engine == Engine::lv2Bundle ? "ThroughTheLv2Bundle"
                                                                                               : "BuiltIn";
}

const auto allEngines = ::testing::Values (Engine::builtIn, Engine::vst3Bundle, Engine::lv2Bundle);

class RenderEquivalence : public RenderTest,
                          public ::testing::WithParamInterface<std::tuple<EquivalenceCase, Engine>>
{
};
} // namespace

TEST_P (RenderEquivalence, FloatOutputIsBitIdenticalToTheProcessorInThisProcess)
{
    // The 14 cases times the 3 engines make 42 instantiations of this test.
    const auto& [c, engine] = GetParam();

    // A 24-bit input, written as float on request: the float output holds exactly what the processor made.
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, c.numChannels, 0.5, 0.8f), sampleRate, 24);
    // The input is written at 24 bits and read back, so the expected output starts from the
    // quantised samples the tool itself reads.
    const auto input = readAudioFile (folder.getChildFile ("in.wav"));

    auto arguments = c.options;
    // The case's options come before the file names, and --float keeps the output unquantised so
    // it can be compared bit for bit.
    arguments.insert (arguments.end(), { "in.wav", "-o", "out.wav", "--float", "--block", std::to_string (c.blockSize) });

    const auto plugin = engineArguments (engine);
    arguments.insert (arguments.end(), plugin.begin(), plugin.end());

    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");

    const auto lines = linesOf (result.out);
    // Exactly two lines are expected: the settings in the processor's own texts, then the summary
    // of what was written.
    ASSERT_EQ (lines.size(), 2u) << result.out;
    EXPECT_EQ (lines[0], c.shown);
    // When the counts differ the text reads, for example, "mono in, written as stereo"; otherwise
    // it is just "mono" or "stereo".
    const auto channels = c.numChannels == c.writtenChannels ? channelsText (c.numChannels)
                                                             : channelsText (c.numChannels) + " in, written as " + channelsText (c.writtenChannels);
    EXPECT_EQ (lines[1], "wrote " + path ("out.wav") + " (" + c.duration + ", 44.1 kHz " + channels + ", 32-bit float)");

    const auto played = withSilenceAfter (input, c.tailSamples);
    // The tail is appended as silence, the audio is widened to the flanger's two channels and
    // processed in the case's block size, and the result is cut to the channels the tool writes.
    const auto expected = withChannels (flangeInProcess (withChannels (played, 2), sampleRate, c.settings, c.blockSize), c.writtenChannels);
    const auto written = readAudioFile (folder.getChildFile ("out.wav"));
    EXPECT_EQ (readFileFormat (folder.getChildFile ("out.wav")).sampleRate, sampleRate);
    EXPECT_EQ (compareExactly (written, expected), "");

    // Bypassed passes the audio through; everything else must have changed it, or equality proves nothing.
    const auto passesThrough = std::string (c.shown).find ("Bypass On") != std::string::npos;
    // Exact equality with the dry audio is required when bypassed and forbidden otherwise, so a
    // tool that wrote its input unchanged would fail the processed cases.
    EXPECT_EQ (compareExactly (written, withChannels (played, c.writtenChannels)).empty(), passesThrough);
}

INSTANTIATE_TEST_SUITE_P (Settings,
                          RenderEquivalence,
                          ::testing::Combine (::testing::ValuesIn (equivalenceCases), allEngines),
                          [] (const auto& info)
                          { return std::string (std::get<0> (info.param).name) + engineName (std::get<1> (info.param)); });

//==============================================================================
namespace
{
// 10^(-90/20) = 10^-4.5, about 3.16e-5 in linear amplitude.
const auto quietLevel = (float) std::pow (10.0, -90.0 / 20.0); // -90 dBFS

/** The last sample from `from` on at or above -90 dBFS on any channel; -1 when there is none. */
int lastLoudSample (const juce::AudioBuffer<float>& audio, int from)
{
    // Scans backwards from the last sample and stops below from, so the first loud sample it meets
    // is the latest one; for example, from equal to the length returns -1 at once.
    for (int i = audio.getNumSamples(); --i >= from;)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (std::abs (audio.getSample (ch, i)) >= quietLevel)
                return i;

    return -1;
}

/** A click on each channel, of these heights, in 0.1 s of silence. */
juce::AudioBuffer<float> clicks (float left, float right)
{
    // 0.1 s at 44.1 kHz is 4410 samples, with one click on each channel at sample 100.
    juce::AudioBuffer<float> audio (2, (int) (sampleRate * 0.1));
    audio.clear();
    audio.setSample (0, 100, left);
    audio.setSample (1, 100, right);
    return audio;
}

struct AutoTailCase
{
    const char* name;
    float leftClick, rightClick; // the input is made per test: a buffer held here would outlive JUCE's leak check
    std::vector<std::string> options;
    ProcessorSettings settings;
    int writtenChannels;
    bool rings;
};

std::ostream& operator<< (std::ostream& os, const AutoTailCase& c) { return os << c.name; }

// A fixed delay of 3 ms and the most feedback: a train of echoes, at first with silence between them longer
// than a block of 50, which a rule that one quiet block ends the ringing would cut short.
constexpr int ringingBlock = 50;
// The tool's options for the ringing setup; ringingSettings holds the same values for the
// in-process run.
const std::vector<std::string> ringing { "--depth", "0", "--feedback", "95", "--mix", "100", "--block", std::to_string (ringingBlock) };
const ProcessorSettings ringingSettings { -1, { { "depth", 0.0f }, { "feedback", 95.0f }, { "mix", 100.0f } } };

// The ringing options go first, so an extra --mix 0 follows --mix 100 and wins, just as
// ringingSettingsWith appends its value after the ringing ones.
std::vector<std::string> ringingWith (std::vector<std::string> more)
{
    more.insert (more.begin(), ringing.begin(), ringing.end());
    return more;
}

ProcessorSettings ringingSettingsWith (const char* id, float value)
{
    auto settings = ringingSettings;
    settings.values.emplace_back (id, value);
    return settings;
}

// rings says whether the tool must write any tail at all; bypass and a mix of 0 leave nothing
// after the input.
const AutoTailCase autoTailCases[] = {
    { "HighFeedbackRingsOn", 0.5f, 0.5f, ringing, ringingSettings, 2, true },
    // The right channel rings on far longer, but only the left one is written.
    { "MonoEndsWithTheLeftChannel", 0.01f, 0.5f, ringingWith ({ "--mono" }), ringingSettings, 1, true },
    { "BypassAddsNothing", 0.5f, 0.5f, ringingWith ({ "--bypass" }), ringingSettingsWith ("bypass", 1.0f), 2, false },
    { "MixZeroAddsNothing", 0.5f, 0.5f, ringingWith ({ "--mix", "0" }), ringingSettingsWith ("mix", 0.0f), 2, false },
};

class RenderAutoTail : public RenderTest,
                       public ::testing::WithParamInterface<std::tuple<AutoTailCase, Engine>>
{
};
} // namespace

TEST_P (RenderAutoTail, EndsWithTheLastLoudSampleAfterWhichTheProcessorStaysQuiet)
{
    const auto& [c, engine] = GetParam();
    const auto input = clicks (c.leftClick, c.rightClick);
    // Written as 32-bit float, so the clicks and the silence are read back unchanged.
    writeAudioFile (folder.getChildFile ("in.wav"), input, sampleRate, 32);

    auto arguments = c.options;
    arguments.insert (arguments.end(), { "in.wav", "-o", "out.wav", "--float", "--tail", "auto" });

    const auto plugin = engineArguments (engine);
    arguments.insert (arguments.end(), plugin.begin(), plugin.end());

    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // What the processor plays over the longest tail the tool may write.
    const auto inputLength = input.getNumSamples();
    // 30 s of silence, 1,323,000 samples, bounds the longest tail. It is processed in blocks of
    // 50, as --block 50 in the ringing options asks the tool to do.
    const auto longest = withChannels (flangeInProcess (withSilenceAfter (input, (int) sampleRate * 30), sampleRate, c.settings, ringingBlock), c.writtenChannels);
    const auto written = readAudioFile (folder.getChildFile ("out.wav"));
    ASSERT_EQ (written.getNumChannels(), c.writtenChannels);
    ASSERT_GE (written.getNumSamples(), inputLength);
    ASSERT_LE (written.getNumSamples(), longest.getNumSamples());
    // Whatever length the tool picked, its output must be an exact prefix of this longest
    // rendering.
    EXPECT_EQ (compareExactly (written, firstFrames (longest, written.getNumSamples())), "");

    const auto tail = written.getNumSamples() - inputLength;
    EXPECT_EQ (tail > 0, c.rings) << tail << " samples of tail";
    // The tool's last sample must be the last loud sample after the input in the longest
    // rendering; a case that does not ring has none, which gives -1.
    EXPECT_EQ (lastLoudSample (longest, inputLength), c.rings ? written.getNumSamples() - 1 : -1) << "the tail was cut elsewhere than after its last loud sample";

    const auto summary = linesOf (result.out).back();
    // The summary mentions a tail only when one was added.
    EXPECT_EQ (summary.find (" s of tail,") != std::string::npos, c.rings) << summary;

    // For the mono case, something must still be loud after the written end once both channels are
    // counted. That proves the tool measured only the left channel, since the left channel is
    // quiet by then.
    if (c.writtenChannels == 1)
        EXPECT_GE (lastLoudSample (flangeInProcess (withSilenceAfter (input, written.getNumSamples()), sampleRate, c.settings, ringingBlock), written.getNumSamples()), 0)
            << "the right channel is quiet by then too, and the case shows nothing";
}

INSTANTIATE_TEST_SUITE_P (Settings,
                          RenderAutoTail,
                          ::testing::Combine (::testing::ValuesIn (autoTailCases), allEngines),
                          [] (const auto& info)
                          { return std::string (std::get<0> (info.param).name) + engineName (std::get<1> (info.param)); });

TEST_F (RenderTest, AutomaticTailStopsAfterThirtySeconds)
{
    // At 7 Hz the delay is a single sample, and the feedback rings on past 30 s.
    constexpr double rate = 7.0;
    // At a sample rate of 7 Hz, 2.0 s of input is 14 samples.
    const auto input = makeTestSignal (rate, 2, 2.0, 0.5f);
    writeAudioFile (folder.getChildFile ("in.wav"), input, rate, 32);
    const ProcessorSettings settings { -1, { { "feedback", 95.0f }, { "mix", 100.0f } } };
    // 14 input samples plus 30 s of tail at 7 samples per second gives 224; the reference render
    // runs for 14 + 420 = 434 samples.
    const auto thirtySeconds = input.getNumSamples() + 30 * 7;
    const auto longer = flangeInProcess (withSilenceAfter (input, 60 * 7), rate, settings, 512);
    ASSERT_GT (lastLoudSample (longer, thirtySeconds), thirtySeconds) << "the ringing ends before 30 s";

    const auto result = run ({ "in.wav", "-o", "out.wav", "--float", "--feedback", "95", "--mix", "100", "--tail", "auto" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The expected length is one past the last loud sample within the first 224 frames. It must
    // exceed 221, so the cut lands in the last few samples before the limit.
    const auto cut = lastLoudSample (firstFrames (longer, thirtySeconds), input.getNumSamples()) + 1;
    EXPECT_GT (cut, thirtySeconds - 3);
    EXPECT_EQ (compareExactly (readAudioFile (folder.getChildFile ("out.wav")), firstFrames (longer, cut)), "");
}

TEST_F (RenderTest, AutomaticTailsPictureIsThatOfTheSameTailGivenInSeconds)
{
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, 2, 0.3, 0.8f), sampleRate, 16);
    const std::vector<std::string> common { "in.wav", "--preset", "Metallic", "--plot-size", "480x320" };
    const auto render = [&] (const char* name, std::vector<std::string> more)
    {
        more.insert (more.end(), common.begin(), common.end());
        more.insert (more.end(), { "-o", std::string (name) + ".wav", "--plot", std::string (name) + ".png" });
        const auto result = run (more);
        EXPECT_EQ (result.exitCode, 0) << result.err;
    };

    render ("auto", { "--tail", "auto" });
    // The tail in samples is the auto file's length minus the 0.3 s input, which is 13230 samples.
    const auto tail = readFileFormat (folder.getChildFile ("auto.wav")).numSamples - (juce::int64) (sampleRate * 0.3);
    ASSERT_GT (tail, 0);

    // Seconds that give back the same number of samples.
    render ("fixed", { "--tail", juce::String ((double) tail / sampleRate, 17).toStdString() });
    render ("none", {});

    EXPECT_TRUE (folder.getChildFile ("auto.wav").hasIdenticalContentTo (folder.getChildFile ("fixed.wav")));
    EXPECT_TRUE (folder.getChildFile ("auto.png").hasIdenticalContentTo (folder.getChildFile ("fixed.png")));
    // A render without a tail must draw a different picture, or matching the fixed-tail picture
    // would prove nothing.
    EXPECT_FALSE (folder.getChildFile ("none.png").hasIdenticalContentTo (folder.getChildFile ("fixed.png"))) << "the picture leaves the tail out";
}

//==============================================================================
namespace
{
struct BitDepthCase
{
    const char* name;
    FileType type;
    int inputBits;
    bool floatOption;
    int outputBits;
};

std::ostream& operator<< (std::ostream& os, const BitDepthCase& c) { return os << c.name; }

class RenderBitDepth : public RenderTest,
                       public ::testing::WithParamInterface<BitDepthCase>
{
};
} // namespace

TEST_P (RenderBitDepth, OutputKeepsTheInputsDepthAndHoldsTheProcessorsOutputAsJuceQuantisesIt)
{
    const auto& c = GetParam();
    // Whatever the input's format, the output is named song-flanged.wav beside it.
    const auto inputFile = folder.getChildFile (c.type == FileType::wav ? "song.wav" : "song.aiff");

    // Loud, with a preset whose feedback drives the output past full scale, so that clamping is exercised too.
    writeAudioFile (inputFile, makeTestSignal (sampleRate, 2, 0.25, 0.95f), sampleRate, c.inputBits, c.type);
    const auto input = readAudioFile (inputFile);
    // The in-process run uses the same preset as the --preset Metallic passed below.
    const auto expected = flangeInProcess (input, sampleRate, { 2, {} }, 512);

    std::vector<std::string> arguments { inputFile.getFileName().toStdString(), "--preset", "Metallic" };

    if (c.floatOption)
        arguments.push_back ("--float");

    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // Without -o the output goes beside the input.
    const auto output = folder.getChildFile ("song-flanged.wav");
    const auto format = readFileFormat (output);
    EXPECT_EQ (format.sampleRate, sampleRate);
    EXPECT_EQ (format.numChannels, 2);
    EXPECT_EQ (format.numSamples, (juce::int64) input.getNumSamples());
    EXPECT_EQ (format.bitsPerSample, c.outputBits);
    EXPECT_EQ (format.isFloat, c.outputBits == 32);

    // Counts the expected samples beyond full scale; the tool's warning must report exactly this
    // number.
    int clipped = 0;

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            clipped += std::abs (expected.getSample (ch, i)) > 1.0f ? 1 : 0;

    ASSERT_GT (clipped, 0) << "the signal is too quiet to test clamping";

    // Float output holds the unclamped values, so it must match exactly and carry no warning.
    if (c.outputBits == 32)
    {
        EXPECT_EQ (compareExactly (readAudioFile (output), expected), "");
        EXPECT_EQ (result.err, "");
        return;
    }

    const auto written = readIntegerSamples (output);
    ASSERT_EQ (written.size(), 2u);
    int differing = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (written[(std::size_t) ch][(std::size_t) i] != quantised (expected.getSample (ch, i), c.outputBits) && differing++ < 3)
                ADD_FAILURE() << "channel " << ch << " sample " << i << ": " << written[(std::size_t) ch][(std::size_t) i] << " instead of "
                              << quantised (expected.getSample (ch, i), c.outputBits) << " for " << expected.getSample (ch, i);

    EXPECT_EQ (differing, 0);
    // Integer output is clipped, so the warning reports the number of clipped samples, which the
    // stereo render counted above.
    EXPECT_EQ (result.err, "kov-flanger-render: warning: " + std::to_string (clipped) + " samples went beyond full scale and were clipped; lower --feedback or --mix, or write --float\n");
}

INSTANTIATE_TEST_SUITE_P (Files,
                          RenderBitDepth,
                          ::testing::Values (BitDepthCase { "Wav16", FileType::wav, 16, false, 16 },
                                             BitDepthCase { "Wav24", FileType::wav, 24, false, 24 },
                                             BitDepthCase { "WavFloat", FileType::wav, 32, false, 32 },
                                             BitDepthCase { "Wav16AsFloat", FileType::wav, 16, true, 32 },
                                             BitDepthCase { "Aiff16", FileType::aiff, 16, false, 16 },
                                             BitDepthCase { "Aiff24", FileType::aiff, 24, false, 24 }),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST_F (RenderTest, WithoutAnInputTheDemoRendersTheBuiltInSignalAndItsPicture)
{
    const auto result = run ({ "--plot", "demo.png" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");
    // Without an input the tool writes the demo at 48 kHz, 24-bit, 10.0 s, and draws the plot at
    // 1280 by 800 unless told otherwise.
    EXPECT_EQ (linesOf (result.out),
               (std::vector<std::string> { "Rate 0.40 Hz, Depth 2.5 ms, Feedback 60%, Mix 50%, Bypass Off",
                                           "wrote " + path ("kov-flanger-demo.wav") + " (10.0 s, 48 kHz stereo, 24-bit)",
                                           "drew " + path ("demo.png") }));

    const auto output = folder.getChildFile ("kov-flanger-demo.wav");
    const auto format = readFileFormat (output);
    EXPECT_EQ (format.sampleRate, 48000.0);
    EXPECT_EQ (format.numChannels, 2);
    EXPECT_EQ (format.bitsPerSample, 24);

    // The same signal made in this process, through the processor: the demo is the same in every process.
    const auto expected = flangeInProcess (kov::render::makeDemoSignal (48000.0), 48000.0, {}, 512);
    ASSERT_EQ (format.numSamples, (juce::int64) expected.getNumSamples());

    const auto written = readIntegerSamples (output);
    int differing = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            differing += written[(std::size_t) ch][(std::size_t) i] != quantised (expected.getSample (ch, i), 24) ? 1 : 0;

    EXPECT_EQ (differing, 0);

    const auto picture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("demo.png"));
    ASSERT_TRUE (picture.isValid()) << "demo.png is not a picture";
    EXPECT_EQ (picture.getWidth(), 1280);
    EXPECT_EQ (picture.getHeight(), 800);
}

TEST_F (RenderTest, PictureIsAPngOfTheAskedSizeThroughEitherEngine)
{
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, 2, 0.5, 0.5f), sampleRate, 16);

    // Three sizes times three engines make nine renders; an empty plugin string means the built-in
    // engine.
    for (auto [size, width, height] : { std::tuple { "640x400", 640, 400 }, std::tuple { "480x320", 480, 320 }, std::tuple { "2000x1200", 2000, 1200 } })
    {
        for (const auto* plugin : { "", KOV_VST3_BUNDLE, KOV_LV2_BUNDLE })
        {
            SCOPED_TRACE (std::string (size) + " " + plugin);
            std::vector<std::string> arguments { "in.wav", "-o", "out.wav", "--plot", "plot.png", "--plot-size", size };

            if (*plugin != 0)
                arguments.insert (arguments.end(), { "--plugin", plugin });

            const auto result = run (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.err;

            juce::FileInputStream stream (folder.getChildFile ("plot.png"));
            ASSERT_TRUE (juce::PNGImageFormat().canUnderstand (stream));
            // canUnderstand reads from the stream, so it is rewound before decoding.
            stream.setPosition (0);
            const auto picture = juce::PNGImageFormat().decodeImage (stream);
            EXPECT_EQ (picture.getWidth(), width);
            EXPECT_EQ (picture.getHeight(), height);
        }
    }
}

TEST_F (RenderTest, EmptyInputWritesAnEmptyFileAndItsPicture)
{
    // A mono file with no samples at 22050 Hz: the output must still be written as stereo at the
    // same rate, and the plot must still be a valid picture.
    writeAudioFile (folder.getChildFile ("empty.wav"), juce::AudioBuffer<float> (1, 0), 22050.0, 16);

    const auto result = run ({ "empty.wav", "--plot", "empty.png", "--plot-size", "480x320" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto format = readFileFormat (folder.getChildFile ("empty-flanged.wav"));
    EXPECT_EQ (format.numSamples, 0);
    EXPECT_EQ (format.numChannels, 2);
    EXPECT_EQ (format.sampleRate, 22050.0);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.getChildFile ("empty.png")).isValid());
}
