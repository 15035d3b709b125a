#pragma once

#include "render/AudioEffect.h"
#include "render/EffectSettings.h"

#include <memory>

namespace kov::render
{
/** The flanger compiled into this program: a FlangerProcessor driven in process. */
std::unique_ptr<AudioEffect> createBuiltInEffect (const EffectSettings& settings, double sampleRate, int blockSize);
} // namespace kov::render
