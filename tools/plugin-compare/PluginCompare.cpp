// Times KOV FLANGER beside the flangers that Debian packages, each loaded from disk through JUCE's hosting as a
// host would load it, and prints per plug-in: CPU time per stereo frame and its ratio to KOV FLANGER, the time to
// load it and to make an instance, and the heap that one instance holds.
// Usage: kov_plugin_compare [--repeats N] [--seconds S] [--kov <bundle>] [--pass-through <bundle>] [--only ROW]
// --only times one row alone, once, and skips the load and heap figures: for counting its instructions under
// valgrind --tool=callgrind --toggle-collect='*timeRun*'.

#include "PassThroughProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

/** CPU time of the calling thread: on a busy machine it leaves out the spells when others had the core. */
double threadCpuNanoseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e9 + (double) t.tv_nsec;
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

double quantile (std::vector<double> values, double q)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[(size_t) std::lround (q * (double) (values.size() - 1))];
}

/** Bytes the allocator has handed out and not had back, over every arena; mmapped chunks included. */
double heapInUse()
{
    const auto info = mallinfo2();
    return (double) (info.uordblks + info.hblkhd);
}

/** A control, found by the name the plug-in gives it, and the value to set in the plug-in's own units; with
    normalised, a 0..1 host value instead, for switches whose text is not a number. */
struct Setting
{
    const char* name;
    float value;
    bool normalised = false;
};

/** One row of the comparison. An empty format means the in-process pass-through, which no format wraps. */
struct Peer
{
    const char* label;
    juce::String format;
    juce::String identifier; // bundle or library path, or LV2 URI
    juce::String pluginName; // which plug-in of a LADSPA library that holds several; empty takes the first
    std::vector<Setting> settings;
    const char* note = "";
};

float shownValue (const juce::AudioProcessorParameter& p)
{
    return p.getCurrentValueAsText().getFloatValue();
}

/** Sets p so that the plug-in shows target: through the plug-in's own text conversion where it has one, or else
    by searching the 0..1 host range, which every format maps monotonically onto the control's range. */
bool setToValue (juce::AudioProcessorParameter& p, float target)
{
    const auto tolerance = 1.0e-3f * juce::jmax (1.0f, std::abs (target));
    const auto close = [&]
    { return std::abs (shownValue (p) - target) <= tolerance; };

    p.setValue (p.getValueForText (juce::String (target)));

    if (close())
        return true;

    p.setValue (0.0f);
    const auto atLow = shownValue (p);
    p.setValue (1.0f);
    const auto rising = shownValue (p) >= atLow;

    auto low = 0.0f, high = 1.0f;

    for (int i = 0; i < 40; ++i)
    {
        const auto mid = 0.5f * (low + high);
        p.setValue (mid);
        ((shownValue (p) < target) == rising ? low : high) = mid;
    }

    const auto error = [&] (float v)
    {
        p.setValue (v);
        return std::abs (shownValue (p) - target);
    };
    p.setValue (error (low) <= error (high) ? low : high);
    return close();
}

juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& processor, const char* name)
{
    for (auto* p : processor.getParameters())
        if (p->getName (256).equalsIgnoreCase (name))
            return p;

    return nullptr;
}

/** What processes one stereo stream: a stereo instance, or a mono plug-in once per channel, as hosts do. */
struct Rig
{
    std::vector<std::unique_ptr<juce::AudioProcessor>> instances;

    void process (juce::AudioBuffer<float>& stereo, juce::MidiBuffer& midi)
    {
        if (instances.size() == 1)
        {
            instances[0]->processBlock (stereo, midi);
            return;
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            juce::AudioBuffer<float> channel (stereo.getArrayOfWritePointers() + ch, 1, stereo.getNumSamples());
            instances[(size_t) ch]->processBlock (channel, midi);
        }
    }

    void release()
    {
        for (auto& instance : instances)
            instance->releaseResources();
    }
};

class Host final
{
public:
    Host()
    {
        timeFormat ("VST3", []
                    { return new juce::VST3PluginFormat(); });
        timeFormat ("LV2", []
                    { return new juce::LV2PluginFormat(); });
        timeFormat ("LADSPA", []
                    { return new juce::LADSPAPluginFormat(); });
    }

    juce::String describeFormatSetup() const { return formatSetup; }

    /** Finds the plug-in in its bundle or library; false when it is not there. */
    bool describe (const Peer& peer, juce::PluginDescription& result)
    {
        if (peer.format.isEmpty())
            return true;

        auto* format = findFormat (peer.format);
        juce::OwnedArray<juce::PluginDescription> found;

        if (format != nullptr)
            format->findAllTypesForFile (found, peer.identifier);

        for (auto* d : found)
        {
            if (peer.pluginName.isEmpty() || d->name == peer.pluginName)
            {
                result = *d;
                return true;
            }
        }

        return false;
    }

    /** Creates and prepares what processes a stereo stream at this rate; null with a message when it cannot. */
    std::unique_ptr<Rig> makeRig (const Peer& peer, const juce::PluginDescription& description, double rate, juce::String& error)
    {
        auto rig = std::make_unique<Rig>();
        rig->instances.push_back (createInstance (peer, description, rate, error));

        if (rig->instances[0] == nullptr)
            return nullptr;

        const auto ins = rig->instances[0]->getTotalNumInputChannels();
        const auto outs = rig->instances[0]->getTotalNumOutputChannels();

        if (ins == 1 && outs == 1)
            rig->instances.push_back (createInstance (peer, description, rate, error));
        else if (ins != 2 || outs != 2)
            error = "has " + juce::String (ins) + " inputs and " + juce::String (outs) + " outputs";

        if (error.isNotEmpty() || rig->instances.back() == nullptr)
            return nullptr;

        for (auto& instance : rig->instances)
            instance->prepareToPlay (rate, blockSize);

        return rig;
    }

private:
    template <typename MakeFormat>
    void timeFormat (const char* name, MakeFormat make)
    {
        const auto start = Clock::now();
        formats.addFormat (make());
        formatSetup << (formatSetup.isEmpty() ? "" : ", ") << name << " "
                    << juce::String (millisecondsSince (start), 1) << " ms";
    }

    juce::AudioPluginFormat* findFormat (const juce::String& name)
    {
        for (auto* format : formats.getFormats())
            if (format->getName() == name)
                return format;

        return nullptr;
    }

    std::unique_ptr<juce::AudioProcessor> createInstance (const Peer& peer, const juce::PluginDescription& description, double rate, juce::String& error)
    {
        if (peer.format.isEmpty())
            return std::make_unique<PassThroughProcessor>();

        auto instance = formats.createPluginInstance (description, rate, blockSize, error);

        if (instance != nullptr)
            instance->enableAllBuses();

        return instance;
    }

    juce::AudioPluginFormatManager formats;
    juce::String formatSetup;
};

/** Sets the peer's controls on every instance of the rig; returns what the first instance shows for them. */
juce::String applySettings (const Peer& peer, Rig& rig)
{
    juce::StringArray shown;

    for (auto& setting : peer.settings)
    {
        bool ok = true;
        juce::String text;

        for (auto& instance : rig.instances)
        {
            auto* p = findParameter (*instance, setting.name);

            if (p == nullptr)
            {
                ok = false;
                continue;
            }

            if (setting.normalised)
                p->setValue (setting.value);
            else
                ok = setToValue (*p, setting.value) && ok;

            if (text.isEmpty())
                text = p->getCurrentValueAsText() + " " + p->getLabel();
        }

        shown.add (juce::String (setting.name) + " = " + (ok ? text.trim() : "NOT SET (" + text.trim() + ")"));
    }

    return shown.joinIntoString (", ");
}

/** Runs numBlocks blocks of the noise through the rig; CPU ns per stereo frame. The copy of each input block
    into the work buffer is inside the timing for every row alike. */
double timeRun (Rig& rig, const juce::AudioBuffer<float>& noise, juce::AudioBuffer<float>& work, int numBlocks)
{
    // Hosts run plug-ins with denormals flushed to zero, as JUCE's own audio callback does.
    const juce::ScopedNoDenormals noDenormals;
    juce::MidiBuffer midi;
    const auto noiseBlocks = noise.getNumSamples() / blockSize;
    const auto start = threadCpuNanoseconds();

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto offset = (b % noiseBlocks) * blockSize;

        for (int ch = 0; ch < 2; ++ch)
            work.copyFrom (ch, 0, noise, ch, offset, blockSize);

        midi.clear();
        rig.process (work, midi);
    }

    return (threadCpuNanoseconds() - start) / ((double) numBlocks * blockSize);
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

std::vector<Peer> makePeers (const juce::String& kovBundle, const juce::String& passThroughBundle)
{
    const std::vector<Setting> kov { { "Rate", 0.5f }, { "Depth", 2.5f }, { "Feedback", 50.0f }, { "Mix", 50.0f }, { "Bypass", 0.0f, true } };
    auto kovBypassed = kov;
    kovBypassed.back().value = 1.0f;

    const std::vector<Setting> swh { { "Delay base (ms)", 3.0f }, { "Max slowdown (ms)", 2.5f }, { "LFO frequency (Hz)", 0.5f }, { "Feedback", 0.5f } };

    return {
        { "KOV FLANGER", "VST3", kovBundle, {}, kov },
        { "KOV FLANGER, own bypass on", "VST3", kovBundle, {}, kovBypassed, "level metering only" },
        { "Calf Flanger", "LV2", "http://calf.sourceforge.net/plugins/Flanger", {}, { { "Min delay", 3.0f }, { "Mod depth", 2.5f }, { "Mod rate", 0.5f }, { "Feedback", 0.5f }, { "Stereo phase", 90.0f }, { "Amount", 0.5f }, { "Dry Amount", 0.5f }, { "Active", 1.0f, true } } },
        { "SWH Flanger", "LADSPA", "/usr/lib/ladspa/flanger_1191.so", {}, swh, "no mix control" },
        { "SWH Flanger", "LV2", "http://plugin.org.uk/swh-plugins/flanger", {}, swh, "no mix control" },
        { "SWH DJ Flanger", "LADSPA", "/usr/lib/ladspa/dj_flanger_1438.so", {}, { { "LFO period (s)", 2.0f }, { "LFO depth (ms)", 2.5f }, { "Feedback (%)", 50.0f }, { "LFO sync", 0.0f, true } }, "no mix control" },
        { "SWH Retro Flanger", "LADSPA", "/usr/lib/ladspa/retro_flange_1208.so", {}, { { "Average stall (ms)", 2.5f }, { "Flange frequency (Hz)", 0.5f } }, "no feedback or mix control" },
        { "TAP Chorus/Flanger", "LADSPA", "/usr/lib/ladspa/tap_chorusflanger.so", {}, { { "Frequency [Hz]", 0.5f }, { "L/R Phase Shift [deg]", 90.0f }, { "Depth [%]", 50.0f }, { "Delay [ms]", 3.0f }, { "Dry Level [dB]", -6.0f }, { "Wet Level [dB]", -6.0f } }, "no feedback control" },
        { "mda ThruZero", "LV2", "http://drobilla.net/plugins/mda/ThruZero", {}, { { "Mix", 0.5f }, { "Feedback", 0.5f } }, "rate and depth have no units: left at their defaults" },
        { "pass-through, in process", "", "", {}, {}, "no plug-in format: the harness alone" },
        { "JUCE pass-through", "VST3", passThroughBundle, {}, {}, "JUCE's VST3 wrapper and hosting alone" },
        { "LADSPA SDK Stereo Amplifier", "LADSPA", "/usr/lib/ladspa/amp.so", "Stereo Amplifier", { { "Gain", 1.0f } }, "gain 1" },
        { "LV2 example amp", "LV2", "http://lv2plug.in/plugins/eg-amp", {}, { { "Gain", 0.0f } }, "gain 0 dB" },
    };
}

struct Row
{
    Peer peer;
    std::unique_ptr<Rig> rig;
    juce::PluginDescription description;
    juce::String settings;
    double loadMs = 0.0;
    double instanceMs = 0.0;
    double heap48k = 0.0;
    double heap192k = 0.0;
    std::vector<double> nsPerFrame;
};

/** Heap held by one freshly created and prepared rig: the median over a few tries, as another thread of a
    plug-in may allocate or free at the same moment. */
double measureHeap (Host& host, Row& row, double rate)
{
    std::vector<double> deltas;

    for (int i = 0; i < 5; ++i)
    {
        juce::String error;
        const auto before = heapInUse();
        auto rig = host.makeRig (row.peer, row.description, rate, error);
        deltas.push_back (heapInUse() - before);

        if (rig != nullptr)
            rig->release();
    }

    return median (deltas);
}

double measureInstanceCycle (Host& host, Row& row)
{
    std::vector<double> times;

    for (int i = 0; i < 9; ++i)
    {
        juce::String error;
        const auto start = Clock::now();
        auto rig = host.makeRig (row.peer, row.description, sampleRate, error);

        if (rig != nullptr)
            rig->release();

        rig.reset();
        times.push_back (millisecondsSince (start));
    }

    return median (times);
}

/** JUCE's LADSPA host logs every instance it makes; the tables want a quiet terminal. */
struct QuietLogger final : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

juce::String argument (const juce::StringArray& args, const char* name, const juce::String& fallback)
{
    const auto i = args.indexOf (name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto repeats = juce::jmax (1, argument (args, "--repeats", "31").getIntValue());
    const auto seconds = juce::jmax (0.1, argument (args, "--seconds", "2").getDoubleValue());
    const auto kovBundle = argument (args, "--kov", KOV_FLANGER_VST3);
    const auto passThroughBundle = argument (args, "--pass-through", KOV_PASS_THROUGH_VST3);
    const auto only = argument (args, "--only", "0").getIntValue();

    juce::ScopedJuceInitialiser_GUI juce;
    QuietLogger quiet;
    juce::Logger::setCurrentLogger (&quiet);
    Host host;

    std::printf ("Format setup, once per host: %s\n\n", host.describeFormatSetup().toRawUTF8());

    const auto peers = makePeers (kovBundle, passThroughBundle);
    std::vector<Row> rows;

    if (only < 0 || only > (int) peers.size())
    {
        std::printf ("no row %d: there are %d\n", only, (int) peers.size());
        return 2;
    }

    for (size_t i = 0; i < peers.size(); ++i)
    {
        if (only != 0 && only != (int) i + 1)
            continue;

        const auto& peer = peers[i];
        Row row;
        row.peer = peer;
        juce::String error;

        const auto start = Clock::now();

        if (host.describe (peer, row.description))
            row.rig = host.makeRig (peer, row.description, sampleRate, error);
        else
            error = "not found";

        row.loadMs = millisecondsSince (start);

        if (row.rig == nullptr)
        {
            std::printf ("%d. skipped %s (%s %s): %s\n", (int) i + 1, peer.label, peer.format.toRawUTF8(), peer.identifier.toRawUTF8(), error.toRawUTF8());
            continue;
        }

        row.settings = applySettings (peer, *row.rig);
        std::printf ("%d. %s (%s, %d instance%s): %s\n",
                     (int) i + 1,
                     peer.label,
                     peer.format.isEmpty() ? "in process" : peer.format.toRawUTF8(),
                     (int) row.rig->instances.size(),
                     row.rig->instances.size() == 1 ? "" : "s, one per channel",
                     row.settings.isEmpty() ? "nothing to set" : row.settings.toRawUTF8());
        rows.push_back (std::move (row));
    }

    const auto noise = makeNoise (48 * blockSize);
    juce::AudioBuffer<float> work (2, blockSize);
    const auto blocksPerRun = juce::jmax (1, (int) std::lround (seconds * sampleRate / blockSize));

    if (only != 0)
    {
        for (auto& row : rows)
        {
            timeRun (*row.rig, noise, work, blocksPerRun);
            std::printf ("frames timed: %d\n", blocksPerRun * blockSize);
        }

        juce::Logger::setCurrentLogger (nullptr);
        return rows.empty() ? 1 : 0;
    }

    for (auto& row : rows)
    {
        row.instanceMs = measureInstanceCycle (host, row);
        row.heap48k = measureHeap (host, row, 48000.0);
        row.heap192k = measureHeap (host, row, 192000.0);
    }

    for (auto& row : rows)
        timeRun (*row.rig, noise, work, blocksPerRun);

    // Round robin, starting one further each repeat, so that a busy moment of the machine falls on every row alike.
    for (int r = 0; r < repeats; ++r)
    {
        for (size_t k = 0; k < rows.size(); ++k)
        {
            auto& row = rows[(k + (size_t) r) % rows.size()];
            row.nsPerFrame.push_back (timeRun (*row.rig, noise, work, blocksPerRun));
        }
    }

    const auto kov = std::find_if (rows.begin(), rows.end(), [&] (const Row& row)
                                   { return juce::String (row.peer.label) == peers[0].label; });
    const auto kovNs = kov != rows.end() ? median (kov->nsPerFrame) : 0.0;

    std::printf ("\n%d repeats of %.1f s of stereo noise at %.0f Hz in blocks of %d; median CPU ns of the processing thread "
                 "per stereo frame, with the half interquartile range\n\n",
                 repeats,
                 blocksPerRun * blockSize / sampleRate,
                 sampleRate,
                 blockSize);
    std::printf ("| plug-in | format | instances | ns / frame | ratio to KOV | load + first instance, ms | new instance, ms | heap at 48 kHz, KiB | heap at 192 kHz, KiB | note |\n");
    std::printf ("|---|---|--:|--:|--:|--:|--:|--:|--:|---|\n");

    for (auto& row : rows)
    {
        const auto ns = median (row.nsPerFrame);
        const auto halfIqr = 0.5 * (quantile (row.nsPerFrame, 0.75) - quantile (row.nsPerFrame, 0.25));

        std::printf ("| %s | %s | %d | %.2f ± %.2f | %.2f | %.2f | %.3f | %.1f | %.1f | %s |\n",
                     row.peer.label,
                     row.peer.format.isEmpty() ? "-" : row.peer.format.toRawUTF8(),
                     (int) row.rig->instances.size(),
                     ns,
                     halfIqr,
                     kovNs > 0.0 ? ns / kovNs : 0.0,
                     row.loadMs,
                     row.instanceMs,
                     row.heap48k / 1024.0,
                     row.heap192k / 1024.0,
                     row.peer.note);
    }

    for (auto& row : rows)
    {
        row.rig->release();
        row.rig.reset();
    }

    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
