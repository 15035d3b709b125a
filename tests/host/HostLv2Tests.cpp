/*
 * Loads the LV2 bundle this build produced through a lilv-based test host and checks it as hosts
 * see it: its description, ports, parameters, presets and validator output, and its audio, which
 * must match bit for bit a FlangerProcessor run directly in this process. Both sides follow the
 * same block schedule: forEachBlock hands each block the automation points due at its start,
 * processLv2 sends them to the instance as parameter URIs plus the enabled switch, and
 * processLocally applies them to the processor, splitting blocks to maxBlockSize. Further tests
 * render through lv2file, reactivate an instance, load factory presets by label and restore saved
 * state, each judged against the local processor.
 */
#include "AudioHarness.h"
#include "Lv2Host.h"

#include "plugin/PluginProcessor.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

using namespace kov::test;
using kov::test::lv2host::BlockLengths;
using kov::test::lv2host::Bundle;
using kov::test::lv2host::Instance;

namespace
{
// Hosts store this URI in their projects to find the plug-in again: it must never change.
const std::string pluginUri = "urn:kov-audio:kov-flanger";

// Namespace prefixes joined with a local name to form predicate URIs, as in doap + "release".
const std::string doap = "http://usefulinc.com/ns/doap#";
const std::string rdfs = "http://www.w3.org/2000/01/rdf-schema#";

/** The bundle that this build produced, loaded once for the whole run as a host loads it; null (with the
    current test failed) when it does not load. */
Bundle* builtLv2Bundle()
{
    // A function-local static: the bundle loads on the first call and then stays loaded, and a
    // load failure is reported to the test that first asked, with the loader's error text.
    static const auto bundle = []
    {
        std::string error;
        auto loaded = Bundle::load (KOV_LV2_BUNDLE, pluginUri, maxBlockSize, error);

        if (loaded == nullptr)
            ADD_FAILURE() << error;

        return loaded;
    }();

    // Because the lambda runs only once, later tests see this generic message rather than the
    // loader's error.
    if (bundle == nullptr)
        ADD_FAILURE() << "the LV2 bundle did not load";

    return bundle.get();
}

/** An active instance, as a host inserts one; null (with the current test failed) when that does not work. */
std::unique_ptr<Instance> insertLv2Plugin (double sampleRate, BlockLengths blockLengths = BlockLengths::bounded)
{
    auto* bundle = builtLv2Bundle();

    if (bundle == nullptr)
        return nullptr;

    // create gives null when the plug-in refuses the sample rate or block-length mode.
    auto instance = Instance::create (*bundle, sampleRate, blockLengths);

    if (instance == nullptr)
    {
        ADD_FAILURE() << "the plug-in refused to instantiate at " << sampleRate << " Hz";
        return nullptr;
    }

    // Activation comes before any block is run, as in a host.
    instance->activate();
    return instance;
}

// Parameter URIs are the plug-in URI, a colon and the processor's parameter ID, so "rate" becomes
// "urn:kov-audio:kov-flanger:rate".
std::string parameterUri (const juce::String& parameterId) { return pluginUri + ":" + parameterId.toStdString(); }

void send (Instance& instance, const Settings& s)
{
    // All five values are sent every time, bypass included; each is set by its own URI, so the
    // order carries no meaning.
    const std::pair<const char*, float> values[] = { { "rate", s.rate }, { "depth", s.depth }, { "feedback", s.feedback }, { "mix", s.mix }, { "bypass", s.bypass } };

    for (auto [identifier, value] : values)
        instance.setParameter (parameterUri (identifier), value);
}

/** Settings and the host's on/off switch that take effect at the first block that starts at or after a sample. */
struct Automation
{
    // Compared with each block's start sample; forEachBlock needs the points listed in rising
    // order.
    int atSample;
    Settings settings;
    // False stands for the host's on/off switch turned off, which is separate from the bypass
    // parameter.
    bool enabled = true;
};

using Blocks = std::vector<std::pair<int, int>>;

/** Runs of one length, the last one shorter. */
Blocks runsOf (const Channels& signal, int runLength)
{
    Blocks runs;

    // For 100000 samples in runs of 30000 the starts are 0, 30000, 60000 and 90000, and the last
    // length is min(30000, 10000) = 10000; the length comes from the first channel.
    for (int start = 0, total = (int) signal[0].size(); start < total; start += runLength)
        runs.emplace_back (start, std::min (runLength, total - start));

    return runs;
}

/** Each block gets what is scheduled for it before it runs. */
template <typename Apply>
void forEachBlock (const Blocks& blocks, const std::vector<Automation>& automation, Apply&& applyAndProcess)
{
    // next carries over from block to block, so each point is handed over exactly once, to the
    // first block starting at or after its sample: a point at 48000 with blocks starting at 40000
    // and 50000 goes to the block at 50000.
    std::size_t next = 0;

    for (auto [start, length] : blocks)
    {
        std::vector<const Automation*> due;

        for (; next < automation.size() && automation[next].atSample <= start; ++next)
            due.push_back (&automation[next]);

        // Called for every block, with due empty when nothing is scheduled for it.
        applyAndProcess (due, start, length);
    }
}

Channels processLv2 (Instance& instance, const Channels& input, const std::vector<Automation>& automation, const Blocks& blocks)
{
    // The output starts silent in the input's shape, and each block writes only its own span; only
    // the first two channels are passed to run.
    Channels output (input.size(), std::vector<float> (input[0].size()));

    forEachBlock (blocks, automation, [&] (const std::vector<const Automation*>& due, int start, int length)
                  {
        for (auto* point : due)
        {
            // Parameters go out before the enabled switch, and both before this block runs.
            send (instance, point->settings);
            instance.setEnabled (point->enabled);
        }

        // The pointers are offset to the block's start, so run sees only this block's span.
        const float* ins[] = { input[0].data() + start, input[1].data() + start };
        float* outs[] = { output[0].data() + start, output[1].data() + start };
        instance.run (ins, outs, length); });

    return output;
}

Channels processLv2 (Instance& instance, const Channels& input, const std::vector<Automation>& automation)
{
    // With no explicit schedule, the blocks come from the harness's blocksOf for this input.
    return processLv2 (instance, input, automation, blocksOf (input));
}

/** The same through a FlangerProcessor in this process, driven as JUCE's LV2 wrapper drives it: switched off,
    the framework's bypassed processing runs instead. Blocks longer than it was prepared for go through in
    pieces, with what is scheduled for the block applied before the first. */
Channels processLocally (FlangerProcessor& processor, double sampleRate, const Channels& input, const std::vector<Automation>& automation, const Blocks& blocks)
{
    // Both calls are given maxBlockSize, so no piece handed to processBlock below may be longer.
    processor.setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor.prepareToPlay (sampleRate, maxBlockSize);

    // The output starts as a copy of the input because the buffers below wrap its memory and
    // processing works in place.
    Channels output = input;
    juce::MidiBuffer midi;
    // The switch state carries over from block to block until an automation point changes it.
    bool enabled = true;

    forEachBlock (blocks, automation, [&] (const std::vector<const Automation*>& due, int start, int length)
                  {
        for (auto* point : due)
        {
            apply (processor, point->settings);
            enabled = point->enabled;
        }

        // If maxBlockSize were 4096, a 10000-sample run would go through as 4096, 4096 and 1808;
        // what is due was applied once, before the first piece.
        for (int done = 0; done < length; done += maxBlockSize)
        {
            const auto pieceStart = start + done;
            float* channels[] = { output[0].data() + pieceStart, output[1].data() + pieceStart };
            // The buffer refers to the output's channel memory rather than holding its own, so
            // processing writes straight into output.
            juce::AudioBuffer<float> buffer (channels, 2, std::min (maxBlockSize, length - done));

            if (enabled)
                processor.processBlock (buffer, midi);
            else
                processor.processBlockBypassed (buffer, midi);
        } });

    // Released only after the last block, as a host stopping playback would.
    processor.releaseResources();
    return output;
}

Channels processLocally (FlangerProcessor& processor, double sampleRate, const Channels& input, const std::vector<Automation>& automation)
{
    return processLocally (processor, sampleRate, input, automation, blocksOf (input));
}

Channels processLocally (double sampleRate, const Channels& input, const std::vector<Automation>& automation, const Blocks& blocks)
{
    // A new processor for each call, so every run starts from the defaults of a new instance.
    FlangerProcessor processor;
    return processLocally (processor, sampleRate, input, automation, blocks);
}

Channels processLocally (double sampleRate, const Channels& input, const std::vector<Automation>& automation)
{
    return processLocally (sampleRate, input, automation, blocksOf (input));
}

// The two differ only in their last field, which extremeBypassed sets to 1.
const Settings extreme { 6.0f, 5.0f, 95.0f, 100.0f, 0.0f };
const Settings extremeBypassed { 6.0f, 5.0f, 95.0f, 100.0f, 1.0f };
} // namespace

//==============================================================================
TEST (Lv2Description, NamesThePlugInItsVendorAndVersion)
{
    auto* bundle = builtLv2Bundle();
    ASSERT_NE (bundle, nullptr);
    const auto* plugin = bundle->getPlugin();
    // The plug-in's own URI is the subject of the predicate lookups below.
    const auto* self = lilv_plugin_get_uri (plugin);

    auto* name = lilv_plugin_get_name (plugin);
    auto* author = lilv_plugin_get_author_name (plugin);
    auto* email = lilv_plugin_get_author_email (plugin);
    auto* homepage = lilv_plugin_get_author_homepage (plugin);

    // lilv gives null for a field the description lacks; text turns that into an empty string, so
    // a missing field and an empty one compare alike.
    const auto text = [] (const LilvNode* node)
    { return node != nullptr ? std::string (lilv_node_as_string (node)) : std::string(); };

    EXPECT_EQ (text (name), "KOV FLANGER");
    EXPECT_EQ (text (author), "KOV Audio");
    // The vendor has no website or e-mail; an empty link would name the description file itself.
    EXPECT_EQ (text (email), "");
    EXPECT_EQ (text (homepage), "");

    // These getters hand back new nodes that the caller must free.
    for (auto* node : { name, author, email, homepage })
        lilv_node_free (node);

    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (lilv_plugin_get_class (plugin))), LV2_CORE__Plugin);
    // Version numbers are read back as text from the description.
    EXPECT_EQ (bundle->objectOf (self, LV2_CORE__minorVersion), "1");
    EXPECT_EQ (bundle->objectOf (self, LV2_CORE__microVersion), "0");

    // The release is a node of its own, reached from the plug-in by doap:release, whose revision
    // carries the version string; the returned node is freed afterwards.
    auto* release = lilv_world_get (bundle->getWorld(), self, bundle->uri (doap + "release"), nullptr);
    EXPECT_EQ (bundle->objectOf (release, doap + "revision"), "0.1.0");
    lilv_node_free (release);
}

TEST (Lv2Description, NeedsOnlyWhatEveryHostProvides)
{
    auto* bundle = builtLv2Bundle();
    ASSERT_NE (bundle, nullptr);
    const auto* self = lilv_plugin_get_uri (bundle->getPlugin());

    // Simple hosts such as lv2file offer neither the block length options nor bounded block lengths.
    EXPECT_THAT (bundle->objectsOf (self, LV2_CORE__requiredFeature), ::testing::UnorderedElementsAre (LV2_URID__map));
    EXPECT_THAT (bundle->objectsOf (self, LV2_CORE__optionalFeature),
                 ::testing::IsSupersetOf ({ LV2_CORE__hardRTCapable, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength }));
}

TEST (Lv2Description, HasStereoAudioInAndOutAndNoMidi)
{
    auto* bundle = builtLv2Bundle();
    ASSERT_NE (bundle, nullptr);
    const auto* plugin = bundle->getPlugin();

    std::map<std::string, std::string> audioPorts; // symbol -> "in"/"out" and its channel designation
    int midiPorts = 0;

    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));

        if (lilv_port_is_a (plugin, port, bundle->uri (LV2_CORE__AudioPort)))
        {
            // The direction ends in a space so the stored value reads as direction, then
            // designation.
            const auto direction = lilv_port_is_a (plugin, port, bundle->uri (LV2_CORE__InputPort)) ? "in " : "out ";
            // std::map sorts by symbol, so ElementsAre below checks the four audio ports in
            // alphabetical order and rules out any other audio port.
            audioPorts[symbol] = direction + bundle->objectOf (lilv_port_get_node (plugin, port), LV2_CORE__designation);
        }

        // MIDI support is counted on every port, whether or not it is an audio port.
        if (lilv_port_supports_event (plugin, port, bundle->uri (LV2_MIDI__MidiEvent)))
            ++midiPorts;
    }

    const std::string groups = "http://lv2plug.in/ns/ext/port-groups#";
    EXPECT_THAT (audioPorts, ::testing::ElementsAre (::testing::Pair ("audio_in_1", "in " + groups + "left"), ::testing::Pair ("audio_in_2", "in " + groups + "right"), ::testing::Pair ("audio_out_1", "out " + groups + "left"), ::testing::Pair ("audio_out_2", "out " + groups + "right")));
    EXPECT_EQ (midiPorts, 0);
}

TEST (Lv2Description, ListsEveryParameterWithTheProcessorsNameRangeAndDefault)
{
    auto* bundle = builtLv2Bundle();
    ASSERT_NE (bundle, nullptr);
    const auto* self = lilv_plugin_get_uri (bundle->getPlugin());
    FlangerProcessor processor;

    std::set<std::string> expected;

    // Every processor parameter must be described under its URI with the processor's own label,
    // range and default.
    for (auto* p : processor.getParameters())
    {
        // Each parameter must be ranged, or its range could not be compared.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (parameter, nullptr);
        const auto uri = parameterUri (parameter->getParameterID());
        expected.insert (uri);
        SCOPED_TRACE (uri);

        const auto* node = bundle->uri (uri);
        const auto& range = parameter->getNormalisableRange();
        // Reads a numeric object of the parameter node as a float; std::stof throws when the text
        // holds no number.
        const auto number = [&] (const char* predicate)
        { return std::stof (bundle->objectOf (node, predicate)); };

        // getName (100) gives the processor's name cut to at most 100 characters.
        EXPECT_EQ (bundle->objectOf (node, rdfs + "label"), parameter->getName (100).toStdString());
        // The ends of the range must match exactly, with no tolerance.
        EXPECT_EQ (number (LV2_CORE__minimum), range.start);
        EXPECT_EQ (number (LV2_CORE__maximum), range.end);
        // A new instance's value may sit a rounding step off the written default (59.9999962 for 60).
        EXPECT_NEAR (number (LV2_CORE__default), parameter->convertFrom0to1 (parameter->getDefaultValue()), 1e-4);
    }

    // There must be exactly five parameters, and the patch:writable URIs must be the same set,
    // with none extra or missing.
    ASSERT_EQ (expected.size(), 5u);
    const auto writable = bundle->objectsOf (self, LV2_PATCH__writable);
    EXPECT_EQ (std::set<std::string> (writable.begin(), writable.end()), expected);
}

TEST (Lv2Description, OffersTheFactoryPresetsByNameUnderTheirLastingUris)
{
    auto* bundle = builtLv2Bundle();
    ASSERT_NE (bundle, nullptr);
    FlangerProcessor processor;

    // Hosts store a preset's URI in their projects: each must keep naming the same program.
    std::map<std::string, std::string> expected, offered;

    // Programs count from 0 while preset URIs count from 1, so program 0 is offered as ":preset1".
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        expected[pluginUri + ":preset" + std::to_string (i + 1)] = processor.getProgramName (i).toStdString();

    // The related presets come back as a collection that is freed once their URIs and labels are
    // read.
    auto* presets = lilv_plugin_get_related (bundle->getPlugin(), bundle->uri (LV2_PRESETS__Preset));

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        offered[lilv_node_as_uri (preset)] = bundle->objectOf (preset, rdfs + "label");
    }

    lilv_nodes_free (presets);
    EXPECT_EQ (offered, expected);
}

TEST (Lv2Description, PassesLv2ValidateWithoutErrorsOrWarnings)
{
    // Debian's lv2_validate hands its arguments on unquoted, and the bundle's folder name has a space.
    juce::ChildProcess validator;
    // The shell changes into the bundle folder passed as $0 and globs its .ttl files there, so no
    // path containing a space reaches lv2_validate as an argument.
    ASSERT_TRUE (validator.start (juce::StringArray { "/bin/sh", "-c", "cd \"$0\" && exec lv2_validate *.ttl", KOV_LV2_BUNDLE }));
    const auto output = validator.readAllProcessOutput().toStdString();

    // All three must hold: a zero exit code, "Found 0 errors" in the output and no "warning"
    // anywhere in it.
    EXPECT_EQ (validator.getExitCode(), 0u) << output;
    EXPECT_THAT (output, ::testing::HasSubstr ("Found 0 errors")) << output;
    EXPECT_THAT (output, ::testing::Not (::testing::HasSubstr ("warning"))) << output;
}

//==============================================================================
namespace
{
// One run compared bit for bit against the local processor.
struct Lv2EquivalenceCase
{
    const char* name;
    double sampleRate;
    // None: the defaults of a new instance.
    std::vector<Automation> automation;
    // 0: blocks from a host that bounds them; else runs of this length from a host that names no block length,
    // longer than the plug-in then prepares for.
    int runLength = 0;
};

// Prints the case's name so gtest messages identify the case.
std::ostream& operator<< (std::ostream& os, const Lv2EquivalenceCase& c) { return os << c.name; }

class Lv2AudioEquivalence : public ::testing::TestWithParam<Lv2EquivalenceCase>
{
};
} // namespace

TEST_P (Lv2AudioEquivalence, Lv2OutputIsBitIdenticalToTheProcessorInThisProcess)
{
    const auto& c = GetParam();
    // Cases with a run length tell the instance that block lengths are unbounded, as from a host
    // that names none.
    auto instance = insertLv2Plugin (c.sampleRate, c.runLength > 0 ? BlockLengths::unbounded : BlockLengths::bounded);
    ASSERT_NE (instance, nullptr);

    const auto input = makeTestSignal (c.sampleRate, 2);
    const auto blocks = c.runLength > 0 ? runsOf (input, c.runLength) : blocksOf (input);
    const auto hosted = processLv2 (*instance, input, c.automation, blocks);
    // Both sides get the same blocks and automation, so any difference comes from the hosted path.
    const auto expected = processLocally (c.sampleRate, input, c.automation, blocks);

    // The effect must have done something, or the comparison proves nothing.
    ASSERT_FALSE (compareExactly (expected, input).empty());
    // compareExactly gives an empty string when the signals match exactly, otherwise a description
    // of the difference.
    EXPECT_EQ (compareExactly (hosted, expected), "");

    // The reported latency is checked only in the bounded cases, and must be zero.
    if (c.runLength == 0)
        EXPECT_EQ (instance->getReportedLatency(), 0.0f);
}

// Points at 48000 and 72000 at 48 kHz switch bypass on for 24000 samples, half a second; the last
// case puts every point on a multiple of 8192, so each lands exactly on a run start.
INSTANTIATE_TEST_SUITE_P (
    Settings,
    Lv2AudioEquivalence,
    ::testing::Values (Lv2EquivalenceCase { "Defaults44100", 44100.0, {} },
                       Lv2EquivalenceCase { "Defaults48000", 48000.0, {} },
                       Lv2EquivalenceCase { "Extreme44100", 44100.0, { { 0, extreme } } },
                       Lv2EquivalenceCase { "Extreme96000", 96000.0, { { 0, extreme } } },
                       Lv2EquivalenceCase { "AutomatedAfterOneSecond48000", 48000.0, { { 48000, extreme } } },
                       Lv2EquivalenceCase { "BypassedForHalfASecond48000", 48000.0, { { 0, extreme }, { 48000, extremeBypassed }, { 72000, extreme } } },
                       // Switched off by the host, the audio passes untouched and the engine stands still.
                       Lv2EquivalenceCase { "SwitchedOffForHalfASecond48000", 48000.0, { { 0, extreme }, { 24000, extreme, false }, { 48000, extreme } } },
                       Lv2EquivalenceCase { "Defaults48000InRunsOf10000", 48000.0, {}, 10000 },
                       Lv2EquivalenceCase { "Extreme44100InRunsOf10000", 44100.0, { { 0, extreme } }, 10000 },
                       Lv2EquivalenceCase { "Extreme96000InOneRun", 96000.0, { { 0, extreme } }, 192000 },
                       Lv2EquivalenceCase { "AutomatedAndSwitchedOffInRunsOf8192", 48000.0, { { 0, extreme }, { 16384, extremeBypassed }, { 32768, extreme }, { 49152, extreme, false }, { 65536, extreme } }, 8192 }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
namespace
{
// Writes a stereo signal as a 32-bit float WAV file; false when the stream or the writer cannot be
// created.
bool writeFloatWav (const juce::File& file, const Channels& signal, double sampleRate)
{
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());

    if (stream == nullptr)
        return false;

    // 32 bits are written as IEEE floats, so the samples go through unchanged.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) signal.size(), 32, {}, 0));

    if (writer == nullptr)
        return false;

    // The writer now owns the stream, so the unique_ptr must give it up; had the writer failed,
    // the unique_ptr would still delete the stream.
    stream.release();
    const float* channels[] = { signal[0].data(), signal[1].data() };
    return writer->writeFromFloatArrays (channels, 2, (int) signal[0].size());
}

std::optional<Channels> readWav (const juce::File& file)
{
    // The true argument hands the input stream to the reader, which deletes it.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (file.createInputStream().release(), true));

    // Anything other than a stereo file counts as unreadable.
    if (reader == nullptr || reader->numChannels != 2)
        return std::nullopt;

    Channels signal (2, std::vector<float> ((std::size_t) reader->lengthInSamples));
    float* channels[] = { signal[0].data(), signal[1].data() };
    // The buffer wraps the signal's memory, so reading fills signal directly.
    juce::AudioBuffer<float> buffer (channels, 2, (int) reader->lengthInSamples);

    // Reads the whole file from its first sample into the buffer, taking the reader's left and
    // right channels.
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true))
        return std::nullopt;

    return signal;
}
} // namespace

TEST (Lv2File, RendersAFileAsTheProcessorInThisProcessDoes)
{
    constexpr double sampleRate = 48000.0;
    // The same run length is given to lv2file with -b and to the local schedule, so both see
    // identical blocks.
    constexpr int runLength = 10000;
    const auto input = makeTestSignal (sampleRate, 2);

    juce::TemporaryFile inputFile (".wav"), outputFile (".wav");
    ASSERT_TRUE (writeFloatWav (inputFile.getFile(), input, sampleRate));

    // Debian's command-line LV2 processor, which offers a plug-in no block lengths.
    juce::ChildProcess lv2file;
    // LV2_PATH points at the folder that holds the bundle, so lv2file finds the plug-in by its
    // URI.
    const auto bundles = juce::File (KOV_LV2_BUNDLE).getParentDirectory().getFullPathName();
    juce::StringArray command { "/usr/bin/env", "LV2_PATH=" + bundles };
   #ifdef KOV_SANITIZER_PRELOAD
    // The bundle is built with the sanitizer, lv2file without it; its own leaks are not ours to report.
    command.addArray ({ "LD_PRELOAD=" KOV_SANITIZER_PRELOAD, "ASAN_OPTIONS=detect_leaks=0" });
   #endif
    command.addArray ({ "lv2file", "--ignore-clipping", "-b", juce::String (runLength), "-i", inputFile.getFile().getFullPathName(),
                        "-o", outputFile.getFile().getFullPathName(), pluginUri });
    ASSERT_TRUE (lv2file.start (command));
    const auto log = lv2file.readAllProcessOutput().toStdString();
    ASSERT_EQ (lv2file.getExitCode(), 0u) << log;

    const auto rendered = readWav (outputFile.getFile());
    ASSERT_TRUE (rendered.has_value()) << log;

    // Defaults in the same runs, which processLocally splits into pieces of at most maxBlockSize.
    const auto expected = processLocally (sampleRate, input, {}, runsOf (input, runLength));
    ASSERT_FALSE (compareExactly (expected, input).empty());
    EXPECT_EQ (compareExactly (*rendered, expected), "");
}

//==============================================================================
TEST (Lv2Activation, ReactivatingStartsAfreshLikeANewInstance)
{
    constexpr double sampleRate = 48000.0;
    const auto input = makeTestSignal (sampleRate, 2);
    const std::vector<Automation> automation { { 0, extreme } };

    // A track switched off and on: the delay lines and the sweep must not remember the first pass.
    auto reactivated = insertLv2Plugin (sampleRate);
    ASSERT_NE (reactivated, nullptr);
    // This pass's output is discarded; it only leaves delay and sweep state behind for the
    // reactivation to clear.
    processLv2 (*reactivated, input, automation);
    reactivated->deactivate();
    reactivated->activate();
    // No automation this time: the settings sent in the first pass stay set, so this pass runs
    // with them from its first sample, like the fresh instance.
    const auto afterReactivation = processLv2 (*reactivated, input, {});

    auto fresh = insertLv2Plugin (sampleRate);
    ASSERT_NE (fresh, nullptr);
    const auto fromFresh = processLv2 (*fresh, input, automation);

    ASSERT_FALSE (compareExactly (fromFresh, input).empty());
    EXPECT_EQ (compareExactly (afterReactivation, fromFresh), "");
}

//==============================================================================
namespace
{
class Lv2Presets : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (Lv2Presets, APresetLoadedByTheHostSoundsLikeTheProgram)
{
    constexpr double sampleRate = 44100.0;
    const auto program = GetParam();
    auto* bundle = builtLv2Bundle();
    ASSERT_NE (bundle, nullptr);

    FlangerProcessor local;
    const auto name = local.getProgramName (program).toStdString();
    SCOPED_TRACE (name);

    // Found by its label, as a host's preset menu shows it.
    const LilvNode* preset = nullptr;
    auto* presets = lilv_plugin_get_related (bundle->getPlugin(), bundle->uri (LV2_PRESETS__Preset));

    // If two presets carry the same label, the last one found is used.
    LILV_FOREACH (nodes, i, presets)
    if (bundle->objectOf (lilv_nodes_get (presets, i), rdfs + "label") == name)
        preset = bundle->uri (lilv_node_as_uri (lilv_nodes_get (presets, i)));

    lilv_nodes_free (presets);
    ASSERT_NE (preset, nullptr);

    // The unique_ptr frees the state with lilv_state_free when the test ends, failed assertions
    // included.
    std::unique_ptr<LilvState, void (*) (LilvState*)> state (lilv_state_new_from_world (bundle->getWorld(), bundle->getMap(), preset),
                                                             lilv_state_free);
    ASSERT_NE (state, nullptr);

    auto instance = insertLv2Plugin (sampleRate);
    ASSERT_NE (instance, nullptr);
    // The preset is applied after activation and before any block runs.
    instance->restoreState (*state);

    const auto input = makeTestSignal (sampleRate, 2);
    const auto hosted = processLv2 (*instance, input, {});

    local.setCurrentProgram (program);
    const auto expected = processLocally (local, sampleRate, input, {});

    // The program must change the sound, or the comparison proves nothing.
    ASSERT_FALSE (compareExactly (expected, processLocally (sampleRate, input, {})).empty());
    EXPECT_EQ (compareExactly (hosted, expected), "");
}

INSTANTIATE_TEST_SUITE_P (FactoryPresets, Lv2Presets, ::testing::Range (0, 5));

TEST (Lv2State, AStateSavedWithAProjectRestoresTheSettingsInANewInstance)
{
    constexpr double sampleRate = 48000.0;
    const auto input = makeTestSignal (sampleRate, 2);
    // Arbitrary values off the defaults, so a lost setting changes the output.
    const Settings settings { 1.7f, 3.2f, 81.5f, 64.3f, 0.0f };

    auto saved = insertLv2Plugin (sampleRate);
    ASSERT_NE (saved, nullptr);
    // The output is ignored; processing makes the settings take effect before the state is saved.
    processLv2 (*saved, input, { { 0, settings } });
    const auto state = saved->saveState();
    ASSERT_NE (state, nullptr);

    auto restored = insertLv2Plugin (sampleRate);
    ASSERT_NE (restored, nullptr);
    restored->restoreState (*state);
    const auto hosted = processLv2 (*restored, input, {});

    // The local side receives the same settings as automation at sample 0.
    const auto expected = processLocally (sampleRate, input, { { 0, settings } });
    ASSERT_FALSE (compareExactly (expected, processLocally (sampleRate, input, {})).empty());
    EXPECT_EQ (compareExactly (hosted, expected), "");
}
