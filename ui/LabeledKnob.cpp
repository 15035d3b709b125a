#include "ui/LabeledKnob.h"

#include "ui/Theme.h"

namespace kov::ui
{
LabeledKnob::LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& caption)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 16);
    addAndMakeVisible (slider);

    label.setText (caption, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    applyCaptionStyle();
    addAndMakeVisible (label);

    // Last, so that the parameter's range, texts and default land on a fully configured slider. An id that
    // names no parameter leaves a knob that controls nothing, as JUCE's attachment would after asserting.
    if (state.getParameter (paramId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, paramId, slider);
}

LabeledKnob::~LabeledKnob() = default;

void LabeledKnob::lookAndFeelChanged()
{
    // The caption's style is the toolkit's, whatever look-and-feel the owner installs or removes.
    applyCaptionStyle();
}

void LabeledKnob::resized()
{
    const auto captionHeight = juce::jmin (getHeight(), 16);
    label.setBounds (0, 0, getWidth(), captionHeight);
    slider.setBounds (0, captionHeight, getWidth(), getHeight() - captionHeight);
}

void LabeledKnob::applyCaptionStyle()
{
    label.setFont (monoFont (mutableTheme().labelSize, true));
    label.setColour (juce::Label::textColourId, mutableTheme().textMuted);
}
} // namespace kov::ui
