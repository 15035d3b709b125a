/*
 * Runs the render tool as a child process and checks its files and printed lines against the same
 * processor run inside this process through flangeInProcess. The equivalence cases are crossed
 * with two engines, one passing no --plugin and one loading the VST3 bundle, and compare float
 * output bit for bit. The bit-depth cases check that integer outputs keep the input's depth, hold
 * the processor's output quantised, and report the clipped samples. Single tests cover the demo
 * render, the picture sizes and an empty input. Every test writes its inputs into the fixture's
 * folder and reads back the files the tool writes there under the relative names it was given.
 */
#include "RenderHarness.h"

#include "render/DemoSignal.h"

using namespace kov::test;

namespace
{
// Rate of every generated input, shown by the tool as "44.1 kHz"; the demo and the empty input use
// their own rates.
constexpr double sampleRate = 44100.0;

/** One render: the options as a user types them, and the same settings as the processor's own calls. */
struct EquivalenceCase
{
    // Joined with the engine's suffix to form the gtest name, and printed by the operator below.
    const char* name;
    // Channel count of the generated input file, 1 or 2.
    int numChannels;
    // Passed both as --block and to flangeInProcess, so both sides split the audio at the same
    // sample positions.
    int blockSize;
    // Only the options; the test appends the input, -o, --float and --block after them.
    std::vector<std::string> options;
    // A program index matching the --preset given (0 Jet, 1 Soft, 2 Metallic, 3 Fast, 4 Wide here,
    // -1 where no preset is given), then values in real units in the order the options give them,
    // so LaterValueWins lists both rates.
    ProcessorSettings settings;
    const char* shown; // the settings line the tool prints, in the processor's own texts
    // Channels of the output file: 1 only where --mono is given, otherwise 2, even for a mono
    // input.
    int writtenChannels = 2;
};

// Lets gtest print a case by its name rather than as raw bytes.
std::ostream& operator<< (std::ostream& os, const EquivalenceCase& c) { return os << c.name; }

// The settings hold the unsnapped numbers, as in ValuesSnapToTheirGrid: 0.803 shows as 0.80 Hz,
// 0.004 as 0.0 ms and 94.96 as 95%, so bit-identical output needs the in-process path to snap
// exactly as the tool does.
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
};

// Any count other than 1 reads as "stereo".
std::string channelsText (int numChannels) { return numChannels == 1 ? "mono" : "stereo"; }

/** The audio in the channels the tool writes: a mono input on both of the flanger's, then as many as asked. */
juce::AudioBuffer<float> withChannels (const juce::AudioBuffer<float>& audio, int numChannels)
{
    // Same length as the source, with the asked number of channels.
    juce::AudioBuffer<float> result (numChannels, audio.getNumSamples());

    // Each output channel copies the source channel of the same index, or the last one when the
    // source has fewer: a mono source into 2 channels copies channel 0 twice, and a stereo source
    // into 1 keeps only the left.
    for (int ch = 0; ch < numChannels; ++ch)
        result.copyFrom (ch, 0, audio, std::min (ch, audio.getNumChannels() - 1), 0, audio.getNumSamples());

    return result;
}

// builtIn passes no --plugin; bundle adds --plugin with the VST3 bundle path.
enum class Engine
{
    builtIn,
    bundle
};

// RenderTest supplies the folder, run and the file helpers; each test gets one case with one
// engine.
class RenderEquivalence : public RenderTest,
                          public ::testing::WithParamInterface<std::tuple<EquivalenceCase, Engine>>
{
};
} // namespace

TEST_P (RenderEquivalence, FloatOutputIsBitIdenticalToTheProcessorInThisProcess)
{
    const auto& [c, engine] = GetParam();

    // A 24-bit input, written as float on request: the float output holds exactly what the processor made.
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, c.numChannels, 0.5, 0.8f), sampleRate, 24);
    // Reads the 24-bit file back, so the expected output starts from the same quantised samples
    // the tool reads, not from the float signal that was generated.
    const auto input = readAudioFile (folder.getChildFile ("in.wav"));

    auto arguments = c.options;
    // --float makes the output 32-bit float, so no quantisation stands between the tool's output
    // and the processor's.
    arguments.insert (arguments.end(), { "in.wav", "-o", "out.wav", "--float", "--block", std::to_string (c.blockSize) });

    if (engine == Engine::bundle)
        arguments.insert (arguments.end(), { "--plugin", KOV_VST3_BUNDLE });

    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // Float output is never clamped, so no clipping warning may appear on stderr.
    EXPECT_EQ (result.err, "");

    // The settings line, then the line naming the written file.
    const auto lines = linesOf (result.out);
    ASSERT_EQ (lines.size(), 2u) << result.out;
    EXPECT_EQ (lines[0], c.shown);
    // MonoWrittenAsMono gives "mono"; StereoWrittenAsMono gives "stereo in, written as mono".
    const auto channels = c.numChannels == c.writtenChannels ? channelsText (c.numChannels)
                                                             : channelsText (c.numChannels) + " in, written as " + channelsText (c.writtenChannels);
    EXPECT_EQ (lines[1], "wrote " + path ("out.wav") + " (0.5 s, 44.1 kHz " + channels + ", 32-bit float)");

    // The input is widened to the flanger's two channels, processed in this process, then fitted
    // to the channels the tool writes, so mono written as mono keeps the left channel of the
    // flanged pair.
    const auto expected = withChannels (flangeInProcess (withChannels (input, 2), sampleRate, c.settings, c.blockSize), c.writtenChannels);
    const auto written = readAudioFile (folder.getChildFile ("out.wav"));
    EXPECT_EQ (readFileFormat (folder.getChildFile ("out.wav")).sampleRate, sampleRate);
    // compareExactly returns an empty string when every sample matches, and a description
    // otherwise.
    EXPECT_EQ (compareExactly (written, expected), "");

    // Bypassed passes the audio through; everything else must have changed it, or equality proves nothing.
    const auto passesThrough = std::string (c.shown).find ("Bypass On") != std::string::npos;
    // Only BypassOverAPreset shows "Bypass On"; for every other case the output must differ from
    // the input, otherwise matching the processor would not show that any flanging happened.
    EXPECT_EQ (compareExactly (written, withChannels (input, c.writtenChannels)).empty(), passesThrough);
}

// Eleven cases times two engines give 22 tests, named like "DefaultsBuiltIn" and
// "DefaultsThroughTheBundle".
INSTANTIATE_TEST_SUITE_P (Settings,
                          RenderEquivalence,
                          ::testing::Combine (::testing::ValuesIn (equivalenceCases), ::testing::Values (Engine::builtIn, Engine::bundle)),
                          [] (const auto& info)
                          { return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) == Engine::bundle ? "ThroughTheBundle" : "BuiltIn"); });

//==============================================================================
namespace
{
struct BitDepthCase
{
    const char* name;
    // Chooses the container and the input's name, song.wav or song.aiff.
    FileType type;
    // Depth the input is written at; 32 is float, as WavFloat shows.
    int inputBits;
    // Adds --float to the arguments.
    bool floatOption;
    // Depth expected in the output; 32 means float, as the isFloat check below requires.
    int outputBits;
};

// Lets gtest print a case by its name.
std::ostream& operator<< (std::ostream& os, const BitDepthCase& c) { return os << c.name; }

class RenderBitDepth : public RenderTest,
                       public ::testing::WithParamInterface<BitDepthCase>
{
};
} // namespace

TEST_P (RenderBitDepth, OutputKeepsTheInputsDepthAndHoldsTheProcessorsOutputAsJuceQuantisesIt)
{
    const auto& c = GetParam();
    // The extension decides the format writeAudioFile is asked for, while the output is always
    // WAV.
    const auto inputFile = folder.getChildFile (c.type == FileType::wav ? "song.wav" : "song.aiff");

    // Loud, with a preset whose feedback drives the output past full scale, so that clamping is exercised too.
    writeAudioFile (inputFile, makeTestSignal (sampleRate, 2, 0.25, 0.95f), sampleRate, c.inputBits, c.type);
    // Read back so that the expected output starts from the quantised input.
    const auto input = readAudioFile (inputFile);
    // Program 2 matches the --preset Metallic below; no --block is passed, so this relies on the
    // tool processing in blocks of 512 when none is given.
    const auto expected = flangeInProcess (input, sampleRate, { 2, {} }, 512);

    // No -o, so the tool chooses the output name, song-flanged.wav, whichever container the input
    // uses.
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
    // Float only at 32 bits; 16 and 24 are integer PCM.
    EXPECT_EQ (format.isFloat, c.outputBits == 32);

    // Counts the expected samples beyond ±1.0, the count the tool's warning must report.
    int clipped = 0;

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            clipped += std::abs (expected.getSample (ch, i)) > 1.0f ? 1 : 0;

    // Without samples beyond full scale, the clamping and the warning would not be tested.
    ASSERT_GT (clipped, 0) << "the signal is too quiet to test clamping";

    // A float output keeps values beyond ±1.0, so it must match exactly and print no warning.
    if (c.outputBits == 32)
    {
        EXPECT_EQ (compareExactly (readAudioFile (output), expected), "");
        EXPECT_EQ (result.err, "");
        return;
    }

    // One vector of integer samples per channel.
    const auto written = readIntegerSamples (output);
    ASSERT_EQ (written.size(), 2u);
    // Counts every mismatch, but only the first three are reported: the post-increment is true for
    // 0, 1 and 2.
    int differing = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            if (written[(std::size_t) ch][(std::size_t) i] != quantised (expected.getSample (ch, i), c.outputBits) && differing++ < 3)
                ADD_FAILURE() << "channel " << ch << " sample " << i << ": " << written[(std::size_t) ch][(std::size_t) i] << " instead of "
                              << quantised (expected.getSample (ch, i), c.outputBits) << " for " << expected.getSample (ch, i);

    EXPECT_EQ (differing, 0);
    // The exact count in the warning shows that the tool clamps the same samples the processor
    // pushes past full scale.
    EXPECT_EQ (result.err, "kov-flanger-render: warning: " + std::to_string (clipped) + " samples went beyond full scale and were clipped; lower --feedback or --mix, or write --float\n");
}

// Integer inputs keep their depth, a float input stays float without --float, and Wav16AsFloat
// turns a 16-bit input into float.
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
    // With no input file the tool renders its own demo signal, named kov-flanger-demo.wav.
    const auto result = run ({ "--plot", "demo.png" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");
    // Default settings, ten seconds at 48 kHz in 24-bit stereo, then the line for the picture.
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

    // Compared after 24-bit quantisation; every differing sample is counted, none reported one by
    // one.
    const auto written = readIntegerSamples (output);
    int differing = 0;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            differing += written[(std::size_t) ch][(std::size_t) i] != quantised (expected.getSample (ch, i), 24) ? 1 : 0;

    EXPECT_EQ (differing, 0);

    // Without --plot-size the picture is 1280 by 800.
    const auto picture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("demo.png"));
    ASSERT_TRUE (picture.isValid()) << "demo.png is not a picture";
    EXPECT_EQ (picture.getWidth(), 1280);
    EXPECT_EQ (picture.getHeight(), 800);
}

TEST_F (RenderTest, PictureIsAPngOfTheAskedSizeThroughEitherEngine)
{
    // A quiet input, so the picture is tested without clipping.
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, 2, 0.5, 0.5f), sampleRate, 16);

    // Two sizes within the limits, and one above the 1280 by 800 default.
    for (auto [size, width, height] : { std::tuple { "640x400", 640, 400 }, std::tuple { "480x320", 480, 320 }, std::tuple { "2000x1200", 2000, 1200 } })
    {
        // The empty string stands for the engine without --plugin.
        for (const auto* plugin : { "", KOV_VST3_BUNDLE })
        {
            // Labels any failure with the size and engine of that run.
            SCOPED_TRACE (std::string (size) + " " + plugin);
            std::vector<std::string> arguments { "in.wav", "-o", "out.wav", "--plot", "plot.png", "--plot-size", size };

            // Adds --plugin only for a non-empty path.
            if (*plugin != 0)
                arguments.insert (arguments.end(), { "--plugin", plugin });

            const auto result = run (arguments);
            ASSERT_EQ (result.exitCode, 0) << result.err;

            juce::FileInputStream stream (folder.getChildFile ("plot.png"));
            // canUnderstand reads the header, so the stream is rewound before it is decoded.
            ASSERT_TRUE (juce::PNGImageFormat().canUnderstand (stream));
            stream.setPosition (0);
            const auto picture = juce::PNGImageFormat().decodeImage (stream);
            EXPECT_EQ (picture.getWidth(), width);
            EXPECT_EQ (picture.getHeight(), height);
        }
    }
}

TEST_F (RenderTest, EmptyInputWritesAnEmptyFileAndItsPicture)
{
    // Zero samples, mono, at 22050 Hz.
    writeAudioFile (folder.getChildFile ("empty.wav"), juce::AudioBuffer<float> (1, 0), 22050.0, 16);

    const auto result = run ({ "empty.wav", "--plot", "empty.png", "--plot-size", "480x320" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // The default output name goes beside the input.
    const auto format = readFileFormat (folder.getChildFile ("empty-flanged.wav"));
    EXPECT_EQ (format.numSamples, 0);
    // A mono input is written as stereo even when it is empty, and its rate is kept.
    EXPECT_EQ (format.numChannels, 2);
    EXPECT_EQ (format.sampleRate, 22050.0);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (folder.getChildFile ("empty.png")).isValid());
}
