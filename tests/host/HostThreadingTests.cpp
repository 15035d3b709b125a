#include "JuceAssertions.h"
#include "AudioHarness.h"
#include "BuiltBundle.h"

#include "vst3host/EditorFrame.h"
#include "vst3host/X11Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

using namespace kov::test;
using kov::vst3host::EditorFrame;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;
using kov::vst3host::X11Window;

namespace
{
constexpr double sampleRate = 48000.0;

using Block = std::vector<char>;

/** A state block as another instance saves it after these settings, and what the controller of an instance
    that loads it shows for the five parameters. */
struct KnownState
{
    Block block;
    std::vector<double> controllerValues;
};

KnownState knownState (const Settings& settings)
{
    KnownState known;

    auto saver = insertPlugin();
    EXPECT_TRUE (saver != nullptr && saver->startProcessing (sampleRate, maxBlockSize));
    processSilentBlock (*saver, changesFor (settings));
    known.block = saver->getComponentState().value_or (Block {});

    auto loader = insertPlugin();
    EXPECT_TRUE (loader != nullptr && loader->setComponentState (known.block));

    for (auto* identifier : parameterIds)
        known.controllerValues.push_back (loader->getParamNormalized (hostParamId (identifier)));

    return known;
}

/** process() over and over on a thread of its own, as a host's audio thread, until stopped. */
class AudioLoop final
{
public:
    explicit AudioLoop (HostedPlugin& p)
        : plugin (p)
        , signal (makeTestSignal (sampleRate, 2))
        , thread ([this]
                  { run(); })
    {
    }

    ~AudioLoop() { stop(); }

    void stop()
    {
        keepRunning = false;

        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> blocks { 0 }, failedCalls { 0 }, blocksNotFinite { 0 };

private:
    void run()
    {
        constexpr int blockSize = 64;
        std::vector<float> left (blockSize), right (blockSize);
        float* outs[] = { left.data(), right.data() };

        for (std::size_t start = 0; keepRunning; start = (start + blockSize) % (signal[0].size() - blockSize))
        {
            const float* ins[] = { signal[0].data() + start, signal[1].data() + start };

            if (! plugin.process (ins, outs, blockSize))
                ++failedCalls;

            if (! allFinite ({ left, right }))
                ++blocksNotFinite;

            ++blocks;
        }
    }

    HostedPlugin& plugin;
    const Channels signal;
    std::atomic<bool> keepRunning { true };
    std::thread thread;
};

/** An editor open in a window of the host's, for as long as it lives. Attaching the frame's run loop makes
    the thread that opens it the plug-in's message thread, as a host's UI thread; until then JUCE runs
    its own message thread. */
class OpenEditor final
{
public:
    OpenEditor (HostedPlugin& plugin, X11Window& window)
        : view (plugin.createEditorView())
    {
        attached = view != nullptr && view->setFrame (&frame) == Steinberg::kResultOk
                   && view->attached (window.getParentHandle(), Steinberg::kPlatformTypeX11EmbedWindowID) == Steinberg::kResultOk;
    }

    ~OpenEditor()
    {
        if (attached)
            view->removed();

        if (view != nullptr)
            view->setFrame (nullptr);
    }

    // When the view goes, JUCE's wrapper hands the message thread back to a thread of its own, so the editor's
    // parameter attachments can be destroyed with an update pending on what is no longer the message thread:
    // JUCE asserts, then drops the update.
    const kov::test::ScopedAllowedJuceAssertions handOver { "juce_AsyncUpdater.cpp:69" };
    EditorFrame frame;
    Steinberg::IPtr<Steinberg::IPlugView> view;
    bool attached = false;
};

enum class StormThread
{
    worker,    // state calls on a thread of their own, reads on the test's thread
    test,      // state calls on the test's thread, reads on a worker
    withEditor // the same with the editor open, so that the test's thread is the plug-in's message thread
};

std::ostream& operator<< (std::ostream& os, StormThread thread)
{
    return os << (thread == StormThread::worker ? "StateCallsOnAWorker" : thread == StormThread::test ? "StateCallsOnTheTestThread"
                                                                                                      : "StateCallsOnTheMessageThreadWithTheEditorOpen");
}

class HostedStateStorm : public ::testing::TestWithParam<StormThread>
{
};
} // namespace

// The controller's setComponentState follows every component setState, as hosts call them; meanwhile audio
// runs on a third thread and another thread reads the state and the controller. Every block read back is
// one of the two that were set, whole, and every controller value one of theirs.
TEST_P (HostedStateStorm, NoTornOrLostStateWhileAudioRuns)
{
    const auto a = knownState ({ 0.9f, 1.2f, 20.0f, 35.0f, 0.0f });
    const auto b = knownState ({ 4.4f, 4.6f, 88.0f, 90.0f, 1.0f });
    const auto last = knownState ({ 2.0f, 3.1f, 55.5f, 61.2f, 0.0f });
    ASSERT_NE (a.block, b.block);

    // The editor's hand-over of the message thread (see OpenEditor) can let an attachment's pending update go
    // after the view has gone, while the instance lives on: allowed for as long as the instance lives.
    std::optional<kov::test::ScopedAllowedJuceAssertions> handOver;

    // The window first: opening it installs the host's X error handler before the plug-in talks to X.
    std::unique_ptr<X11Window> window;

    if (GetParam() == StormThread::withEditor)
    {
        handOver.emplace ("juce_AsyncUpdater.cpp:69");

        const auto* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "no DISPLAY: run the host tests under xvfb-run";

        std::string error;
        window = X11Window::open (640, 400, error);
        ASSERT_NE (window, nullptr) << error;
    }

    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->setComponentState (a.block));
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    std::optional<OpenEditor> editor;

    if (window != nullptr)
    {
        editor.emplace (*plugin, *window);
        ASSERT_TRUE (editor->attached);
        ASSERT_GT (editor->frame.getNumEventHandlers(), 0u) << "the plug-in took no run loop from the frame";
    }

    AudioLoop audio (*plugin);
    ASSERT_TRUE (waitUntil ([&]
                            { return audio.blocks > 100; }))
        << "the audio thread does not run";

    std::atomic<bool> stormOver { false };
    std::atomic<int> stateCalls { 0 }, wrongStates { 0 }, wrongReads { 0 }, reads { 0 };

    // Enough rounds, and enough audio during them, that the threads surely overlapped; bounded in case the
    // audio thread starves.
    const auto audioAtStart = audio.blocks.load();
    const auto overlapped = [&]
    { return audio.blocks >= audioAtStart + 400; };

    const auto storm = [&]
    {
        for (int round = 0; round < 400 || (! overlapped() && round < 100000); ++round)
        {
            const auto& known = round % 2 == 0 ? b : a;

            if (! plugin->setComponentState (known.block))
                ++wrongStates;

            if (plugin->getComponentState() != known.block)
                ++wrongStates;

            // The editor's timers and its controls' updates run between the state calls, as on a UI thread.
            if (editor.has_value())
                editor->frame.runFor (std::chrono::milliseconds (0));

            ++stateCalls;
        }

        stormOver = true;
    };

    const auto readWhileStorming = [&]
    {
        while (! stormOver)
        {
            const auto state = plugin->getComponentState();

            if (state != a.block && state != b.block)
                ++wrongReads;

            for (std::size_t i = 0; i < std::size (parameterIds); ++i)
            {
                const auto value = plugin->getParamNormalized (hostParamId (parameterIds[i]));

                if (value != a.controllerValues[i] && value != b.controllerValues[i])
                    ++wrongReads;
            }

            ++reads;
        }
    };

    if (GetParam() == StormThread::worker)
    {
        std::thread stormer (storm);
        readWhileStorming();
        stormer.join();
    }
    else
    {
        std::thread reader (readWhileStorming);
        storm();
        reader.join();
    }

    EXPECT_TRUE (overlapped()) << "the audio thread hardly ran during " << stateCalls << " rounds";
    audio.stop();

    EXPECT_EQ (wrongStates, 0) << "of " << stateCalls << " rounds";
    EXPECT_EQ (wrongReads, 0) << "in " << reads << " reads";
    EXPECT_EQ (audio.failedCalls, 0);
    EXPECT_EQ (audio.blocksNotFinite, 0) << "of " << audio.blocks << " blocks";

    // A last state restored after the storm reads back exactly, and plays like a processor with its settings.
    ASSERT_TRUE (plugin->setComponentState (last.block));
    EXPECT_EQ (plugin->getComponentState(), last.block);

    for (std::size_t i = 0; i < std::size (parameterIds); ++i)
        EXPECT_EQ (plugin->getParamNormalized (hostParamId (parameterIds[i])), last.controllerValues[i]) << parameterIds[i];

    editor.reset();
    plugin->stopProcessing();
    ASSERT_TRUE (plugin->startProcessing (sampleRate, maxBlockSize));

    const auto input = slice (makeTestSignal (sampleRate, 2), 0, 24000);
    const auto hosted = processHosted (*plugin, input, [] (int)
                                       { return std::vector<ParameterChange> {}; });

    Twin twin (sampleRate);
    const auto expected = processTwin (twin, input, blocksOf (input), [] (std::size_t index, int)
                                       { return index == 0 ? changesFor ({ 2.0f, 3.1f, 55.5f, 61.2f, 0.0f }) : std::vector<ParameterChange> {}; });

    EXPECT_EQ (compareExactly (hosted, expected), "");
}

INSTANTIATE_TEST_SUITE_P (Threads,
                          HostedStateStorm,
                          ::testing::Values (StormThread::worker, StormThread::test, StormThread::withEditor),
                          [] (const auto& info)
                          { return ::testing::PrintToString (info.param); });
