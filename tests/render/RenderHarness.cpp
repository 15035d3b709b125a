/*
 * Test helpers for the render tool: they start it as a child process with stdout and stderr sent
 * to files, wait for it and read back what it printed. They also make, write and read audio files
 * through JUCE's formats and the project's codecs, and run the same audio through a
 * FlangerProcessor inside the test process. compareExactly and linesOf turn the results into
 * messages and lines that tests can check. startTool and waitForExit are the two halves of
 * runTool, which owns the temporary output files, while RenderTest gives each test a new folder in
 * SetUp that TearDown removes.
 */
#include "RenderHarness.h"

#include "render/Codecs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

// The child gets this process's environment, so variables such as KOV_TOOL_EMULATOR reach the tool
// too.
extern char** environ;

namespace kov::test
{
// An empty KOV_TOOL_EMULATOR counts as unset, so the tool's path alone is the command.
std::vector<std::string> toolCommand()
{
    // A cross build's tests run under an emulator (qemu-aarch64), and so must the tool they start: a machine without
    // binfmt_misc cannot run it directly.
    if (const auto* emulator = std::getenv ("KOV_TOOL_EMULATOR"); emulator != nullptr && *emulator != 0)
        return { emulator, KOV_RENDER_TOOL };

    return { KOV_RENDER_TOOL };
}

pid_t startTool (const std::vector<std::string>& arguments, const juce::File& workingDirectory, const juce::File& outFile, const juce::File& errFile)
{
    // The command comes first, then the caller's arguments: with an emulator, argv[0] is the
    // emulator and the tool's path becomes its first argument.
    auto argv = toolCommand();
    argv.insert (argv.end(), arguments.begin(), arguments.end());

    // posix_spawn wants non-const char pointers ending in a null; they point into argv's strings,
    // which must outlive the spawn call.
    std::vector<char*> pointers;

    for (auto& argument : argv)
        pointers.push_back (argument.data());

    pointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addchdir_np (&actions, workingDirectory.getFullPathName().toRawUTF8());
    // Descriptors 1 and 2 are stdout and stderr; O_TRUNC empties any earlier contents, so each
    // run's files hold only that run.
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno, which is why strerror takes
    // result below.
    const auto result = posix_spawn (&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy (&actions);

    if (result != 0)
    {
        ADD_FAILURE() << "could not start " << argv[0] << ": " << std::strerror (result);
        // A pid of -1 makes waitForExit return -1 without waiting.
        return -1;
    }

    return pid;
}

int waitForExit (pid_t pid)
{
    int status = 0;

    if (pid < 0 || waitpid (pid, &status, 0) != pid)
        return -1;

    // A normal exit gives its status; a death by signal gives 128 plus the signal number, as
    // shells report it, so a tool killed by signal 9 gives 137.
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

std::string readErrors (const juce::File& errFile)
{
    // A build with JUCE's assertions on announces JUCE's version once per copy of JUCE (the tool's and the
    // bundle's) as it starts; everything else on stderr is the tool's own.
    juce::StringArray lines;

    // Only a line that is "JUCE v" followed by nothing but digits and dots is dropped; a line with
    // any other text stays.
    for (const auto& line : juce::StringArray::fromLines (errFile.loadFileAsString()))
        if (! (line.startsWith ("JUCE v") && line.substring (6).containsOnly ("0123456789.")))
            lines.add (line);

    return lines.joinIntoString ("\n").toStdString();
}

ToolRun runTool (const std::vector<std::string>& arguments, const juce::File& workingDirectory)
{
    // Both temporary files are deleted when run ends, after their contents have been read into the
    // result.
    const juce::TemporaryFile out (".out"), err (".err");
    ToolRun run;
    run.exitCode = waitForExit (startTool (arguments, workingDirectory, out.getFile(), err.getFile()));
    run.out = out.getFile().loadFileAsString().toStdString();
    run.err = readErrors (err.getFile());
    return run;
}

void RenderTest::SetUp()
{
    // mkdtemp: test programs run side by side, and a name picked first and created after may be taken meanwhile.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kov-render-test-XXXXXX").getFullPathName().toStdString();
    // mkdtemp replaces the X's inside pattern's own buffer, so pattern holds the created folder's
    // path; a failed ASSERT here stops the test before it starts.
    ASSERT_NE (mkdtemp (pattern.data()), nullptr) << std::strerror (errno);
    folder = juce::File (pattern);
}

// Removes the folder with everything the tool wrote into it.
void RenderTest::TearDown() { folder.deleteRecursively(); }

//==============================================================================
juce::AudioBuffer<float> makeTestSignal (double sampleRate, int numChannels, double seconds, float peak)
{
    const auto twoPi = juce::MathConstants<double>::twoPi;
    juce::AudioBuffer<float> signal (numChannels, (int) (sampleRate * seconds));
    // A fixed seed makes every call give the same noise; one generator runs across all channels,
    // so each channel gets different noise.
    juce::Random noise (0x52454e44);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int i = 0; i < signal.getNumSamples(); ++i)
        {
            const auto t = i / sampleRate;
            // Channel ch has sines at 180·(ch+1) Hz and 2900+1300·ch Hz plus uniform noise:
            // channel 0 has 180 and 2900 Hz, channel 1 has 360 and 4200 Hz.
            signal.setSample (ch, i, (float) (0.4 * std::sin (twoPi * 180.0 * (ch + 1) * t) + 0.3 * std::sin (twoPi * (2900.0 + 1300.0 * ch) * t) + 0.3 * (noise.nextDouble() * 2.0 - 1.0)));
        }
    }

    // Scales so the largest absolute sample across all channels equals peak; a silent or empty
    // buffer has magnitude 0 and is returned unscaled.
    if (const auto magnitude = signal.getMagnitude (0, signal.getNumSamples()); magnitude > 0.0f)
        signal.applyGain (peak / magnitude);

    return signal;
}

// Writes audio at the given rate and depth, replacing any file already there; Ogg Vorbis is the
// fallback for any type not named before it.
void writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bitsPerSample, FileType type)
{
    // JUCE's FileOutputStream writes after an existing file's contents, so the old file goes
    // first.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;

    if (type == FileType::wav)
        format = std::make_unique<juce::WavAudioFormat>();
    else if (type == FileType::aiff)
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (type == FileType::flac)
        format = kov::render::makeFlacFormat();
    else
        format = kov::render::makeOggVorbisFormat();

    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, 0));
    // If no writer is made, the stream is still owned by its unique_ptr and is deleted on return.
    ASSERT_NE (writer, nullptr) << "no writer for " << file.getFullPathName();
    // The writer owns the stream once it exists, so the unique_ptr gives it up; the writer is
    // destroyed on return and closes the file.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

// numFrames must not exceed the signal's length, as copyFrom reads that many frames from each
// channel.
juce::AudioBuffer<float> firstFrames (const juce::AudioBuffer<float>& signal, int numFrames)
{
    juce::AudioBuffer<float> part (signal.getNumChannels(), numFrames);

    for (int ch = 0; ch < signal.getNumChannels(); ++ch)
        part.copyFrom (ch, 0, signal, ch, 0, numFrames);

    return part;
}

namespace
{
    std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        // WAV is registered as the default format; the others follow in registration order.
        formats.registerFormat (new juce::WavAudioFormat(), true);
        formats.registerFormat (new juce::AiffAudioFormat(), false);
        formats.registerFormat (kov::render::makeFlacFormat().release(), false);
        formats.registerFormat (kov::render::makeOggVorbisFormat().release(), false);
        formats.registerFormat (kov::render::makeMp3Format().release(), false);
        // From a stream, every format is tried whatever the name says, as the tool does.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::FileInputStream> (file)));
        EXPECT_NE (reader, nullptr) << file.getFullPathName() << " does not read as audio";
        return reader;
    }
} // namespace

juce::AudioBuffer<float> readAudioFile (const juce::File& file, int blockSize)
{
    const auto reader = openReader (file);

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    // A blockSize of 0 or less reads the whole file in one call; with 1000 frames and blockSize
    // 300 the reads are 300, 300, 300 and 100.
    const auto step = blockSize > 0 ? blockSize : audio.getNumSamples();

    for (int start = 0; start < audio.getNumSamples(); start += step)
    {
        std::vector<float*> channels;

        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            channels.push_back (audio.getWritePointer (ch, start));

        // Each read fills every channel from start, into pointers that already point at start
        // within the buffer.
        reader->read (channels.data(), (int) channels.size(), start, std::min (step, audio.getNumSamples() - start));
    }

    return audio;
}

FileFormat readFileFormat (const juce::File& file)
{
    const auto reader = openReader (file);

    // An unreadable file gives a FileFormat of all zeros and false.
    if (reader == nullptr)
        return {};

    return { reader->sampleRate, (int) reader->numChannels, reader->lengthInSamples, (int) reader->bitsPerSample, reader->usesFloatingPointData };
}

std::vector<std::vector<int>> readIntegerSamples (const juce::File& file)
{
    const auto reader = openReader (file);

    if (reader == nullptr)
        return {};

    std::vector<std::vector<int>> samples (reader->numChannels, std::vector<int> ((std::size_t) reader->lengthInSamples));
    std::vector<int*> channels;

    for (auto& channel : samples)
        channels.push_back (channel.data());

    // JUCE hands integer samples out left-justified in 32 bits.
    reader->read (channels.data(), (int) channels.size(), 0, (int) reader->lengthInSamples, false);

    // A 16-bit file's samples arrive shifted up by 16 bits, so they are shifted back down by 16:
    // 0x7FFF0000 becomes 32767.
    for (auto& channel : samples)
        for (auto& sample : channel)
            sample >>= 32 - (int) reader->bitsPerSample;

    return samples;
}

int quantised (float sample, int bitsPerSample)
{
    const auto s = (double) sample;
    // Values at or beyond full scale clamp to the 32-bit ends, so 1.0 at 16 bits gives INT_MAX >>
    // 16 = 32767 and -1.0 gives -32768.
    const auto full = s <= -1.0 ? INT_MIN : s >= 1.0 ? INT_MAX
                                                     : juce::roundToInt (INT_MAX * s);
    return full >> (32 - bitsPerSample);
}

//==============================================================================
juce::AudioBuffer<float> flangeInProcess (const juce::AudioBuffer<float>& input, double sampleRate, const ProcessorSettings& settings, int blockSize)
{
    FlangerProcessor processor;
    // One channel is laid out mono; any other count is asked for as stereo, and setBusesLayout
    // must accept it.
    const auto channels = input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channels);
    layout.outputBuses.add (channels);
    EXPECT_TRUE (processor.setBusesLayout (layout));

    // The program is set before the values, so the listed values override whatever the program
    // set.
    if (settings.program >= 0)
        processor.setCurrentProgram (settings.program);

    // Each id must name one of the processor's parameters; values are plain ones, turned into the
    // 0 to 1 range the setter takes.
    for (auto [id, value] : settings.values)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Rate and block size are set before prepareToPlay, as a host does before playback.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    auto output = input;
    juce::MidiBuffer midi;

    // blockSize must be positive, as the loop advances by it; the last block holds whatever is
    // left.
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        std::vector<float*> pointers;

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            pointers.push_back (output.getWritePointer (ch, start));

        // This buffer wraps output's own memory, so processBlock writes the result straight into
        // output.
        juce::AudioBuffer<float> block (pointers.data(), output.getNumChannels(), std::min (blockSize, output.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    return output;
}

std::string compareExactly (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    // Differing shapes are reported as the two channel and sample counts, before any sample is
    // looked at.
    if (actual.getNumChannels() != expected.getNumChannels() || actual.getNumSamples() != expected.getNumSamples())
        return std::to_string (actual.getNumChannels()) + " channels of " + std::to_string (actual.getNumSamples()) + " samples instead of "
               + std::to_string (expected.getNumChannels()) + " of " + std::to_string (expected.getNumSamples());

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
    {
        int differing = 0, first = -1;

        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto a = actual.getSample (ch, i), e = expected.getSample (ch, i);

            // Comparing bytes tells 0.0 from -0.0 and counts a NaN as equal to the same NaN bits;
            // differing++ == 0 holds only for the first difference, so first keeps its index.
            if (std::memcmp (&a, &e, sizeof (float)) != 0 && differing++ == 0)
                first = i;
        }

        // Only the first channel with a difference is reported, with a count and its first value
        // printed to 9 significant digits.
        if (differing > 0)
            return "channel " + std::to_string (ch) + ": " + std::to_string (differing) + " samples differ, the first at " + std::to_string (first)
                   + ": " + juce::String (actual.getSample (ch, first), 9).toStdString() + " instead of "
                   + juce::String (expected.getSample (ch, first), 9).toStdString();
    }

    return {};
}

std::vector<std::string> linesOf (const std::string& text)
{
    std::vector<std::string> lines;

    // For "a\nb\n" the split gives "a", "b" and an empty last line, which is then dropped.
    for (const auto& line : juce::StringArray::fromLines (text))
        lines.push_back (line.toStdString());

    // A text that ends with a line end has no line after it.
    if (! lines.empty() && lines.back().empty())
        lines.pop_back();

    return lines;
}
} // namespace kov::test
