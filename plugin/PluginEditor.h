/*
 * Declares the editor's fixed 640 x 400 window. Member order matters: the attachment is declared
 * after the button, so it is destroyed first, and the meters come after processorRef, which they
 * read when they are constructed.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"

#include <array>
#include <memory>

/** The plug-in's fixed 640 x 400 window: header, preset box, bypass toggle, four knobs and two meters. */
class FlangerEditor final : public juce::AudioProcessorEditor
{
public:
    explicit FlangerEditor (FlangerProcessor& p);
    ~FlangerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    FlangerProcessor& processorRef;
    kov::ui::KovLookAndFeel lnf;
    std::array<std::unique_ptr<kov::ui::LabeledKnob>, 4> knobs;
    juce::ComboBox presetBox { juce::String() };
    juce::TextButton bypassButton { "BYPASS" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    kov::ui::MeterComponent inMeter { processorRef.levels, kov::ui::MeterComponent::Mode::Input, "IN" };
    kov::ui::MeterComponent outMeter { processorRef.levels, kov::ui::MeterComponent::Mode::Output, "OUT" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerEditor)
};
