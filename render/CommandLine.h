#pragma once

#include "render/Renderer.h"

#include <optional>
#include <vector>

namespace kov::render
{
/** The command line of kov-flanger-render, read into render options. */
struct CommandLine
{
    RenderOptions options;              // what every render shares; the input and output of the first
    std::vector<RenderOptions> renders; // one per input, or the demo's
    int jobs = 0;                       // files to render at once; 0 when not given
    bool showHelp = false;
    bool quiet = false;
    juce::String error; // one sentence saying what is wrong and what to do; empty when all is well

    /** Reads the arguments that follow the program's name. Relative paths are taken from workingDirectory. */
    static CommandLine parse (const juce::StringArray& arguments, const juce::File& workingDirectory);

    /** The text of --help. */
    static juce::String usage();

private:
    /** One render per input, each written beside its input or into folder. */
    static CommandLine batch (CommandLine parsed, const std::vector<juce::File>& inputs, const std::optional<juce::File>& folder);
};
} // namespace kov::render
