#include "JuceAssertions.h"
#include "TestCommon.h"
#include "AudioHarness.h"
#include "BuiltBundle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;

namespace
{
using Block = std::vector<char>;

using kov::test::parameterIds;

std::string shown (const HostedPlugin& plugin, Steinberg::Vst::ParamID id)
{
    return plugin.getParamStringByValue (id, plugin.getParamNormalized (id)).value_or ("<no text>");
}

/** What the host shows of every parameter it lists, the framework's bypass and program included. */
std::vector<std::string> controllerTexts (const HostedPlugin& plugin)
{
    std::vector<std::string> texts;

    for (auto& parameter : plugin.getParameters())
        texts.push_back (parameter.title + " " + shown (plugin, parameter.id));

    return texts;
}

/** Empty when equal; otherwise the sizes and the first byte that differs. */
std::string describeDifference (const std::optional<Block>& actual, const std::optional<Block>& expected)
{
    if (actual == expected)
        return {};

    if (! actual.has_value() || ! expected.has_value())
        return actual.has_value() ? "a block instead of none" : "no block";

    const auto mismatch = std::mismatch (actual->begin(), actual->end(), expected->begin(), expected->end());
    return std::to_string (actual->size()) + " bytes instead of " + std::to_string (expected->size())
           + ", the first difference at byte " + std::to_string (mismatch.first - actual->begin());
}

/** One block of silence through a playing instance, carrying changes, with the results handed back to the controller. */
void processOneBlock (HostedPlugin& plugin, const std::vector<ParameterChange>& changes)
{
    std::vector<float> left (64), right (64);
    const float* ins[] = { left.data(), right.data() };
    float* outs[] = { left.data(), right.data() };
    ASSERT_TRUE (plugin.process (ins, outs, 64, changes));
    plugin.updateControllerFromLastBlock();
}

//==============================================================================
struct Edit
{
    const char* identifier;
    const char* typed;
};

/** A session a user saves: a program chosen in the host, edits typed on top of it, and the host's bypass. */
struct Session
{
    const char* name;
    int program; // -1: none chosen
    std::vector<Edit> edits;
    bool hostBypass;
    std::vector<const char*> expectedTexts; // rate, depth, feedback, mix, bypass
};

std::ostream& operator<< (std::ostream& os, const Session& s) { return os << s.name; }

/** Makes the session in a playing instance the way a host does: the program through the controller and
    the program parameter, the edits and the host's bypass as automation in a block. */
void makeSession (HostedPlugin& plugin, const Session& session)
{
    std::vector<ParameterChange> changes;

    if (session.program >= 0)
    {
        const auto value = session.program / 4.0;
        ASSERT_TRUE (plugin.setParamNormalized (programParamId, value));
        changes.push_back ({ programParamId, value });
    }

    for (auto& edit : session.edits)
    {
        const auto normalised = plugin.getParamValueByString (hostParamId (edit.identifier), edit.typed);
        ASSERT_TRUE (normalised.has_value()) << edit.identifier;
        changes.push_back ({ hostParamId (edit.identifier), *normalised });
    }

    if (session.hostBypass)
        changes.push_back ({ hostBypassParamId, 1.0 });

    processOneBlock (plugin, changes);
}

class HostedStateRestore : public ::testing::TestWithParam<Session>
{
};
} // namespace

TEST_P (HostedStateRestore, AnotherInstanceShowsAndPlaysWhatWasSaved)
{
    const auto& session = GetParam();
    constexpr double sampleRate = 48000.0;

    auto original = insertPlugin();
    ASSERT_NE (original, nullptr);
    ASSERT_TRUE (original->startProcessing (sampleRate, maxBlockSize));
    makeSession (*original, session);
    original->stopProcessing();

    const auto saved = original->getComponentState();
    ASSERT_TRUE (saved.has_value());
    ASSERT_FALSE (saved->empty());

    auto restored = insertPlugin();
    ASSERT_NE (restored, nullptr);
    ASSERT_TRUE (restored->setComponentState (*saved));

    for (std::size_t i = 0; i < std::size (parameterIds); ++i)
        EXPECT_EQ (shown (*restored, hostParamId (parameterIds[i])), session.expectedTexts[i]) << parameterIds[i];

    EXPECT_EQ (restored->getParamNormalized (hostBypassParamId), session.hostBypass ? 1.0 : 0.0);
    EXPECT_EQ (restored->getParamNormalized (programParamId), 0.0) << "the program is not part of the state";
    EXPECT_EQ (describeDifference (restored->getComponentState(), saved), "");

    // Both from a fresh start on the same signal: the host bypass, which the controller alone does not
    // prove, must hold in the processor too.
    ASSERT_TRUE (original->startProcessing (sampleRate, maxBlockSize));
    ASSERT_TRUE (restored->startProcessing (sampleRate, maxBlockSize));
    const auto input = makeTestSignal (sampleRate, 2);
    const auto noChanges = [] (int)
    { return std::vector<ParameterChange> {}; };
    const auto fromOriginal = processHosted (*original, input, noChanges);
    const auto fromRestored = processHosted (*restored, input, noChanges);

    EXPECT_EQ (compareExactly (fromRestored, fromOriginal), "");
}

INSTANTIATE_TEST_SUITE_P (
    Sessions,
    HostedStateRestore,
    ::testing::Values (Session { "EveryParameterEditedAndBypassed", -1, { { "rate", "6" }, { "depth", "5" }, { "feedback", "95" }, { "mix", "100" }, { "bypass", "on" } }, false, { "6.00 Hz", "5.0 ms", "95%", "100%", "On" } },
                       Session { "ProgramWithAnEditOnTop", 2, { { "mix", "30" } }, false, { "0.20 Hz", "4.0 ms", "90%", "30%", "Off" } },
                       Session { "ProgramUnderTheHostBypass", 3, {}, true, { "2.50 Hz", "2.0 ms", "50%", "45%", "Off" } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
namespace
{
/** The block that the framework's wrapper hands the host: the plug-in's own block, eight zero bytes, the
    wrapper's private tree (it holds the host bypass), that tree's size as 64 bits, then "JUCEPrivateData". */
struct WrappedBlock
{
    static constexpr const char magic[] = "JUCEPrivateData";
    static constexpr std::size_t magicSize = sizeof (magic) - 1;

    Block pluginPart;
    Block privatePart;

    static std::optional<WrappedBlock> parse (const Block& block)
    {
        if (block.size() < magicSize + 16 || std::memcmp (block.data() + block.size() - magicSize, magic, magicSize) != 0)
            return std::nullopt;

        std::uint64_t privateSize = 0;
        std::memcpy (&privateSize, block.data() + block.size() - magicSize - 8, 8);

        if (privateSize > block.size() - magicSize - 16)
            return std::nullopt;

        const auto pluginEnd = block.begin() + (std::ptrdiff_t) (block.size() - magicSize - 16 - privateSize);
        return WrappedBlock { Block (block.begin(), pluginEnd), Block (pluginEnd + 8, block.end() - (std::ptrdiff_t) magicSize - 8) };
    }

    /** The parts put together as the wrapper does, with the size that the trailer states for the private tree. */
    static Block wrap (const Block& plugin, const Block& privateTree, std::uint64_t statedPrivateSize)
    {
        auto bytes = plugin;
        bytes.resize (bytes.size() + 8, 0);
        bytes.insert (bytes.end(), privateTree.begin(), privateTree.end());
        bytes.resize (bytes.size() + 8);
        std::memcpy (bytes.data() + bytes.size() - 8, &statedPrivateSize, 8);
        bytes.insert (bytes.end(), magic, magic + magicSize);
        return bytes;
    }

    static Block wrap (const Block& plugin, const Block& privateTree) { return wrap (plugin, privateTree, privateTree.size()); }

    Block bytes() const { return wrap (pluginPart, privatePart); }
};

Block randomBytes (std::size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    Block bytes (size);

    for (auto& b : bytes)
        b = (char) random.nextInt (256);

    return bytes;
}

Block cut (const Block& block, std::size_t length) { return Block (block.begin(), block.begin() + (std::ptrdiff_t) length); }

/** A tree in the framework's binary format whose header announces far more than follows it. */
Block treeAnnouncing (const char* type, std::uint32_t properties, std::uint32_t children)
{
    Block bytes (type, type + std::strlen (type) + 1);

    for (auto count : { properties, children })
    {
        bytes.push_back (4);

        for (int i = 0; i < 4; ++i)
            bytes.push_back ((char) ((count >> (8 * i)) & 0xff));
    }

    const auto padding = randomBytes (64, 7);
    bytes.insert (bytes.end(), padding.begin(), padding.end());
    return bytes;
}

struct CorruptCase
{
    const char* name;
    // Made from a valid block that another instance saved with other settings and the same host bypass.
    std::function<Block (const WrappedBlock&)> make;
};

std::ostream& operator<< (std::ostream& os, const CorruptCase& c) { return os << c.name; }

class HostedCorruptState : public ::testing::TestWithParam<CorruptCase>
{
};

const Settings before { 1.7f, 3.3f, 72.0f, 64.0f, 0.0f };
const Settings elsewhere { 6.0f, 0.5f, 10.0f, 100.0f, 1.0f };
} // namespace

TEST_P (HostedCorruptState, InstanceKeepsItsSettingsAndKeepsPlaying)
{
    constexpr double sampleRate = 48000.0;

    // The wrapper reads the private data in the trailer with JUCE's value-tree reader, which asserts on
    // corrupt data and then stops reading: a count read as 0, a negative property count, an unnamed property.
    const kov::test::ScopedAllowedJuceAssertions corruptCount ("juce_InputStream.cpp:131");
    const kov::test::ScopedAllowedJuceAssertions negativeProperties ("juce_ValueTree.cpp:1068");
    const kov::test::ScopedAllowedJuceAssertions unnamedProperty ("juce_ValueTree.cpp:1083");

    auto other = insertPlugin();
    ASSERT_NE (other, nullptr);
    ASSERT_TRUE (other->startProcessing (sampleRate, maxBlockSize));
    processOneBlock (*other, changesFor (elsewhere));
    const auto otherState = other->getComponentState();
    ASSERT_TRUE (otherState.has_value());
    const auto valid = WrappedBlock::parse (*otherState);
    ASSERT_TRUE (valid.has_value()) << "the wrapper no longer writes its trailer where this test expects it";

    const auto corrupt = GetParam().make (*valid);

    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    const auto input = makeTestSignal (sampleRate, 2);
    const auto halfway = (int) input[0].size() / 2;
    auto loaded = false;

    const auto hostBlock = [&] (int start)
    {
        if (start == 0)
            return changesFor (before);

        if (loaded || start < halfway)
            return std::vector<ParameterChange> {};

        // Between two blocks, as a host loads a project into a running instance.
        loaded = true;
        const auto stateBefore = plugin->getComponentState();
        const auto textsBefore = controllerTexts (*plugin);
        std::vector<double> valuesBefore, valuesAfter;

        for (auto& p : plugin->getParameters())
            valuesBefore.push_back (plugin->getParamNormalized (p.id));

        plugin->setComponentState (corrupt);

        for (auto& p : plugin->getParameters())
            valuesAfter.push_back (plugin->getParamNormalized (p.id));

        EXPECT_EQ (valuesAfter, valuesBefore);
        EXPECT_EQ (controllerTexts (*plugin), textsBefore);
        EXPECT_EQ (describeDifference (plugin->getComponentState(), stateBefore), "");
        return std::vector<ParameterChange> {};
    };

    const auto hosted = processHosted (*plugin, input, hostBlock);
    ASSERT_TRUE (loaded);

    for (auto& channel : hosted)
        ASSERT_TRUE (std::all_of (channel.begin(), channel.end(), [] (float x)
                                  { return std::isfinite (x); }));

    // Also proves that the engine was neither reset nor disturbed by the load.
    const auto expected = processInProcess (sampleRate, input, [] (FlangerProcessor& processor, int start)
                                            {
                                                if (start == 0)
                                                    apply (processor, before); });

    EXPECT_EQ (compareExactly (hosted, expected), "");
}

INSTANTIATE_TEST_SUITE_P (
    Blocks,
    HostedCorruptState,
    ::testing::Values (
        // No trailer at the end: the wrapper hands every byte to the plug-in's reader.
        CorruptCase { "EmptyStream", [] (const WrappedBlock&)
                      { return Block {}; } },
        CorruptCase { "RandomBytes", [] (const WrappedBlock&)
                      { return randomBytes (512, 1); } },
        CorruptCase { "CutHalfwayThroughThePluginTree", [] (const WrappedBlock& v)
                      { return cut (v.pluginPart, v.pluginPart.size() / 2); } },
        CorruptCase { "CutOneByteShortOfThePluginTree", [] (const WrappedBlock& v)
                      { return cut (v.pluginPart, v.pluginPart.size() - 1); } },
        // A trailer: the wrapper reads its private tree, then hands what comes before it to the plug-in.
        CorruptCase { "RandomPluginPartBeforeAValidTrailer", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (randomBytes (v.pluginPart.size(), 2), v.privatePart); } },
        CorruptCase { "PluginTreeAnnouncingTwoBillionChildren", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (treeAnnouncing ("PARAMETERS", 0, 0x7fffffff), v.privatePart); } },
        CorruptCase { "PluginTreeAnnouncingTwoBillionProperties", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (treeAnnouncing ("PARAMETERS", 0x7fffffff, 0), v.privatePart); } },
        CorruptCase { "PrivateTreeCutShort", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (randomBytes (v.pluginPart.size(), 3), cut (v.privatePart, v.privatePart.size() / 2)); } },
        // The trailer claims everything before it as private data: the wrapper reads that as its tree, then
        // passes the plug-in a size of -8.
        CorruptCase { "TrailerLeavingThePluginANegativeSize", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (v.pluginPart, v.privatePart, v.pluginPart.size() + 8 + v.privatePart.size()); } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

// Blocks whose damage lies in the wrapper's own trailer or private tree, read before the plug-in sees
// anything: unpatched JUCE 8.0.6 trusts the trailer's size and the private tree's counts here (crash,
// out-of-bounds reads, a 66 s hang); scripts/juce-patches bound both.
INSTANTIATE_TEST_SUITE_P (
    WrapperTrailer,
    HostedCorruptState,
    ::testing::Values (
        // The private tree is read from 23 bytes before the block; UBSan: pointer overflow at
        // juce_audio_plugin_client_VST3.cpp:2929.
        CorruptCase { "TrailerClaimingMoreThanTheBlock", [] (const WrappedBlock& v)
                      { const auto plugin = randomBytes (v.pluginPart.size(), 4);
                        return WrappedBlock::wrap (plugin, v.privatePart, plugin.size() + v.privatePart.size() + 31); } },
        // The size wraps the subtraction round: the private tree is read on past the block's end, into
        // spare capacity of the wrapper's own buffer, so no sanitizer notices.
        CorruptCase { "TrailerClaimingTheLargestSize", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (randomBytes (v.pluginPart.size(), 5), v.privatePart, ~std::uint64_t {}); } },
        // The private tree is read from 4 GiB past the block: SIGSEGV in every build.
        CorruptCase { "TrailerClaimingFourGigabytesTooMuch", [] (const WrappedBlock& v)
                      { const auto plugin = randomBytes (v.pluginPart.size(), 6);
                        return WrappedBlock::wrap (plugin, v.privatePart, plugin.size() + v.privatePart.size() - (1ull << 32) - 1000); } },
        // The reader loops two billion times over an exhausted stream: 66 s per load in the release build.
        CorruptCase { "PrivateTreeAnnouncingTwoBillionProperties", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (randomBytes (v.pluginPart.size(), 7), treeAnnouncing ("JUCEPrivateData", 0x7fffffff, 0)); } },
        // Reserving room for the announced children overflows an int (UBSan: juce_ArrayBase.h:243);
        // the release build survives by accident.
        CorruptCase { "PrivateTreeAnnouncingTwoBillionChildren", [] (const WrappedBlock& v)
                      { return WrappedBlock::wrap (randomBytes (v.pluginPart.size(), 8), treeAnnouncing ("JUCEPrivateData", 0, 0x7fffffff)); } }),
    [] (const auto& info)
    { return std::string (info.param.name); });

//==============================================================================
// The shortest sequence the VST3 state fuzzer found, reusing instances: a host hands one instance a block whose
// private trailer holds a tree named with the lone byte 0xf4, which the wrapper reads unchecked; then another
// instance a good block with a child of type "\x04". JUCE pooled names by the characters they decode to, and
// 0xf4 decodes to U+0004: the second instance saved the child as "\xf4", and that block loaded into a third
// instance as all defaults. Every instance of a module shares the pool, so new instances met it too.
TEST (HostedState, NameAnotherInstanceLeftMalformedDoesNotLoseTheNextSave)
{
    auto good = insertPlugin();
    ASSERT_NE (good, nullptr);
    ASSERT_TRUE (good->startProcessing (48000.0, maxBlockSize));
    processOneBlock (*good, changesFor ({ 3.3f, 4.4f, 77.0f, 88.0f, 1.0f }));
    good->stopProcessing();
    const auto wrapped = WrappedBlock::parse (good->getComponentState().value_or (Block {}));
    ASSERT_TRUE (wrapped.has_value());

    auto poisoner = insertPlugin();
    ASSERT_NE (poisoner, nullptr);
    poisoner->setComponentState (WrappedBlock::wrap (wrapped->pluginPart, { '\xf4', 0, 0, 0 }));

    // The good block's tree with one more child, of type "\x04", as the fuzzer made it.
    auto tree = juce::ValueTree::readFromData (wrapped->pluginPart.data(), wrapped->pluginPart.size());
    ASSERT_TRUE (tree.isValid());
    tree.appendChild (juce::ValueTree ("Q"), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    Block plugin ((const char*) out.getData(), (const char*) out.getData() + out.getDataSize());
    *std::find (plugin.begin(), plugin.end(), 'Q') = '\x04';

    auto first = insertPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_TRUE (first->setComponentState (WrappedBlock::wrap (plugin, wrapped->privatePart)));
    ASSERT_EQ (controllerTexts (*first), controllerTexts (*good)) << "the block with the extra child loads";

    auto second = insertPlugin();
    ASSERT_NE (second, nullptr);
    ASSERT_TRUE (second->setComponentState (first->getComponentState().value_or (Block {})));
    EXPECT_EQ (controllerTexts (*second), controllerTexts (*first)) << "what the first instance saved loads with its settings";
}
