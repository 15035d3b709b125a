/*
 * Runs the render tool on several inputs at once and checks each result against what the tool
 * writes for that input alone. The fixture writes three audio inputs and one text file into the
 * test folder. Each test passes some of these files, then compares every batch output byte for
 * byte with a single-input run made through renderedAlone. Standard output and error are compared
 * as sorted lines, because files rendered in parallel may finish in any order.
 */
#include "RenderHarness.h"

#include <algorithm>

using namespace kov::test;

namespace
{
constexpr double sampleRate = 44100.0;

/** Three inputs in three forms: stereo 16-bit WAV, mono 24-bit FLAC and stereo float WAV. */
class RenderBatch : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        // The expected lines later report 0.4 s, 0.3 s and 0.5 s, which match the third argument
        // here and in the next two lines.
        writeAudioFile (folder.getChildFile ("a.wav"), makeTestSignal (sampleRate, 2, 0.4, 0.6f), sampleRate, 16);
        writeAudioFile (folder.getChildFile ("b.flac"), makeTestSignal (48000.0, 1, 0.3, 0.6f), 48000.0, 24, FileType::flac);
        writeAudioFile (folder.getChildFile ("c.wav"), makeTestSignal (sampleRate, 2, 0.5, 0.6f), sampleRate, 32);
        // A file that exists but is not audio, so a batch can include an input that fails to open.
        ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not audio"));
    }

    /** What the tool writes for this input rendered on its own, with the same options. */
    juce::File renderedAlone (const std::string& input, const std::vector<std::string>& options)
    {
        // The name is alone-<stem>.wav, so b.flac gives alone-b.wav, which stays apart from the
        // batch output b-flanged.wav it is compared with.
        const auto alone = folder.getChildFile ("alone-" + juce::String (input).upToLastOccurrenceOf (".", false, false) + ".wav");
        auto arguments = options;
        // The options come first, then the input and -o with a bare file name, in the same layout
        // the batch runs use.
        arguments.insert (arguments.end(), { input, "-o", alone.getFileName().toStdString() });
        const auto result = run (arguments);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return alone;
    }

    std::vector<std::string> sortedLines (const std::string& text) const
    {
        // Sorting makes the comparison ignore the order in which parallel renders print.
        auto lines = linesOf (text);
        std::sort (lines.begin(), lines.end());
        return lines;
    }

    juce::StringArray hiddenFiles() const
    {
        juce::StringArray names;

        // Walks the folder recursively for files whose names begin with a dot; a test expects none
        // of them to be left behind.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, ".*", juce::File::findFiles))
            names.add (entry.getFile().getFileName());

        return names;
    }
};
} // namespace

TEST_F (RenderBatch, EachFileIsWrittenBesideItsInputAsItWouldBeAlone)
{
    // The batch and every single run get the same options, so their outputs can only differ if
    // batching changes the render.
    const std::vector<std::string> options { "--preset", "Jet", "--block", "333" };

    // One file at a time, and all at once.
    for (const auto* jobs : { "1", "3" })
    {
        // Puts the --jobs value into any failure message; the second pass replaces the outputs
        // written by the first.
        SCOPED_TRACE (std::string ("--jobs ") + jobs);
        auto arguments = options;
        arguments.insert (arguments.end(), { "a.wav", "b.flac", "c.wav", "--jobs", jobs });
        const auto result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        // The Jet preset takes a.wav past full scale: with several files, the warning names its file.
        EXPECT_EQ (linesOf (result.err).size(), 1u) << result.err;
        // rfind with a start position of 0 can only match at the beginning, so this checks that
        // the line starts with the warning prefix.
        EXPECT_EQ (result.err.rfind ("kov-flanger-render: warning: ", 0), 0u) << result.err;
        EXPECT_NE (result.err.find (" samples of a-flanged.wav went beyond full scale and were clipped"), std::string::npos) << result.err;

        // The settings once, and a line for each file, in the order they finish.
        EXPECT_EQ (sortedLines (result.out),
                   (std::vector<std::string> { "Preset Jet, Rate 0.30 Hz, Depth 3.0 ms, Feedback 80%, Mix 50%, Bypass Off",
                                               "wrote " + path ("a-flanged.wav") + " (0.4 s, 44.1 kHz stereo, 16-bit)",
                                               "wrote " + path ("b-flanged.wav") + " (0.3 s, 48 kHz mono in, written as stereo, 24-bit)",
                                               "wrote " + path ("c-flanged.wav") + " (0.5 s, 44.1 kHz stereo, 32-bit float)" }));

        for (const auto* input : { "a.wav", "b.flac", "c.wav" })
        {
            // The default output name is the input's stem plus -flanged.wav, so b.flac gives
            // b-flanged.wav in the same folder.
            const auto output = folder.getChildFile (juce::String (input).upToLastOccurrenceOf (".", false, false) + "-flanged.wav");
            EXPECT_TRUE (output.hasIdenticalContentTo (renderedAlone (input, options))) << input;
        }
    }
}

TEST_F (RenderBatch, BadFilesAreNamedWithTheirErrorsAndTheOthersStillRender)
{
    // -q silences standard output, but failures are still reported on standard error.
    const auto result = run ({ "a.wav", "notes.txt", "missing.wav", "c.wav", "-q" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.out, "");

    // The tally comes last, once every file is done.
    const auto lines = linesOf (result.err);
    // Two failed files plus the tally make three lines.
    ASSERT_EQ (lines.size(), 3u) << result.err;
    EXPECT_EQ (lines.back(), "kov-flanger-render: 2 of 4 files failed; the others were written");
    // Everything before the tally is compared after sorting, since the two errors may arrive in
    // either order.
    EXPECT_EQ (sortedLines (result.err.substr (0, result.err.rfind ("kov-flanger-render: 2 of"))),
               (std::vector<std::string> { "kov-flanger-render: cannot read " + path ("missing.wav") + ": there is no such file",
                                           "kov-flanger-render: cannot read " + path ("notes.txt") + ": it is not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" }));

    EXPECT_TRUE (folder.getChildFile ("a-flanged.wav").hasIdenticalContentTo (renderedAlone ("a.wav", {})));
    EXPECT_TRUE (folder.getChildFile ("c-flanged.wav").hasIdenticalContentTo (renderedAlone ("c.wav", {})));
    EXPECT_FALSE (folder.getChildFile ("notes-flanged.wav").exists());
    EXPECT_FALSE (folder.getChildFile ("missing-flanged.wav").exists());
    // No dot-named file may remain anywhere under the folder after the failed inputs.
    EXPECT_EQ (hiddenFiles().joinIntoString (" "), "");
}

TEST_F (RenderBatch, AFolderGivenWithOTakesEveryOutput)
{
    ASSERT_TRUE (folder.getChildFile ("wet").createDirectory());
    // With two inputs, -o names an existing folder, and each output keeps its default name inside
    // it.
    const auto result = run ({ "a.wav", "b.flac", "-o", "wet", "-q" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    EXPECT_TRUE (folder.getChildFile ("wet/a-flanged.wav").hasIdenticalContentTo (renderedAlone ("a.wav", {})));
    EXPECT_TRUE (folder.getChildFile ("wet/b-flanged.wav").hasIdenticalContentTo (renderedAlone ("b.flac", {})));
    // When a folder is given, nothing is written next to the input.
    EXPECT_FALSE (folder.getChildFile ("a-flanged.wav").exists());
}
