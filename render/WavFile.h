#pragma once

#include <juce_core/juce_core.h>

namespace kov::render
{
/** Whether a WAV file holding this many bytes of samples must be RF64: a RIFF header counts the file's
    bytes in 32 bits, which end just below 4 GiB. */
bool needsRf64 (juce::uint64 dataBytes);

/** Rewrites, in place, the header that JUCE's WAV writer put on a file as the RF64 header of the same
    samples. JUCE's writer turns to RF64 only once the samples alone pass 4 GiB, and just below that writes
    a RIFF size that wraps. */
juce::Result convertToRf64 (const juce::File& file, double sampleRate, int numChannels, int bitsPerSample, juce::uint64 numFrames);
} // namespace kov::render
