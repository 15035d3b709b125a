#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace kov::render
{
/** What decoding a whole compressed file found. */
struct DecodeCheck
{
    juce::int64 framesHeld = 0; // decoded before the stream ended
    bool cutShort = false;      // the file ends before its stream does, and holds only framesHeld
    juce::String damage;        // what is wrong, to follow "cannot read FILE: "; empty when intact
};

/** Decodes a whole FLAC or Ogg Vorbis file with the codec's own library. JUCE's readers report neither a stream
    that ends before its header says nor a frame that does not decode: they read silence in their place, or
    shift the audio that follows. progress runs from 0 to 1; the check gives up, returning nothing, once
    shouldStop says so. */
std::optional<DecodeCheck> checkFlac (const juce::File& file, const std::function<void (double)>& progress, const std::function<bool()>& shouldStop);
std::optional<DecodeCheck> checkOggVorbis (const juce::File& file, const std::function<void (double)>& progress, const std::function<bool()>& shouldStop);
} // namespace kov::render
