#include "render/WavFile.h"

namespace kov::render
{
namespace
{
    // JUCE's writer, without metadata, leaves the same room before the samples for RIFF and RF64 alike:
    // a JUNK chunk that an RF64 header's ds64 chunk takes over.
    constexpr int headerSize = 104;
    constexpr int dataChunkAt = 96;

    int chunkId (const char* name) { return (int) juce::ByteOrder::littleEndianInt (name); }
} // namespace

bool needsRf64 (juce::uint64 dataBytes)
{
    const auto riffSize = (juce::uint64) headerSize - 8 + dataBytes + (dataBytes & 1);
    return riffSize > 0xffffffffu;
}

juce::Result convertToRf64 (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample, juce::uint64 numFrames)
{
    const auto bytesPerFrame = (juce::uint64) (numChannels * bitsPerSample / 8);
    const auto dataBytes = numFrames * bytesPerFrame;
    const auto fileSize = (juce::uint64) file.getSize();
    juce::MemoryBlock written;

    {
        juce::FileInputStream in (file);

        if (! in.openedOk() || in.readIntoMemoryBlock (written, headerSize) != headerSize)
            return juce::Result::fail ("cannot read back the header of " + file.getFullPathName());
    }

    const auto* bytes = static_cast<const char*> (written.getData());
    const auto idAt = [bytes] (int offset)
    { return (int) juce::ByteOrder::littleEndianInt (bytes + offset); };

    // Only the layout this code knows is rewritten; anything else would be damaged.
    if ((idAt (0) != chunkId ("RIFF") && idAt (0) != chunkId ("RF64")) || idAt (8) != chunkId ("WAVE") || idAt (dataChunkAt) != chunkId ("data")
        || fileSize != headerSize + dataBytes + (dataBytes & 1))
        return juce::Result::fail ("the WAV writer left " + file.getFullPathName() + " in a layout this program cannot turn into RF64");

    juce::MemoryOutputStream header;
    header.writeInt (chunkId ("RF64"));
    header.writeInt (-1); // the sizes are in the ds64 chunk
    header.writeInt (chunkId ("WAVE"));

    header.writeInt (chunkId ("ds64"));
    header.writeInt (28);
    header.writeInt64 ((juce::int64) (fileSize - 8));
    header.writeInt64 ((juce::int64) dataBytes);
    header.writeInt64 ((juce::int64) numFrames);
    header.writeInt (0); // no table of other chunks' sizes

    // RF64 takes the extensible format chunk.
    header.writeInt (chunkId ("fmt "));
    header.writeInt (40);
    header.writeShort ((short) (juce::uint16) 0xfffe);
    header.writeShort ((short) numChannels);
    header.writeInt ((int) sampleRate);
    header.writeInt ((int) ((double) bytesPerFrame * sampleRate));
    header.writeShort ((short) bytesPerFrame);
    header.writeShort ((short) bitsPerSample);
    header.writeShort (22);
    header.writeShort ((short) bitsPerSample);
    header.writeInt (0); // no speaker positions, as JUCE writes mono and stereo

    // The sub-format's GUID: PCM, or IEEE float for 32 bits as JUCE writes them.
    const juce::uint8 guidTail[] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    header.writeInt (bitsPerSample == 32 ? 3 : 1);
    header.write (guidTail, sizeof (guidTail));

    header.writeInt (chunkId ("data"));
    header.writeInt (-1);
    jassert (header.getDataSize() == (size_t) headerSize);

    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! out.setPosition (0) || ! out.write (header.getData(), header.getDataSize()))
        return juce::Result::fail ("could not write the RF64 header of " + file.getFullPathName());

    out.flush();
    return out.getStatus();
}
} // namespace kov::render
