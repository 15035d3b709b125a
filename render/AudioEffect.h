#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <utility>
#include <vector>

namespace kov::render
{
/** The flanger as a render drives it: made with its settings and sample rate, then fed blocks in order. */
class AudioEffect
{
public:
    virtual ~AudioEffect() = default;

    /** (name, value text) of the preset, when one was chosen, and of each parameter, as the effect shows them. */
    virtual std::vector<std::pair<juce::String, juce::String>> describeSettings() = 0;

    /** Processes one block in place, no longer than the block size the effect was made for. */
    virtual bool process (juce::AudioBuffer<float>& block) = 0;
};
} // namespace kov::render
