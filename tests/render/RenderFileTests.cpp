/*
 * Runs the kov-flanger-render tool through the RenderTest fixture and checks how it handles files.
 * It must write over an existing output while keeping that file's mode and owner, write through
 * symbolic links without replacing them, and leave no dot-named temporary files. It must read a
 * WAV, RF64 or AIFF input whose header claims more frames than the file holds, warn once, and
 * render only what is there. Further tests pin the RIFF-to-RF64 size threshold, check that an
 * in-place RF64 conversion keeps the samples, and check the range of sample rates the flanger
 * accepts. Each test works in the fixture's folder, calls run() with command-line arguments, and
 * inspects the exit code, stdout and stderr it returns.
 */
#include "RenderHarness.h"

#include "render/WavFile.h"

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace kov::test;

namespace
{
constexpr double sampleRate = 44100.0;

// Records a test failure if the call fails and then returns the zero-initialised struct, so
// callers still get a value to compare.
struct stat statOf (const juce::File& file, bool followLinks = true)
{
    struct stat info
    {
    };
    // stat reports on the file a link leads to, while lstat reports on the link itself.
    const auto result = followLinks ? stat (file.getFullPathName().toRawUTF8(), &info) : lstat (file.getFullPathName().toRawUTF8(), &info);
    EXPECT_EQ (result, 0) << file.getFullPathName();
    return info;
}

/** What a symbolic link holds; empty when the file is none. */
std::string linkText (const juce::File& file)
{
    return file.getNativeLinkedTarget().toStdString();
}

/** Names starting with a dot: what a render left behind. */
juce::StringArray hiddenFilesIn (const juce::File& folder)
{
    juce::StringArray names;

    // The search is recursive and matches only files whose names begin with a dot, so it also
    // finds leftovers in subfolders such as "elsewhere". Paths come back relative to the folder.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, ".*", juce::File::findFiles))
        names.add (entry.getFile().getRelativePathFrom (folder));

    return names;
}
} // namespace

TEST_F (RenderTest, ReplacedFilesKeepTheirModeAndOwner)
{
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, 2, 0.2, 0.5f), sampleRate, 16);

    // A private recording and a picture for the group, owned by someone else where the test may arrange it.
    const auto owner = geteuid() == 0 ? (uid_t) 65534 : geteuid();
    // Only root may give a file to another user, so a root run uses the fixed id 65534. Any other
    // run chowns to its own ids, which succeeds and still exercises the code path.
    const auto group = geteuid() == 0 ? (gid_t) 65534 : getegid();

    // The two modes differ in the group bits, so a renderer that applies one default mode to both
    // files fails at least one check.
    for (auto [name, mode] : { std::pair { "out.wav", 0600 }, std::pair { "plot.png", 0640 } })
    {
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("an earlier render"));
        ASSERT_EQ (chown (path (name).c_str(), owner, group), 0);
        ASSERT_EQ (chmod (path (name).c_str(), (mode_t) mode), 0);
    }

    const auto result = run ({ "in.wav", "-o", "out.wav", "--plot", "plot.png" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (readFileFormat (folder.getChildFile ("out.wav")).numChannels, 2);

    for (auto [name, mode] : { std::pair { "out.wav", 0600 }, std::pair { "plot.png", 0640 } })
    {
        SCOPED_TRACE (name);
        const auto info = statOf (folder.getChildFile (name));
        // The mask drops the file-type bits from st_mode, leaving the permission bits plus setuid,
        // setgid and sticky.
        EXPECT_EQ (info.st_mode & 07777, (mode_t) mode);
        EXPECT_EQ (info.st_uid, owner);
        EXPECT_EQ (info.st_gid, group);
    }
}

TEST_F (RenderTest, SymbolicLinksAreWrittenThroughAndStayLinks)
{
    writeAudioFile (folder.getChildFile ("in.wav"), makeTestSignal (sampleRate, 2, 0.2, 0.5f), sampleRate, 16);
    // A render to plain files gives the reference bytes that each linked target must match.
    const auto run1 = run ({ "in.wav", "-o", "plain.wav", "--plot", "plain.png", "--plot-size", "480x320" });
    ASSERT_EQ (run1.exitCode, 0) << run1.err;

    // Each link leads elsewhere: into another folder, through a second link, and to a file not there yet.
    const auto elsewhere = folder.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory());
    ASSERT_TRUE (elsewhere.getChildFile ("audio.wav").replaceWithText ("an earlier render"));
    ASSERT_TRUE (elsewhere.getChildFile ("picture.png").replaceWithText ("an earlier picture"));

    struct Case
    {
        const char* wavLink;
        const char* pngLink;
        std::vector<std::pair<std::string, std::string>> links; // (name, what it holds)
        const char* wavFile;
        const char* pngFile;
    };

    // Link targets are relative to the link's own folder, except c.png, which holds an absolute
    // path. Case b links to case a's links, so it depends on case a having created them on an
    // earlier pass of the loop.
    const Case cases[] = {
        { "a.wav", "a.png", { { "a.wav", "elsewhere/audio.wav" }, { "a.png", "elsewhere/picture.png" } }, "elsewhere/audio.wav", "elsewhere/picture.png" },
        { "b.wav", "b.png", { { "b.wav", "a.wav" }, { "b.png", "a.png" } }, "elsewhere/audio.wav", "elsewhere/picture.png" },
        { "c.wav", "c.png", { { "c.wav", "elsewhere/new.wav" }, { "c.png", path ("elsewhere/new.png") } }, "elsewhere/new.wav", "elsewhere/new.png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.wavLink);

        // Links are created before each run and never removed, so they pile up across cases.
        for (const auto& [name, linked] : c.links)
            ASSERT_EQ (symlink (linked.c_str(), path (name.c_str()).c_str()), 0);

        const auto result = run ({ "in.wav", "-o", c.wavLink, "--plot", c.pngLink, "--plot-size", "480x320" });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        // A renderer that replaced the link with a regular file would make linkText return empty,
        // which fails here.
        for (const auto& [name, linked] : c.links)
            EXPECT_EQ (linkText (folder.getChildFile (name)), linked) << name << " is no longer the link it was";

        // In case b, the chain b.wav → a.wav → elsewhere/audio.wav means the same target is
        // rewritten a second time.
        EXPECT_TRUE (folder.getChildFile (c.wavFile).hasIdenticalContentTo (folder.getChildFile ("plain.wav")));
        EXPECT_TRUE (folder.getChildFile (c.pngFile).hasIdenticalContentTo (folder.getChildFile ("plain.png")));
        // An empty string means no temporary or backup file was left anywhere under the folder.
        EXPECT_EQ (hiddenFilesIn (folder).joinIntoString (" "), "");
    }
}

//==============================================================================
namespace
{
/** Where a chunk starts in a file's header. */
juce::int64 chunkAt (const juce::File& file, const char* id)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* begin = static_cast<const char*> (bytes.getData());
    // Only the first 512 bytes are searched, which is enough to reach the header chunks. If the id
    // is not found, the offset returned equals the length searched.
    const auto* end = begin + std::min<size_t> (bytes.getSize(), 512);
    const auto* found = std::search (begin, end, id, id + 4);
    EXPECT_NE (found, end) << "no " << id << " chunk in " << file.getFullPathName();
    return found - begin;
}

void overwrite (const juce::File& file, juce::int64 offset, juce::uint64 value, int numBytes, bool bigEndian)
{
    // Opening an existing file this way does not truncate it, and setPosition moves the write
    // point off the end. That way only the bytes named here change.
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk() && out.setPosition (offset));

    // Writes the low numBytes bytes of value in the chosen byte order. For example, 0x7fffffff
    // over 4 bytes becomes ff ff ff 7f little-endian and 7f ff ff ff big-endian.
    for (int i = 0; i < numBytes; ++i)
        out.writeByte ((char) (value >> (8 * (bigEndian ? numBytes - 1 - i : i))));
}

void cutShort (const juce::File& file, juce::int64 size) { ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), size), 0); }

struct HeaderCase
{
    const char* name;
    FileType type;
    bool rf64;
    juce::int64 framesHeld;    // of the fixture's 11025 stereo 16-bit frames
    juce::int64 framesClaimed; // what JUCE's reader takes from the damaged header
    std::function<void (const juce::File&)> damage;
};

std::ostream& operator<< (std::ostream& os, const HeaderCase& c) { return os << c.name; }

// Offsets follow each format's header layout. In WAV, the RIFF size sits at byte 4 and a chunk's
// size 4 bytes after its id. In RF64, ds64+16 skips the id, size and RIFF size to reach the 8-byte
// data size. In AIFF, SSND+16 skips the id, size, offset and block size, and COMM+10 reaches the
// frame count after the two-byte channel count. Claimed frames are bytes divided by 4, the size of
// one stereo 16-bit frame: 0xffffffff / 4 = 1073741823. The cuts leave a few bytes of a partial
// frame, which must not count as a frame held.
const HeaderCase headerCases[] = {
    // A recording cut short mid-frame: the header gave the whole length.
    { "WavCutShort", FileType::wav, false, 5000, 11025, [] (const juce::File& f)
      { cutShort (f, chunkAt (f, "data") + 8 + 5000 * 4 + 3); } },
    // Piped out of ffmpeg or sox: the sizes were written before the length was known.
    { "WavPipedWithLength4GiB", FileType::wav, false, 11025, 0xffffffffLL / 4, [] (const juce::File& f)
      {
          overwrite (f, 4, 0xffffffff, 4, false);
          overwrite (f, chunkAt (f, "data") + 4, 0xffffffff, 4, false);
      } },
    { "WavPipedWithLength2GiB", FileType::wav, false, 11025, 0x7fffffffLL / 4, [] (const juce::File& f)
      {
          overwrite (f, 4, 0x7fffffff, 4, false);
          overwrite (f, chunkAt (f, "data") + 4, 0x7fffffff, 4, false);
      } },
    { "Rf64PipedWithLength8GiB", FileType::wav, true, 11025, 0x200000000LL / 4, [] (const juce::File& f)
      { overwrite (f, chunkAt (f, "ds64") + 16, 0x200000000LL, 8, false); } },
    { "AiffCutShort", FileType::aiff, false, 4000, 11025, [] (const juce::File& f)
      { cutShort (f, chunkAt (f, "SSND") + 16 + 4000 * 4 + 1); } },
    { "AiffPipedWithLength2GiB", FileType::aiff, false, 11025, 0x7ffffff0LL / 4, [] (const juce::File& f)
      {
          overwrite (f, chunkAt (f, "COMM") + 10, 0x7ffffff0, 4, true);
          overwrite (f, chunkAt (f, "SSND") + 4, 0x7ffffff0, 4, true);
      } },
};

class RenderOverstatedHeader : public RenderTest,
                               public ::testing::WithParamInterface<HeaderCase>
{
};
} // namespace

TEST_P (RenderOverstatedHeader, ReadsOnlyWhatTheFileHoldsAndSaysSo)
{
    const auto& c = GetParam();
    const auto extension = c.type == FileType::wav ? ".wav" : ".aiff";
    const auto damaged = folder.getChildFile (juce::String ("damaged") + extension);
    const auto whole = folder.getChildFile (juce::String ("whole") + extension);
    const auto signal = makeTestSignal (sampleRate, 2, 0.25, 0.5f);

    writeAudioFile (damaged, signal, sampleRate, 16, c.type);

    // Conversion has to come before the damage, because the RF64 case overwrites a field in the
    // ds64 chunk that only the converted file has.
    if (c.rf64)
        ASSERT_TRUE (kov::render::convertToRf64 (damaged, sampleRate, 2, 16, (juce::uint64) signal.getNumSamples()).wasOk());

    c.damage (damaged);

    // The same frames in a file whose header is right.
    writeAudioFile (whole, firstFrames (signal, (int) c.framesHeld), sampleRate, 16, c.type);

    const auto expected = run ({ whole.getFileName().toStdString(), "-o", "expected.wav", "--preset", "Jet" });
    ASSERT_EQ (expected.exitCode, 0) << expected.err;

    // Both passes must read the same frames. The -q flag only silences the warning.
    for (const auto quiet : { false, true })
    {
        SCOPED_TRACE (quiet ? "quiet" : "");
        // Deleting the output first keeps a file from the previous pass from satisfying the
        // checks.
        folder.getChildFile ("out.wav").deleteFile();
        std::vector<std::string> arguments { damaged.getFileName().toStdString(), "-o", "out.wav", "--preset", "Jet" };

        if (quiet)
            arguments.push_back ("-q");

        const auto result = run (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.err;
        // For WavCutShort the warning reads "claims 11025 frames, the file holds 5000; reading
        // 5000".
        EXPECT_EQ (result.err, quiet ? "" : "kov-flanger-render: warning: the header of " + damaged.getFileName().toStdString() + " claims " + std::to_string (c.framesClaimed) + " frames, the file holds " + std::to_string (c.framesHeld) + "; reading " + std::to_string (c.framesHeld) + "\n");
        EXPECT_EQ (readFileFormat (folder.getChildFile ("out.wav")).numSamples, c.framesHeld);
        EXPECT_TRUE (folder.getChildFile ("out.wav").hasIdenticalContentTo (folder.getChildFile ("expected.wav")));
    }
}

INSTANTIATE_TEST_SUITE_P (Files,
                          RenderOverstatedHeader,
                          ::testing::ValuesIn (headerCases),
                          [] (const auto& info)
                          { return std::string (info.param.name); });

//==============================================================================
TEST (WavFile, RiffHoldsUpTo4GiBLessItsHeaderAndRf64TakesOverBeyond)
{
    // JUCE's writer puts 104 bytes before the samples, and the RIFF size counts all but the first 8, with
    // a pad byte after an odd number of samples' bytes. It turns to RF64 only at 2^32 bytes of samples.
    const std::pair<juce::uint64, bool> cases[] = {
        { 0, false },
        { 0xffffffffu - 96 - 1, false }, // the largest that fits: even, so unpadded
        { 0xffffffffu - 96, true },      // odd: its pad byte is one too many
        { 0xffffffffu - 95, true },
        { 0xffffffffu, true },
        { 0x100000000u, true },
    };

    // The 104-byte header leaves 96 bytes counted by the RIFF size besides the samples. 0xffffffff
    // − 97 bytes is even, so 96 + data = 0xfffffffe fits in 32 bits. One byte more is odd, and its
    // pad byte brings the total to 2^32, which does not fit.
    for (auto [dataBytes, rf64] : cases)
        EXPECT_EQ (kov::render::needsRf64 (dataBytes), rf64) << dataBytes << " bytes";
}

TEST_F (RenderTest, Rf64HeaderHoldsTheSameSamples)
{
    // Sample formats the renderer writes, with an odd number of bytes of samples (a pad byte) among them.
    for (auto [numChannels, bits, frames] : { std::tuple { 2, 16, 1000 }, std::tuple { 1, 24, 999 }, std::tuple { 2, 32, 500 }, std::tuple { 1, 8, 333 } })
    {
        SCOPED_TRACE (std::to_string (numChannels) + " channels, " + std::to_string (bits) + " bits");
        const auto file = folder.getChildFile ("big.wav");
        writeAudioFile (file, firstFrames (makeTestSignal (96000.0, numChannels, 0.02, 0.7f), frames), 96000.0, bits);
        const auto before = readAudioFile (file);
        const auto size = file.getSize();

        ASSERT_TRUE (kov::render::convertToRf64 (file, 96000.0, numChannels, bits, (juce::uint64) frames).wasOk());
        // The conversion rewrites the header in place and must not grow or shrink the file.
        EXPECT_EQ (file.getSize(), size);

        juce::FileInputStream in (file);
        // Reading a little-endian int from the file is compared with the four letters packed in
        // the same byte order.
        EXPECT_EQ (in.readInt(), (int) juce::ByteOrder::littleEndianInt ("RF64"));
        // The +8 skips the chunk id and size. The three 64-bit fields that follow are the RIFF
        // size, the data size in bytes and the frame count.
        in.setPosition (chunkAt (file, "ds64") + 8);
        EXPECT_EQ (in.readInt64(), size - 8);
        EXPECT_EQ (in.readInt64(), (juce::int64) frames * numChannels * bits / 8);
        EXPECT_EQ (in.readInt64(), frames);

        const auto format = readFileFormat (file);
        EXPECT_EQ (format.sampleRate, 96000.0);
        EXPECT_EQ (format.numChannels, numChannels);
        EXPECT_EQ (format.bitsPerSample, bits);
        // Of these formats, only the 32-bit samples are written as floating point.
        EXPECT_EQ (format.isFloat, bits == 32);
        EXPECT_EQ (compareExactly (readAudioFile (file), before), "");
    }
}

//==============================================================================
TEST_F (RenderTest, SampleRatesTheFlangerCannotUseAreRefused)
{
    // WAV keeps whole rates: 6 Hz is the last the sweep cannot use, 1,536,000 Hz the last it can.
    for (auto [rate, usable] : { std::pair { 5, false }, std::pair { 6, false }, std::pair { 7, true }, std::pair { 1536000, true }, std::pair { 1536001, false }, std::pair { 2000000, false } })
    {
        SCOPED_TRACE (rate);
        const auto input = makeTestSignal (44100.0, 2, 0.02, 0.5f);
        // The samples are generated at 44.1 kHz, but the file's header states the rate under test.
        // Only the declared rate matters to the tool.
        writeAudioFile (folder.getChildFile ("in.wav"), input, rate, 24);
        folder.getChildFile ("out.wav").deleteFile();

        const auto result = run ({ "in.wav", "-o", "out.wav", "--float" });

        if (! usable)
        {
            EXPECT_EQ (result.exitCode, 1);
            EXPECT_EQ (result.out, "");
            EXPECT_EQ (result.err, "kov-flanger-render: in.wav is at " + std::to_string (rate) + " Hz, a sample rate the flanger cannot use; it takes more than 6 Hz and up to 1536000 Hz\n");
            EXPECT_FALSE (folder.getChildFile ("out.wav").exists());
            // A refused input must leave neither an output nor a hidden temporary file behind.
            EXPECT_EQ (hiddenFilesIn (folder).joinIntoString (" "), "");
            continue;
        }

        ASSERT_EQ (result.exitCode, 0) << result.err;
        // The expected result is computed in-process with the same rate, default settings and
        // 512-sample blocks.
        const auto expected = flangeInProcess (readAudioFile (folder.getChildFile ("in.wav")), rate, {}, 512);
        EXPECT_EQ (compareExactly (readAudioFile (folder.getChildFile ("out.wav")), expected), "");
        // This guards against a trivial pass: if the flanger left the audio unchanged, the exact
        // match above would prove nothing.
        EXPECT_NE (compareExactly (expected, readAudioFile (folder.getChildFile ("in.wav"))), "") << "the flanger left the audio as it was";
    }
}
