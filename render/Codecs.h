#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kov::render
{
/** JUCE's FLAC, Ogg Vorbis and MP3 formats. The shared code compiles juce_audio_formats without them, so that the
    plug-in never links a codec library; these come from JUCE's own sources compiled into the renderer alone,
    against the system's libFLAC and libvorbis (see CMakeLists.txt). */
std::unique_ptr<juce::AudioFormat> makeFlacFormat();
std::unique_ptr<juce::AudioFormat> makeOggVorbisFormat();
std::unique_ptr<juce::AudioFormat> makeMp3Format();
} // namespace kov::render
