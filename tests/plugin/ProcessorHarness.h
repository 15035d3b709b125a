#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

/** Small helpers for driving a FlangerProcessor the way a host does, and for comparing what comes out. */
namespace kov::test
{
/** Sets a parameter by its real value, through the same setter a host or a preset uses. */
inline void setParameter (juce::AudioProcessorValueTreeState& state, juce::StringRef id, float realValue)
{
    auto* param = state.getParameter (id);

    if (param == nullptr)
    {
        ADD_FAILURE() << "no parameter named " << id.text.getAddress();
        return;
    }

    param->setValueNotifyingHost (param->convertTo0to1 (realValue));
}

/** The real value the engine will read at the next block, after the framework's snapping. */
inline float rawParameter (juce::AudioProcessorValueTreeState& state, juce::StringRef id)
{
    auto* value = state.getRawParameterValue (id);

    if (value == nullptr)
    {
        ADD_FAILURE() << "no parameter named " << id.text.getAddress();
        return 0.0f;
    }

    return value->load();
}

inline std::unique_ptr<FlangerProcessor> makePreparedProcessor (double sampleRate, int maxBlockSize = 512)
{
    auto processor = std::make_unique<FlangerProcessor>();
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
    processor->prepareToPlay (sampleRate, maxBlockSize);
    return processor;
}

inline void process (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

/** Runs a long buffer through in place, as consecutive host blocks of the given size. */
inline void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        process (processor, block);
    }
}

/** Uniform noise in [-peak, peak), the same for the same seed. */
inline juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, juce::int64 seed, float peak = 1.0f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (seed);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, peak * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}

inline juce::AudioBuffer<float> makeImpulse (int numChannels, int numSamples, int at = 0, float value = 1.0f)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();

    for (int channel = 0; channel < numChannels; ++channel)
        buffer.setSample (channel, at, value);

    return buffer;
}

inline juce::AudioBuffer<float> copyOf (const juce::AudioBuffer<float>& buffer)
{
    return juce::AudioBuffer<float> (buffer);
}

/** A float written with enough digits to tell neighbouring values apart. */
inline std::string exactText (float value)
{
    std::ostringstream text;
    text << std::setprecision (9) << value;
    return text.str();
}

/** Passes when both buffers hold the same bits; otherwise reports how many samples differ and the first one. */
inline ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& expected,
                                               const juce::AudioBuffer<float>& actual)
{
    if (expected.getNumChannels() != actual.getNumChannels() || expected.getNumSamples() != actual.getNumSamples())
        return ::testing::AssertionFailure()
               << "shape differs: expected " << expected.getNumChannels() << " x " << expected.getNumSamples()
               << ", got " << actual.getNumChannels() << " x " << actual.getNumSamples();

    int differences = 0;
    int firstChannel = -1, firstSample = -1;

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto a = expected.getSample (channel, i);
            const auto b = actual.getSample (channel, i);

            if (std::memcmp (&a, &b, sizeof (float)) != 0)
            {
                if (differences++ == 0)
                {
                    firstChannel = channel;
                    firstSample = i;
                }
            }
        }
    }

    if (differences == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure()
           << differences << " of " << expected.getNumChannels() * expected.getNumSamples()
           << " samples differ; first at channel " << firstChannel << ", sample " << firstSample
           << ": expected " << exactText (expected.getSample (firstChannel, firstSample))
           << ", got " << exactText (actual.getSample (firstChannel, firstSample));
}
} // namespace kov::test
