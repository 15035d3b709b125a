#include "ui/MeterComponent.h"

#include "ui/Theme.h"

#include <cmath>

namespace kov::ui
{
namespace
{
    constexpr int captionStripHeight = 15;
    constexpr float cornerSize = 3.0f;
    constexpr float alertThreshold = 0.92f; // -4.8 dBFS on the 60 dB scale

    // Linear peak magnitude to a position on a -60..0 dB scale. Zero, negative and NaN input all read as silence.
    float scalePosition (float v)
    {
        if (! (v > 0.0f))
            return 0.0f;

        const auto n = (juce::jmax (20.0f * std::log10 (v), -60.0f) + 60.0f) / 60.0f;
        return juce::jlimit (0.0f, 1.0f, n);
    }
} // namespace

MeterComponent::MeterComponent (const MeterLevels& levelsToShow, Mode modeToUse, juce::String captionText)
    : levels (levelsToShow)
    , mode (modeToUse)
    , caption (std::move (captionText))
{
    startTimerHz (30);
}

MeterComponent::~MeterComponent()
{
    stopTimer();
}

MeterComponent::Layout MeterComponent::computeLayout (int width, int height)
{
    auto bounds = juce::Rectangle<int> (0, 0, width, height);
    Layout layout;
    layout.caption = bounds.removeFromBottom (juce::jmin (captionStripHeight, height));
    layout.bar = { 2, 2, juce::jmax (0, width - 4), juce::jmax (0, bounds.getHeight() - 4) };
    return layout;
}

juce::Rectangle<float> MeterComponent::computeFill (juce::Rectangle<int> bar, float level)
{
    const auto area = bar.toFloat();
    const auto bottom = area.getBottom();
    const auto top = bottom - level * area.getHeight();
    return { area.getX(), top, area.getWidth(), juce::jmax (0.0f, bottom - top) };
}

juce::Colour MeterComponent::computeFillColour (Mode meterMode, float level)
{
    const auto& theme = mutableTheme();

    if (level > alertThreshold)
        return theme.alert;

    return meterMode == Input ? theme.accentAlt : theme.accent;
}

void MeterComponent::paint (juce::Graphics& g)
{
    const auto& theme = mutableTheme();
    const auto layout = computeLayout (getWidth(), getHeight());

    g.setColour (theme.textDim);
    g.setFont (monoFont (theme.smallSize, true));
    g.drawText (caption, layout.caption, juce::Justification::centred, true);

    g.setColour (theme.track);
    g.fillRoundedRectangle (layout.bar.toFloat(), cornerSize);

    g.setColour (computeFillColour (mode, displayLevel));
    g.fillRoundedRectangle (computeFill (layout.bar, displayLevel), cornerSize);
}

void MeterComponent::timerCallback()
{
    const auto v = mode == Input ? levels.input.load (std::memory_order_relaxed)
                                 : levels.output.load (std::memory_order_relaxed);
    const auto target = scalePosition (v);

    const auto shown = displayLevel;

    // Peaks show at once; the bar then falls by a fifth of the remaining gap per tick.
    if (displayLevel < target)
        displayLevel = target;
    else
        displayLevel += (target - displayLevel) * 0.2f;

    // A bar that has not moved would paint the same pixels again (a settled bar in silence stops moving within
    // seconds, and the window may stay open for hours); and only the bar's area can change between ticks.
    if (displayLevel != shown)
        repaint (computeLayout (getWidth(), getHeight()).bar);
}
} // namespace kov::ui
