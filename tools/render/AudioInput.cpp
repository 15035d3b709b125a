#include "render/AudioInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kov::render
{
std::unique_ptr<AudioInput> AudioInput::openFile (const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
    {
        error = path + " is a folder; give the audio file inside it";
        return nullptr;
    }

    if (! file.existsAsFile())
    {
        error = "cannot read " + path + ": there is no such file";
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (! stream->openedOk())
    {
        error = "cannot read " + path + ": " + stream->getStatus().getErrorMessage();
        return nullptr;
    }

    // Tried in this order whatever the file's name says; FLAC is left out of this build.
    juce::OwnedArray<juce::AudioFormat> formats;
    formats.add (new juce::WavAudioFormat());
    formats.add (new juce::AiffAudioFormat());

    for (auto* format : formats)
    {
        if (std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (stream.get(), false) })
        {
            stream.release(); // the reader owns it now

            if (reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
            {
                error = "cannot read " + path + ": its header makes no sense";
                return nullptr;
            }

            return std::unique_ptr<AudioInput> (new AudioInput (std::move (reader), file.getFileName()));
        }

        stream->setPosition (0);
    }

    error = "cannot read " + path + ": it is not a WAV or AIFF file";
    return nullptr;
}

AudioInput::AudioInput (std::unique_ptr<juce::AudioFormatReader> fileReader, juce::String fileName)
    : reader (std::move (fileReader))
    , name (std::move (fileName))
    , sampleRate (reader->sampleRate)
    , numChannels ((int) reader->numChannels)
    , length (reader->lengthInSamples)
    , bitsPerSample ((int) reader->bitsPerSample)
{
}

AudioInput::AudioInput (juce::AudioBuffer<float> signal, double rate, int bits, juce::String signalName)
    : memory (std::move (signal))
    , name (std::move (signalName))
    , sampleRate (rate)
    , numChannels (memory.getNumChannels())
    , length (memory.getNumSamples())
    , bitsPerSample (bits)
{
}

AudioInput::~AudioInput() = default;

void AudioInput::read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples)
{
    jassert (dest.getNumChannels() == numChannels && numSamples <= dest.getNumSamples());

    if (reader != nullptr)
    {
        reader->read (dest.getArrayOfWritePointers(), numChannels, start, numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        dest.copyFrom (ch, 0, memory, ch, (int) start, numSamples);
}
} // namespace kov::render
