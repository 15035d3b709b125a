/*
 * Checks how the render tool fails: each bad argument or file must make it exit with its code,
 * print one line on stderr and nothing on stdout, and leave the folder as it was. RenderFailure
 * fills the folder in SetUp with a good input, an earlier output and decoys, then records a sorted
 * listing of it; expectFolderUntouched compares that listing and the earlier output's text after
 * the run. Further tests stop a long render with SIGINT, give the tool a terminal through
 * script(1) to see its progress bar, and check quiet mode and help.
 */
#include "RenderHarness.h"

#include <csignal>
#include <thread>

using namespace kov::test;

namespace
{
/** A folder holding a good input, an output from an earlier render, and things that are not what they seem. */
class RenderFailure : public RenderTest
{
protected:
    void SetUp() override
    {
        // Runs before anything is written into the folder.
        RenderTest::SetUp();
        // The good input most cases use.
        writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (44100.0, 2, 0.2, 0.5f), 44100.0, 16);
        // Six channels, for SixChannels.
        writeAudioFile (folder.getChildFile ("six.wav"), makeTestSignal (44100.0, 6, 0.2, 0.5f), 44100.0, 16);
        // Text rather than audio, so any overwrite shows in the content check.
        ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("an earlier render"));
        ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not audio"));
        // A folder given as the input, for InputIsAFolder.
        ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
        // A folder named like a WAV file, for OutputIsAFolder.
        ASSERT_TRUE (folder.getChildFile ("taken.wav").createDirectory());
        // Taken after every file above exists, so only what the tool adds or removes shows up.
        before = listing();
    }

    /** Every name in the folder, hidden ones included. */
    juce::StringArray listing() const
    {
        juce::StringArray names;

        // The second argument makes the walk recursive, so files inside sub are listed too; names
        // are relative to the folder.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));

        // Sorted case-sensitively, so the order of the walk does not matter.
        names.sort (false);
        return names;
    }

    /** Nothing new in the folder, nothing half-written left behind, and the earlier output as it was. */
    void expectFolderUntouched() const
    {
        // Joined into one string, so a failure prints both listings readably.
        EXPECT_EQ (listing().joinIntoString (" "), before.joinIntoString (" "));
        // Catches an overwrite in place, which the listing alone would miss.
        EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "an earlier render");
    }

    juce::StringArray before;
};

struct FailureCase
{
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message; // "{dir}" stands for the test's folder; a final "*" matches any ending
};

std::ostream& operator<< (std::ostream& os, const FailureCase& c) { return os << c.name; }

class RenderFailureCases : public RenderFailure,
                           public ::testing::WithParamInterface<FailureCase>
{
};

// Valid arguments that the cases extend.
const std::vector<std::string> good { "in.wav", "-o", "out.wav" };

// goodWith ({ "--rate", "7" }) gives in.wav -o out.wav --rate 7.
std::vector<std::string> goodWith (std::vector<std::string> more)
{
    more.insert (more.begin(), good.begin(), good.end());
    return more;
}

// Wrong arguments end the program with 2 before it reads anything; files that fail end it with 1.
const FailureCase failureCases[] = {
    { "RateAboveItsRange", goodWith ({ "--rate", "7" }), 2, "--rate must be between 0.05 and 6 Hz, not 7" },
    { "DepthBelowItsRange", goodWith ({ "--depth", "-1" }), 2, "--depth must be between 0 and 5 ms, not -1" },
    { "FeedbackAboveItsRange", goodWith ({ "--feedback", "96" }), 2, "--feedback must be between 0 and 95%, not 96" },
    { "MixAboveItsRange", goodWith ({ "--mix=100.5" }), 2, "--mix must be between 0 and 100%, not 100.5" },
    { "RateNotANumber", goodWith ({ "--rate", "fast" }), 2, "--rate needs a number, not 'fast'" },
    { "NumberWithAUnit", goodWith ({ "--mix", "50%" }), 2, "--mix needs a number, not '50%'" },
    { "NumberNotFinite", goodWith ({ "--depth", "inf" }), 2, "--depth needs a number, not 'inf'" },
    { "UnknownPreset", goodWith ({ "--preset", "Flange" }), 2, "there is no preset 'Flange'; choose one of Jet, Soft, Metallic, Fast, Wide" },
    { "UnknownOption", goodWith ({ "--speed", "2" }), 2, "unknown option '--speed'; see --help" },
    { "OptionWithoutValue", goodWith ({ "--rate" }), 2, "--rate needs a value; see --help" },
    { "BlockOfZero", goodWith ({ "--block", "0" }), 2, "--block must be a whole number of samples between 1 and 65536, not 0" },
    { "BlockNotWhole", goodWith ({ "--block", "1.5" }), 2, "--block must be a whole number of samples between 1 and 65536, not 1.5" },
    { "FlagWithAValue", goodWith ({ "--float=yes" }), 2, "--float takes no value; see --help" },
    { "TwoInputs", { "in.wav", "notes.txt" }, 2, "give one input file, not 'in.wav' and 'notes.txt'; name the output with -o" },
    { "OutputNotWav", { "in.wav", "-o", "out.mp3" }, 2, "the output is a WAV file: give -o a name ending in .wav, not 'out.mp3'" },
    { "PictureNotPng", goodWith ({ "--plot", "plot.jpg" }), 2, "the picture is a PNG file: give --plot a name ending in .png, not 'plot.jpg'" },
    { "PictureTooSmall", goodWith ({ "--plot-size", "100x100" }), 2, "--plot-size must be WIDTHxHEIGHT in pixels, at least 480x320 and at most 8192 each, not 100x100" },
    { "MissingInput", { "missing.wav", "-o", "out.wav" }, 1, "cannot read {dir}/missing.wav: there is no such file" },
    { "InputNotAudio", { "notes.txt", "-o", "out.wav" }, 1, "cannot read {dir}/notes.txt: it is not a WAV or AIFF file" },
    { "InputIsAFolder", { "sub", "-o", "out.wav" }, 1, "{dir}/sub is a folder; give the audio file inside it" },
    { "SixChannels", { "six.wav", "-o", "out.wav" }, 1, "six.wav has 6 channels; the flanger takes mono or stereo files" },
    { "OutputFolderMissing", { "in.wav", "-o", "nowhere/out.wav" }, 1, "cannot write {dir}/nowhere/out.wav: the folder {dir}/nowhere does not exist" },
    { "OutputIsAFolder", { "in.wav", "-o", "taken.wav" }, 1, "{dir}/taken.wav is a folder; give a file name to write" },
    { "PictureFolderMissing", goodWith ({ "--plot", "nowhere/plot.png" }), 1, "cannot write {dir}/nowhere/plot.png: the folder {dir}/nowhere does not exist" },
    { "PluginNotABundle", goodWith ({ "--plugin", "notes.txt" }), 1, "could not load the VST3 bundle {dir}/notes.txt (*" },
};
} // namespace

TEST_P (RenderFailureCases, SaysWhatIsWrongInOneLineAndLeavesEveryFileAsItWas)
{
    const auto& c = GetParam();
    const auto result = run (c.arguments);

    EXPECT_EQ (result.exitCode, c.exitCode);
    EXPECT_EQ (result.out, "");

    // Every message starts with the tool's name and has {dir} replaced by the folder's full path.
    auto expected = "kov-flanger-render: " + juce::String (c.message).replace ("{dir}", folder.getFullPathName()).toStdString();
    const auto lines = linesOf (result.err);
    // Exactly one line on stderr.
    ASSERT_EQ (lines.size(), 1u) << result.err;

    // The loader's reason after "(" is not fixed, so a trailing "*" compares only the part before
    // it.
    if (expected.back() == '*')
    {
        expected.pop_back();
        EXPECT_EQ (lines[0].substr (0, expected.size()), expected);
    }
    else
    {
        EXPECT_EQ (lines[0], expected);
    }

    // A failing run must have created nothing and overwritten nothing.
    expectFolderUntouched();
}

INSTANTIATE_TEST_SUITE_P (Arguments,
                          RenderFailureCases,
                          ::testing::ValuesIn (failureCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

// Checks that SIGINT midway leaves no partial output, keeps out.wav as it was, and exits with 130.
TEST_F (RenderFailure, StoppedMidwayRemovesItsUnfinishedFileAndKeepsTheEarlierOutput)
{
    // Long enough, in blocks of one sample, that the render is still running when it is stopped.
    writeAudioFile (folder.getChildFile ("long.wav"), makeTestSignal (44100.0, 2, 30.0, 0.5f), 44100.0, 16);
    // Taken again to include long.wav, so the tool's unfinished file is the only new entry and
    // must be gone at the end.
    before = listing();

    // Capture the tool's stdout and stderr; both files are removed when the test ends.
    const juce::TemporaryFile out (".out"), err (".err");
    // Blocks of one sample make the thirty-second render slow enough to interrupt.
    const auto pid = startTool ({ "long.wav", "-o", "out.wav", "--block", "1" }, folder, out.getFile(), err.getFile());
    ASSERT_GT (pid, 0);

    // Stop it as soon as its unfinished file exists, the moment a failure would hurt most.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    auto written = false;

    // Stops polling when a new entry appears, after 60 seconds, or once the child has exited.
    while (! written && juce::Time::getMillisecondCounter() < deadline && waitpid (pid, nullptr, WNOHANG) == 0)
    {
        written = listing().size() > before.size();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ASSERT_TRUE (written) << "the unfinished file never appeared; " << readErrors (err.getFile());
    // The same signal a terminal sends on Ctrl-C.
    kill (pid, SIGINT);

    // 128 plus SIGINT's number 2, the usual exit status for a program stopped by that signal.
    EXPECT_EQ (waitForExit (pid), 130);
    EXPECT_EQ (readErrors (err.getFile()),
               "kov-flanger-render: stopped before the end; " + path ("out.wav") + " was not written\n");
    // The unfinished file is removed and out.wav still holds its earlier text.
    expectFolderUntouched();
}

TEST_F (RenderTest, ProgressBarShowsOnATerminalOnly)
{
    // script(1) gives the tool a terminal; every other run in these tests has none and must print no bar.
    const auto outFile = folder.getChildFile ("terminal.txt");
    // No input, so the tool renders the demo.
    const auto command = std::string (KOV_RENDER_TOOL) + " -o " + path ("demo.wav");
    // -q silences script's own messages, -e returns the tool's exit status, and -c runs the
    // command; the typescript goes to /dev/null and what the terminal showed goes into
    // terminal.txt.
    const auto status = std::system (("script -qec '" + command + "' /dev/null > " + outFile.getFullPathName().toStdString()).c_str());
    // Zero only if the tool itself succeeded, because of -e.
    ASSERT_EQ (status, 0);

    const auto shown = outFile.loadFileAsString();
    EXPECT_TRUE (shown.contains ("rendering [#####")) << shown;
    EXPECT_TRUE (shown.contains ("] 100%")) << shown;

    // run gives no terminal, so an empty stderr means no bar was drawn.
    const auto plain = run ({ "-o", "demo.wav" });
    EXPECT_EQ (plain.exitCode, 0);
    EXPECT_EQ (plain.err, "");
}

TEST_F (RenderTest, QuietPrintsNothingAndHelpPrintsTheUsage)
{
    // -q silences both streams but still writes the file.
    const auto quiet = run ({ "-q", "-o", "demo.wav" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.out + quiet.err, "");
    EXPECT_TRUE (folder.getChildFile ("demo.wav").existsAsFile());

    // --help wins even after valid options and exits with 0.
    const auto help = run ({ "--preset", "Jet", "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.err, "");
    // rfind from position 0 checks that the usage text starts the output.
    EXPECT_EQ (help.out.rfind ("Usage: kov-flanger-render [INPUT]", 0), 0u) << help.out;
}
