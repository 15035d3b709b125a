#pragma once

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

/** Runs kov-flanger-render as a user does, and the same audio through a FlangerProcessor in this process. */
namespace kov::test
{
/** What one run of the tool printed, and how it ended. */
struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
};

/** The command that runs the tool: its path, behind the emulator that KOV_TOOL_EMULATOR names, if any. */
std::vector<std::string> toolCommand();

/** Starts the tool in workingDirectory with stdout and stderr sent to files there; returns its process id. */
pid_t startTool (const std::vector<std::string>& arguments, const juce::File& workingDirectory, const juce::File& outFile, const juce::File& errFile);

/** What the tool wrote to stderr, without the version banner that builds with JUCE's assertions print. */
std::string readErrors (const juce::File& errFile);

/** Runs the tool to its end; its output is read from files outside workingDirectory. */
ToolRun runTool (const std::vector<std::string>& arguments, const juce::File& workingDirectory);

/** The exit code of a started tool, once it has ended. */
int waitForExit (pid_t pid);

/** A folder of its own for each test, removed afterwards. */
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    ToolRun run (const std::vector<std::string>& arguments) { return runTool (arguments, folder); }
    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }

    juce::File folder;
};

//==============================================================================
/** Two sines and noise on each channel, different on each, peaking at peak. Seeded: the same every time. */
juce::AudioBuffer<float> makeTestSignal (double sampleRate, int numChannels, double seconds, float peak);

enum class FileType
{
    wav,
    aiff,
    flac,
    oggVorbis
};

void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample, FileType type = FileType::wav);

/** The first frames of a signal. */
juce::AudioBuffer<float> firstFrames (const juce::AudioBuffer<float>& signal, int numFrames);

/** A file's samples as floats, the way JUCE's readers convert them: WAV, AIFF, FLAC, Ogg Vorbis or MP3. Read in
    one go, or in blocks of blockSize as the tool reads. */
juce::AudioBuffer<float> readAudioFile (const juce::File& file, int blockSize = 0);

/** What a file's header says. */
struct FileFormat
{
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numSamples = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
};

FileFormat readFileFormat (const juce::File& file);

/** The samples of an integer file, each shifted down to the file's own bit depth. */
std::vector<std::vector<int>> readIntegerSamples (const juce::File& file);

/** What JUCE's writer stores for a float sample at this bit depth: full scale clamped, rounded to 32 bits,
    then the low bits dropped. */
int quantised (float sample, int bitsPerSample);

//==============================================================================
/** Settings as the processor's own calls make them: a program, then real values through each
    parameter's host-notifying setter, in order. */
struct ProcessorSettings
{
    int program = -1; // none
    std::vector<std::pair<const char*, float>> values;
};

/** The input through a new FlangerProcessor with these settings, in blocks of blockSize, in place. */
juce::AudioBuffer<float> flangeInProcess (const juce::AudioBuffer<float>& input, double sampleRate, const ProcessorSettings& settings, int blockSize);

/** Empty when the two are identical to the bit; otherwise where and how they first differ. */
std::string compareExactly (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected);

/** The lines of a text, without their line ends. */
std::vector<std::string> linesOf (const std::string& text);
} // namespace kov::test
