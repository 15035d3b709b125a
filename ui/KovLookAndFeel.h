#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kov::ui
{
/** The editor's look-and-feel: theme colours for the stock widgets and the toolkit's own rotary knob. */
class KovLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    /** Where each part of a rotary knob goes, in the slider's coordinates. */
    struct KnobGeometry
    {
        float radius = 0.0f;
        float thickness = 0.0f; // stroke width of the track and value arcs
        float arcRadius = 0.0f; // the arcs' centre line
        juce::Point<float> centre;
        float angle = 0.0f; // value angle, radians clockwise from 12 o'clock
        float bodyRadius = 0.0f;
        juce::Rectangle<float> pointer; // before rotation, origin at the centre, pointing to 12 o'clock
        float pointerCornerSize = 0.0f;
    };

    KovLookAndFeel();
    ~KovLookAndFeel() override;

    /** The knob that drawRotarySlider() paints for these arguments. */
    static KnobGeometry computeKnobGeometry (int x,
                                             int y,
                                             int width,
                                             int height,
                                             float sliderPos,
                                             float rotaryStartAngle,
                                             float rotaryEndAngle);

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KovLookAndFeel)
};
} // namespace kov::ui
