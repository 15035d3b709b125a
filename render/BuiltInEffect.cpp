/*
 * Wraps the flanger processor compiled into the program as an AudioEffect. The constructor fixes a
 * stereo-in, stereo-out layout, applies the requested settings, and then prepares the processor.
 * Each block goes straight to processBlock with an empty MIDI buffer, and the destructor releases
 * the processor's resources. describeSettings reads back the preset name and each parameter's
 * text.
 */
#include "render/BuiltInEffect.h"

#include "plugin/PluginProcessor.h"

namespace kov::render
{
namespace
{
    class BuiltInEffect final : public AudioEffect
    {
    public:
        BuiltInEffect (const EffectSettings& settings, double sampleRate, int blockSize)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            processor.setBusesLayout (layout);

            // The preset first, then each value through the setter that a host's change ends in.
            if (settings.presetIndex.has_value())
                processor.setCurrentProgram (*settings.presetIndex);

            for (const auto& [id, value] : settings.values)
                if (auto* parameter = processor.apvts.getParameter (id))
                    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));

            processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
            processor.prepareToPlay (sampleRate, blockSize);
            presetChosen = settings.presetIndex.has_value();
        }

        ~BuiltInEffect() override { processor.releaseResources(); }

        std::vector<std::pair<juce::String, juce::String>> describeSettings() override
        {
            std::vector<std::pair<juce::String, juce::String>> texts;

            // The preset line appears only when a preset was asked for, and it names the program
            // that is current when the description is made.
            if (presetChosen)
                texts.emplace_back ("Preset", processor.getProgramName (processor.getCurrentProgram()));

            for (const auto* id : parameterIds())
                if (auto* parameter = processor.apvts.getParameter (id))
                    texts.emplace_back (parameter->getName (64), parameter->getCurrentValueAsText());

            return texts;
        }

        bool process (juce::AudioBuffer<float>& block) override
        {
            processor.processBlock (block, midi);
            // Success is always reported, and the block is processed in place.
            return true;
        }

    private:
        FlangerProcessor processor;
        juce::MidiBuffer midi;
        bool presetChosen = false;
    };
} // namespace

std::unique_ptr<AudioEffect> createBuiltInEffect (const EffectSettings& settings, double sampleRate, int blockSize)
{
    return std::make_unique<BuiltInEffect> (settings, sampleRate, blockSize);
}
} // namespace kov::render
