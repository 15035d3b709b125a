// Compiled with JUCE_USE_FLAC, JUCE_USE_OGGVORBIS and JUCE_USE_MP3AUDIOFORMAT on, unlike the rest of the program:
// only the codecs' classes are compiled here, so nothing else of juce_audio_formats exists twice.
#include "render/Codecs.h"

#if ! (JUCE_USE_FLAC && JUCE_USE_OGGVORBIS && JUCE_USE_MP3AUDIOFORMAT)
#error "render/CMakeLists.txt compiles this file with the codecs on"
#endif

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
#include <juce_audio_formats/codecs/juce_MP3AudioFormat.cpp>
#include <juce_audio_formats/codecs/juce_OggVorbisAudioFormat.cpp>

namespace kov::render
{
std::unique_ptr<juce::AudioFormat> makeFlacFormat() { return std::make_unique<juce::FlacAudioFormat>(); }
std::unique_ptr<juce::AudioFormat> makeOggVorbisFormat() { return std::make_unique<juce::OggVorbisAudioFormat>(); }
std::unique_ptr<juce::AudioFormat> makeMp3Format() { return std::make_unique<juce::MP3AudioFormat>(); }
} // namespace kov::render
