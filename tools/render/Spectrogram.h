#pragma once

#include "render/Fft.h"

#include <juce_core/juce_core.h>

#include <complex>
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
    int getNumBins() const noexcept { return fft.getSize() / 2 + 1; }
    double getBinHz() const noexcept { return sampleRate / fft.getSize(); }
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
    Fft fft;
    std::vector<float> window;
    float windowGain;           // what a full-scale sine reads in its bin
    std::vector<float> history; // the last fft-size samples, indexed by position modulo the size
    juce::int64 position = 0;
    int nextColumn = 0;
    std::vector<std::complex<float>> frame;
    std::vector<float> levels;
};
} // namespace kov::render
