#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace kov::render
{
/** Short-time spectra of one channel, a fixed number of columns spread evenly over a known length, filled
    block by block as the audio streams past, so that a long file never has to be held in memory. */
class Spectrogram final
{
public:
    /** Windows of 2^fftOrder samples, centred on the middle of each column's slice of time. */
    Spectrogram (double sampleRate, juce::int64 totalSamples, int numColumns, int fftOrder = 11);

    void push (const float* samples, int numSamples);

    /** Fills the columns whose windows reach past the end, as if silence followed. */
    void finish();

    int getNumColumns() const noexcept { return numColumns; }
    int getNumBins() const noexcept { return fftSize / 2 + 1; }
    double getBinHz() const noexcept { return sampleRate / fftSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getLengthSeconds() const noexcept { return (double) totalSamples / sampleRate; }

    /** Level of one bin in dB, where a full-scale sine reads 0 dB. */
    float getLevelDb (int column, int bin) const { return levels[(std::size_t) column * (std::size_t) getNumBins() + (std::size_t) bin]; }

    /** The loudest bin of all columns, in dB. */
    float getPeakDb() const;

private:
    juce::int64 frameEnd (int column) const;
    void analyseFrame (int column);

    double sampleRate;
    juce::int64 totalSamples;
    int numColumns;
    juce::dsp::FFT fft; // juce_dsp's, which the renderer compiles on its own (see CMakeLists.txt)
    int fftSize;
    std::vector<float> window;
    float windowGain;           // what a full-scale sine reads in its bin
    std::vector<float> history; // the last fft-size samples, indexed by position modulo the size
    juce::int64 position = 0;
    int nextColumn = 0;
    std::vector<float> frame; // twice the window: the transform works in place
    std::vector<float> levels;
};
} // namespace kov::render
