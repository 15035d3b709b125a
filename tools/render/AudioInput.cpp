#include "render/AudioInput.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <optional>

namespace kov::render
{
namespace
{
    int chunkId (const char* name) { return (int) juce::ByteOrder::littleEndianInt (name); }

    /** Where the samples of a WAV (or RF64) or AIFF file start, found by walking its chunks as JUCE's
        readers do; none without a data chunk. */
    std::optional<juce::int64> findSampleData (juce::InputStream& in, bool aiff)
    {
        in.setPosition (0);
        const auto form = in.readInt();

        if (form != chunkId (aiff ? "FORM" : "RIFF") && (aiff || form != chunkId ("RF64")))
            return std::nullopt;

        in.skipNextBytes (8); // the form's size and type

        while (! in.isExhausted())
        {
            const auto id = in.readInt();
            const auto size = (juce::uint32) (aiff ? in.readIntBigEndian() : in.readInt());

            if (! aiff && id == chunkId ("data"))
                return in.getPosition();

            if (aiff && id == chunkId ("SSND"))
            {
                const auto offset = (juce::uint32) in.readIntBigEndian();
                in.skipNextBytes (4); // block size
                return in.getPosition() + offset;
            }

            if (! in.setPosition (in.getPosition() + size + (size & 1)))
                return std::nullopt;
        }

        return std::nullopt;
    }
} // namespace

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
            auto* in = stream.release(); // the reader owns it now

            if (reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
            {
                error = "cannot read " + path + ": its header makes no sense";
                return nullptr;
            }

            // JUCE's readers believe the header's length and pad what is missing with silence: of piped audio,
            // whose header says 2 or 4 GiB, that would be hours. Only what the file holds is read.
            const auto claimed = reader->lengthInSamples;
            const auto bytesPerFrame = (juce::int64) (reader->numChannels * reader->bitsPerSample / 8);

            if (const auto dataStart = findSampleData (*in, dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr);
                dataStart.has_value() && bytesPerFrame > 0)
                reader->lengthInSamples = std::min (claimed, std::max ((juce::int64) 0, file.getSize() - *dataStart) / bytesPerFrame);

            return std::unique_ptr<AudioInput> (new AudioInput (std::move (reader), file.getFileName(), claimed));
        }

        stream->setPosition (0);
    }

    error = "cannot read " + path + ": it is not a WAV or AIFF file";
    return nullptr;
}

AudioInput::AudioInput (std::unique_ptr<juce::AudioFormatReader> fileReader, juce::String fileName, juce::int64 claimed)
    : reader (std::move (fileReader))
    , name (std::move (fileName))
    , sampleRate (reader->sampleRate)
    , numChannels ((int) reader->numChannels)
    , length (reader->lengthInSamples)
    , lengthClaimed (claimed)
    , bitsPerSample ((int) reader->bitsPerSample)
{
}

AudioInput::AudioInput (juce::AudioBuffer<float> signal, double rate, int bits, juce::String signalName)
    : memory (std::move (signal))
    , name (std::move (signalName))
    , sampleRate (rate)
    , numChannels (memory.getNumChannels())
    , length (memory.getNumSamples())
    , lengthClaimed (length)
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
