#include "render/Renderer.h"

#include "render/AudioInput.h"
#include "render/BuiltInEffect.h"
#include "render/BundleEffect.h"
#include "render/DemoSignal.h"
#include "render/SpectrogramPlot.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

namespace kov::render
{
namespace
{
    constexpr double demoSampleRate = 48000.0;
    constexpr int demoBitsPerSample = 24;

    juce::Result fail (const juce::String& message) { return juce::Result::fail (message); }

    /** Refuses a target that could not be written before any work is done. */
    juce::Result checkWritable (const juce::File& target)
    {
        if (target.isDirectory())
            return fail (target.getFullPathName() + " is a folder; give a file name to write");

        const auto folder = target.getParentDirectory();

        if (! folder.isDirectory())
            return fail ("cannot write " + target.getFullPathName() + ": the folder " + folder.getFullPathName() + " does not exist");

        return juce::Result::ok();
    }

    juce::String joined (const std::vector<std::pair<juce::String, juce::String>>& settings)
    {
        juce::StringArray parts;

        for (const auto& [name, text] : settings)
            parts.add (name + " " + text);

        return parts.joinIntoString (", ");
    }

    juce::String channelsText (int numChannels) { return numChannels == 1 ? "mono" : "stereo"; }

    juce::String separator() { return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")); } // a middle dot

    /** The input's bit depth where WAV can hold it, 24 bits where it cannot, 32-bit float on request.
        WAV keeps 32-bit samples as float only. */
    int outputBitDepth (int inputBitsPerSample, bool floatOutput)
    {
        if (floatOutput)
            return 32;

        return juce::WavAudioFormat().getPossibleBitDepths().contains (inputBitsPerSample) ? inputBitsPerSample : 24;
    }

    std::unique_ptr<AudioInput> openInput (const juce::File& file, juce::String& error)
    {
        if (file == juce::File())
            return std::make_unique<AudioInput> (makeDemoSignal (demoSampleRate), demoSampleRate, demoBitsPerSample, "demo signal");

        return AudioInput::openFile (file, error);
    }

    juce::Result writePng (const juce::Image& image, const juce::File& target)
    {
        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);

        {
            juce::FileOutputStream stream (temporary.getFile());

            if (stream.failedToOpen())
                return fail ("cannot write " + target.getFullPathName() + ": " + stream.getStatus().getErrorMessage());

            if (! juce::PNGImageFormat().writeImageToStream (image, stream))
                return fail ("could not write the picture " + target.getFullPathName() + "; is the disk full?");

            stream.flush();

            if (stream.getStatus().failed())
                return fail ("could not write the picture " + target.getFullPathName() + ": " + stream.getStatus().getErrorMessage());
        }

        if (! temporary.overwriteTargetFileWithTemporary())
            return fail ("could not replace " + target.getFullPathName());

        return juce::Result::ok();
    }
} // namespace

juce::Result render (const RenderOptions& options, const RenderListener& listener, RenderSummary& summary)
{
    // 1. The input: a file, or the demo signal.
    juce::String error;
    const auto input = openInput (options.input, error);

    if (input == nullptr)
        return fail (error);

    const auto numChannels = input->getNumChannels();
    const auto sampleRate = input->getSampleRate();
    const auto length = input->getLengthInSamples();

    if (numChannels > 2)
        return fail (input->getName() + " has " + juce::String (numChannels) + " channels; the flanger takes mono or stereo files");

    // 2. Both targets must be writable before any time is spent.
    if (auto result = checkWritable (options.output); result.failed())
        return result;

    if (options.plot != juce::File())
        if (auto result = checkWritable (options.plot); result.failed())
            return result;

    // 3. The flanger, with its settings.
    const auto effect = options.plugin == juce::File()
                            ? createBuiltInEffect (options.settings, sampleRate, numChannels, options.blockSize)
                            : createBundleEffect (options.plugin, options.settings, sampleRate, numChannels, options.blockSize, error);

    if (effect == nullptr)
        return fail (error);

    const auto settingsText = joined (effect->describeSettings());

    if (listener.settingsApplied)
        listener.settingsApplied (settingsText);

    // 4. The output, written beside its target under a hidden name until it is complete.
    const auto bitsPerSample = outputBitDepth (input->getBitsPerSample(), options.floatOutput);
    juce::TemporaryFile temporary (options.output, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (stream->failedToOpen())
        return fail ("cannot write " + options.output.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

    if (writer == nullptr)
        return fail ("cannot write a " + juce::String (bitsPerSample) + "-bit " + channelsText (numChannels) + " WAV file");

    stream.release(); // the writer owns it now

    std::optional<SpectrogramPlot> plot;
    std::optional<Spectrogram> inputSpectrum, outputSpectrum;

    if (options.plot != juce::File())
    {
        plot.emplace (options.plotWidth, options.plotHeight);
        inputSpectrum.emplace (sampleRate, length, plot->getColumnsNeeded());
        outputSpectrum.emplace (sampleRate, length, plot->getColumnsNeeded());
    }

    // 5. Block by block: read, look, process, look again, write.
    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::int64 clipped = 0;

    for (juce::int64 start = 0; start < length;)
    {
        if (listener.shouldStop && listener.shouldStop())
            return fail ("stopped before the end; " + options.output.getFullPathName() + " was not written");

        const auto numSamples = (int) std::min ((juce::int64) options.blockSize, length - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        input->read (block, start, numSamples);

        // The left channel alone: the right one sweeps a quarter cycle ahead, and a mix of the two would
        // blur both combs.
        if (inputSpectrum)
            inputSpectrum->push (block.getReadPointer (0), numSamples);

        if (! effect->process (block))
            return fail ("the plug-in failed to process the block at sample " + juce::String (start));

        if (outputSpectrum)
            outputSpectrum->push (block.getReadPointer (0), numSamples);

        if (bitsPerSample < 32)
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    clipped += std::abs (block.getSample (ch, i)) > 1.0f ? 1 : 0;

        if (! writer->writeFromAudioSampleBuffer (block, 0, numSamples))
            return fail ("could not write " + options.output.getFullPathName() + "; is the disk full?");

        start += numSamples;

        if (listener.progress)
            listener.progress ((double) start / (double) length);
    }

    // The writer completes the header as it closes; a short file means that failed.
    writer.reset();
    const auto dataBytes = length * numChannels * (bitsPerSample / 8);

    if (temporary.getFile().getSize() < dataBytes)
        return fail ("could not write " + options.output.getFullPathName() + "; is the disk full?");

    if (! temporary.overwriteTargetFileWithTemporary())
        return fail ("could not replace " + options.output.getFullPathName());

    summary.sampleRate = sampleRate;
    summary.numChannels = numChannels;
    summary.numSamples = length;
    summary.bitsPerSample = bitsPerSample;
    summary.clippedSamples = clipped;

    // 6. The picture.
    if (! plot)
        return juce::Result::ok();

    inputSpectrum->finish();
    outputSpectrum->finish();

    const auto source = options.plugin == juce::File() ? juce::String() : " (" + options.plugin.getFileName() + ")";
    const SpectrogramPlot::Text text { "KOV FLANGER" + source + separator() + input->getName(),
                                       settingsText + separator() + juce::String (sampleRate / 1000.0) + " kHz " + channelsText (numChannels),
                                       numChannels == 1 ? "mono" : "left channel" };

    return writePng (plot->draw (*inputSpectrum, *outputSpectrum, text), options.plot);
}
} // namespace kov::render
