#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace juce
{
class AudioFormatReader;
}

namespace kov::render
{
/** The audio a render reads: a WAV, AIFF, FLAC, Ogg Vorbis or MP3 file, or a signal held in memory. */
class AudioInput final
{
public:
    /** Opens an audio file; null, with a sentence saying why in error, when it cannot. A FLAC or Ogg Vorbis
        file is decoded once first, to find what it holds: checkProgress follows that, and when shouldStop
        says so it ends with null and no error. */
    static std::unique_ptr<AudioInput> openFile (const juce::File& file,
                                                 juce::String& error,
                                                 const std::function<void (double)>& checkProgress = {},
                                                 const std::function<bool()>& shouldStop = {});

    /** A signal in memory, read as if from a file of this sample rate and bit depth. */
    AudioInput (juce::AudioBuffer<float> signal, double sampleRate, int bitsPerSample, juce::String name);

    ~AudioInput();

    juce::String getName() const { return name; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getLengthInSamples() const noexcept { return length; }
    /** 0 for a lossy file (Ogg Vorbis, MP3), which has no bit depth of its own. */
    int getBitsPerSample() const noexcept { return bitsPerSample; }

    /** What the user should hear of before the render, in a sentence; empty when nothing. A file may hold less
        than its header says (piped audio, whose header was written before its length was known, or a file cut
        short): only what it holds is read. */
    const juce::String& getWarning() const noexcept { return warning; }

    /** Whether openFile() decoded the whole file once already. */
    bool wasDecodedToCheck() const noexcept { return decodedToCheck; }

    /** Fills the first numSamples of dest from sample start on; dest has getNumChannels() channels. False when
        the decoder could not decode all of them (JUCE's MP3 reader, at damaged data): the rest is silence. */
    bool read (juce::AudioBuffer<float>& dest, juce::int64 start, int numSamples);

private:
    AudioInput (std::unique_ptr<juce::AudioFormatReader> fileReader, juce::String fileName, int bits);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> memory;
    juce::String name, warning;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
    int bitsPerSample = 0;
    bool decodedToCheck = false;
};
} // namespace kov::render
