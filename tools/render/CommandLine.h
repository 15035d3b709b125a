#pragma once

#include "render/Renderer.h"

namespace kov::render
{
/** The command line of kov-flanger-render, read into render options. */
struct CommandLine
{
    RenderOptions options;
    bool showHelp = false;
    bool quiet = false;
    juce::String error; // one sentence saying what is wrong and what to do; empty when all is well

    /** Reads the arguments that follow the program's name. Relative paths are taken from workingDirectory. */
    static CommandLine parse (const juce::StringArray& arguments, const juce::File& workingDirectory);

    /** The text of --help. */
    static juce::String usage();
};
} // namespace kov::render
