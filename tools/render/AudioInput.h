#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace juce
{
class AudioFormatReader;
}

namespace kov::render
{
/** The audio a render reads: a WAV or AIFF file, or a signal held in memory. */
class AudioInput final
{
public:
    /** Opens a WAV or AIFF file; null, with a sentence saying why in error, when it cannot. */
    static std::unique_ptr<AudioInput> openFile (const juce::File& file, juce::String& error);

    /** A signal in memory, read as if from a file of this sample rate and bit depth. */
    AudioInput (juce::AudioBuffer<float> signal, double sampleRate, int bitsPerSample, juce::String name);

    ~AudioInput();

    juce::String getName() const { return name; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getLengthInSamples() const noexcept { return length; }
    int getBitsPerSample() const noexcept { return bitsPerSample; }

    /** The length the file's header gives, which is more than getLengthInSamples() when the file holds
        less: piped audio, whose header was written before its length was known, or a file cut short. */
    juce::int64 getLengthClaimed() const noexcept { return lengthClaimed; }

    /** Fills the first numSamples of dest from sample start on; dest has getNumChannels() channels. */
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples);

private:
    AudioInput (std::unique_ptr<juce::AudioFormatReader> fileReader, juce::String fileName, juce::int64 claimed);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> memory;
    juce::String name;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0, lengthClaimed = 0;
    int bitsPerSample = 0;
};
} // namespace kov::render
