#pragma once

#include "render/Spectrogram.h"

#include <juce_graphics/juce_graphics.h>

namespace kov::render
{
/** The picture of a render: the input's and the output's spectrograms over time, one above the other, on one
    shared dB colour scale, so that the flanger's moving notches stand out against the untouched input. */
class SpectrogramPlot final
{
public:
    struct Text
    {
        juce::String title;    // what was rendered
        juce::String settings; // how, as the effect shows its settings
        juce::String channel;  // which channel the spectrograms show
    };

    /** The picture's size; each spectrogram needs as many columns as the panels are wide. */
    SpectrogramPlot (int width, int height);

    int getColumnsNeeded() const noexcept { return panelWidth; }

    juce::Image draw (const Spectrogram& input, const Spectrogram& output, const Text& text) const;

    static constexpr int minWidth = 480, minHeight = 320, maxSize = 8192;

private:
    void drawPanel (juce::Graphics& g, juce::Image& image, const Spectrogram& spectrogram, juce::Rectangle<int> area, float topDb) const;
    void drawFrequencyAxis (juce::Graphics& g, juce::Rectangle<int> area, double sampleRate) const;
    void drawTimeAxis (juce::Graphics& g, juce::Rectangle<int> area, double seconds) const;
    void drawColourBar (juce::Graphics& g, juce::Rectangle<int> area, float topDb) const;

    int width, height;
    int panelWidth, panelHeight;
};
} // namespace kov::render
