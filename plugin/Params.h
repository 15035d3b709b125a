/*
 * Builds the parameter layout the processor's state is created from: four float parameters, each
 * with a range, a default and a function that turns a value into display text, then a bypass
 * switch. The ids given here must match the ids the processor, the editor's knobs and the presets
 * look parameters up by.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

/** The plug-in's five host-automatable parameters, in the order the host lists them. */
namespace Params
{
inline juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    // Values of 1000 and above read in kHz; within this parameter's range of 0.05 to 6 every value
    // reads in Hz, so 0.4 shows as "0.40 Hz".
    auto rateText = [] (float value, int)
    {
        if (value >= 1000.0f)
            return juce::String (value / 1000.0f, 2) + " kHz";

        return juce::String (value, 2) + " Hz";
    };

    auto depthText = [] (float value, int)
    { return juce::String (value, 1) + " ms"; };

    // A NaN from a host has no integer to truncate to (the conversion would be undefined): it reads as the
    // other texts show it.
    auto feedbackText = [] (float value, int)
    { return (std::isnan (value) ? juce::String ("nan") : juce::String ((int) value)) + "%"; };
    // The cast truncates toward zero, so 99.9 shows as "99%".
    auto mixText = [] (float value, int)
    { return (std::isnan (value) ? juce::String ("nan") : juce::String ((int) value)) + "%"; };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;

    // A skew of 0.4, below 1, gives more of the control's travel to the slow rates at the bottom
    // of the range.
    params.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "rate", 1 },
        "Rate",
        juce::NormalisableRange<float> (0.05f, 6.0f, 0.01f, 0.4f),
        0.4f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (rateText)));

    params.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "depth", 1 },
        "Depth",
        juce::NormalisableRange<float> (0.0f, 5.0f, 0.01f, 1.0f),
        2.5f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (depthText)));

    // The range stops at 95, and the processor also caps the gain at 0.95, so the feedback loop
    // never reaches unity gain.
    params.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "feedback", 1 },
        "Feedback",
        juce::NormalisableRange<float> (0.0f, 95.0f, 0.1f, 1.0f),
        60.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (feedbackText)));

    params.push_back (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { "mix", 1 },
        "Mix",
        juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f),
        50.0f,
        juce::AudioParameterFloatAttributes().withStringFromValueFunction (mixText)));

    // The processor runs the engine only while this reads below 0.5.
    params.push_back (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { "bypass", 1 },
        "Bypass",
        false,
        juce::AudioParameterBoolAttributes()));

    return { params.begin(), params.end() };
}
} // namespace Params
