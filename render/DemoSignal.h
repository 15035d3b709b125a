#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kov::render
{
/** Ten seconds of stereo music that a flanger flatters: a drum pattern with cymbals and two sustained chords.
    Made from a fixed seed, so every call returns the same samples. */
juce::AudioBuffer<float> makeDemoSignal (double sampleRate);
} // namespace kov::render
