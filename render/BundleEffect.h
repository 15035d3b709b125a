#pragma once

#include "render/AudioEffect.h"
#include "render/EffectSettings.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace kov::render
{
/** Runs a function on JUCE's message thread and returns once it has run. */
using MessageThreadCall = std::function<void (const std::function<void()>&)>;

/** The flanger from a VST3 or LV2 bundle on disk, loaded through JUCE's plug-in hosting as a host loads it;
    null, with the reason in error, when the bundle does not load or is not a KOV FLANGER.
    JUCE's hosting makes, sets up and releases a plug-in on the message thread, which onMessageThread reaches
    (empty: the caller is on it); the effect may process on any one thread. */
std::unique_ptr<AudioEffect> createBundleEffect (const juce::File& bundle,
                                                 const EffectSettings& settings,
                                                 double sampleRate,
                                                 int blockSize,
                                                 juce::String& error,
                                                 const MessageThreadCall& onMessageThread);
} // namespace kov::render
