#include "JuceAssertions.h"
#include "BuiltBundle.h"

#include "vst3host/EditorFrame.h"
#include "vst3host/X11Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace kov::test;
using kov::vst3host::EditorFrame;
using kov::vst3host::HostedPlugin;
using kov::vst3host::ParameterChange;
using kov::vst3host::X11Window;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using namespace std::chrono_literals;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr int editorWidth = 640;
constexpr int editorHeight = 400;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

bool isNear (std::uint32_t pixel, std::uint32_t colour, int tolerance)
{
    for (int shift : { 0, 8, 16 })
        if (std::abs ((int) ((pixel >> shift) & 0xff) - (int) ((colour >> shift) & 0xff)) > tolerance)
            return false;

    return true;
}

/** How many pixels of a rectangle of the window lie near one of the colours; 0 if it cannot be read. */
int countNear (const X11Window& window, int x, int y, int width, int height, std::initializer_list<std::uint32_t> colours)
{
    const auto snapshot = window.capture (x, y, width, height);

    if (! snapshot.has_value())
        return 0;

    return (int) std::count_if (snapshot->pixels.begin(), snapshot->pixels.end(), [&] (std::uint32_t pixel)
                                { return std::any_of (colours.begin(), colours.end(), [&] (std::uint32_t c)
                                                      { return isNear (pixel, c, 6); }); });
}

std::string describe (const X11Window::ErrorRecord& errors)
{
    auto text = std::to_string (errors.badAtoms) + " BadAtom, " + std::to_string (errors.others) + " others";

    if (errors.others > 0)
        text += " (the last error code " + std::to_string (errors.lastOtherErrorCode) + " for request "
                + std::to_string (errors.lastOtherRequestCode) + ")";

    return text;
}

// Colours of the editor's theme, and where the editor puts things, in the window's coordinates.
constexpr std::uint32_t background = 0xff0c0c0e;
constexpr std::uint32_t accent = 0xffe8b24c;
constexpr std::uint32_t accentAlt = 0xff37b9a8;
constexpr std::uint32_t alert = 0xffff5c4d;

struct Area
{
    int x, y, width, height;
};

constexpr Area knobRow { 26, 88, 504, 286 };
constexpr Area inMeter { 556, 90, 24, 282 };
constexpr Area outMeter { 588, 90, 24, 282 };

int countNear (const X11Window& window, Area a, std::initializer_list<std::uint32_t> colours)
{
    return countNear (window, a.x, a.y, a.width, a.height, colours);
}

/** The meters fill with their level colour only once their timer has read a level above silence. */
bool metersShowLevels (const X11Window& window)
{
    return countNear (window, inMeter, { accentAlt, alert }) > 0 && countNear (window, outMeter, { accent, alert }) > 0;
}

class HostedEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto* display = std::getenv ("DISPLAY");

        if (display == nullptr || *display == 0)
            GTEST_SKIP() << "no DISPLAY: run the host tests under xvfb-run";

        // The window first: opening it installs the host's X error handler before the plug-in talks to X.
        std::string error;
        window = X11Window::open (editorWidth, editorHeight, error);
        ASSERT_NE (window, nullptr) << error;

        plugin = insertPlugin();
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        // The instance goes before the window and the frame it may still refer to.
        plugin.reset();
        window.reset();
    }

    /** The one window that the plug-in put into ours, once it is mapped; 0 if none shows in time. */
    X11Window::WindowId waitForEditorWindow (std::chrono::milliseconds timeout)
    {
        X11Window::WindowId child = 0;
        frame.runUntil ([&]
                        {
                            const auto children = window->getChildren();
                            child = children.size() == 1 && window->isViewable (children[0]) ? children[0] : 0;
                            return child != 0; },
                        timeout);
        return child;
    }

    /** Whether the plug-in's window has left ours within the timeout. Nothing is dispatched while
        waiting: a closed view must not need the host's loop to go. */
    bool waitForNoChildren (std::chrono::milliseconds timeout)
    {
        const auto deadline = Clock::now() + timeout;

        while (! window->getChildren().empty())
        {
            if (Clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (5ms);
        }

        return true;
    }

    // When the view goes, JUCE's wrapper hands the message thread back to a thread of its own, so the editor's
    // parameter attachments can be destroyed with an update pending on what is no longer the message thread:
    // JUCE asserts, then drops the update.
    const kov::test::ScopedAllowedJuceAssertions handOver { "juce_AsyncUpdater.cpp:69" };
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<X11Window> window;
    EditorFrame frame { [this] (int width, int height)
                        { window->resize (width, height); } };
};
} // namespace

TEST_F (HostedEditor, EmbedsAFixedSizeWindowThatPaintsAndLeavesWithTheView)
{
    auto view = plugin->createEditorView();
    ASSERT_NE (view, nullptr);

    EXPECT_EQ (view->isPlatformTypeSupported (Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_EQ (view->isPlatformTypeSupported (Steinberg::kPlatformTypeHWND), kResultFalse);
    EXPECT_EQ (view->isPlatformTypeSupported (Steinberg::kPlatformTypeNSView), kResultFalse);

    Steinberg::ViewRect size;
    ASSERT_EQ (view->getSize (&size), kResultOk);
    EXPECT_EQ (size.getWidth(), editorWidth);
    EXPECT_EQ (size.getHeight(), editorHeight);
    EXPECT_EQ (view->canResize(), kResultFalse);

    ASSERT_EQ (view->setFrame (&frame), kResultOk);
    ASSERT_EQ (view->attached (window->getParentHandle(), Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);

    // JUCE's wrapper makes the host's UI thread its message thread through the frame's run loop.
    EXPECT_GT (frame.getNumEventHandlers(), 0u);
    EXPECT_NE (waitForEditorWindow (5s), 0u) << "the plug-in put no mapped window into the host's";

    for (auto& request : frame.getResizeRequests())
    {
        EXPECT_EQ (request.getWidth(), editorWidth);
        EXPECT_EQ (request.getHeight(), editorHeight);
    }

    // A corner shows the bare background; the knobs' value arcs show in amber.
    const auto painted = [&]
    {
        return countNear (*window, 0, 0, 4, 4, { background }) == 16
               && countNear (*window, editorWidth - 4, editorHeight - 4, 4, 4, { background }) == 16
               && countNear (*window, knobRow, { accent }) > 100;
    };

    EXPECT_TRUE (frame.runUntil (painted, 5s))
        << "corner pixels near the background: " << countNear (*window, 0, 0, 4, 4, { background }) << " of 16, "
        << "amber pixels in the knob row: " << countNear (*window, knobRow, { accent });

    EXPECT_EQ (view->removed(), kResultOk);
    EXPECT_EQ (frame.getNumEventHandlers(), 0u);
    view->setFrame (nullptr);
    view = nullptr;

    EXPECT_TRUE (waitForNoChildren (2s)) << "the plug-in's window is still in the host's after removed()";
    EXPECT_EQ (X11Window::getErrorRecord().others, 0) << describe (X11Window::getErrorRecord());
}

//==============================================================================
namespace
{
/** Parameter changes from the automation thread, waiting for the audio thread's next block. */
class AutomationQueue
{
public:
    void push (const std::vector<ParameterChange>& changes)
    {
        const std::lock_guard<std::mutex> guard (lock);
        pending.insert (pending.end(), changes.begin(), changes.end());
    }

    std::vector<ParameterChange> take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (pending, {});
    }

private:
    std::mutex lock;
    std::vector<ParameterChange> pending;
};

/** The latest value of each parameter that a block touched, waiting for the UI thread to tell the controller. */
class ControllerUpdates
{
public:
    void push (const std::vector<ParameterChange>& values)
    {
        const std::lock_guard<std::mutex> guard (lock);

        for (auto& v : values)
            latest[v.id] = v.normalisedValue;
    }

    std::map<Steinberg::Vst::ParamID, double> take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return std::exchange (latest, {});
    }

private:
    std::mutex lock;
    std::map<Steinberg::Vst::ParamID, double> latest;
};

/** A thread that runs body (stop) until asked to stop, and is always stopped and joined by the time it is destroyed. */
class Worker
{
public:
    explicit Worker (std::function<void (const std::atomic<bool>&)> body)
        : thread ([this, b = std::move (body)]
                  { b (stopping); })
    {
    }

    ~Worker() { stop(); }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> stopping { false };
    std::thread thread;
};

struct AudioReport
{
    std::atomic<long> blocks { 0 };
    std::atomic<long> failedBlocks { 0 };
    std::atomic<long> nonFiniteSamples { 0 };
    std::atomic<float> peak { 0.0f };
};

/** A host's audio thread: realistic blocks in real time at 48 kHz, with the automation of each block. */
void runAudio (HostedPlugin& plugin, AutomationQueue& automation, ControllerUpdates& updates, AudioReport& report, const std::atomic<bool>& stopping)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSizes[] = { 256, 64, 512, 480, 333, 128 };

    std::vector<float> inL (512), inR (512), outL (512), outR (512);
    const float* ins[] = { inL.data(), inR.data() };
    float* outs[] = { outL.data(), outR.data() };

    std::minstd_rand noise (0x4b6f76);
    std::uniform_real_distribution<float> uniform (-0.1f, 0.1f);
    double phase = 0.0;
    auto due = Clock::now();

    for (std::size_t n = 0; ! stopping; ++n)
    {
        const auto length = blockSizes[n % std::size (blockSizes)];

        for (int i = 0; i < length; ++i)
        {
            inL[(std::size_t) i] = (float) (0.4 * std::sin (phase)) + uniform (noise);
            inR[(std::size_t) i] = (float) (0.4 * std::cos (phase)) + uniform (noise);
            phase += 2.0 * 3.141592653589793 * 330.0 / sampleRate;
        }

        if (! plugin.process (ins, outs, length, automation.take()))
            ++report.failedBlocks;

        auto peak = report.peak.load();

        for (auto* channel : outs)
        {
            for (int i = 0; i < length; ++i)
            {
                if (! std::isfinite (channel[i]))
                    ++report.nonFiniteSamples;
                else
                    peak = std::max (peak, std::abs (channel[i]));
            }
        }

        report.peak = peak;
        updates.push (plugin.getLastBlockValues());
        ++report.blocks;

        // Real time, without bursts to catch up after a stall.
        due = std::max (due + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (length / sampleRate)), Clock::now() - 50ms);
        std::this_thread::sleep_until (due);
    }
}

/** A host's automation lanes: a few parameters every few milliseconds, now and then a bypass or a program. */
void runAutomation (AutomationQueue& automation, const std::atomic<bool>& stopping)
{
    const Steinberg::Vst::ParamID continuous[] = { hostParamId ("rate"), hostParamId ("depth"), hostParamId ("feedback"), hostParamId ("mix") };
    std::minstd_rand random (1234);
    std::uniform_real_distribution<double> value (0.0, 1.0);

    while (! stopping)
    {
        std::vector<ParameterChange> changes;

        for (auto id : continuous)
            if (random() % 2 == 0)
                changes.push_back ({ id, value (random) });

        if (random() % 40 == 0)
            changes.push_back ({ hostParamId ("bypass"), (double) (random() % 2) });

        if (random() % 80 == 0)
            changes.push_back ({ hostBypassParamId, (double) (random() % 2) });

        if (random() % 80 == 0)
            changes.push_back ({ programParamId, (double) (random() % 5) / 4.0 });

        automation.push (changes);
        std::this_thread::sleep_for (3ms);
    }
}

struct CycleTimes
{
    std::vector<double> open, meters, close, total;

    static std::string summary (std::vector<double> v)
    {
        if (v.empty())
            return "none";

        std::sort (v.begin(), v.end());
        double sum = 0.0;

        for (auto x : v)
            sum += x;

        return "mean " + std::to_string ((int) std::lround (sum / (double) v.size())) + " ms, median "
               + std::to_string ((int) std::lround (v[v.size() / 2])) + " ms, max " + std::to_string ((int) std::lround (v.back())) + " ms";
    }
};
} // namespace

TEST_F (HostedEditor, FiftyOpenAndCloseCyclesWhileAudioAndAutomationRun)
{
    constexpr int cycles = 50;
    constexpr auto shownAtLeast = 150ms;

    ASSERT_TRUE (plugin->startProcessing (48000.0, 512));

    AutomationQueue automation;
    ControllerUpdates updates;
    AudioReport audio;
    std::minstd_rand random (99);
    std::uniform_real_distribution<double> value (0.0, 1.0);
    CycleTimes times;

    // What a host's UI thread does besides the editor: show the values the audio thread played, and pass
    // on what the user does in the host's own controls, programs included.
    const auto hostUiWork = [&]
    {
        for (auto [id, v] : updates.take())
            plugin->setParamNormalized (id, v);

        if (random() % 8 == 0)
            plugin->setParamNormalized (programParamId, (double) (random() % 5) / 4.0);

        if (random() % 8 == 0)
            plugin->setParamNormalized (hostParamId ("mix"), value (random));
    };

    {
        Worker audioThread ([&] (const std::atomic<bool>& stopping)
                            { runAudio (*plugin, automation, updates, audio, stopping); });
        Worker automationThread ([&] (const std::atomic<bool>& stopping)
                                 { runAutomation (automation, stopping); });

        for (int cycle = 0; cycle < cycles && ! HasFailure(); ++cycle)
        {
            SCOPED_TRACE ("cycle " + std::to_string (cycle));
            const auto start = Clock::now();

            auto view = plugin->createEditorView();
            ASSERT_NE (view, nullptr);
            ASSERT_EQ (view->isPlatformTypeSupported (Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
            ASSERT_EQ (view->setFrame (&frame), kResultOk);

            Steinberg::ViewRect size;
            EXPECT_EQ (view->getSize (&size), kResultOk);
            EXPECT_EQ (size.getWidth(), editorWidth);
            EXPECT_EQ (size.getHeight(), editorHeight);
            EXPECT_EQ (view->canResize(), kResultFalse);

            EXPECT_EQ (view->attached (window->getParentHandle(), Steinberg::kPlatformTypeX11EmbedWindowID), kResultOk);
            EXPECT_NE (waitForEditorWindow (5s), 0u) << "the plug-in put no mapped window into the host's";
            times.open.push_back (millisecondsSince (start));

            const auto shown = Clock::now();
            EXPECT_TRUE (frame.runUntil ([&]
                                         {
                                             hostUiWork();
                                             return metersShowLevels (*window); },
                                         5s))
                << "the meters show no level";
            times.meters.push_back (millisecondsSince (shown));

            while (Clock::now() - shown < shownAtLeast)
            {
                frame.runFor (10ms);
                hostUiWork();
            }

            const auto closing = Clock::now();
            EXPECT_EQ (view->removed(), kResultOk);
            EXPECT_EQ (view->setFrame (nullptr), kResultOk);
            view = nullptr;
            EXPECT_TRUE (waitForNoChildren (2s)) << "the plug-in's window is still in the host's after removed()";
            times.close.push_back (millisecondsSince (closing));
            times.total.push_back (millisecondsSince (start));

            // Between two openings the user works the host's own controls.
            hostUiWork();
            plugin->setParamNormalized (hostParamId ("depth"), value (random));
        }

        automationThread.stop();
        audioThread.stop();
    }

    plugin->stopProcessing();

    EXPECT_EQ (times.total.size(), (std::size_t) cycles);
    EXPECT_EQ (audio.failedBlocks.load(), 0);
    EXPECT_EQ (audio.nonFiniteSamples.load(), 0);
    EXPECT_GT (audio.peak.load(), 0.05f) << "the audio thread produced silence";
    EXPECT_EQ (X11Window::getErrorRecord().others, 0) << describe (X11Window::getErrorRecord());

    const auto summary = std::to_string (times.total.size()) + " cycles; createView to mapped: " + CycleTimes::summary (times.open)
                         + "; mapped to both meters showing levels: " + CycleTimes::summary (times.meters)
                         + "; removed to window gone: " + CycleTimes::summary (times.close)
                         + "; whole cycle: " + CycleTimes::summary (times.total)
                         + "; audio: " + std::to_string (audio.blocks.load()) + " blocks, peak " + std::to_string (audio.peak.load())
                         + "; X errors: " + describe (X11Window::getErrorRecord());
    RecordProperty ("cycles", summary);
    std::cout << summary << std::endl;
}
