/*
 * Decodes a whole FLAC or Ogg Vorbis file through libFLAC or vorbisfile to tell a file that is cut
 * short from one that is damaged, and fills a DecodeCheck with what it finds. For FLAC, three
 * callbacks share one FlacDecoding record through the decoder's client pointer. The metadata
 * callback gives the declared length and rate, the write callback counts decoded samples, and the
 * error callback pins the first error to the count at that moment. For Vorbis, the read loop
 * counts frames itself, and afterwards the file's last bytes are checked for a proper final page.
 * Both checks return nothing once shouldStop asks, and report progress against the declared
 * length.
 */
#include "render/DecodeCheck.h"

#include <FLAC/stream_decoder.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <cstring>

namespace kov::render
{
namespace
{
    // Turns a frame count into seconds shown to two decimals: frame 66150 at 44100 Hz is 1.5 s.
    juce::String damagedAt (juce::int64 frame, double sampleRate, const juce::String& how)
    {
        return "it is damaged at " + juce::String ((double) frame / sampleRate, 2) + " s (" + how + ")";
    }

    // State that the three FLAC callbacks share; total stays 0 when the stream info gives no
    // length.
    struct FlacDecoding
    {
        double sampleRate = 1.0;
        juce::int64 decoded = 0, total = 0;
        std::optional<FLAC__StreamDecoderErrorStatus> error;
        juce::int64 errorAt = 0;
    };

    FLAC__StreamDecoderWriteStatus flacWrite (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
    {
        // blocksize counts samples per channel, the same unit as total_samples, so decoded and
        // total compare directly.
        static_cast<FlacDecoding*> (data)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void flacMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        auto& decoding = *static_cast<FlacDecoding*> (data);
        decoding.total = (juce::int64) metadata->data.stream_info.total_samples;
        // A stream-info rate of 0 is raised to 1, which keeps the division in damagedAt defined.
        decoding.sampleRate = std::max (1u, metadata->data.stream_info.sample_rate);
    }

    void flacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& decoding = *static_cast<FlacDecoding*> (data);

        // Only the first error is kept; later errors leave it and its position untouched.
        if (! decoding.error.has_value())
        {
            decoding.error = status;
            decoding.errorAt = decoding.decoded;
        }
    }

    /** Ogg's page checksum, over a page whose own checksum field reads 0. */
    juce::uint32 oggChecksum (const juce::uint8* page, juce::int64 size)
    {
        // Ogg's CRC-32: polynomial 0x04c11db7, shifted from the top bit, starting at 0 with no
        // final inversion.
        juce::uint32 crc = 0;

        for (juce::int64 i = 0; i < size; ++i)
        {
            // Bytes 22 to 25 hold the page's own checksum and count as zero.
            crc ^= (juce::uint32) (i >= 22 && i < 26 ? 0 : page[i]) << 24;

            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }

        return crc;
    }

    /** Whether the file ends with a sound Ogg page marked as its stream's last, as an Ogg file that is whole
        does. vorbisfile reads one cut short, or whose last page is damaged, up to the page before without a word. */
    bool endsWithItsLastPage (const juce::File& file)
    {
        // 27 header bytes, up to 255 lacing values and up to 255 segments of 255 bytes make 65307,
        // the largest page, so the last page lies within this tail.
        constexpr juce::int64 maxPageSize = 27 + 255 + 255 * 255;
        const auto size = file.getSize();
        juce::FileInputStream in (file);
        juce::MemoryBlock tail;

        // A file shorter than one page is read whole from offset 0; a failure to open or seek
        // counts as not ending properly.
        if (! in.openedOk() || ! in.setPosition (std::max ((juce::int64) 0, size - maxPageSize)))
            return false;

        in.readIntoMemoryBlock (tail);
        const auto* bytes = static_cast<const juce::uint8*> (tail.getData());
        const auto length = (juce::int64) tail.getSize();

        // The capture pattern may turn up inside a packet too: look for a page that ends where the file does.
        for (juce::int64 at = length - 27; at >= 0; --at)
        {
            // Byte 26 is the page's segment count; a candidate whose segment table would run past
            // the buffer is skipped. The scan runs backwards, so the page nearest the end is found
            // first, and a buffer under 27 bytes finds none.
            if (std::memcmp (bytes + at, "OggS", 4) != 0 || at + 27 + bytes[at + 26] > length)
                continue;

            // The header, one byte per lacing value, and the sum of those values: 3 values of 255,
            // 255 and 10 give 27 + 3 + 520 = 550 bytes.
            auto pageSize = (juce::int64) 27 + bytes[at + 26];

            for (int segment = 0; segment < bytes[at + 26]; ++segment)
                pageSize += bytes[at + 27 + segment];

            // The first page that ends exactly at the file's end decides, pass or fail: bit 0x04
            // of the header type byte marks the end of its stream, and the stored checksum must
            // match.
            if (at + pageSize == length)
                return (bytes[at + 5] & 0x04) != 0 && oggChecksum (bytes + at, pageSize) == juce::ByteOrder::littleEndianInt (bytes + at + 22);
        }

        return false;
    }

    juce::String describe (FLAC__StreamDecoderErrorStatus status)
    {
        switch (status)
        {
            case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
                return "the decoder lost its place in the stream";
            case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
                return "a frame's header is corrupt";
            case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
                return "a frame fails its checksum";
            case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
                return "a frame is in a form the decoder cannot read";
            default:
                return "its metadata is corrupt";
        }
    }
} // namespace

// Returns nothing when the decoder cannot be allocated or a stop is asked; a file that the decoder
// cannot open becomes damage instead.
std::optional<DecodeCheck> checkFlac (const juce::File& file, const std::function<void (double)>& progress, const std::function<bool()>& shouldStop)
{
    FlacDecoding decoding;
    std::unique_ptr<FLAC__StreamDecoder, decltype (&FLAC__stream_decoder_delete)> decoder (FLAC__stream_decoder_new(), FLAC__stream_decoder_delete);
    DecodeCheck check;

    if (decoder == nullptr)
        return std::nullopt;

    // libFLAC accepts this setting only before init; without it finish() compares no MD5.
    FLAC__stream_decoder_set_md5_checking (decoder.get(), true);

    if (FLAC__stream_decoder_init_file (decoder.get(), file.getFullPathName().toRawUTF8(), flacWrite, flacMetadata, flacError, &decoding)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        check.damage = "the FLAC decoder could not open it";
        return check;
    }

    // The searching and reading states lie below END_OF_STREAM, while the aborted and error states
    // lie above it, so the loop leaves on those too.
    while (FLAC__stream_decoder_get_state (decoder.get()) < FLAC__STREAM_DECODER_END_OF_STREAM)
    {
        if (shouldStop && shouldStop())
            return std::nullopt;

        // Only a fatal problem fails this; a lost sync or a bad frame goes to flacError, and
        // decoding goes on.
        if (! FLAC__stream_decoder_process_single (decoder.get()))
            break;

        if (progress && decoding.total > 0)
            progress (std::min (1.0, (double) decoding.decoded / (double) decoding.total));
    }

    const auto ended = FLAC__stream_decoder_get_state (decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM;

    // A file cut short ends in the middle of a frame, which the decoder takes for a lost stream: an error
    // that nothing follows, with less than the header gives. Damage is an error with audio after it.
    const auto whole = decoding.total == 0 || decoding.decoded == decoding.total;
    // Total 48000, decoded 30000, with a lost sync at 30000 and nothing after it, counts as cut
    // short. The same error at 20000 followed by more audio counts as damage instead.
    check.cutShort = ended && ! whole && decoding.decoded < decoding.total && (! decoding.error.has_value() || decoding.errorAt == decoding.decoded);
    // Capped at the declared length in case more was decoded than the header promised.
    check.framesHeld = std::min (decoding.decoded, decoding.total > 0 ? decoding.total : decoding.decoded);

    // The checksum covers the whole stream: one cut short fails it without being damaged.
    const auto checksumMatches = FLAC__stream_decoder_finish (decoder.get()) != 0 || ! whole;

    // A short file reports only how much it holds; its error and its checksum failure both follow
    // from the cut.
    if (check.cutShort)
        return check;

    // A decoder error comes first, with its position, then a stop before the end of the stream,
    // and last a checksum mismatch on a stream that is otherwise clean.
    if (decoding.error.has_value())
        check.damage = damagedAt (decoding.errorAt, decoding.sampleRate, describe (*decoding.error));
    else if (! ended)
        check.damage = damagedAt (decoding.decoded, decoding.sampleRate, "the decoder stopped there");
    else if (! checksumMatches)
        check.damage = "it is damaged: its samples do not match the checksum in its header";

    return check;
}

// Unlike checkFlac, a file that cannot be opened is damage, not nothing; chained streams are read
// link by link.
std::optional<DecodeCheck> checkOggVorbis (const juce::File& file, const std::function<void (double)>& progress, const std::function<bool()>& shouldStop)
{
    OggVorbis_File vorbis;
    DecodeCheck check;

    if (ov_fopen (file.getFullPathName().toRawUTF8(), &vorbis) != 0)
    {
        check.damage = "the Vorbis decoder could not open it";
        return check;
    }

    // From here on, ov_clear runs on every return.
    const std::unique_ptr<OggVorbis_File, decltype (&ov_clear)> closer (&vorbis, ov_clear);
    // The first link's rate and channel count stand for the file, both for the time in messages
    // and for the check below.
    const auto* first = ov_info (&vorbis, -1);
    // Frames over all links; progress runs only while this is positive.
    const auto total = (juce::int64) ov_pcm_total (&vorbis, -1);
    const auto sampleRate = (double) first->rate;

    for (;;)
    {
        if (shouldStop && shouldStop())
            return std::nullopt;

        float** samples = nullptr;
        int link = 0;
        // n is in frames per channel, at most 4096; 0 ends the stream, a negative value is an
        // error, and link names the stream the frames came from.
        const auto n = ov_read_float (&vorbis, &samples, 4096, &link);

        if (n == 0)
            break;

        if (n < 0)
        {
            // OV_HOLE marks an interruption in the data; any other negative value is reported as a
            // packet that does not decode, at the time where reading stopped.
            check.damage = damagedAt (check.framesHeld, sampleRate, n == OV_HOLE ? "a page is missing or corrupt" : "a packet does not decode");
            return check;
        }

        // JUCE's reader takes the first stream's rate and channels for the whole file.
        if (const auto* info = ov_info (&vorbis, link); info->rate != first->rate || info->channels != first->channels)
        {
            check.damage = "at " + juce::String ((double) check.framesHeld / sampleRate, 2) + " s a stream of another sample rate or channel count follows, which this program cannot read";
            return check;
        }

        check.framesHeld += n;

        if (progress && total > 0)
            progress (std::min (1.0, (double) check.framesHeld / (double) total));
    }

    // A clean read to the end proves nothing about the last page, so cutShort comes from the tail
    // check alone, and damage stays empty.
    check.cutShort = ! endsWithItsLastPage (file);
    return check;
}
} // namespace kov::render
