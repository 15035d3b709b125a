// Golden output: committed hashes of renders by the straightforward loop, which the processor and the loop itself
// must still reproduce bit for bit, on every machine and compiler.

#include "ProcessorHarness.h"
#include "ReferenceFlanger.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace kov::test;

namespace
{
//==============================================================================
// The shared code does not link juce_cryptography, so the hash is written out here.
std::string sha256Hex (const std::vector<std::uint8_t>& message)
{
    // Eight words a row, as the standard prints them.
    // clang-format off
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
    };
    // clang-format on

    std::array<std::uint32_t, 8> h { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

    // Padding: a copy of the message gets 0x80, then zeros until its length is 56 mod 64, then the
    // 64-bit big-endian bit length, giving whole 64-byte blocks. For "abc", 3 + 1 + 52 zeros + 8 =
    // 64, one block; the 56-byte test message becomes 57, pads to 120, plus 8 is 128, two blocks.
    auto padded = message;
    const auto bitLength = (std::uint64_t) message.size() * 8;
    padded.push_back (0x80);

    while (padded.size() % 64 != 56)
        padded.push_back (0);

    // Most significant byte first, as the standard requires.
    for (int shift = 56; shift >= 0; shift -= 8)
        padded.push_back ((std::uint8_t) (bitLength >> shift));

    // Every call passes n between 2 and 25, so 32 - n never reaches a shift of 32.
    const auto rotr = [] (std::uint32_t x, int n)
    { return (x >> n) | (x << (32 - n)); };

    for (std::size_t chunk = 0; chunk < padded.size(); chunk += 64)
    {
        std::uint32_t w[64];

        // Each 64-byte block gives 16 big-endian 32-bit words.
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t) padded[chunk + (std::size_t) i * 4] << 24
                   | (std::uint32_t) padded[chunk + (std::size_t) i * 4 + 1] << 16
                   | (std::uint32_t) padded[chunk + (std::size_t) i * 4 + 2] << 8
                   | (std::uint32_t) padded[chunk + (std::size_t) i * 4 + 3];

        // Extends the schedule to 64 words; unsigned arithmetic wraps modulo 2^32 as the algorithm
        // expects.
        for (int i = 16; i < 64; ++i)
        {
            const auto s0 = rotr (w[i - 15], 7) ^ rotr (w[i - 15], 18) ^ (w[i - 15] >> 3);
            const auto s1 = rotr (w[i - 2], 17) ^ rotr (w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }

        // Working copies of the state; the rounds change these, and they are added back into h
        // afterwards.
        auto [a, b, c, d, e, f, g, hh] = h;

        for (int i = 0; i < 64; ++i)
        {
            // The two temporaries of one compression round, built from the current working
            // variables, the round constant and the schedule word.
            const auto t1 = hh + (rotr (e, 6) ^ rotr (e, 11) ^ rotr (e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const auto t2 = (rotr (a, 2) ^ rotr (a, 13) ^ rotr (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }

        const std::array<std::uint32_t, 8> added { a, b, c, d, e, f, g, hh };

        // The block's result is added word by word into the running state.
        for (std::size_t i = 0; i < 8; ++i)
            h[i] += added[i];
    }

    std::ostringstream text;
    // Each word is printed as 8 zero-padded hex digits, 64 in all.
    text << std::hex << std::setfill ('0');

    for (const auto word : h)
        text << std::setw (8) << word;

    return text.str();
}

std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    // memcpy reads the float's bits without breaking aliasing rules.
    std::memcpy (&bits, &value, sizeof (bits));
    return bits;
}

float floatFromBits (std::uint32_t bits)
{
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

/** The hashed form of a render: 32-bit little-endian floats, every left sample, then every right one. */
std::string hashOf (const juce::AudioBuffer<float>& buffer)
{
    std::vector<std::uint8_t> bytes;
    // Four bytes per sample, reserved up front.
    bytes.reserve ((std::size_t) (buffer.getNumChannels() * buffer.getNumSamples()) * 4);

    // Channel-major: every sample of channel 0, then every sample of channel 1.
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto bits = bitsOf (buffer.getSample (channel, i));

            // Low byte first gives little-endian bytes whatever the host's byte order.
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back ((std::uint8_t) (bits >> shift));
        }
    }

    return sha256Hex (bytes);
}

//==============================================================================
/** The input of every render: seeded noise in stretches, with silence, full-scale samples and values at the
    bottom of the float range (subnormal and the smallest normal ones) between them. It is made from the
    generator's integers alone, so that every standard library and floating-point mode gives the same bits. */
juce::AudioBuffer<float> makeInput (int numFrames)
{
    // A fixed seed makes the input the same on every run and machine.
    std::mt19937 random (20250101);
    juce::AudioBuffer<float> buffer (2, numFrames);

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < numFrames;)
        {
            // Kinds 0 to 3 are noise, 4 silence, 5 full scale, 6 tiny values around the smallest
            // normals, 7 a fixed subnormal.
            const auto kind = random() % 8;
            // A stretch is 1 to 1500 samples long, cut off at the end of the buffer.
            const auto end = juce::jmin (numFrames, i + 1 + (int) (random() % 1500));

            for (; i < end; ++i)
            {
                // A number is drawn for every sample, even in silence, so each stretch consumes
                // the generator the same way.
                const auto bits = (std::uint32_t) random();
                const auto sign = bits & 0x80000000u;
                float sample = 0.0f;

                // Kind 4 is silence.
                if (kind < 4) // noise: 24 bits in [-1, 1), exact in a float
                    sample = (float) ((std::int32_t) (bits >> 8) - (1 << 23)) / (float) (1 << 23);
                else if (kind == 5)
                    sample = sign != 0 ? -1.0f : 1.0f;
                else if (kind == 6) // exponent field 0, 1 or 2: subnormal, or small enough to flush once scaled
                    sample = floatFromBits (sign | (((bits >> 23) % 3) << 23) | (bits & 0x007fffffu));
                else if (kind == 7)
                    sample = sign != 0 ? -1.0e-40f : 1.0e-40f;

                // Kind 4 leaves the sample at 0.
                buffer.setSample (channel, i, sample);
            }
        }
    }

    return buffer;
}

/** A setting to render with, applied to a fresh processor the way a host or the editor would. */
struct Setting
{
    juce::String name;
    std::function<void (FlangerProcessor&)> apply;
};

Setting parameterAt (const juce::String& name, const char* id, float value)
{
    // Captures id and value by copy; the lambda runs later, on a fresh processor.
    return { name, [id, value] (FlangerProcessor& p)
             { setParameter (p.apvts, id, value); } };
}

Setting program (const juce::String& name)
{
    return { name, [name] (FlangerProcessor& p)
             {
                 // Looks the program up by its displayed name.
                 for (int i = 0; i < p.getNumPrograms(); ++i)
                 {
                     if (p.getProgramName (i) == name)
                     {
                         p.setCurrentProgram (i);
                         return;
                     }
                 }

                 // Reached only when no program has that name, so the render goes on with whatever
                 // settings the processor already holds.
                 ADD_FAILURE() << "no program named " << name;
             } };
}

std::vector<Setting> allSettings()
{
    // Fifteen settings; "defaults" applies nothing at all.
    return { { "defaults", [] (FlangerProcessor&) {} },
             parameterAt ("rate 0.05 Hz", "rate", 0.05f),
             parameterAt ("rate 6 Hz", "rate", 6.0f),
             parameterAt ("depth 0 ms", "depth", 0.0f),
             parameterAt ("depth 5 ms", "depth", 5.0f),
             parameterAt ("feedback 0 %", "feedback", 0.0f),
             parameterAt ("feedback 95 %", "feedback", 95.0f),
             parameterAt ("mix 0 %", "mix", 0.0f),
             parameterAt ("mix 100 %", "mix", 100.0f),
             parameterAt ("bypass on", "bypass", 1.0f),
             program ("Jet"),
             program ("Soft"),
             program ("Metallic"),
             program ("Fast"),
             program ("Wide") };
}

struct Render
{
    juce::String name;
    double sampleRate;
    Setting setting;

    // Half a second of frames: 24000 at 48000 Hz, 22050 at 44100 Hz.
    int numFrames() const { return (int) (sampleRate * 0.5); }
};

/** Every setting at 48 kHz; the sweep's and the line's extremes and one program at the other rates. */
std::vector<Render> renders()
{
    const juce::StringArray atEveryRate { "defaults", "rate 0.05 Hz", "rate 6 Hz", "depth 0 ms", "depth 5 ms", "Metallic" };
    std::vector<Render> result;

    // 48000 Hz takes all 15 settings and the other three rates take the 6 listed, giving 15 + 3 ×
    // 6 = 33 renders. Names look like "44100 Hz, defaults".
    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const auto& setting : allSettings())
            if (sampleRate == 48000.0 || atEveryRate.contains (setting.name))
                result.push_back ({ juce::String ((int) sampleRate) + " Hz, " + setting.name, sampleRate, setting });

    return result;
}

struct BlockPattern
{
    juce::String name;
    std::vector<int> sizes; // cycled
};

std::vector<BlockPattern> blockPatterns()
{
    // Seeded, so that a failure repeats: an empty and a one-sample block first, then a host's mix of sizes.
    std::mt19937 random (7);
    // Opens with a one-sample and an empty block, so both edge cases occur before the seeded
    // sizes.
    BlockPattern uneven { "uneven blocks", { 1, 0 } };

    for (int i = 0; i < 61; ++i)
    {
        const auto kind = random() % 8;
        // Kind 0 gives an empty block, 1 a single sample, 2 a size from 2 to 7, and the rest a
        // size from 8 to 1207.
        uneven.sizes.push_back (kind == 0   ? 0
                                : kind == 1 ? 1
                                : kind == 2 ? 2 + (int) (random() % 6)
                                            : 8 + (int) (random() % 1200));
    }

    return { { "blocks of 512", { 512 } }, uneven };
}

//==============================================================================
/** The straightforward loop's output, with the settings the processor's parameters hold after the snapping. */
juce::AudioBuffer<float> renderByTheLoop (const Render& render)
{
    // Used only to hold parameters; it is never prepared or run.
    FlangerProcessor parameters;
    render.setting.apply (parameters);

    auto buffer = makeInput (render.numFrames());

    // Bypassed, the engine leaves the audio as it came.
    if (rawParameter (parameters.apvts, "bypass") >= 0.5f)
        return buffer;

    ReferenceFlanger loop;
    loop.prepare (render.sampleRate);
    // The snapped values the processor's parameters hold, so the loop and the processor work from
    // the same numbers.
    loop.setSettings ({ rawParameter (parameters.apvts, "rate"),
                        rawParameter (parameters.apvts, "depth"),
                        rawParameter (parameters.apvts, "feedback"),
                        rawParameter (parameters.apvts, "mix") });
    // The whole render in one call, with no blocks.
    loop.process (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    return buffer;
}

juce::AudioBuffer<float> renderByTheProcessor (const Render& render, const BlockPattern& pattern)
{
    auto processor = makePreparedProcessor (render.sampleRate);
    render.setting.apply (*processor);

    auto buffer = makeInput (render.numFrames());

    for (int start = 0, block = 0; start < buffer.getNumSamples(); ++block)
    {
        // Cycles the pattern's sizes and shortens the last block to what remains.
        const auto length = juce::jmin (pattern.sizes[(std::size_t) block % pattern.sizes.size()],
                                        buffer.getNumSamples() - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, length);
        process (*processor, view);
        start += length;
    }

    return buffer;
}

std::string describe (float value)
{
    std::ostringstream text;
    // Shows the exact text next to the raw bit pattern, so the report shows which bits differ.
    text << exactText (value) << " (0x" << std::hex << std::setw (8) << std::setfill ('0') << bitsOf (value) << ")";
    return text.str();
}

// Scans frame by frame, channel 0 before channel 1, and reports the earliest sample whose bits
// differ.
std::string firstDifference (const juce::AudioBuffer<float>& loop, const juce::AudioBuffer<float>& processor)
{
    for (int i = 0; i < loop.getNumSamples(); ++i)
    {
        for (int channel = 0; channel < loop.getNumChannels(); ++channel)
        {
            const auto expected = loop.getSample (channel, i);
            const auto actual = processor.getSample (channel, i);

            if (bitsOf (expected) != bitsOf (actual))
                return "first differs at sample " + std::to_string (i) + ", channel " + std::to_string (channel)
                       + ": the loop gives " + describe (expected) + ", the processor " + describe (actual);
        }
    }

    // Reached when every sample's bits agree and only the hashes differed.
    return "yet it matches the loop's output sample for sample";
}

//==============================================================================
juce::File fixtureFile() { return juce::File (KOV_FIXTURES_DIR).getChildFile ("golden-output.txt"); }

/** Case name to committed hash. Lines are "<hash>  <case name>"; '#' starts a comment. */
std::map<juce::String, juce::String> committedHashes()
{
    std::map<juce::String, juce::String> hashes;
    juce::StringArray lines;
    // A missing file gives an empty string and no lines, which the test below reports as an empty
    // map.
    lines.addLines (fixtureFile().loadFileAsString());

    // Case names contain single spaces, so the split is at the first double space: the hash comes
    // before it and the name after.
    for (const auto& line : lines)
        if (line.isNotEmpty() && ! line.startsWithChar ('#'))
            hashes[line.fromFirstOccurrenceOf ("  ", false, false)] = line.upToFirstOccurrenceOf ("  ", false, false);

    return hashes;
}

const char* const fixtureHeader = R"(# Golden output of the flanger: the SHA-256 of each render in tests/plugin/GoldenOutputTests.cpp, which also
# defines its input, settings and length. Each hash covers the output as 32-bit little-endian IEEE floats, every
# left sample in order, then every right one. The hashes come from the straightforward per-sample loop
# (tests/plugin/ReferenceFlanger.h), never from the engine; the test requires both to reproduce them.
#
# A hash changes only when the audio users hear changes. Regenerate the file only for a deliberate change of the
# algorithm, and say so in the commit; never to make a failing build pass:
#   build/tests/kov_plugin_tests --gtest_also_run_disabled_tests --gtest_filter=GoldenOutput.DISABLED_WriteFixture
)";
} // namespace

//==============================================================================
TEST (GoldenOutput, Sha256GivesTheStandardsKnownAnswers)
{
    // Known answers; the expected hex strings are compared verbatim.
    const std::pair<std::string, std::string> cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // 56 bytes: the length no longer fits the first block, so the padding takes a second one.
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
    };

    for (const auto& [message, expected] : cases)
        EXPECT_EQ (sha256Hex ({ message.begin(), message.end() }), expected) << "for \"" << message << "\"";
}

TEST (GoldenOutput, ProcessorAndLoopReproduceTheCommittedHashes)
{
    // Taken by value so that matched entries can be erased and leftovers reported at the end.
    auto hashes = committedHashes();
    ASSERT_FALSE (hashes.empty()) << "no hashes in " << fixtureFile().getFullPathName();

    for (const auto& render : renders())
    {
        // operator[] inserts an empty entry for a missing name; the next line erases it again.
        const auto committed = hashes[render.name];
        hashes.erase (render.name);

        // An empty string means the fixture lacks this render's name.
        if (committed.isEmpty())
        {
            ADD_FAILURE() << render.name << ": no committed hash in " << fixtureFile().getFileName();
            continue;
        }

        const auto expected = renderByTheLoop (render);

        // Checking the loop first separates a changed model or input from an engine that drifted
        // away from the loop.
        EXPECT_EQ (hashOf (expected), committed) << render.name << ": the straightforward loop itself no longer gives "
                                                 << "the committed hash, so the model or the input changed; the "
                                                 << "processor's samples are compared with the loop's below";

        for (const auto& pattern : blockPatterns())
        {
            const auto actual = renderByTheProcessor (render, pattern);

            // Each block pattern must give the same hash as the single-call loop.
            if (hashOf (actual) != committed)
                ADD_FAILURE() << render.name << ", " << pattern.name << ": the processor's output does not give the "
                              << "committed hash; " << firstDifference (expected, actual);
        }
    }

    // Whatever is left in the map matches no render name.
    for (const auto& [name, hash] : hashes)
        ADD_FAILURE() << fixtureFile().getFileName() << " holds a hash for \"" << name << "\", which no render makes";
}

// Writes the fixture from the straightforward loop; run by hand only, as its header says.
TEST (GoldenOutput, DISABLED_WriteFixture)
{
    // The header goes first; every line after it is "<hash>  <name>", the form committedHashes
    // reads back.
    juce::String text (fixtureHeader);

    for (const auto& render : renders())
        text << hashOf (renderByTheLoop (render)) << "  " << render.name << "\n";

    // Written without Unicode encoding or a byte-order mark, with "\n" line endings.
    ASSERT_TRUE (fixtureFile().replaceWithText (text, false, false, "\n"));
}
