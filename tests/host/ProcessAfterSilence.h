#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** What a host that ran the plug-in for a while before the audio came makes of it, in this process. */
namespace kov::test
{
/** A processor from `state`, prepared at `sampleRate`, fed `silentFrames` of silence and then the first `frames`
    of the stereo `signal`, all in blocks of `blockSize`: the host ran it that long before the signal reached it. */
juce::AudioBuffer<float> processAfterSilence (const juce::MemoryBlock& state,
                                              double sampleRate,
                                              int blockSize,
                                              int silentFrames,
                                              const juce::AudioBuffer<float>& signal,
                                              int frames);

/** Whether `recorded` holds `expected`'s first `frames` on both channels, bit for bit, from frame `offset` on. */
bool matchesExactly (const juce::AudioBuffer<float>& recorded, int offset, const juce::AudioBuffer<float>& expected, int frames);
} // namespace kov::test
