#pragma once

#include "ui/MeterLevels.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kov::ui
{
/** A vertical bar meter on a 60 dB scale, with instant rise and smooth fall, that polls one level value. */
class MeterComponent final : public juce::Component, public juce::Timer
{
public:
    /** Which field of the level record the meter shows. */
    enum Mode : int
    {
        Input = 0,
        Output = 1
    };

    /** Where paint() puts the caption strip and the bar's track, in local coordinates. */
    struct Layout
    {
        juce::Rectangle<int> caption;
        juce::Rectangle<int> bar;
    };

    /** levels must outlive the meter. */
    MeterComponent (const MeterLevels& levels, Mode mode, juce::String caption);
    ~MeterComponent() override;

    static Layout computeLayout (int width, int height);

    /** The filled part of the bar for a shown level between 0 and 1. */
    static juce::Rectangle<float> computeFill (juce::Rectangle<int> bar, float displayLevel);

    /** The fill's colour: the meter's own, or the alert colour near full scale. */
    static juce::Colour computeFillColour (Mode mode, float displayLevel);

    /** The bar height as a fraction of the track, as last set by the timer. */
    float getDisplayLevel() const noexcept { return displayLevel; }

    void paint (juce::Graphics& g) override;

    /** One meter tick: reads the level, moves the bar and repaints the bar if it moved. */
    void timerCallback() override;

private:
    const MeterLevels& levels;
    const Mode mode;
    const juce::String caption;
    float displayLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};
} // namespace kov::ui
