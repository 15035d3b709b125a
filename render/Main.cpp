// kov-flanger-render: runs audio files (or a built-in demo) through KOV FLANGER offline; see --help.
#include "render/Batch.h"
#include "render/CommandLine.h"
#include "render/TerminalProgress.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>
#include <thread>

namespace
{
volatile std::sig_atomic_t stopRequested = 0;

void requestStop (int) { stopRequested = 1; }

juce::String channelsText (int numChannels) { return numChannels == 1 ? "mono" : "stereo"; }

juce::String channelsText (const kov::render::RenderSummary& summary)
{
    if (summary.inputChannels == summary.numChannels)
        return channelsText (summary.numChannels);

    return channelsText (summary.inputChannels) + " in, written as " + channelsText (summary.numChannels);
}

juce::String formatText (int bitsPerSample) { return bitsPerSample == 32 ? "32-bit float" : juce::String (bitsPerSample) + "-bit"; }
} // namespace

int main (int argc, char** argv)
{
    // The parameters' timers and the picture's fonts need JUCE's message manager and font system.
    juce::ScopedJuceInitialiser_GUI juce;

    // JUCE turns Ctrl-C into a request to leave its message loop, which a render never runs: stop between
    // blocks instead, so that the unfinished files are removed. A closed terminal (SIGHUP) is a stop too.
    for (const auto number : { SIGINT, SIGTERM, SIGHUP })
        std::signal (number, requestStop);

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto commandLine = kov::render::CommandLine::parse (arguments, juce::File::getCurrentWorkingDirectory());

    if (commandLine.showHelp)
    {
        std::cout << kov::render::CommandLine::usage();
        return 0;
    }

    if (commandLine.error.isNotEmpty())
    {
        std::cerr << "kov-flanger-render: " << commandLine.error << "\n";
        return 2;
    }

    const auto& renders = commandLine.renders;
    const auto several = renders.size() > 1;
    kov::render::TerminalProgress progress;

    const auto say = [&] (const juce::String& line)
    {
        if (! commandLine.quiet)
        {
            progress.clear();
            std::cout << line << std::endl;
        }
    };

    const auto complain = [&] (const juce::String& line)
    {
        progress.clear();
        std::cerr << "kov-flanger-render: " << line << std::endl;
    };

    // With several files, a line that does not name its file starts with the input's name.
    const auto naming = [&] (int index, const juce::String& text)
    {
        const auto& render = renders[(size_t) index];

        if (! several || text.contains (render.input.getFileName()) || text.contains (render.output.getFileName()))
            return text;

        return render.input.getFileName() + ": " + text;
    };

    kov::render::BatchListener listener;
    listener.settingsApplied = say;
    listener.progress = [&] (double fraction)
    {
        if (! commandLine.quiet)
            progress.update (fraction);
    };
    listener.warning = [&] (int index, const juce::String& warning)
    {
        if (! commandLine.quiet)
            complain ("warning: " + naming (index, warning));
    };
    listener.failed = [&] (int index, const juce::String& error)
    { complain (naming (index, error)); };
    listener.finished = [&] (int index, const kov::render::RenderSummary& summary)
    {
        const auto& options = renders[(size_t) index];

        // The tail with two decimals: the automatic one is often a fraction of a second.
        const auto tailText = summary.tailSamples > 0 ? " with " + juce::String ((double) summary.tailSamples / summary.sampleRate, 2) + " s of tail" : juce::String();
        say ("wrote " + options.output.getFullPathName() + " (" + juce::String ((double) summary.numSamples / summary.sampleRate, 1) + " s" + tailText + ", "
             + juce::String (summary.sampleRate / 1000.0) + " kHz " + channelsText (summary) + ", " + formatText (summary.bitsPerSample) + ")");

        if (options.plot != juce::File())
            say ("drew " + options.plot.getFullPathName());

        if (summary.clippedSamples > 0 && ! commandLine.quiet)
            complain ("warning: " + juce::String (summary.clippedSamples) + " samples " + (several ? "of " + options.output.getFileName() + " " : juce::String())
                      + "went beyond full scale and were clipped; lower --feedback or --mix, or write --float");
    };

    const auto jobs = commandLine.jobs > 0 ? commandLine.jobs : (int) std::max (1u, std::thread::hardware_concurrency());
    const auto stop = []
    { return stopRequested != 0; };
    const auto failed = kov::render::renderAll (renders, jobs, stop, listener);
    progress.clear();

    if (failed == 0)
        return 0;

    if (stopRequested != 0)
        return 130;

    if (several)
        complain (juce::String (failed) + " of " + juce::String ((int) renders.size()) + " files failed; the others were written");

    return 1;
}
