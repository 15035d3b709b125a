/*
 * Turns the renderer's arguments into a CommandLine. A loop pulls each argument through
 * ArgumentReader: flags set options directly, bare words become input files, and named options
 * take a value that is checked before it is stored. After the loop, one input gets its output and
 * picture paths decided and checked against each other. Several inputs go to batch, which copies
 * the shared options once per input and refuses colliding files. Any failure returns at once with
 * the error set, and help returns before anything after it is read.
 */
#include "render/CommandLine.h"

#include "render/ReplacedFile.h"
#include "render/SpectrogramPlot.h"

#include "plugin/PluginProcessor.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace kov::render
{
namespace
{
    // Upper bound for --block, also printed by usage.
    constexpr int maxBlockSize = 65536;
    constexpr int maxJobs = 256;
    const char* const demoOutputName = "kov-flanger-demo.wav";

    // Always a .wav name in the input's own folder. For example, "/a/song.mp3" gives
    // "/a/song-flanged.wav".
    juce::File besideItsInput (const juce::File& input) { return input.getSiblingFile (input.getFileNameWithoutExtension() + "-flanged.wav"); }

    /** A number in the C locale's notation with nothing after it, finite. */
    std::optional<double> parseNumber (const juce::String& text)
    {
        // strtod must use up the whole trimmed text, so "1.5x" is refused. "inf" and "nan" parse
        // but fail isfinite. For example, " 0.5 " gives 0.5.
        const auto s = text.trim().toStdString();

        if (s.empty())
            return std::nullopt;

        char* end = nullptr;
        const auto value = std::strtod (s.c_str(), &end);

        if (end != s.c_str() + s.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    std::optional<int> parseWholeNumber (const juce::String& text)
    {
        const auto t = text.trim();

        // Digits only, so a sign such as "-1" or "+3" is refused. At most 9 digits keeps
        // getIntValue inside int range, and leading zeros are accepted: "007" gives 7.
        if (t.isEmpty() || t.length() > 9 || ! t.containsOnly ("0123456789"))
            return std::nullopt;

        return t.getIntValue();
    }

    juce::String quoted (const juce::String& text) { return "'" + text + "'"; }

    juce::String withUnit (float value, const juce::String& unit)
    {
        // A percent sign is joined directly to the number, for example 95 gives "95%". Any other
        // unit follows a space, for example 5 with "ms" gives "5 ms".
        return juce::String (value) + (unit == "%" ? unit : " " + unit);
    }

    /** Takes the value of an option, from "--name=value" or from the next argument. */
    class ArgumentReader
    {
    public:
        explicit ArgumentReader (const juce::StringArray& args)
            : arguments (args)
        {
        }

        bool atEnd() const { return index >= arguments.size(); }

        /** The next argument, split into its name and any value given after "=". */
        juce::String next()
        {
            // Clearing the inline value here stops an unused "=value" from one argument being
            // taken by the next one.
            auto argument = arguments[index++];
            inlineValue.reset();

            // Only an argument starting with "--" is split. "-o=x" stays whole and is then
            // reported as an unknown option.
            if (argument.startsWith ("--") && argument.containsChar ('='))
            {
                // The split is at the first '=': "--mix=50" gives "--mix" and "50", and
                // "--plot=a=b.png" gives the value "a=b.png".
                inlineValue = argument.fromFirstOccurrenceOf ("=", false, false);
                argument = argument.upToFirstOccurrenceOf ("=", false, false);
            }

            return argument;
        }

        bool hasInlineValue() const { return inlineValue.has_value(); }

        std::optional<juce::String> value()
        {
            // std::exchange hands the inline value out once and leaves it empty.
            if (inlineValue.has_value())
                return std::exchange (inlineValue, std::nullopt);

            if (atEnd())
                return std::nullopt;

            // The next argument is taken whatever it looks like. "--mix --rate" makes "--rate" the
            // mix value, which then fails as a number.
            return arguments[index++];
        }

    private:
        // A reference to the caller's array, so the reader must not outlive it.
        const juce::StringArray& arguments;
        int index = 0;
        std::optional<juce::String> inlineValue;
    };
} // namespace

CommandLine CommandLine::parse (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    CommandLine result;
    auto& options = result.options;
    // The returned copy keeps every option gathered so far, with the error set.
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    const auto file = [&] (const juce::String& path)
    { return workingDirectory.getChildFile (path); };

    // The ranges come from the parameters themselves, so that they can never disagree with the plug-in.
    FlangerProcessor reference;
    // The cast to int drops any fraction of the maximum from the message.
    const auto tailRange = "auto or a number of seconds from 0 to " + juce::String ((int) RenderOptions::maxTailSeconds);
    juce::String outputPath, outputName;
    std::vector<juce::File> inputs;
    ArgumentReader reader (arguments);

    while (! reader.atEnd())
    {
        const auto name = reader.next();

        if (name == "-h" || name == "--help")
        {
            // Help wins over anything that follows it, including bad arguments. An error earlier
            // on the line has already returned.
            result.showHelp = true;
            return result;
        }

        if (name == "--bypass" || name == "--float" || name == "--mono" || name == "-q" || name == "--quiet")
        {
            // "--float=1" and similar forms are refused rather than ignored.
            if (reader.hasInlineValue())
                return fail (name + " takes no value; see --help");

            if (name == "--bypass")
                options.settings.values.emplace_back ("bypass", 1.0f);
            else if (name == "--float")
                options.floatOutput = true;
            else if (name == "--mono")
                options.monoOutput = true;
            else
                result.quiet = true;

            continue;
        }

        // A lone "-" is also taken as an input, resolved like any other path against the working
        // directory.
        if (! name.startsWith ("-") || name == "-")
        {
            inputs.push_back (file (name));
            continue;
        }

        // Looks the option up in the table of parameter options; null when it is not one of them.
        const auto* parameter = [&]() -> const ParameterOption*
        {
            for (const auto& p : parameterOptions())
                if (name == p.option)
                    return &p;

            return nullptr;
        }();

        const auto known = parameter != nullptr
                           || juce::StringArray { "-o", "--output", "--preset", "--block", "--plot", "--plot-size", "--plugin", "--tail", "--jobs" }.contains (name);

        if (! known)
            return fail ("unknown option " + quoted (name) + "; see --help");

        // The value is taken only once the name is known. An unknown option therefore fails before
        // it swallows the next argument.
        const auto value = reader.value();

        // An empty inline value such as "--mix=" fails here as well.
        if (! value.has_value() || value->isEmpty())
            return fail (name == "--tail" ? "--tail needs a value: " + tailRange : name + " needs a value; see --help");

        if (parameter != nullptr)
        {
            const auto number = parseNumber (*value);
            const auto range = reference.apvts.getParameter (parameter->parameterId)->getNormalisableRange();

            if (! number.has_value())
                return fail (name + " needs a number, not " + quoted (*value));

            // The bounds as the message prints them: the float ends of the range lie off the decimals typed,
            // and 0.05f is more than 0.05.
            if (*number < juce::String (range.start).getDoubleValue() || *number > juce::String (range.end).getDoubleValue())
                return fail (name + " must be between " + juce::String (range.start) + " and " + withUnit (range.end, parameter->unit) + ", not " + *value);

            // Values are stored in the order typed. A repeated option therefore appends again
            // rather than replacing the earlier value.
            options.settings.values.emplace_back (parameter->parameterId, (float) *number);
        }
        else if (name == "--preset")
        {
            const auto index = findPreset (*value);

            if (! index.has_value())
                return fail ("there is no preset " + quoted (*value) + "; choose one of " + presetNames().joinIntoString (", "));

            // A later --preset replaces an earlier one, while the parameter values keep
            // accumulating.
            options.settings.presetIndex = index;
        }
        else if (name == "--block")
        {
            const auto size = parseWholeNumber (*value);

            // "0" fails the lower bound, and "65537" fails the upper bound.
            if (! size.has_value() || *size < 1 || *size > maxBlockSize)
                return fail ("--block must be a whole number of samples between 1 and " + juce::String (maxBlockSize) + ", not " + *value);

            options.blockSize = *size;
        }
        else if (name == "--jobs")
        {
            const auto jobs = parseWholeNumber (*value);

            if (! jobs.has_value() || *jobs < 1 || *jobs > maxJobs)
                return fail ("--jobs must be a whole number of files to render at once, from 1 to " + juce::String (maxJobs) + ", not " + *value);

            result.jobs = *jobs;
        }
        else if (name == "--tail")
        {
            const auto seconds = parseNumber (*value);
            // "auto" matches in any case. A later --tail resets autoTail, so the last --tail given
            // wins.
            options.autoTail = value->trim().equalsIgnoreCase ("auto");

            if (! options.autoTail && ! (seconds.has_value() && *seconds >= 0.0 && *seconds <= RenderOptions::maxTailSeconds))
                return fail ("--tail must be " + tailRange + ", not " + *value);

            // An automatic tail keeps 0 seconds as its fixed length.
            options.tailSeconds = options.autoTail ? 0.0 : *seconds;
        }
        else if (name == "--plot-size")
        {
            // The third argument makes the match ignore case, so "1280X800" splits like
            // "1280x800". Without any x, the width gets the whole text and the height is empty, so
            // "800" fails.
            const auto w = parseWholeNumber (value->upToFirstOccurrenceOf ("x", false, true));
            const auto h = parseWholeNumber (value->fromFirstOccurrenceOf ("x", false, true));
            const auto fits = [] (std::optional<int> v, int min)
            { return v.has_value() && *v >= min && *v <= SpectrogramPlot::maxSize; };

            if (! fits (w, SpectrogramPlot::minWidth) || ! fits (h, SpectrogramPlot::minHeight))
                return fail ("--plot-size must be WIDTHxHEIGHT in pixels, at least " + juce::String (SpectrogramPlot::minWidth) + "x"
                             + juce::String (SpectrogramPlot::minHeight) + " and at most " + juce::String (SpectrogramPlot::maxSize)
                             + " each, not " + *value);

            options.plotWidth = *w;
            options.plotHeight = *h;
        }
        else if (name == "--plot")
        {
            // The suffix test ignores case, so ".PNG" is accepted.
            if (! value->endsWithIgnoreCase (".png"))
                return fail ("the picture is a PNG file: give --plot a name ending in .png, not " + quoted (*value));

            options.plot = file (*value);
        }
        else if (name == "--plugin")
        {
            // Nothing about the bundle is checked here.
            options.plugin = file (*value);
        }
        else // -o, --output
        {
            // A later -o replaces an earlier one. The spelling used is kept so that the error
            // below names the option as it was typed.
            outputName = name;
            outputPath = *value;
        }
    }

    // With several inputs, -o names a folder, so the suffix rule below applies only to a single
    // render.
    if (inputs.size() > 1)
        return batch (result, inputs, outputPath.isEmpty() ? std::optional<juce::File>() : file (outputPath));

    // The suffix is checked only on a given -o, because the default names below all end in .wav.
    if (outputPath.isNotEmpty() && ! outputPath.endsWithIgnoreCase (".wav") && ! outputPath.endsWithIgnoreCase (".flac"))
        return fail ("the output is a WAV or FLAC file: give " + outputName + " a name ending in .wav or .flac, not " + quoted (outputPath));

    if (! inputs.empty())
        options.input = inputs.front();

    // Without -o, the demo writes into the working directory, and an input such as "in.aiff"
    // writes "in-flanged.wav" beside itself.
    if (outputPath.isNotEmpty())
        options.output = file (outputPath);
    else if (options.input == juce::File())
        options.output = file (demoOutputName);
    else
        options.output = besideItsInput (options.input);

    if (options.floatOutput && isFlacOutput (options.output))
        return fail ("FLAC holds no float samples: leave out --float, or give -o a name ending in .wav");

    // By what they are on disk, not by name: "./in.wav", a hard link or a symbolic link may all be the input.
    if (isSameFile (options.output, options.input))
        return fail ("the output " + options.output.getFullPathName() + " is the input file itself; give -o another name");

    if (isSameFile (options.plot, options.input))
        return fail ("the picture " + options.plot.getFullPathName() + " is the input file itself; give --plot another name");

    // The output need not exist yet, but a link may still lead the picture onto it.
    if (options.plot != juce::File() && (isSameFile (options.plot, options.output) || resolveLinks (options.plot) == resolveLinks (options.output)))
        return fail ("the picture " + options.plot.getFullPathName() + " is the output file itself; give --plot another name");

    result.renders.push_back (options);
    return result;
}

// The result comes in by value and goes back out with one render per input, or with an error and
// no renders.
CommandLine CommandLine::batch (CommandLine result, const std::vector<juce::File>& inputs, const std::optional<juce::File>& folder)
{
    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        // Clearing the list keeps a failed batch from carrying any render.
        result.renders.clear();
        return result;
    };

    if (result.options.plot != juce::File())
        return fail ("--plot draws the picture of one input: give one input file, or leave --plot out");

    // The folder must already be a directory, and nothing here creates it.
    if (folder.has_value() && ! folder->isDirectory())
        return fail ("with several inputs, -o names the folder to write them into, and " + folder->getFullPathName() + " is not a folder");

    for (const auto& input : inputs)
    {
        // Every render copies the shared options, so only the input and the output differ between
        // them.
        auto options = result.options;
        options.input = input;
        // Inputs "a/x.wav" and "b/x.flac" written into folder "out" both give "out/x-flanged.wav".
        // That pair is refused by the loop below.
        options.output = folder.has_value() ? folder->getChildFile (besideItsInput (input).getFileName()) : besideItsInput (input);
        result.renders.push_back (options);
    }

    // Each output once, and none of them an input: the files render at the same time.
    for (const auto& render : result.renders)
    {
        // Every ordered pair is compared, so each clash is found from both sides.
        const auto target = resolveLinks (render.output);

        for (const auto& other : result.renders)
        {
            // The address test skips comparing a render with itself.
            if (&other != &render && (resolveLinks (other.output) == target || isSameFile (other.output, render.output)))
                return fail (render.input.getFileName() + " and " + other.input.getFileName() + " would both be written to " + render.output.getFullPathName()
                             + "; render one of them on its own with -o");

            // This test has no self-skip, so it also catches an output that is that same render's
            // own input.
            if (isSameFile (render.output, other.input) || target == resolveLinks (other.input))
                return fail ("the output of " + render.input.getFileName() + ", " + render.output.getFullPathName() + ", is an input too; render "
                             + render.input.getFileName() + " on its own with -o");
        }
    }

    // The shared options are set to the first render, so any code reading options sees a real
    // render's values.
    result.options = result.renders.front();
    return result;
}

juce::String CommandLine::usage()
{
    // The preset names and the block maximum come from the same sources that parse checks against.
    const juce::StringArray lines {
        "Usage: kov-flanger-render [INPUT...] [-o OUTPUT.wav|OUTPUT.flac|FOLDER] [options]",
        "",
        "Runs a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file, mono or stereo, through KOV FLANGER and writes a",
        "stereo WAV (or FLAC) file at the input's sample rate and bit depth (24-bit from Ogg Vorbis and MP3);",
        "a mono input goes to both channels. Without INPUT it renders a 10-second demo (48 kHz stereo, 24-bit).",
        "Several inputs render at once, each as it would alone, into INPUT-flanged.wav beside it.",
        "",
        "  -o, --output FILE    where to write, FLAC when the name ends in .flac; by default",
        "                       INPUT-flanged.wav beside INPUT, or kov-flanger-demo.wav for the demo;",
        "                       with several inputs, the folder to write them into",
        "  --jobs N             render up to N files at once (default: one per processor core)",
        "  --preset NAME        start from a factory preset: " + presetNames().joinIntoString (", "),
        "  --rate HZ            sweep rate, 0.05 to 6",
        "  --depth MS           sweep depth, 0 to 5",
        "  --feedback PERCENT   feedback, 0 to 95",
        "  --mix PERCENT        share of the flanged signal, 0 to 100",
        "  --bypass             pass the audio through untouched",
        "                       (these apply over the preset, in the order given)",
        "  --block N            samples per block, 1 to " + juce::String (maxBlockSize) + " (default 512)",
        "  --float              write 32-bit float samples (WAV only)",
        "  --mono               write the left channel alone: the flanger as a mono effect",
        "  --tail SECONDS       go on after the input for this long, 0 to 30, the flanger fed silence;",
        "                       by default the output is as long as the input, the ringing cut off",
        "  --tail auto          go on until the ringing has died away: the output ends with its last",
        "                       sample at -90 dBFS or above once 50 ms below follow it, at most 30 s",
        "  --plot FILE.png      draw the input's and the output's spectrograms (one input only)",
        "  --plot-size WxH      the picture's size in pixels (default 1280x800)",
        "  --plugin BUNDLE      run through this VST3 or LV2 bundle instead of the built-in flanger",
        "  -q, --quiet          print nothing but errors",
        "  -h, --help           show this text",
        "",
        "A progress bar shows while it renders when stderr is a terminal. A file is only ever replaced",
        "whole: after a failure or Ctrl-C the earlier file is still there.",
        "Exit status: 0 done, 1 a render failed (the other files are still written), 2 the arguments",
        "are wrong, 130 stopped.",
    };

    // The trailing newline ends the last line of the printed text.
    return lines.joinIntoString ("\n") + "\n";
}
} // namespace kov::render
