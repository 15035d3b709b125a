#include "render/Renderer.h"

#include "render/AudioInput.h"
#include "render/BuiltInEffect.h"
#include "render/BundleEffect.h"
#include "render/Codecs.h"
#include "render/DemoSignal.h"
#include "render/ReplacedFile.h"
#include "render/SpectrogramPlot.h"
#include "render/WavFile.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <FLAC/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace kov::render
{
namespace
{
    constexpr int numChannels = 2; // the flanger's, whatever the input has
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

    /** The input's bit depth where the output's format can hold it, 24 bits where it cannot (a lossy input has
        none), 32-bit float on request. WAV keeps 32-bit samples as float only; JUCE writes FLAC in 16 or 24. */
    int outputBitDepth (juce::AudioFormat& format, int inputBitsPerSample, bool floatOutput)
    {
        if (floatOutput)
            return 32;

        return format.getPossibleBitDepths().contains (inputBitsPerSample) ? inputBitsPerSample : 24;
    }

    std::unique_ptr<AudioInput> openInput (const juce::File& file, juce::String& error, const std::function<void (double)>& progress, const std::function<bool()>& shouldStop)
    {
        if (file == juce::File())
            return std::make_unique<AudioInput> (makeDemoSignal (demoSampleRate), demoSampleRate, demoBitsPerSample, "demo signal");

        return AudioInput::openFile (file, error, progress, shouldStop);
    }

    /** The output file as its writer sees it, remembering any write that fails: JUCE's FLAC writer ignores
        failures while it finishes the stream, and deletes the stream when it is done. */
    class FailureNotingStream final : public juce::OutputStream
    {
    public:
        FailureNotingStream (std::unique_ptr<juce::FileOutputStream> fileStream, bool& failedFlag)
            : file (std::move (fileStream))
            , failed (failedFlag)
        {
        }

        ~FailureNotingStream() override { flush(); }

        void flush() override
        {
            file->flush();
            noted (file->getStatus().wasOk());
        }

        bool setPosition (juce::int64 position) override { return noted (file->setPosition (position)); }
        juce::int64 getPosition() override { return file->getPosition(); }
        bool write (const void* data, size_t numBytes) override { return noted (file->write (data, numBytes)); }

    private:
        bool noted (bool ok)
        {
            failed = failed || ! ok;
            return ok;
        }

        std::unique_ptr<juce::FileOutputStream> file;
        bool& failed;
    };

    /** The effect fed the input and then silence, as one stream in blocks of the same size throughout, the way
        a host plays a file and then plays on. */
    class EffectStream final
    {
    public:
        EffectStream (AudioInput& in, AudioEffect& fx, int blockSize)
            : input (in)
            , effect (fx)
            , buffer (numChannels, blockSize)
        {
        }

        /** Where the input first failed to decode; negative while it has not. */
        juce::int64 getFirstUndecodedSample() const noexcept { return firstUndecoded; }

        juce::int64 getPosition() const noexcept { return position; }

        /** The block processNext() made. */
        juce::AudioBuffer<float>& getBlock() noexcept { return block; }

        /** Feeds the effect the next numSamples, at most a block. The spectrograms, when given, take the left
            channel before and after it: the right one sweeps a quarter cycle ahead, and a mix of the two would
            blur both combs. */
        bool processNext (int numSamples, Spectrogram* dry, Spectrogram* wet)
        {
            block.setDataToReferTo (buffer.getArrayOfWritePointers(), numChannels, numSamples);
            const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, input.getLengthInSamples() - position);

            if (fromInput > 0)
            {
                juce::AudioBuffer<float> read (buffer.getArrayOfWritePointers(), input.getNumChannels(), fromInput);

                if (! input.read (read, position, fromInput) && firstUndecoded < 0)
                    firstUndecoded = position;

                if (input.getNumChannels() == 1)
                    block.copyFrom (1, 0, block, 0, 0, fromInput);
            }

            for (int ch = 0; ch < numChannels; ++ch)
                block.clear (ch, fromInput, numSamples - fromInput);

            if (dry != nullptr)
                dry->push (block.getReadPointer (0), numSamples);

            if (! effect.process (block))
                return false;

            if (wet != nullptr)
                wet->push (block.getReadPointer (0), numSamples);

            position += numSamples;
            return true;
        }

    private:
        AudioInput& input;
        AudioEffect& effect;
        juce::AudioBuffer<float> buffer, block;
        juce::int64 position = 0, firstUndecoded = -1;
    };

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

bool isFlacOutput (const juce::File& output) { return output.hasFileExtension ("flac"); }

juce::Result render (const RenderOptions& options, const RenderListener& listener, RenderSummary& summary)
{
    const auto stopped = [&]
    { return fail ("stopped before the end; " + options.output.getFullPathName() + " was not written"); };

    const auto stopRequested = [&]
    { return listener.shouldStop && listener.shouldStop(); };

    // The picture's columns are spread over the written length, which --tail auto knows only at the end: the
    // picture then takes a second run through a new effect, which plays the same stream to the bit.
    const auto pictureAfterwards = options.plot != juce::File() && options.autoTail;

    // The bar counts passes over the audio: the check of a FLAC or Ogg Vorbis file, the render, and the
    // picture's own run.
    const auto renderPasses = pictureAfterwards ? 2 : 1;
    auto passesDone = 0, passes = renderPasses;
    const auto report = [&] (double fraction)
    {
        if (listener.progress)
            listener.progress (((double) passesDone + fraction) / (double) passes);
    };

    // 1. The input: a file, or the demo signal.
    juce::String error;
    const auto checking = [&] (double fraction)
    {
        passes = renderPasses + 1;
        report (fraction);
    };
    const auto input = openInput (options.input, error, checking, stopRequested);

    if (input == nullptr)
        return stopRequested() ? stopped() : fail (error);

    passesDone = input->wasDecodedToCheck() ? 1 : 0;
    passes = renderPasses + passesDone;

    const auto inputChannels = input->getNumChannels();
    const auto sampleRate = input->getSampleRate();
    const auto length = input->getLengthInSamples();

    if (inputChannels > 2)
        return fail (input->getName() + " has " + juce::String (inputChannels) + " channels; the flanger takes mono or stereo files");

    // The plug-in passes audio through untouched at such a rate, which would be a failure reported as success.
    if (! FlangerProcessor::isUsableSampleRate (sampleRate))
        return fail (input->getName() + " is at " + wholeNumber (sampleRate) + " Hz, a sample rate the flanger cannot use; it takes more than "
                     + wholeNumber (FlangerProcessor::minSampleRateExclusive) + " Hz and up to " + wholeNumber (FlangerProcessor::maxSampleRate) + " Hz");

    if (input->getWarning().isNotEmpty() && listener.warning)
        listener.warning (input->getWarning());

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
    const auto makeEffect = [&]
    {
        return options.plugin == juce::File()
                   ? createBuiltInEffect (options.settings, sampleRate, options.blockSize)
                   : createBundleEffect (options.plugin, options.settings, sampleRate, options.blockSize, error, listener.onMessageThread);
    };

    auto effect = makeEffect();

    if (effect == nullptr)
        return fail (error);

    const auto settingsText = joined (effect->describeSettings());

    if (listener.settingsApplied)
        listener.settingsApplied (settingsText);

    // 4. The output, written into the hidden file until it is complete.
    const auto flac = isFlacOutput (options.output);
    const auto format = flac ? makeFlacFormat() : std::make_unique<juce::WavAudioFormat>();
    const auto outputChannels = options.monoOutput ? 1 : numChannels;
    const auto bitsPerSample = outputBitDepth (*format, input->getBitsPerSample(), options.floatOutput);
    auto fileStream = std::make_unique<juce::FileOutputStream> (outputFile.getTemporaryFile());

    if (fileStream->failedToOpen())
        return fail ("cannot write " + options.output.getFullPathName() + ": " + fileStream->getStatus().getErrorMessage());

    auto writeFailed = false;
    auto stream = std::make_unique<FailureNotingStream> (std::move (fileStream), writeFailed);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) outputChannels, bitsPerSample, {}, 0));

    // FLAC that any decoder can stream, as JUCE writes it, keeps rates above 65535 Hz in steps of 10 Hz.
    if (flac && ! FLAC__format_sample_rate_is_subset ((unsigned int) sampleRate))
        return fail ("FLAC as this program writes it holds sample rates up to 65535 Hz and multiples of 10 Hz up to 655350 Hz, not "
                     + wholeNumber (sampleRate) + " Hz; give -o a name ending in .wav");

    if (writer == nullptr)
        return fail ("cannot write a " + juce::String (bitsPerSample) + "-bit " + channelsText (outputChannels) + (flac ? " FLAC" : " WAV") + " file at "
                     + wholeNumber (sampleRate) + " Hz");

    stream.release(); // the writer owns it now

    const auto fixedTail = options.autoTail ? 0 : (juce::int64) std::llround (options.tailSeconds * sampleRate);
    const auto maxTail = (juce::int64) std::llround (RenderOptions::maxTailSeconds * sampleRate);
    const auto end = length + (options.autoTail ? maxTail : fixedTail);

    std::optional<SpectrogramPlot> plot;
    std::optional<Spectrogram> inputSpectrum, outputSpectrum;

    if (plotFile)
    {
        plot.emplace (options.plotWidth, options.plotHeight);

        if (! pictureAfterwards)
        {
            inputSpectrum.emplace (sampleRate, end, plot->getColumnsNeeded());
            outputSpectrum.emplace (sampleRate, end, plot->getColumnsNeeded());
        }
    }

    const auto processFailed = [] (juce::int64 start)
    { return fail ("the plug-in failed to process the block at sample " + juce::String (start)); };

    const auto diskFull = [&]
    { return fail ("could not write " + options.output.getFullPathName() + "; is the disk full?"); };

    juce::int64 clipped = 0;
    const auto write = [&] (const juce::AudioBuffer<float>& audio, int start, int numSamples)
    {
        if (numSamples <= 0)
            return true;

        if (bitsPerSample < 32)
            for (int ch = 0; ch < outputChannels; ++ch)
                for (int i = start; i < start + numSamples; ++i)
                    clipped += std::abs (audio.getSample (ch, i)) > 1.0f ? 1 : 0;

        return writer->writeFromAudioSampleBuffer (audio, start, numSamples);
    };

    // 5. Block by block: read, look, process, look again, write. With --tail auto the quiet samples after the
    //    tail's last loud one are held back until a louder one follows; once they last quietWindow, the ringing
    //    is over and they are dropped. The feedback brings a sample back after at most 8 ms (plus one sample
    //    of interpolation) at 95% or less, so after a quiet stretch longer than that nothing can rise again;
    //    50 ms leaves room for other plug-ins, and 3 samples covers that reach where 50 ms is less.
    const auto quietLevel = (float) juce::Decibels::decibelsToGain (-90.0);
    const auto quietWindow = std::max (3, (int) std::ceil (0.05 * sampleRate));
    juce::AudioBuffer<float> held (outputChannels, options.autoTail ? quietWindow + options.blockSize : 0);
    int numHeld = 0;
    auto undecodedReported = false;
    EffectStream audio (*input, *effect, options.blockSize);

    while (audio.getPosition() < end && ! (options.autoTail && numHeld >= quietWindow))
    {
        if (stopRequested())
            return stopped();

        const auto start = audio.getPosition();
        const auto numSamples = (int) std::min ((juce::int64) options.blockSize, end - start);

        if (! audio.processNext (numSamples, inputSpectrum ? &*inputSpectrum : nullptr, outputSpectrum ? &*outputSpectrum : nullptr))
            return processFailed (start);

        if (! undecodedReported && audio.getFirstUndecodedSample() >= 0)
        {
            undecodedReported = true;

            if (listener.warning)
                listener.warning (input->getName() + " is damaged or cut short at " + juce::String ((double) audio.getFirstUndecodedSample() / sampleRate, 2)
                                  + " s: what does not decode is read as silence");
        }

        const juce::AudioBuffer<float> written (audio.getBlock().getArrayOfWritePointers(), outputChannels, numSamples);
        const auto certain = options.autoTail ? (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, length - start) : numSamples;

        if (! write (written, 0, certain))
            return diskFull();

        if (certain < numSamples)
        {
            auto lastLoud = -1;

            for (int ch = 0; ch < outputChannels; ++ch)
                for (int i = certain; i < numSamples; ++i)
                    if (std::abs (written.getSample (ch, i)) >= quietLevel) // not a number counts as quiet
                        lastLoud = std::max (lastLoud, i);

            if (lastLoud >= 0)
            {
                if (! write (held, 0, numHeld) || ! write (written, certain, lastLoud + 1 - certain))
                    return diskFull();

                numHeld = 0;
            }

            const auto quietFrom = std::max (certain, lastLoud + 1);

            for (int ch = 0; ch < outputChannels; ++ch)
                held.copyFrom (ch, numHeld, written, ch, quietFrom, numSamples - quietFrom);

            numHeld += numSamples - quietFrom;
        }

        // The length of an automatic tail is unknown until it ends: the bar follows the input alone.
        const auto done = audio.getPosition();
        report (options.autoTail ? (length > 0 ? (double) std::min (done, length) / (double) length : 1.0) : (double) done / (double) end);
    }

    const auto numWritten = audio.getPosition() - numHeld;

    // The writer completes the header, and FLAC its last frames, as it closes.
    writer.reset();

    if (writeFailed)
        return diskFull();

    // Past RIFF's 4 GiB the file must be RF64, which JUCE's writer gets right only once the samples alone pass it.
    const auto dataBytes = (juce::uint64) numWritten * (juce::uint64) (outputChannels * bitsPerSample / 8);

    if (! flac && needsRf64 (dataBytes))
        if (auto result = convertToRf64 (outputFile.getTemporaryFile(), sampleRate, outputChannels, bitsPerSample, (juce::uint64) numWritten); result.failed())
            return result;

    if (pictureAfterwards)
    {
        effect.reset();
        effect = makeEffect();

        if (effect == nullptr)
            return fail (error);

        inputSpectrum.emplace (sampleRate, numWritten, plot->getColumnsNeeded());
        outputSpectrum.emplace (sampleRate, numWritten, plot->getColumnsNeeded());
        EffectStream again (*input, *effect, options.blockSize);
        ++passesDone;

        while (again.getPosition() < numWritten)
        {
            if (stopRequested())
                return stopped();

            const auto start = again.getPosition();

            if (! again.processNext ((int) std::min ((juce::int64) options.blockSize, numWritten - start), &*inputSpectrum, &*outputSpectrum))
                return processFailed (start);

            report ((double) again.getPosition() / (double) numWritten);
        }
    }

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

    if (stopRequested())
        return stopped();

    // 7. Both files or neither.
    if (auto result = ReplacedFile::commit ({ &outputFile, plotFile ? &*plotFile : nullptr }); result.failed())
        return result;

    summary.sampleRate = sampleRate;
    summary.inputChannels = inputChannels;
    summary.numChannels = outputChannels;
    summary.numSamples = numWritten;
    summary.tailSamples = numWritten - length;
    summary.bitsPerSample = bitsPerSample;
    summary.clippedSamples = clipped;
    return juce::Result::ok();
}
} // namespace kov::render
