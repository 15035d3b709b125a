#include "RenderHarness.h"

#include <functional>
#include <unistd.h>

using namespace kov::test;

namespace
{
constexpr double sampleRate = 44100.0;

/** Copies the committed MP3: 0.5 s of two sines and noise per channel, 44.1 kHz stereo at 128 kbit/s, made with
    Debian's LAME 3.100 (`lame -b 128 --cbr in.wav stereo-44k1.mp3`), Info header included. */
void copyMp3Fixture (const juce::File& file)
{
    ASSERT_TRUE (juce::File (KOV_FIXTURES_DIR).getChildFile ("stereo-44k1.mp3").copyFileTo (file));
}

/** An input in one of the formats the tool reads, as JUCE's writer makes it. */
struct InputCase
{
    const char* name;
    const char* fileName;
    FileType type; // ignored for MP3, which comes from the fixture
    int numChannels;
    int bitsPerSample;
    int outputBits; // written without --float: the input's depth, 24 for the lossy ones
};

std::ostream& operator<< (std::ostream& os, const InputCase& c) { return os << c.name; }

const InputCase inputCases[] = {
    { "Flac16Stereo", "in.flac", FileType::flac, 2, 16, 16 },
    { "Flac24Mono", "in.flac", FileType::flac, 1, 24, 24 },
    { "OggVorbisStereo", "in.ogg", FileType::oggVorbis, 2, 32, 24 },
    { "OggVorbisMono", "in.ogg", FileType::oggVorbis, 1, 32, 24 },
    { "Mp3Stereo", "in.mp3", FileType::wav, 2, 0, 24 },
    // The name does not decide: the content does.
    { "FlacNamedWav", "in.wav", FileType::flac, 2, 16, 16 },
};

void makeInput (const InputCase& c, const juce::File& file)
{
    if (c.bitsPerSample == 0)
        copyMp3Fixture (file);
    else
        writeAudioFile (file, makeTestSignal (sampleRate, c.numChannels, 0.5, 0.8f), sampleRate, c.bitsPerSample, c.type);
}

/** The audio on both channels of the flanger, as the tool plays a mono input. */
juce::AudioBuffer<float> inStereo (const juce::AudioBuffer<float>& audio)
{
    juce::AudioBuffer<float> stereo (2, audio.getNumSamples());

    for (int ch = 0; ch < 2; ++ch)
        stereo.copyFrom (ch, 0, audio, std::min (ch, audio.getNumChannels() - 1), 0, audio.getNumSamples());

    return stereo;
}

class RenderInputFormat : public RenderTest,
                          public ::testing::WithParamInterface<InputCase>
{
};
} // namespace

TEST_P (RenderInputFormat, OutputIsTheProcessorFedTheDecodedSamplesBitForBit)
{
    const auto& c = GetParam();
    const auto inputFile = folder.getChildFile (c.fileName);
    makeInput (c, inputFile);

    // The samples JUCE's reader decodes in this process, through the processor here.
    const auto decoded = readAudioFile (inputFile);
    ASSERT_EQ (decoded.getNumChannels(), c.numChannels);
    ASSERT_GT (decoded.getNumSamples(), 0);
    const auto expected = flangeInProcess (inStereo (decoded), sampleRate, { 0, {} }, 256);

    const auto result = run ({ c.fileName, "-o", "out.wav", "--float", "--preset", "Jet", "--block", "256" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.err, "");
    EXPECT_EQ (compareExactly (readAudioFile (folder.getChildFile ("out.wav")), expected), "");

    // Without --float: the input's depth, and 24 bits for a lossy input, which has none.
    const auto plain = run ({ c.fileName, "-o", "plain.wav", "--preset", "Jet" });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    const auto format = readFileFormat (folder.getChildFile ("plain.wav"));
    EXPECT_EQ (format.bitsPerSample, c.outputBits);
    EXPECT_FALSE (format.isFloat);
    EXPECT_EQ (format.numSamples, (juce::int64) decoded.getNumSamples());
}

INSTANTIATE_TEST_SUITE_P (Files,
                          RenderInputFormat,
                          ::testing::ValuesIn (inputCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
namespace
{
struct FlacOutputCase
{
    const char* name;
    FileType type;
    int numChannels;
    int inputBits;
    std::vector<std::string> options;
    int outputChannels;
    int outputBits; // the input's where JUCE's FLAC writer holds it (16 or 24), 24 otherwise
};

std::ostream& operator<< (std::ostream& os, const FlacOutputCase& c) { return os << c.name; }

const FlacOutputCase flacOutputCases[] = {
    { "From16Bits", FileType::wav, 2, 16, {}, 2, 16 },
    { "From24BitsMonoAsMono", FileType::wav, 1, 24, { "--mono" }, 1, 24 },
    { "From8Bits", FileType::wav, 2, 8, {}, 2, 24 },
    { "FromFloat", FileType::wav, 2, 32, {}, 2, 24 },
    { "FromFlac", FileType::flac, 2, 24, {}, 2, 24 },
    { "FromOggVorbis", FileType::oggVorbis, 2, 32, {}, 2, 24 },
};

class RenderFlacOutput : public RenderTest,
                         public ::testing::WithParamInterface<FlacOutputCase>
{
};
} // namespace

TEST_P (RenderFlacOutput, HoldsTheProcessorsOutputAsJuceQuantisesIt)
{
    const auto& c = GetParam();
    const auto inputName = std::string ("song.") + (c.type == FileType::wav ? "wav" : c.type == FileType::flac ? "flac"
                                                                                                               : "ogg");

    // Loud, with a preset whose feedback drives the output past full scale, so that clamping is exercised too.
    writeAudioFile (folder.getChildFile (inputName), makeTestSignal (sampleRate, c.numChannels, 0.3, 0.95f), sampleRate, c.inputBits, c.type);
    const auto expected = flangeInProcess (inStereo (readAudioFile (folder.getChildFile (inputName))), sampleRate, { 2, {} }, 512);

    auto arguments = c.options;
    arguments.insert (arguments.end(), { inputName, "-o", "out.flac", "--preset", "Metallic" });
    const auto result = run (arguments);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto output = folder.getChildFile ("out.flac");
    EXPECT_EQ (output.loadFileAsString().substring (0, 4), "fLaC") << "not a FLAC file";
    const auto format = readFileFormat (output);
    EXPECT_EQ (format.sampleRate, sampleRate);
    EXPECT_EQ (format.numChannels, c.outputChannels);
    EXPECT_EQ (format.numSamples, (juce::int64) expected.getNumSamples());
    EXPECT_EQ (format.bitsPerSample, c.outputBits);

    const auto written = readIntegerSamples (output);
    ASSERT_EQ ((int) written.size(), c.outputChannels);
    int differing = 0, clipped = 0;

    for (int ch = 0; ch < c.outputChannels; ++ch)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto sample = expected.getSample (ch, i);
            clipped += std::abs (sample) > 1.0f ? 1 : 0;

            if (written[(std::size_t) ch][(std::size_t) i] != quantised (sample, c.outputBits) && differing++ < 3)
                ADD_FAILURE() << "channel " << ch << " sample " << i << ": " << written[(std::size_t) ch][(std::size_t) i] << " instead of "
                              << quantised (sample, c.outputBits);
        }
    }

    EXPECT_EQ (differing, 0);
    ASSERT_GT (clipped, 0) << "the signal is too quiet to test clamping";
    EXPECT_EQ (result.err, "kov-flanger-render: warning: " + std::to_string (clipped) + " samples went beyond full scale and were clipped; lower --feedback or --mix, or write --float\n");
    EXPECT_EQ (linesOf (result.out).back(), "wrote " + path ("out.flac") + " (0.3 s, 44.1 kHz " + (c.outputChannels == 1 ? "mono" : "stereo") + ", " + std::to_string (c.outputBits) + "-bit)");
}

INSTANTIATE_TEST_SUITE_P (Files,
                          RenderFlacOutput,
                          ::testing::ValuesIn (flacOutputCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

TEST_F (RenderTest, FlacOutputTakesTheSampleRatesEveryDecoderStreams)
{
    // Above 65535 Hz a FLAC frame gives its rate in tens of Hz, up to 655350 Hz.
    for (auto [rate, taken] : { std::pair { 65535, true }, std::pair { 192000, true }, std::pair { 655350, true }, std::pair { 65537, false }, std::pair { 700000, false } })
    {
        SCOPED_TRACE (rate);
        writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (44100.0, 2, 0.02, 0.5f), rate, 16);
        folder.getChildFile ("out.flac").deleteFile();
        const auto result = run ({ "in.wav", "-o", "out.flac", "-q" });

        if (taken)
        {
            EXPECT_EQ (result.exitCode, 0) << result.err;
            EXPECT_EQ (readFileFormat (folder.getChildFile ("out.flac")).sampleRate, rate);
            continue;
        }

        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.err, "kov-flanger-render: FLAC as this program writes it holds sample rates up to 65535 Hz and multiples of 10 Hz up to 655350 Hz, not " + std::to_string (rate) + " Hz; give -o a name ending in .wav\n");
        EXPECT_FALSE (folder.getChildFile ("out.flac").exists());
    }
}

//==============================================================================
namespace
{
/** Replaces numBytes in the middle of a file with others, or with zeros. */
void damageMiddle (const juce::File& file, int numBytes, bool zeros = false)
{
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    auto* data = static_cast<juce::uint8*> (bytes.getData());

    for (auto i = bytes.getSize() / 2; i < bytes.getSize() / 2 + (size_t) numBytes; ++i)
        data[i] = zeros ? 0 : (juce::uint8) (data[i] * 7 + 13);

    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

void cutTo (const juce::File& file, double fraction) { ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), (off_t) ((double) file.getSize() * fraction)), 0); }

enum class Outcome
{
    readsWhatItHolds, // a warning, and only the frames the file holds
    refused,          // an error naming the damage, and nothing written
    decodedAsJuceDoes // JUCE's MP3 decoder checks little: the tool plays what it decodes, as JUCE does here in the same blocks
};

struct DamageCase
{
    const char* name;
    const char* fileName;
    FileType type; // ignored for MP3
    std::function<void (const juce::File&)> damage;
    Outcome outcome;
    const char* message; // after "kov-flanger-render: "; "{name}" is the file's name, "{dir}" the test's folder, "{held}"
                         // the frames held, "{claimed}" those the header gives; a final "*" matches any ending
};

std::ostream& operator<< (std::ostream& os, const DamageCase& c) { return os << c.name; }

const DamageCase damageCases[] = {
    { "FlacCutShort", "cut.flac", FileType::flac, [] (const juce::File& f)
      { cutTo (f, 0.6); },
      Outcome::readsWhatItHolds,
      "warning: the header of cut.flac claims {claimed} frames, the file holds {held}; reading {held}" },
    { "FlacDamaged", "bad.flac", FileType::flac, [] (const juce::File& f)
      { damageMiddle (f, 300); },
      Outcome::refused,
      "cannot read {dir}/bad.flac: it is damaged at *" },
    { "FlacHeaderDamaged", "bad.flac", FileType::flac, [] (const juce::File& f)
      {
          // The first metadata block's type and length, after "fLaC".
          juce::FileOutputStream out (f);
          ASSERT_TRUE (out.setPosition (4));
          out.writeInt ((int) 0xffffff7f);
      },
      Outcome::refused,
      "cannot read {dir}/bad.flac: it is a FLAC file whose header is damaged" },
    { "OggVorbisCutShort", "cut.ogg", FileType::oggVorbis, [] (const juce::File& f)
      { cutTo (f, 0.6); },
      Outcome::readsWhatItHolds,
      "warning: cut.ogg ends before its stream does (it was cut short, or its last page is damaged); reading the {held} frames it holds" },
    { "OggVorbisLastPageDamaged", "bad.ogg", FileType::oggVorbis, [] (const juce::File& f)
      {
          juce::FileOutputStream out (f);
          ASSERT_TRUE (out.setPosition (f.getSize() - 100));
          out.writeInt (0x5a5a5a5a);
      },
      Outcome::readsWhatItHolds,
      "warning: bad.ogg ends before its stream does (it was cut short, or its last page is damaged); reading the {held} frames it holds" },
    { "OggVorbisDamaged", "bad.ogg", FileType::oggVorbis, [] (const juce::File& f)
      { damageMiddle (f, 300); },
      Outcome::refused,
      "cannot read {dir}/bad.ogg: it is damaged at *" },
    { "OggWithoutVorbis", "bad.ogg", FileType::oggVorbis, [] (const juce::File& f)
      { ASSERT_TRUE (f.replaceWithText ("OggS and then nothing an Ogg reader knows")); },
      Outcome::refused,
      "cannot read {dir}/bad.ogg: it is an Ogg file whose audio is not Vorbis (Opus and Ogg FLAC are not read), or whose first pages are damaged" },
    { "Mp3CutShort", "cut.mp3", FileType::wav, [] (const juce::File& f)
      { cutTo (f, 0.6); },
      Outcome::decodedAsJuceDoes,
      "warning: cut.mp3 is damaged or cut short at *" },
    // Zeros: JUCE's MP3 decoder asserts on stray bytes that read as a frame of the "free format" it does not
    // support, which builds with JUCE's assertions on would report.
    { "Mp3Damaged", "bad.mp3", FileType::wav, [] (const juce::File& f)
      { damageMiddle (f, 300, true); },
      Outcome::decodedAsJuceDoes,
      "warning: bad.mp3 is damaged or cut short at *" },
    { "Mp3Empty", "empty.mp3", FileType::wav, [] (const juce::File& f)
      { ASSERT_TRUE (f.replaceWithText ("")); },
      Outcome::refused,
      "cannot read {dir}/empty.mp3: it is not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
};

class RenderDamagedInput : public RenderTest,
                           public ::testing::WithParamInterface<DamageCase>
{
};
} // namespace

TEST_P (RenderDamagedInput, IsReadAsFarAsItHoldsOrRefusedNeverACrash)
{
    const auto& c = GetParam();
    const auto file = folder.getChildFile (c.fileName);
    const auto mp3 = file.hasFileExtension ("mp3");
    // Ogg Vorbis long enough for several pages, so that damage in the middle misses the last one.
    if (mp3)
        copyMp3Fixture (file);
    else
        writeAudioFile (file, makeTestSignal (sampleRate, 2, c.type == FileType::flac ? 1.0 : 4.0, 0.8f), sampleRate, c.type == FileType::flac ? 16 : 32, c.type);

    const auto whole = readAudioFile (file);
    c.damage (file);

    const auto result = run ({ c.fileName, "-o", "out.wav", "--float" });
    const auto message = "kov-flanger-render: " + juce::String (c.message).replace ("{dir}", folder.getFullPathName()).toStdString();
    const auto expectMessage = [&] (const std::string& expected)
    {
        const auto lines = linesOf (result.err);
        ASSERT_EQ (lines.size(), 1u) << result.err;
        const auto prefix = expected.substr (0, expected.size() - 1);
        EXPECT_EQ (expected.back() == '*' ? lines[0].substr (0, prefix.size()) : lines[0], expected.back() == '*' ? prefix : expected);
    };

    if (c.outcome == Outcome::refused)
    {
        EXPECT_EQ (result.exitCode, 1);
        EXPECT_EQ (result.out, "");
        expectMessage (message);
        EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
        return;
    }

    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto written = readAudioFile (folder.getChildFile ("out.wav"));

    if (c.outcome == Outcome::decodedAsJuceDoes)
    {
        // Damaged MP3 decodes differently in other blocks: JUCE's reader starts afresh after a frame it cannot read.
        expectMessage (message);
        EXPECT_EQ (compareExactly (written, flangeInProcess (readAudioFile (file, 512), sampleRate, {}, 512)), "");
        return;
    }

    // What the file holds is the start of what was written, decoded the same.
    const auto held = written.getNumSamples();
    ASSERT_GT (held, 0);
    ASSERT_LT (held, whole.getNumSamples());
    EXPECT_EQ (result.err, juce::String (message).replace ("{held}", juce::String (held)).replace ("{claimed}", juce::String (whole.getNumSamples())).toStdString() + "\n");
    EXPECT_EQ (compareExactly (written, flangeInProcess (firstFrames (whole, held), sampleRate, {}, 512)), "");
}

INSTANTIATE_TEST_SUITE_P (Files,
                          RenderDamagedInput,
                          ::testing::ValuesIn (damageCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });
