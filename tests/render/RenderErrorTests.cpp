/*
 * Checks that the render tool refuses bad arguments and unusable files with one error line and the
 * expected exit code, and that a failing or interrupted render leaves the test folder as it was.
 * The RenderFailure fixture fills the folder with a good input, a six-channel input, an earlier
 * output, links, folders and write-protected files, then records every name and every file's
 * bytes. expectFolderUntouched compares the folder against that record after a run. A table of
 * FailureCase entries drives one parameterised test, RenderStopped sends signals in the middle of
 * a render, two tests cap file size with RLIMIT_FSIZE, and the last tests call CommandLine::parse
 * directly to check the ends of each range.
 */
#include "RenderHarness.h"

#include "render/CommandLine.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kov::test;

namespace
{
/** A folder holding a good input, an output from an earlier render, and things that are not what they seem. */
class RenderFailure : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (44100.0, 2, 0.2, 0.5f), 44100.0, 16);
        // Six channels make an input the tool can read but the flanger still refuses.
        writeAudioFile (folder.getChildFile ("six.wav"), makeTestSignal (44100.0, 6, 0.2, 0.5f), 44100.0, 16);
        // The file holds text rather than audio, so any replacement by the tool shows up as a
        // changed string.
        ASSERT_TRUE (folder.getChildFile ("out.wav").replaceWithText ("an earlier render"));
        ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("not audio"));
        ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("empty.lv2").createDirectory());
        // A folder with an audio file's name, used when -o points at a directory.
        ASSERT_TRUE (folder.getChildFile ("taken.wav").createDirectory());

        // Other names for the input and the output.
        ASSERT_EQ (link (path ("in.wav").c_str(), path ("hard.wav").c_str()), 0);
        // Relative targets resolve inside the folder; soft.wav, in.png and out.png reach the input
        // or the output under other names.
        ASSERT_EQ (symlink ("in.wav", path ("soft.wav").c_str()), 0);
        ASSERT_EQ (symlink ("in.wav", path ("in.png").c_str()), 0);
        ASSERT_EQ (symlink ("out.wav", path ("out.png").c_str()), 0);

        // Protected from writing by everyone, root included as far as this tool goes.
        for (const auto* name : { "locked.wav", "locked.png" })
        {
            ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("protected"));
            // Mode 0444 keeps the files readable, so snapshot can still load them, but writable by
            // no one.
            ASSERT_EQ (chmod (path (name).c_str(), 0444), 0);
        }

        // Recorded last, so the links, folders and locked files are all part of the state a run
        // must keep.
        before = listing();
        contents = snapshot();
    }

    /** Every file's bytes, by name. */
    std::map<juce::String, juce::MemoryBlock> snapshot() const
    {
        std::map<juce::String, juce::MemoryBlock> files;

        // Recursive and files only; operator[] creates each map entry, keyed by the path relative
        // to the folder, and loadFileAsData fills it.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
            entry.getFile().loadFileAsData (files[entry.getFile().getRelativePathFrom (folder)]);

        return files;
    }

    /** Every name in the folder, hidden ones included. */
    juce::StringArray listing() const
    {
        juce::StringArray names;

        // Folders are listed too, so a stray directory counts as a change just as a stray file
        // does.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
            names.add (entry.getFile().getRelativePathFrom (folder));

        // A case-sensitive sort gives the same order every time, so two listings can be compared
        // as joined strings.
        names.sort (false);
        return names;
    }

    /** Nothing new in the folder, nothing half-written left behind, and every file as it was. */
    void expectFolderUntouched() const
    {
        // Any name added or removed, such as a temporary file left behind, makes the joined
        // strings differ.
        EXPECT_EQ (listing().joinIntoString (" "), before.joinIntoString (" "));
        EXPECT_EQ (folder.getChildFile ("out.wav").loadFileAsString(), "an earlier render");

        // Only files present at setup are compared by content; new files are already caught by the
        // listing check above.
        for (const auto& [name, bytes] : snapshot())
            EXPECT_TRUE (contents.count (name) == 0 || contents.at (name) == bytes) << name << " has changed";
    }

    juce::StringArray before;
    std::map<juce::String, juce::MemoryBlock> contents;
};

struct FailureCase
{
    const char* name;
    std::vector<std::string> arguments;
    int exitCode;
    const char* message; // "{dir}" stands for the test's folder; a final "*" matches any ending
};

// Lets googletest print a case by its name instead of its raw bytes.
std::ostream& operator<< (std::ostream& os, const FailureCase& c) { return os << c.name; }

class RenderFailureCases : public RenderFailure,
                           public ::testing::WithParamInterface<FailureCase>
{
};

// A valid render by itself, so a case built from it fails only because of what is appended.
const std::vector<std::string> good { "in.wav", "-o", "out.wav" };

std::vector<std::string> goodWith (std::vector<std::string> more)
{
    // The good arguments go in front, so goodWith ({ "--rate", "7" }) gives in.wav -o out.wav
    // --rate 7.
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
    { "TailNegative", goodWith ({ "--tail", "-1" }), 2, "--tail must be auto or a number of seconds from 0 to 30, not -1" },
    { "TailAboveItsRange", goodWith ({ "--tail=31" }), 2, "--tail must be auto or a number of seconds from 0 to 30, not 31" },
    { "TailNotANumber", goodWith ({ "--tail", "long" }), 2, "--tail must be auto or a number of seconds from 0 to 30, not long" },
    { "TailNotFinite", goodWith ({ "--tail", "nan" }), 2, "--tail must be auto or a number of seconds from 0 to 30, not nan" },
    { "TailWithoutValue", goodWith ({ "--tail" }), 2, "--tail needs a value: auto or a number of seconds from 0 to 30" },
    { "JobsZero", goodWith ({ "--jobs", "0" }), 2, "--jobs must be a whole number of files to render at once, from 1 to 256, not 0" },
    { "JobsTooMany", goodWith ({ "--jobs=257" }), 2, "--jobs must be a whole number of files to render at once, from 1 to 256, not 257" },
    // Several inputs render at once, each into a file of its own.
    { "SeveralInputsIntoOneFile", { "in.wav", "six.wav", "-o", "out.wav" }, 2, "with several inputs, -o names the folder to write them into, and {dir}/out.wav is not a folder" },
    { "SeveralInputsWithAPicture", { "in.wav", "six.wav", "--plot", "plot.png" }, 2, "--plot draws the picture of one input: give one input file, or leave --plot out" },
    { "SameInputTwice", { "in.wav", "./in.wav" }, 2, "in.wav and in.wav would both be written to {dir}/in-flanged.wav; render one of them on its own with -o" },
    { "OneInputsOutputIsAnother", { "in.wav", "in-flanged.wav" }, 2, "the output of in.wav, {dir}/in-flanged.wav, is an input too; render in.wav on its own with -o" },
    { "OutputNeitherWavNorFlac", { "in.wav", "-o", "out.mp3" }, 2, "the output is a WAV or FLAC file: give -o a name ending in .wav or .flac, not 'out.mp3'" },
    { "FloatIntoFlac", { "in.wav", "-o", "out.flac", "--float" }, 2, "FLAC holds no float samples: leave out --float, or give -o a name ending in .wav" },
    { "PictureNotPng", goodWith ({ "--plot", "plot.jpg" }), 2, "the picture is a PNG file: give --plot a name ending in .png, not 'plot.jpg'" },
    { "PictureTooSmall", goodWith ({ "--plot-size", "100x100" }), 2, "--plot-size must be WIDTHxHEIGHT in pixels, at least 480x320 and at most 8192 each, not 100x100" },
    { "MissingInput", { "missing.wav", "-o", "out.wav" }, 1, "cannot read {dir}/missing.wav: there is no such file" },
    { "InputNotAudio", { "notes.txt", "-o", "out.wav" }, 1, "cannot read {dir}/notes.txt: it is not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file" },
    { "InputIsAFolder", { "sub", "-o", "out.wav" }, 1, "{dir}/sub is a folder; give the audio file inside it" },
    { "SixChannels", { "six.wav", "-o", "out.wav" }, 1, "six.wav has 6 channels; the flanger takes mono or stereo files" },
    { "OutputFolderMissing", { "in.wav", "-o", "nowhere/out.wav" }, 1, "cannot write {dir}/nowhere/out.wav: the folder {dir}/nowhere does not exist" },
    { "OutputIsAFolder", { "in.wav", "-o", "taken.wav" }, 1, "{dir}/taken.wav is a folder; give a file name to write" },
    { "PictureFolderMissing", goodWith ({ "--plot", "nowhere/plot.png" }), 1, "cannot write {dir}/nowhere/plot.png: the folder {dir}/nowhere does not exist" },
    { "PluginNotABundle", goodWith ({ "--plugin", "notes.txt" }), 1, "could not load the VST3 bundle {dir}/notes.txt (it is not a folder); give --plugin the path of a .vst3 or .lv2 bundle" },
    { "PluginMissing", goodWith ({ "--plugin", "gone.vst3" }), 1, "could not load the VST3 bundle {dir}/gone.vst3 (it does not exist); give --plugin the path of a .vst3 or .lv2 bundle" },
    { "PluginFolderWithoutOne", goodWith ({ "--plugin", "sub" }), 1, "could not load the VST3 bundle {dir}/sub (no VST3 plug-in was found in it); give --plugin the path of a .vst3 or .lv2 bundle" },
    { "PluginLv2WithoutManifest", goodWith ({ "--plugin", "empty.lv2" }), 1, "could not load the LV2 bundle {dir}/empty.lv2 (it has no manifest.ttl); give --plugin the path of a .vst3 or .lv2 bundle" },
    // The input is never written, whatever name reaches it.
    { "OutputIsTheInputByAnotherPath", { "in.wav", "-o", "./in.wav" }, 2, "the output {dir}/in.wav is the input file itself; give -o another name" },
    { "OutputIsAHardLinkToTheInput", { "in.wav", "-o", "hard.wav" }, 2, "the output {dir}/hard.wav is the input file itself; give -o another name" },
    { "OutputIsASymbolicLinkToTheInput", { "in.wav", "-o", "soft.wav" }, 2, "the output {dir}/soft.wav is the input file itself; give -o another name" },
    { "PictureIsTheInput", goodWith ({ "--plot", "in.png" }), 2, "the picture {dir}/in.png is the input file itself; give --plot another name" },
    // Written through its link, the picture would land on the output.
    { "PictureIsALinkToTheOutput", goodWith ({ "--plot", "out.png" }), 2, "the picture {dir}/out.png is the output file itself; give --plot another name" },
    { "OutputWriteProtected", { "in.wav", "-o", "locked.wav" }, 1, "cannot replace {dir}/locked.wav: it is write-protected; make it writable or give another name" },
    { "PictureWriteProtected", goodWith ({ "--plot", "locked.png" }), 1, "cannot replace {dir}/locked.png: it is write-protected; make it writable or give another name" },
};
} // namespace

// Each table case runs once, and the test checks its exit code, the empty standard output, the one
// error line and the untouched folder.
TEST_P (RenderFailureCases, SaysWhatIsWrongInOneLineAndLeavesEveryFileAsItWas)
{
    const auto& c = GetParam();
    const auto result = run (c.arguments);

    EXPECT_EQ (result.exitCode, c.exitCode);
    EXPECT_EQ (result.out, "");

    // In a message such as "cannot read {dir}/notes.txt: ...", every {dir} becomes the folder's
    // full path, and the program-name prefix is added in front.
    auto expected = "kov-flanger-render: " + juce::String (c.message).replace ("{dir}", folder.getFullPathName()).toStdString();
    const auto lines = linesOf (result.err);
    // Exactly one line must appear on standard error, whatever went wrong.
    ASSERT_EQ (lines.size(), 1u) << result.err;

    // A trailing * is removed, and only that many leading characters of the line are compared.
    if (expected.back() == '*')
    {
        expected.pop_back();
        EXPECT_EQ (lines[0].substr (0, expected.size()), expected);
    }
    else
    {
        EXPECT_EQ (lines[0], expected);
    }

    // Even an argument error, which stops the tool before it reads anything, must leave the folder
    // as SetUp made it.
    expectFolderUntouched();
}

// Each instance is named by its case name, such as RateAboveItsRange, instead of its index.
INSTANTIATE_TEST_SUITE_P (Arguments,
                          RenderFailureCases,
                          ::testing::ValuesIn (failureCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

namespace
{
// The parameter is the signal to send and the number of inputs to render.
class RenderStopped : public RenderFailure,
                      public ::testing::WithParamInterface<std::tuple<int, int>>
{
};
} // namespace

// Ctrl-C, a kill, and a closed terminal, to one render and to two at once.
TEST_P (RenderStopped, MidwayRemovesEveryUnfinishedFileAndKeepsTheEarlierOutputs)
{
    const auto [signal, numInputs] = GetParam();

    // Long enough, in blocks of one sample, that the renders are still running when they are stopped. Each
    // output holds an earlier render.
    std::vector<std::string> arguments;
    std::vector<std::string> outputs;

    for (int i = 0; i < numInputs; ++i)
    {
        // Each input longN.wav gets an earlier render at its default output name,
        // longN-flanged.wav.
        const auto name = "long" + std::to_string (i);
        // Thirty seconds of stereo at 44.1 kHz, which --block 1 makes slow to render.
        writeAudioFile (folder.getChildFile (name + ".wav"), makeTestSignal (44100.0, 2, 30.0, 0.5f), 44100.0, 16);
        ASSERT_TRUE (folder.getChildFile (name + "-flanged.wav").replaceWithText ("an earlier render"));
        arguments.push_back (name + ".wav");
        // Full paths are kept because the tool's messages name each output that way.
        outputs.push_back (path ((name + "-flanged.wav").c_str()));
    }

    // --jobs 2 makes two inputs render at the same time, so both outputs are unfinished when the
    // signal arrives.
    arguments.insert (arguments.end(), { "--block", "1", "--jobs", "2" });

    // With one input, -o sends the render to out.wav, which SetUp filled with earlier text, so
    // only that output is expected in the messages.
    if (numInputs == 1)
    {
        arguments.insert (arguments.end(), { "-o", "out.wav" });
        outputs = { path ("out.wav") };
    }

    // Recorded again because the long inputs and their earlier renders were added after SetUp.
    before = listing();
    contents = snapshot();

    const juce::TemporaryFile out (".out"), err (".err");
    // The tool runs in the folder in the background with its two streams going to temporary files;
    // startTool returns its process id.
    const auto pid = startTool (arguments, folder, out.getFile(), err.getFile());
    ASSERT_GT (pid, 0);

    // Stop it as soon as every unfinished file exists, the moment a failure would hurt most.
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    auto written = false;

    // Polls every 5 ms until the files appear, the minute runs out, or waitpid reports that the
    // tool has already exited.
    while (! written && juce::Time::getMillisecondCounter() < deadline && waitpid (pid, nullptr, WNOHANG) == 0)
    {
        // Every output name already exists, so each unfinished output shows up as a new name: with
        // two inputs the listing must grow by two.
        written = listing().size() >= before.size() + (size_t) numInputs;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // If the unfinished files never appeared there is nothing to interrupt, so the test stops and
    // shows what the tool printed.
    ASSERT_TRUE (written) << "the unfinished files never appeared; " << readErrors (err.getFile());
    kill (pid, signal);

    // The same exit status, 130, is expected for each of the three signals.
    EXPECT_EQ (waitForExit (pid), 130);
    auto lines = linesOf (readErrors (err.getFile()));
    // Sorted because two renders may report in either order.
    std::sort (lines.begin(), lines.end());
    std::vector<std::string> expected;

    for (const auto& output : outputs)
        expected.push_back ("kov-flanger-render: stopped before the end; " + output + " was not written");

    EXPECT_EQ (lines, expected);
    // The unfinished files must be gone, and every file from before the run must keep its bytes.
    expectFolderUntouched();

    for (const auto& output : outputs)
        EXPECT_EQ (juce::File (output).loadFileAsString(), "an earlier render");
}

// Combine gives three signals times one or two inputs, six instances in all, named from the
// signal's abbreviation, such as INT or HUPToTwoRenders.
INSTANTIATE_TEST_SUITE_P (Signals,
                          RenderStopped,
                          ::testing::Combine (::testing::Values (SIGINT, SIGTERM, SIGHUP), ::testing::Values (1, 2)),
                          [] (const auto& info)
                          { return std::string (sigabbrev_np (std::get<0> (info.param))) + (std::get<1> (info.param) == 1 ? "" : "ToTwoRenders"); });

TEST_F (RenderFailure, PictureThatCannotBeWrittenLeavesTheAudioUnreplacedToo)
{
    // A limit on the size of files: the audio fits, the picture cannot. It is a limit root must keep too.
    const auto wavSize = folder.getChildFile ("in.wav").getSize();
    // The limit, in bytes, is twice the size of the input.
    const auto limit = (rlim_t) (wavSize * 2);
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    // The soft limit can only be set at or below the hard limit, so the hard limit must leave room
    // for it.
    ASSERT_TRUE (previous.rlim_max == RLIM_INFINITY || previous.rlim_max > limit);

    // Beyond the limit a write fails instead of ending the process; the tool inherits both.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    // Only the soft limit changes; the hard limit stays, so the earlier soft limit can be put
    // back.
    rlimit limited { limit, previous.rlim_max };
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
    // The limit applies while this run's tool process writes its audio and its picture.
    const auto result = run (goodWith ({ "--plot", "plot.png" }));
    // The limit and the signal handler are restored right after the run, so the test's own checks
    // and later tests run without them.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_EQ (result.exitCode, 1);
    // Only the start of the message is fixed; whatever follows the picture's path is not checked.
    EXPECT_EQ (result.err.rfind ("kov-flanger-render: could not write the picture " + path ("plot.png"), 0), 0u) << result.err;
    // out.wav must still hold the earlier text, even though its audio fitted under the limit.
    expectFolderUntouched();
}

TEST_F (RenderTest, ProgressBarShowsOnATerminalOnly)
{
    // script(1) gives the tool a terminal; every other run in these tests has none and must print no bar.
    const auto outFile = folder.getChildFile ("terminal.txt");
    std::string command;

    // Each word of the tool's command is double-quoted, so a path with spaces stays one argument.
    for (const auto& word : toolCommand())
        command += "\"" + word + "\" ";

    command += "-o \"" + path ("demo.wav") + "\"";
    // script -q runs the command in a pseudo-terminal and -e passes on its exit status; the
    // transcript goes to /dev/null, while the terminal output is redirected into terminal.txt.
    const auto status = std::system (("script -qec '" + command + "' /dev/null > \"" + outFile.getFullPathName().toStdString() + "\"").c_str());
    ASSERT_EQ (status, 0);

    const auto shown = outFile.loadFileAsString();
    // The test looks for both the opening of the bar and its final 100% in the captured terminal
    // output.
    EXPECT_TRUE (shown.contains ("rendering [#####")) << shown;
    EXPECT_TRUE (shown.contains ("] 100%")) << shown;

    // The same render run without a terminal must print nothing on standard error.
    const auto plain = run ({ "-o", "demo.wav" });
    EXPECT_EQ (plain.exitCode, 0);
    EXPECT_EQ (plain.err, "");
}

TEST_F (RenderTest, QuietPrintsNothingAndHelpPrintsTheUsage)
{
    // -q empties both streams, yet the output file is still written.
    const auto quiet = run ({ "-q", "-o", "demo.wav" });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.out + quiet.err, "");
    EXPECT_TRUE (folder.getChildFile ("demo.wav").existsAsFile());

    // --help still takes effect after another option, exits with 0 and prints the usage on
    // standard output.
    const auto help = run ({ "--preset", "Jet", "--help" });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.err, "");
    EXPECT_EQ (help.out.rfind ("Usage: kov-flanger-render [INPUT...]", 0), 0u) << help.out;
}

// Parses arguments in this process without running the tool, for both ends of each option's range
// and a value 0.0001 beyond each end.
TEST (RenderArguments, EveryEndOfEveryRangeIsTakenAndAValueJustBeyondIsNot)
{
    struct Case
    {
        const char* option;
        const char* value;
        const char* id;
        const char* refusal; // empty when the value is taken
    };

    const Case cases[] = {
        { "--rate", "0.05", "rate", "" },
        { "--rate", "6", "rate", "" },
        { "--rate", "0.0499", "rate", "--rate must be between 0.05 and 6 Hz, not 0.0499" },
        { "--rate", "6.0001", "rate", "--rate must be between 0.05 and 6 Hz, not 6.0001" },
        { "--depth", "0", "depth", "" },
        { "--depth", "5", "depth", "" },
        { "--depth", "-0.0001", "depth", "--depth must be between 0 and 5 ms, not -0.0001" },
        { "--depth", "5.0001", "depth", "--depth must be between 0 and 5 ms, not 5.0001" },
        { "--feedback", "0", "feedback", "" },
        { "--feedback", "95", "feedback", "" },
        { "--feedback", "-0.0001", "feedback", "--feedback must be between 0 and 95%, not -0.0001" },
        { "--feedback", "95.0001", "feedback", "--feedback must be between 0 and 95%, not 95.0001" },
        { "--mix", "0", "mix", "" },
        { "--mix", "100", "mix", "" },
        { "--mix", "-0.0001", "mix", "--mix must be between 0 and 100%, not -0.0001" },
        { "--mix", "100.0001", "mix", "--mix must be between 0 and 100%, not 100.0001" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.option) + " " + c.value);
        // Only the argument list and a base folder are passed to parse; in.wav is never opened.
        const auto parsed = kov::render::CommandLine::parse ({ "in.wav", c.option, c.value }, juce::File::getCurrentWorkingDirectory());
        EXPECT_EQ (parsed.error, c.refusal);

        // An accepted value must be stored as the only setting, under the option's id.
        if (*c.refusal == 0)
        {
            ASSERT_EQ (parsed.options.settings.values.size(), 1u);
            EXPECT_EQ (parsed.options.settings.values[0].first, c.id);
            // The stored value must equal the text as JUCE reads it as a float, so "0.05" must
            // give 0.05.
            EXPECT_EQ (parsed.options.settings.values[0].second, juce::String (c.value).getFloatValue());
        }
    }
}

TEST (RenderArguments, TailTakesAutoOrSecondsFromZeroToThirty)
{
    struct Case
    {
        const char* value;
        bool automatic;
        double seconds;
        const char* refusal; // empty when the value is taken
    };

    // auto is accepted in any letter case, as Auto shows, but a longer word such as automatic is
    // refused; an automatic tail leaves tailSeconds at 0.
    const Case cases[] = {
        { "0", false, 0.0, "" },
        { "30", false, 30.0, "" },
        { "2.5", false, 2.5, "" },
        { "auto", true, 0.0, "" },
        { "Auto", true, 0.0, "" },
        { "-0.0001", false, 0.0, "--tail must be auto or a number of seconds from 0 to 30, not -0.0001" },
        { "30.0001", false, 0.0, "--tail must be auto or a number of seconds from 0 to 30, not 30.0001" },
        { "automatic", false, 0.0, "--tail must be auto or a number of seconds from 0 to 30, not automatic" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto parsed = kov::render::CommandLine::parse ({ "in.wav", "--tail", c.value }, juce::File::getCurrentWorkingDirectory());
        EXPECT_EQ (parsed.error, c.refusal);

        if (*c.refusal == 0)
        {
            // Both fields are checked only when the value was accepted.
            EXPECT_EQ (parsed.options.autoTail, c.automatic);
            EXPECT_EQ (parsed.options.tailSeconds, c.seconds);
        }
    }
}

TEST_F (RenderFailure, OutputThatCannotBeWrittenWholeIsRemovedInEitherFormat)
{
    // The limit on the size of files again: the header fits, the samples do not. JUCE's FLAC writer ignores
    // a failed write while it finishes its stream, so only the tool's own watch on the file can tell.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);

    // out.wav already holds the earlier text; new.flac does not exist yet, so after the failure it
    // must still not exist.
    for (const auto* name : { "out.wav", "new.flac" })
    {
        SCOPED_TRACE (name);
        // A limit of 4096 bytes, set again for each format and lifted right after its run.
        rlimit limited { 4096, previous.rlim_max };
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
        const auto result = run ({ "in.wav", "-o", name });
        setrlimit (RLIMIT_FSIZE, &previous);

        EXPECT_EQ (result.exitCode, 1);
        // The exact text, newline included: one line giving the output's full path and the
        // question.
        EXPECT_EQ (result.err, "kov-flanger-render: could not write " + path (name) + "; is the disk full?\n");
        expectFolderUntouched();
    }

    // The earlier SIGXFSZ handler comes back only after both formats have been tried.
    std::signal (SIGXFSZ, previousHandler);
}
