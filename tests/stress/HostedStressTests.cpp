// The built VST3 bundle, loaded from disk, with the host's bypass switched on the audio thread while two other
// threads save and restore the state, as hosts do when they autosave or load a preset during playback. Built in
// every tree, the ThreadSanitizer one included, where the bundle carries the sanitizer too; every loop is
// bounded by a count, never by the clock.

#include "BuiltBundle.h"

#include <public.sdk/source/common/memorystream.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace kov::test;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;
using Block = std::vector<char>;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int audioBlocks = 6000;
constexpr int stateRounds = 600;

bool processBlock (HostedPlugin& plugin, const std::vector<ParameterChange>& changes)
{
    std::vector<float> left (blockSize, 0.25f), right (blockSize, -0.25f);
    const float* ins[] = { left.data(), right.data() };
    float* outs[] = { left.data(), right.data() };
    return plugin.process (ins, outs, blockSize, changes);
}

/** The state another instance saves after a block that sets these normalised values, the host's bypass among them. */
Block savedState (const std::vector<ParameterChange>& changes)
{
    auto saver = insertPlugin();

    if (saver == nullptr || ! saver->startProcessing (sampleRate, blockSize) || ! processBlock (*saver, changes))
        return {};

    saver->stopProcessing();
    return saver->getComponentState().value_or (Block {});
}

/** The component's own state call, without the controller's: the one hosts make from threads other than the UI. */
bool restoreComponent (HostedPlugin& plugin, const Block& block)
{
    auto stream = Steinberg::owned (new Steinberg::MemoryStream (const_cast<char*> (block.data()), (Steinberg::TSize) block.size()));
    return plugin.getComponent().setState (stream) == Steinberg::kResultOk;
}
} // namespace

// Two blocks that differ in every setting and in the host's bypass. While the audio thread toggles the host's
// bypass, two threads restore the two blocks in turn and another saves: nothing races (ThreadSanitizer watches),
// nothing fails and every save gives a block. Once the audio stops, with no toggling, a save and a
// restore on two threads at once give back one block whole: its bypass never torn from its parameters.
TEST (HostedStress, HostBypassToggledWhileStateIsSavedAndRestoredOnOtherThreads)
{
    const auto plain = savedState ({ { hostParamId ("rate"), 0.2 }, { hostParamId ("depth"), 0.3 }, { hostParamId ("feedback"), 0.4 }, { hostParamId ("mix"), 0.5 }, { hostBypassParamId, 0.0 } });
    const auto bypassed = savedState ({ { hostParamId ("rate"), 0.7 }, { hostParamId ("depth"), 0.8 }, { hostParamId ("feedback"), 0.9 }, { hostParamId ("mix"), 0.6 }, { hostBypassParamId, 1.0 } });
    ASSERT_FALSE (plain.empty());
    ASSERT_FALSE (bypassed.empty());
    ASSERT_NE (plain, bypassed);

    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (restoreComponent (*plugin, plain));
    ASSERT_TRUE (plugin->startProcessing (sampleRate, blockSize));

    std::atomic<int> failedCalls { 0 };

    std::thread audio ([&]
                       {
                           for (int b = 0; b < audioBlocks; ++b)
                               if (! processBlock (*plugin, { { hostBypassParamId, b % 2 == 0 ? 1.0 : 0.0 } }))
                                   ++failedCalls; });

    const auto restore = [&]
    {
        for (int round = 0; round < stateRounds; ++round)
            if (! restoreComponent (*plugin, round % 2 == 0 ? bypassed : plain))
                ++failedCalls;
    };

    std::thread restorer (restore), secondRestorer (restore);

    std::vector<Block> saves;
    saves.reserve (stateRounds);

    for (int round = 0; round < stateRounds; ++round)
        saves.push_back (plugin->getComponentState().value_or (Block {}));

    restorer.join();
    secondRestorer.join();
    audio.join();
    plugin->stopProcessing();
    EXPECT_EQ (failedCalls, 0);

    for (const auto& saved : saves)
        ASSERT_FALSE (saved.empty());

    // No audio now: a save taken while the other thread restores is one of the two blocks, byte for byte.
    int torn = 0;
    std::thread restoreAgain ([&]
                              {
                                  for (int round = 0; round < stateRounds; ++round)
                                      restoreComponent (*plugin, round % 2 == 0 ? bypassed : plain); });

    for (int round = 0; round < stateRounds; ++round)
        if (const auto saved = plugin->getComponentState(); saved != plain && saved != bypassed)
            ++torn;

    restoreAgain.join();
    EXPECT_EQ (torn, 0) << "of " << stateRounds << " saves held one block's settings with the other's bypass";

    ASSERT_TRUE (restoreComponent (*plugin, bypassed));
    EXPECT_EQ (plugin->getComponentState(), bypassed);
}
