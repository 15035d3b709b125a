#pragma once

#include "render/AudioEffect.h"
#include "render/EffectSettings.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace kov::render
{
/** The flanger from a VST3 bundle on disk, driven the way a VST3 host drives it; null, with the reason in
    error, when the bundle does not load or is not a KOV FLANGER. */
std::unique_ptr<AudioEffect> createBundleEffect (const juce::File& bundle,
                                                 const EffectSettings& settings,
                                                 double sampleRate,
                                                 int blockSize,
                                                 juce::String& error);
} // namespace kov::render
