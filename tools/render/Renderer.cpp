#include "render/Renderer.h"

#include "render/AudioInput.h"
#include "render/BuiltInEffect.h"
#include "render/BundleEffect.h"
#include "render/DemoSignal.h"
#include "render/ReplacedFile.h"
#include "render/SpectrogramPlot.h"
#include "render/WavFile.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>

namespace kov::render
{
namespace
{
    constexpr double demoSampleRate = 48000.0;
    constexpr int demoBitsPerSample = 24;

    juce::Result fail (const juce::String& message) { return juce::Result::fail (message); }

    juce::String joined (const std::vector<std::pair<juce::String, juce::String>>& settings)
    {
        juce::StringArray parts;

        for (const auto& [name, text] : settings)
            parts.add (name + " " + text);

        return parts.joinIntoString (", ");
    }

    juce::String channelsText (int numChannels) { return numChannels == 1 ? "mono" : "stereo"; }

    juce::String wholeNumber (double value) { return juce::String ((juce::int64) value); }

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

    juce::Result writePng (const juce::Image& image, const juce::File& temporary, const juce::File& target)
    {
        juce::FileOutputStream stream (temporary);

        if (stream.failedToOpen())
            return fail ("cannot write " + target.getFullPathName() + ": " + stream.getStatus().getErrorMessage());

        if (! juce::PNGImageFormat().writeImageToStream (image, stream))
            return fail ("could not write the picture " + target.getFullPathName() + "; is the disk full?");

        stream.flush();

        if (stream.getStatus().failed())
            return fail ("could not write the picture " + target.getFullPathName() + ": " + stream.getStatus().getErrorMessage());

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

    const auto inputChannels = input->getNumChannels();
    const auto sampleRate = input->getSampleRate();
    const auto length = input->getLengthInSamples();

    if (inputChannels > 2)
        return fail (input->getName() + " has " + juce::String (inputChannels) + " channels; the flanger takes mono or stereo files");

    // The plug-in passes audio through untouched at such a rate, which would be a failure reported as success.
    if (! FlangerProcessor::isUsableSampleRate (sampleRate))
        return fail (input->getName() + " is at " + wholeNumber (sampleRate) + " Hz, a sample rate the flanger cannot use; it takes more than "
                     + wholeNumber (FlangerProcessor::minSampleRateExclusive) + " Hz and up to " + wholeNumber (FlangerProcessor::maxSampleRate) + " Hz");

    if (input->getLengthClaimed() != length && listener.warning)
        listener.warning ("the header of " + input->getName() + " claims " + juce::String (input->getLengthClaimed()) + " frames, the file holds "
                          + juce::String (length) + "; reading " + juce::String (length));

    // 2. Both targets must be replaceable before any time is spent; their hidden files are removed on any failure.
    ReplacedFile outputFile (options.output);

    if (outputFile.getStatus().failed())
        return outputFile.getStatus();

    std::optional<ReplacedFile> plotFile;

    if (options.plot != juce::File())
        if (plotFile.emplace (options.plot); plotFile->getStatus().failed())
            return plotFile->getStatus();

    // 3. The flanger, with its settings, always in stereo: a mono input goes to both of its channels, as a
    //    file is no use passed through untouched the way a host's mono track is.
    constexpr int numChannels = 2;
    const auto effect = options.plugin == juce::File()
                            ? createBuiltInEffect (options.settings, sampleRate, numChannels, options.blockSize)
                            : createBundleEffect (options.plugin, options.settings, sampleRate, numChannels, options.blockSize, error);

    if (effect == nullptr)
        return fail (error);

    const auto settingsText = joined (effect->describeSettings());

    if (listener.settingsApplied)
        listener.settingsApplied (settingsText);

    // 4. The output, written into the hidden file until it is complete.
    const auto outputChannels = options.monoOutput ? 1 : numChannels;
    const auto bitsPerSample = outputBitDepth (input->getBitsPerSample(), options.floatOutput);
    auto stream = std::make_unique<juce::FileOutputStream> (outputFile.getTemporaryFile());

    if (stream->failedToOpen())
        return fail ("cannot write " + options.output.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) outputChannels, bitsPerSample, {}, 0));

    if (writer == nullptr)
        return fail ("cannot write a " + juce::String (bitsPerSample) + "-bit " + channelsText (outputChannels) + " WAV file");

    stream.release(); // the writer owns it now

    std::optional<SpectrogramPlot> plot;
    std::optional<Spectrogram> inputSpectrum, outputSpectrum;

    if (plotFile)
    {
        plot.emplace (options.plotWidth, options.plotHeight);
        inputSpectrum.emplace (sampleRate, length, plot->getColumnsNeeded());
        outputSpectrum.emplace (sampleRate, length, plot->getColumnsNeeded());
    }

    // 5. Block by block: read, look, process, look again, write.
    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::int64 clipped = 0;
    const auto stopped = [&]
    { return fail ("stopped before the end; " + options.output.getFullPathName() + " was not written"); };

    for (juce::int64 start = 0; start < length;)
    {
        if (listener.shouldStop && listener.shouldStop())
            return stopped();

        const auto numSamples = (int) std::min ((juce::int64) options.blockSize, length - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), numChannels, numSamples);
        juce::AudioBuffer<float> read (buffer.getArrayOfWritePointers(), inputChannels, numSamples);
        input->read (read, start, numSamples);

        if (inputChannels == 1)
            block.copyFrom (1, 0, block, 0, 0, numSamples);

        // The left channel alone: the right one sweeps a quarter cycle ahead, and a mix of the two would
        // blur both combs.
        if (inputSpectrum)
            inputSpectrum->push (block.getReadPointer (0), numSamples);

        if (! effect->process (block))
            return fail ("the plug-in failed to process the block at sample " + juce::String (start));

        if (outputSpectrum)
            outputSpectrum->push (block.getReadPointer (0), numSamples);

        const juce::AudioBuffer<float> written (buffer.getArrayOfWritePointers(), outputChannels, numSamples);

        if (bitsPerSample < 32)
            for (int ch = 0; ch < outputChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    clipped += std::abs (written.getSample (ch, i)) > 1.0f ? 1 : 0;

        if (! writer->writeFromAudioSampleBuffer (written, 0, numSamples))
            return fail ("could not write " + options.output.getFullPathName() + "; is the disk full?");

        start += numSamples;

        if (listener.progress)
            listener.progress ((double) start / (double) length);
    }

    // The writer completes the header as it closes; a short file means that failed.
    writer.reset();
    const auto dataBytes = (juce::uint64) length * (juce::uint64) (outputChannels * bitsPerSample / 8);

    if ((juce::uint64) outputFile.getTemporaryFile().getSize() < dataBytes)
        return fail ("could not write " + options.output.getFullPathName() + "; is the disk full?");

    // Past RIFF's 4 GiB the file must be RF64, which JUCE's writer gets right only once the samples alone pass it.
    if (needsRf64 (dataBytes))
        if (auto result = convertToRf64 (outputFile.getTemporaryFile(), sampleRate, outputChannels, bitsPerSample, (juce::uint64) length); result.failed())
            return result;

    // 6. The picture, into its hidden file too.
    if (plot)
    {
        inputSpectrum->finish();
        outputSpectrum->finish();

        const auto source = options.plugin == juce::File() ? juce::String() : " (" + options.plugin.getFileName() + ")";
        const SpectrogramPlot::Text text { "KOV FLANGER" + source + separator() + input->getName(),
                                           settingsText + separator() + juce::String (sampleRate / 1000.0) + " kHz " + channelsText (inputChannels),
                                           "left channel" };

        if (auto result = writePng (plot->draw (*inputSpectrum, *outputSpectrum, text), plotFile->getTemporaryFile(), options.plot); result.failed())
            return result;
    }

    if (listener.shouldStop && listener.shouldStop())
        return stopped();

    // 7. Both files or neither.
    if (auto result = ReplacedFile::commit ({ &outputFile, plotFile ? &*plotFile : nullptr }); result.failed())
        return result;

    summary.sampleRate = sampleRate;
    summary.inputChannels = inputChannels;
    summary.numChannels = outputChannels;
    summary.numSamples = length;
    summary.bitsPerSample = bitsPerSample;
    summary.clippedSamples = clipped;
    return juce::Result::ok();
}
} // namespace kov::render
