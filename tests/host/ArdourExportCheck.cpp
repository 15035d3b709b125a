// Checks a host's export of the flanger against the processor in this process: the export must be, bit for bit,
// what the processor makes of the dry export when it first runs a whole number of blocks of silence, as a host
// that starts the plug-in some cycles before the export does. Prints that number.
// Usage: kov_ardour_export_check DRY.wav FLANGED.wav (--preset NAME | --values id=value,...) [--block N]

#include "ProcessAfterSilence.h"
#include "plugin/PluginProcessor.h"
#include "render/EffectSettings.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <iostream>
#include <memory>
#include <optional>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "kov_ardour_export_check: " << message << std::endl;
    return 1;
}

std::optional<juce::AudioBuffer<float>> readWav (const juce::File& file, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr || reader->numChannels != 2)
        return std::nullopt;

    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return audio;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    if (args.size() < 4)
        return fail ("usage: DRY.wav FLANGED.wav (--preset NAME | --values id=value,...) [--block N]");

    const auto blockOption = args.indexOf ("--block");
    const auto blockSize = blockOption >= 0 && blockOption + 1 < args.size() ? args[blockOption + 1].getIntValue() : 1024;
    // Ardour runs the plug-in about 2 s before an export; up to 400 blocks leaves room.
    constexpr int maxBlocks = 400;

    // The settings the host was given, as the built-in processor takes them.
    FlangerProcessor settings;

    if (args[2] == "--preset")
    {
        const auto index = kov::render::findPreset (args[3]);

        if (! index.has_value())
            return fail ("no factory preset " + args[3]);

        settings.setCurrentProgram (*index);
    }
    else
    {
        for (const auto& pair : juce::StringArray::fromTokens (args[3], ",", ""))
        {
            auto* parameter = settings.apvts.getParameter (pair.upToFirstOccurrenceOf ("=", false, false));

            if (parameter == nullptr)
                return fail ("no parameter in " + pair);

            parameter->setValueNotifyingHost (parameter->convertTo0to1 (pair.fromFirstOccurrenceOf ("=", false, false).getFloatValue()));
        }
    }

    juce::MemoryBlock state;
    settings.getStateInformation (state);

    double drySampleRate = 0.0, flangedSampleRate = 0.0;
    const auto dry = readWav (juce::File::getCurrentWorkingDirectory().getChildFile (args[0]), drySampleRate);
    const auto flanged = readWav (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), flangedSampleRate);

    if (! dry || ! flanged)
        return fail ("both exports must be stereo WAV files");

    if (dry->getNumSamples() != flanged->getNumSamples() || drySampleRate != flangedSampleRate)
        return fail ("the exports differ in length or sample rate");

    // The start tells the number of silent blocks; all of it must then match.
    const auto frames = flanged->getNumSamples();
    const auto start = juce::jmin (frames, 4 * blockSize);

    for (int blocks = 0; blocks <= maxBlocks; ++blocks)
    {
        if (! kov::test::matchesExactly (*flanged, 0, kov::test::processAfterSilence (state, drySampleRate, blockSize, blocks * blockSize, *dry, start), start))
            continue;

        if (! kov::test::matchesExactly (*flanged, 0, kov::test::processAfterSilence (state, drySampleRate, blockSize, blocks * blockSize, *dry, frames), frames))
            return fail ("the start matched after " + juce::String (blocks) + " blocks of silence, but not all of it");

        std::cout << blocks << std::endl;
        return 0;
    }

    return fail ("no number of silent blocks up to " + juce::String (maxBlocks) + " of " + juce::String (blockSize) + " frames gives this export");
}
