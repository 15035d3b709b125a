/*
 * Runs a freshly restored and prepared processor the way a host that started early would: whole
 * blocks of silence first, then the stereo signal in blocks of the same size, with the output
 * gathered into one buffer. A second function checks a recording against that output bit for bit.
 */
#include "ProcessAfterSilence.h"

#include "plugin/PluginProcessor.h"

#include <algorithm>

namespace kov::test
{
juce::AudioBuffer<float> processAfterSilence (const juce::MemoryBlock& state,
                                              double sampleRate,
                                              int blockSize,
                                              int silentFrames,
                                              const juce::AudioBuffer<float>& signal,
                                              int frames)
{
    FlangerProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    // Silence is run in whole blocks, so it rounds up. For example, silentFrames 300 with
    // blockSize 256 processes two blocks, 512 frames.
    for (int done = 0; done < silentFrames; done += blockSize)
    {
        block.clear();
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (2, frames);

    for (int done = 0; done < frames; done += blockSize)
    {
        const auto count = std::min (blockSize, frames - done);
        // The last block may be shorter: frames 1000 at blockSize 256 gives 256, 256, 256 and 232.
        // Passing avoidReallocating as true keeps the existing storage.
        block.setSize (2, count, false, false, true);

        for (int channel = 0; channel < 2; ++channel)
            block.copyFrom (channel, 0, signal, channel, done, count);

        processor.processBlock (block, midi);

        for (int channel = 0; channel < 2; ++channel)
            output.copyFrom (channel, done, block, channel, 0, count);
    }

    return output;
}

bool matchesExactly (const juce::AudioBuffer<float>& recorded, int offset, const juce::AudioBuffer<float>& expected, int frames)
{
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            if (recorded.getSample (channel, offset + i) != expected.getSample (channel, i))
                return false;

    return true;
}
} // namespace kov::test
