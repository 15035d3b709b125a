#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kov::ui
{
/** A captioned rotary knob with an editable value box, bound to one parameter. */
class LabeledKnob final : public juce::Component
{
public:
    /** state must outlive the knob; an unknown paramId leaves the knob unbound. */
    LabeledKnob (juce::AudioProcessorValueTreeState& state, const juce::String& paramId, const juce::String& caption);
    ~LabeledKnob() override;

    void lookAndFeelChanged() override;
    void resized() override;

private:
    void applyCaptionStyle();

    juce::Slider slider;
    juce::Label label;
    // Declared after the slider so that it stops listening before the slider goes.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LabeledKnob)
};
} // namespace kov::ui
