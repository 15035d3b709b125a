// What the editor costs on the message thread: one full paint, one meter tick, which meter ticks change any
// pixel, and, with the window open on a display while an audio thread moves the meters, the message thread's
// CPU time per second. Run it under a display: xvfb-run -a kov_editor_cost [--seconds S]
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/MeterComponent.h"
#include "ui/Theme.h"

#include <juce_events/juce_events.h>

#include <X11/Xlib.h>
#include <cxxabi.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <typeinfo>
#include <vector>

// Modal loops are off in this build, so this one-message step of JUCE's is what drives the loop.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int samplesPerTick = 1600; // the meters' 30 Hz timer at 48 kHz

using Clock = std::chrono::steady_clock;
using kov::ui::MeterComponent;

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

/** CPU time of the calling thread: on a busy machine it leaves out the spells when others had the core. */
double threadCpuMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec / 1.0e3;
}

/** Median CPU microseconds of n runs of work, after a few untimed ones. */
double medianMicroseconds (int n, const std::function<void()>& work)
{
    for (int i = 0; i < 5; ++i)
        work();

    std::vector<double> times;

    for (int i = 0; i < n; ++i)
    {
        const auto start = threadCpuMicroseconds();
        work();
        times.push_back (threadCpuMicroseconds() - start);
    }

    return median (times);
}

double threadCpuMilliseconds()
{
    rusage usage {};
    getrusage (RUSAGE_THREAD, &usage);
    const auto ms = [] (timeval t)
    { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
    return ms (usage.ru_utime) + ms (usage.ru_stime);
}

juce::AudioBuffer<float> makeNoise (int numSamples)
{
    juce::AudioBuffer<float> noise (2, numSamples);
    juce::Random random (20240607);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            noise.setSample (ch, i, random.nextFloat() - 0.5f);

    return noise;
}

/** Feeds the processor block after block of noise or silence, either at once or paced like a sound card. */
class AudioFeed final
{
public:
    explicit AudioFeed (FlangerProcessor& p)
        : processor (p)
    {
    }

    ~AudioFeed() { stop(); }

    void setSilent (bool shouldBeSilent) { silent.store (shouldBeSilent); }

    void processBlock()
    {
        const auto offset = (nextBlock++ % (noise.getNumSamples() / blockSize)) * blockSize;

        for (int ch = 0; ch < 2; ++ch)
        {
            if (silent.load())
                work.clear (ch, 0, blockSize);
            else
                work.copyFrom (ch, 0, noise, ch, offset, blockSize);
        }

        processor.processBlock (work, midi);
    }

    void startRealtimeThread()
    {
        running.store (true);
        thread = std::thread ([this]
                              {
                                  const auto period = std::chrono::duration<double> (blockSize / sampleRate);
                                  auto deadline = Clock::now();

                                  while (running.load())
                                  {
                                      processBlock();
                                      deadline += std::chrono::duration_cast<Clock::duration> (period);
                                      std::this_thread::sleep_until (deadline);
                                  } });
    }

    void stop()
    {
        running.store (false);

        if (thread.joinable())
            thread.join();
    }

private:
    FlangerProcessor& processor;
    const juce::AudioBuffer<float> noise = makeNoise (94 * blockSize);
    juce::AudioBuffer<float> work { 2, blockSize };
    juce::MidiBuffer midi;
    int nextBlock = 0;
    std::atomic<bool> silent { false };
    std::atomic<bool> running { false };
    std::thread thread;
};

/** Paints the editor as the window's repaint does: into a reused image, cleared and clipped to the region. */
void paintRegion (juce::Component& editor, juce::Image& image, juce::Rectangle<int> region)
{
    image.clear (region);
    juce::Graphics g (image);
    g.reduceClipRegion (region);
    editor.paintEntireComponent (g, true);
}

bool regionsDiffer (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (da.getPixelColour (x, y) != db.getPixelColour (x, y))
                return true;

    return false;
}

/** A child of the editor by its class, and its name where it has one, e.g. "juce::TextButton BYPASS". */
juce::String describe (juce::Component& c)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle (typeid (c).name(), nullptr, nullptr, &status);
    const auto type = juce::String (status == 0 ? demangled : typeid (c).name());
    std::free (demangled);
    return (type + " " + c.getName()).trim();
}

struct Meters
{
    MeterComponent* in = nullptr;
    MeterComponent* out = nullptr;
};

Meters findMeters (juce::Component& editor)
{
    Meters meters;

    for (auto* child : editor.getChildren())
        if (auto* meter = dynamic_cast<MeterComponent*> (child))
            (meters.in == nullptr ? meters.in : meters.out) = meter;

    return meters;
}

void printPaintCosts (juce::Component& editor, const Meters& meters, kov::ui::MeterLevels& levels)
{
    auto image = juce::Image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    auto image2x = juce::Image (juce::Image::ARGB, editor.getWidth() * 2, editor.getHeight() * 2, true);
    const auto outRegion = meters.out->getBoundsInParent();

    const auto fullPaint = medianMicroseconds (200, [&]
                                               { paintRegion (editor, image, editor.getLocalBounds()); });
    const auto fullPaint2x = medianMicroseconds (100, [&]
                                                 {
                                                     image2x.clear (image2x.getBounds());
                                                     juce::Graphics g (image2x);
                                                     g.addTransform (juce::AffineTransform::scale (2.0f));
                                                     editor.paintEntireComponent (g, true); });

    // Levels alternate so that every tick moves the bar, as on a signal.
    int tick = 0;
    const auto timerCallback = medianMicroseconds (2000, [&]
                                                   {
                                                       levels.output.store ((++tick & 1) != 0 ? 0.5f : 0.4f);
                                                       meters.out->timerCallback(); });
    const auto regionPaint = medianMicroseconds (1000, [&]
                                                 { paintRegion (editor, image, outRegion); });

    auto meterImage = juce::Image (juce::Image::ARGB, meters.out->getWidth(), meters.out->getHeight(), true);
    const auto meterOwnPaint = medianMicroseconds (1000, [&]
                                                   {
                                                       meterImage.clear (meterImage.getBounds());
                                                       juce::Graphics g (meterImage);
                                                       meters.out->paintEntireComponent (g, false); });

    const auto editorUnderMeter = medianMicroseconds (1000, [&]
                                                      {
                                                          juce::Graphics g (image);
                                                          g.reduceClipRegion (outRegion);
                                                          editor.paint (g); });

    // The same kind of fill as the editor's glow: two stops, radius 170, over the editor's bounds.
    const auto glow = [&] (juce::Rectangle<int> clip)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (clip);
        const auto centreX = (float) editor.getWidth() * 0.5f;
        g.setGradientFill (juce::ColourGradient (juce::Colour (0x1fe0a040), centreX, 150.0f, juce::Colour (0x00101010), centreX, 320.0f, true));
        g.fillRect (editor.getLocalBounds());
    };
    const auto glowUnderMeter = medianMicroseconds (1000, [&]
                                                    { glow (outRegion); });
    const auto glowOverEditor = medianMicroseconds (100, [&]
                                                    { glow (editor.getLocalBounds()); });

    // The caption as the meter draws it, alone: the same font, text and strip, on every tick.
    const auto& theme = kov::ui::mutableTheme();
    const auto captionStrip = MeterComponent::computeLayout (meters.out->getWidth(), meters.out->getHeight()).caption;
    const auto caption = medianMicroseconds (1000, [&]
                                             {
                                                 juce::Graphics g (meterImage);
                                                 g.setColour (theme.textDim);
                                                 g.setFont (kov::ui::monoFont (theme.smallSize, true));
                                                 g.drawText ("OUT", captionStrip, juce::Justification::centred, true); });

    std::printf ("| work on the message thread | median CPU time, µs |\n|---|--:|\n");
    std::printf ("| full paint of the editor, 640 x 400 | %.1f |\n", fullPaint);

    // The full paint, part by part: the editor's own background and header, then each child with its children.
    std::printf ("| of which the editor's own paint (background, glow, header) | %.1f |\n",
                 medianMicroseconds (100, [&]
                                     {
                                         juce::Graphics g (image);
                                         editor.paint (g); }));
    std::printf ("| (a radial gradient like the editor's glow alone, over the whole editor) | %.1f |\n", glowOverEditor);
    std::printf ("| (the editor's own paint, clipped to its header texts, 360 x 58 at 20, 16) | %.1f |\n",
                 medianMicroseconds (100, [&]
                                     {
                                         juce::Graphics g (image);
                                         g.reduceClipRegion ({ 20, 16, 360, 58 });
                                         editor.paint (g); }));

    for (auto* child : editor.getChildren())
    {
        auto childImage = juce::Image (juce::Image::ARGB, child->getWidth(), child->getHeight(), true);
        std::printf ("| of which %s, %d x %d | %.1f |\n",
                     describe (*child).toRawUTF8(),
                     child->getWidth(),
                     child->getHeight(),
                     medianMicroseconds (100, [&]
                                         {
                                             childImage.clear (childImage.getBounds());
                                             juce::Graphics g (childImage);
                                             child->paintEntireComponent (g, true); }));
    }

    std::printf ("| full paint of the editor at scale 2, 1280 x 800 | %.1f |\n", fullPaint2x);
    std::printf ("| one meter tick: timerCallback (level, ballistics, repaint request) | %.2f |\n", timerCallback);
    std::printf ("| one meter tick: painting its repaint region, %d x %d | %.1f |\n", outRegion.getWidth(), outRegion.getHeight(), regionPaint);
    std::printf ("| of which the meter's own paint | %.1f |\n", meterOwnPaint);
    std::printf ("| of which the editor's background under the meter (region − meter) | %.1f |\n", regionPaint - meterOwnPaint);
    std::printf ("| (the editor's own paint alone, clipped to the meter) | %.1f |\n", editorUnderMeter);
    std::printf ("| (a radial gradient like the editor's glow alone, over the meter) | %.1f |\n", glowUnderMeter);
    std::printf ("| (the caption alone, as the meter draws it on every tick) | %.1f |\n\n", caption);
}

/** Ticks both meters as their timers would while audio runs, and counts the ticks that change no pixel. */
void printPixelChanges (juce::Component& editor, const Meters& meters, AudioFeed& feed)
{
    auto before = juce::Image (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
    auto after = before.createCopy();
    long long samplesProcessed = 0;
    int tick = 0;

    std::printf ("| stretch, both meters | ticks | ticks that change no pixel | ticks where the shown level is unchanged |\n|---|--:|--:|--:|\n");

    const auto run = [&] (const char* name, bool silent, int ticks)
    {
        feed.setSilent (silent);
        int unchangedPixels = 0, unchangedLevel = 0, lastPixelChange = -1;

        for (int t = 0; t < ticks; ++t)
        {
            for (++tick; samplesProcessed < (long long) tick * samplesPerTick; samplesProcessed += blockSize)
                feed.processBlock();

            for (auto* meter : { meters.in, meters.out })
            {
                const auto region = meter->getBoundsInParent();
                const auto shownBefore = meter->getDisplayLevel();
                paintRegion (editor, before, region);
                meter->timerCallback();
                paintRegion (editor, after, region);

                if (regionsDiffer (before, after, region))
                    lastPixelChange = t;
                else
                    ++unchangedPixels;

                if (meter->getDisplayLevel() == shownBefore)
                    ++unchangedLevel;
            }
        }

        std::printf ("| %s | %d | %d | %d |\n", name, 2 * ticks, unchangedPixels, unchangedLevel);
        return lastPixelChange;
    };

    run ("noise, first 10 s", false, 300);
    const auto lastChange = run ("silence after the noise, 30 s", true, 900);
    std::printf ("\nIn the silence the last tick that changed a pixel was tick %d (%.2f s in); every tick after it "
                 "still repaints.\n\n",
                 lastChange + 1,
                 (lastChange + 1) / 30.0);
}

/** Runs the message loop for the given time and returns the message thread's CPU time per second of it. */
double messageThreadCpuPerSecond (double seconds)
{
    struct EndTimer final : public juce::Timer
    {
        bool done = false;
        void timerCallback() override
        {
            done = true;
            stopTimer();
        }
    } end;

    const auto cpuBefore = threadCpuMilliseconds();
    const auto start = Clock::now();
    end.startTimer ((int) (seconds * 1000.0));

    while (! end.done)
        juce::detail::dispatchNextMessageOnSystemQueue (false);

    const auto wall = std::chrono::duration<double> (Clock::now() - start).count();
    return (threadCpuMilliseconds() - cpuBefore) / wall;
}

void printLiveCost (juce::Component& editor, const Meters& meters, AudioFeed& feed, double seconds)
{
    // As hosts do: count X errors rather than exit on them. Without a window manager, as under a bare Xvfb,
    // JUCE sets window-manager properties through atoms that do not exist there.
    XSetErrorHandler ([] (Display*, XErrorEvent*)
                      { return 0; });

    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (0);
    editor.setVisible (true);

    feed.startRealtimeThread();
    messageThreadCpuPerSecond (2.0); // the window maps and paints in full once

    // The three states take turns, so that a busy spell of the machine falls on each alike.
    constexpr int rounds = 3;
    std::vector<double> noise, silence, idle;

    for (int r = 0; r < rounds; ++r)
    {
        feed.setSilent (false);
        messageThreadCpuPerSecond (1.0);
        noise.push_back (messageThreadCpuPerSecond (seconds));

        feed.setSilent (true);
        messageThreadCpuPerSecond (3.0); // the bars fall until no tick changes a pixel
        silence.push_back (messageThreadCpuPerSecond (seconds));

        meters.in->stopTimer();
        meters.out->stopTimer();
        idle.push_back (messageThreadCpuPerSecond (seconds));
        meters.in->startTimerHz (30);
        meters.out->startTimerHz (30);
    }

    feed.stop();
    editor.removeFromDesktop();

    std::printf ("| editor open, audio thread at 48 kHz in blocks of 512; median of %d turns of %.0f s | message thread CPU, ms per s |\n|---|--:|\n", rounds, seconds);
    std::printf ("| noise, both meters moving | %.2f |\n", median (noise));
    std::printf ("| silence, bars settled: every tick repaints unchanged pixels | %.2f |\n", median (silence));
    std::printf ("| meter timers stopped: the window idle | %.2f |\n\n", median (idle));
}
} // namespace

int main (int argc, char** argv)
{
    auto seconds = 10.0;

    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--seconds")
            seconds = juce::jmax (1.0, juce::String (argv[i + 1]).getDoubleValue());

    juce::ScopedJuceInitialiser_GUI juce;

    FlangerProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    processor.setCurrentProgram (0);

    {
        const auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
        AudioFeed feed (processor);
        printPaintCosts (*editor, findMeters (*editor), processor.levels);
        printPixelChanges (*editor, findMeters (*editor), feed);
    }

    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::printf ("No DISPLAY: run under xvfb-run for the message thread's CPU time with the window open.\n");
        return 0;
    }

    const auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
    AudioFeed feed (processor);
    printLiveCost (*editor, findMeters (*editor), feed, seconds);
    return 0;
}
