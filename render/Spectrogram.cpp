#include "render/Spectrogram.h"

#include <algorithm>
#include <cmath>

namespace kov::render
{
Spectrogram::Spectrogram (double rate, juce::int64 total, int columns, int fftOrder)
    : sampleRate (rate)
    , totalSamples (total)
    , numColumns (columns)
    , fft (fftOrder)
    , fftSize (fft.getSize())
    , window ((std::size_t) fftSize)
    , history ((std::size_t) fftSize, 0.0f)
    , frame (2 * (std::size_t) fftSize)
    , levels ((std::size_t) columns * (std::size_t) getNumBins(), -200.0f)
{
    auto sum = 0.0;

    for (std::size_t n = 0; n < window.size(); ++n)
    {
        window[n] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * (double) n / (double) window.size()));
        sum += window[n];
    }

    windowGain = (float) (sum / 2.0);
}

juce::int64 Spectrogram::frameEnd (int column) const
{
    const auto centre = (juce::int64) (((double) column + 0.5) * (double) totalSamples / (double) numColumns);
    return centre + fftSize / 2;
}

void Spectrogram::push (const float* samples, int numSamples)
{
    const auto size = (juce::int64) history.size();

    while (numSamples > 0)
    {
        // Never take more than the next window needs: the history holds only one window's worth.
        auto take = (juce::int64) numSamples;

        if (nextColumn < numColumns)
            take = std::min (take, std::max ((juce::int64) 0, frameEnd (nextColumn) - position));

        for (juce::int64 i = 0; i < take; ++i)
            history[(std::size_t) ((position + i) % size)] = samples[i];

        position += take;
        samples += take;
        numSamples -= (int) take;

        while (nextColumn < numColumns && frameEnd (nextColumn) <= position)
            analyseFrame (nextColumn++);
    }
}

void Spectrogram::finish()
{
    const std::vector<float> silence (history.size(), 0.0f);

    while (nextColumn < numColumns)
        push (silence.data(), (int) std::min ((juce::int64) silence.size(), frameEnd (nextColumn) - position));
}

void Spectrogram::analyseFrame (int column)
{
    const auto size = (juce::int64) history.size();
    const auto start = frameEnd (column) - size;

    for (juce::int64 n = 0; n < size; ++n)
    {
        const auto at = start + n;
        auto sample = at < 0 ? 0.0f : history[(std::size_t) (at % size)];

        // A sample that is not a number would spread over every bin of the frame: it reads as silence.
        if (! std::isfinite (sample))
            sample = 0.0f;

        frame[(std::size_t) n] = sample * window[(std::size_t) n];
    }

    // The magnitudes of the bins up to half the rate, unscaled: X[k] = sum over n of x[n] e^(-2 pi i k n / size).
    fft.performFrequencyOnlyForwardTransform (frame.data(), true);

    auto* out = levels.data() + (std::size_t) column * (std::size_t) getNumBins();

    for (int bin = 0; bin < getNumBins(); ++bin)
        out[bin] = 20.0f * std::log10 (frame[(std::size_t) bin] / windowGain + 1.0e-10f);
}

float Spectrogram::getPeakDb() const
{
    return levels.empty() ? -200.0f : *std::max_element (levels.begin(), levels.end());
}
} // namespace kov::render
