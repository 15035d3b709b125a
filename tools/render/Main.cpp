// kov-flanger-render: runs audio files (or a built-in demo) through KOV FLANGER offline; see --help.
#include "render/CommandLine.h"
#include "render/TerminalProgress.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <iostream>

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
    // blocks instead, so that the unfinished file is removed. A closed terminal (SIGHUP) is a stop too.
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

    const auto& options = commandLine.options;
    const auto say = [&] (const juce::String& line)
    {
        if (! commandLine.quiet)
            std::cout << line << std::endl;
    };

    kov::render::TerminalProgress progress;
    kov::render::RenderListener listener;
    listener.settingsApplied = [&] (const juce::String& settings)
    { say (settings); };
    listener.progress = [&] (double fraction)
    {
        if (! commandLine.quiet)
            progress.update (fraction);
    };
    listener.shouldStop = []
    { return stopRequested != 0; };
    listener.warning = [&] (const juce::String& warning)
    {
        if (! commandLine.quiet)
        {
            progress.clear();
            std::cerr << "kov-flanger-render: warning: " << warning << std::endl;
        }
    };

    kov::render::RenderSummary summary;
    const auto result = kov::render::render (options, listener, summary);
    progress.clear();

    if (result.failed())
    {
        std::cerr << "kov-flanger-render: " << result.getErrorMessage() << "\n";
        return stopRequested != 0 ? 130 : 1;
    }

    // The tail with two decimals: the automatic one is often a fraction of a second.
    const auto tailText = summary.tailSamples > 0 ? " with " + juce::String ((double) summary.tailSamples / summary.sampleRate, 2) + " s of tail" : juce::String();
    say ("wrote " + options.output.getFullPathName() + " (" + juce::String ((double) summary.numSamples / summary.sampleRate, 1) + " s" + tailText + ", "
         + juce::String (summary.sampleRate / 1000.0) + " kHz " + channelsText (summary) + ", " + formatText (summary.bitsPerSample) + ")");

    if (options.plot != juce::File())
        say ("drew " + options.plot.getFullPathName());

    if (summary.clippedSamples > 0 && ! commandLine.quiet)
        std::cerr << "kov-flanger-render: warning: " << summary.clippedSamples << " samples went beyond full scale and were clipped; "
                  << "lower --feedback or --mix, or write --float\n";

    return 0;
}
