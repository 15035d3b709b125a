#include "render/AudioInput.h"

#include "render/Codecs.h"
#include "render/DecodeCheck.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace kov::render
{
namespace
{
    enum class Kind
    {
        wav,
        aiff,
        flac,
        oggVorbis,
        mp3
    };

    /** An ID3 tag, or the sync word of an MPEG audio frame. */
    bool startsLikeMp3 (juce::InputStream& in)
    {
        juce::uint8 start[3] {};
        in.setPosition (0);

        if (in.read (start, 3) != 3)
            return false;

        const auto layer = (start[1] >> 1) & 3;
        return (start[0] == 'I' && start[1] == 'D' && start[2] == '3') || (start[0] == 0xff && (start[1] & 0xe0) == 0xe0 && layer != 0);
    }

    /** The end of "cannot read FILE: " for a file that no format took: what it seems to be, by its first bytes. */
    juce::String whyNoFormatTakesIt (juce::InputStream& in)
    {
        char start[4] {};
        in.setPosition (0);
        const auto magic = in.read (start, 4) == 4 ? juce::String (start, 4) : juce::String();

        if (magic == "OggS")
            return "it is an Ogg file whose audio is not Vorbis (Opus and Ogg FLAC are not read), or whose first pages are damaged";

        if (magic == "fLaC")
            return "it is a FLAC file whose header is damaged";

        return "it is not a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file";
    }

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

std::unique_ptr<AudioInput> AudioInput::openFile (const juce::File& file,
                                                  juce::String& error,
                                                  const std::function<void (double)>& checkProgress,
                                                  const std::function<bool()>& shouldStop)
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

    auto fileStream = std::make_unique<juce::FileInputStream> (file);

    if (! fileStream->openedOk())
    {
        error = "cannot read " + path + ": " + fileStream->getStatus().getErrorMessage();
        return nullptr;
    }

    // JUCE's WAV and AIFF readers read each block straight from the file: small blocks would cost a system
    // call each.
    auto stream = std::make_unique<juce::BufferedInputStream> (fileStream.release(), 1 << 16, true);

    // Tried in this order whatever the file's name says. JUCE's MP3 reader takes any bytes in which it finds
    // something like a frame, so only a file that starts as MP3 files do is offered to it.
    std::vector<std::pair<Kind, std::unique_ptr<juce::AudioFormat>>> formats;
    formats.emplace_back (Kind::wav, std::make_unique<juce::WavAudioFormat>());
    formats.emplace_back (Kind::aiff, std::make_unique<juce::AiffAudioFormat>());
    formats.emplace_back (Kind::flac, makeFlacFormat());
    formats.emplace_back (Kind::oggVorbis, makeOggVorbisFormat());

    if (startsLikeMp3 (*stream))
        formats.emplace_back (Kind::mp3, makeMp3Format());

    for (auto& [kind, format] : formats)
    {
        stream->setPosition (0);
        std::unique_ptr<juce::AudioFormatReader> reader { format->createReaderFor (stream.get(), false) };

        if (reader == nullptr)
            continue;

        auto* in = stream.release(); // the reader owns it now

        if (reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        {
            error = "cannot read " + path + ": its header makes no sense";
            return nullptr;
        }

        // JUCE's readers believe the header's length and pad what is missing with silence: of piped audio,
        // whose header says 2 or 4 GiB, that would be hours. Only what the file holds is read.
        const auto claimed = reader->lengthInSamples;

        if (kind == Kind::wav || kind == Kind::aiff)
        {
            const auto bytesPerFrame = (juce::int64) (reader->numChannels * reader->bitsPerSample / 8);

            if (const auto dataStart = findSampleData (*in, kind == Kind::aiff); dataStart.has_value() && bytesPerFrame > 0)
                reader->lengthInSamples = std::min (claimed, std::max ((juce::int64) 0, file.getSize() - *dataStart) / bytesPerFrame);
        }

        const auto checked = kind == Kind::flac || kind == Kind::oggVorbis;
        auto cutShort = false;

        if (checked)
        {
            const auto check = kind == Kind::flac ? checkFlac (file, checkProgress, shouldStop) : checkOggVorbis (file, checkProgress, shouldStop);

            if (! check.has_value())
                return nullptr;

            if (check->damage.isNotEmpty())
            {
                error = "cannot read " + path + ": " + check->damage;
                return nullptr;
            }

            reader->lengthInSamples = std::min (claimed, check->framesHeld);
            cutShort = check->cutShort;
        }

        // A lossy file has no bit depth: JUCE gives Ogg Vorbis 16 bits and MP3 32, yet decodes both to float.
        // Read before the reader moves: C++ leaves the order of arguments open, and GCC for arm64 moves it first.
        const auto lossy = kind == Kind::oggVorbis || kind == Kind::mp3;
        const auto bits = lossy ? 0 : (int) reader->bitsPerSample;
        std::unique_ptr<AudioInput> input (new AudioInput (std::move (reader), file.getFileName(), bits));
        input->decodedToCheck = checked;
        const auto held = juce::String (input->length);

        if (input->length < claimed)
            input->warning = "the header of " + input->name + " claims " + juce::String (claimed) + " frames, the file holds " + held + "; reading " + held;
        else if (cutShort) // an Ogg stream gives no length before its end
            input->warning = input->name + " ends before its stream does (it was cut short, or its last page is damaged); reading the " + held + " frames it holds";

        return input;
    }

    error = "cannot read " + path + ": " + whyNoFormatTakesIt (*stream);
    return nullptr;
}

AudioInput::AudioInput (std::unique_ptr<juce::AudioFormatReader> fileReader, juce::String fileName, int bits)
    : reader (std::move (fileReader))
    , name (std::move (fileName))
    , sampleRate (reader->sampleRate)
    , numChannels ((int) reader->numChannels)
    , length (reader->lengthInSamples)
    , bitsPerSample (bits)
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

bool AudioInput::read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples)
{
    jassert (dest.getNumChannels() == numChannels && numSamples <= dest.getNumSamples());

    if (reader != nullptr)
        return reader->read (dest.getArrayOfWritePointers(), numChannels, start, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        dest.copyFrom (ch, 0, memory, ch, (int) start, numSamples);

    return true;
}
} // namespace kov::render
