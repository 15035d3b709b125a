#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** A slow, literal model of the flanger, one sample at a time, to hold the plug-in's output against bit for bit.

    It is written from the algorithm's steps rather than from the plug-in's code, so that a slip in one is not
    copied into the other: phase, sine and the milliseconds-to-samples conversion in double, everything that
    touches a sample in float.
*/
class ReferenceFlanger
{
public:
    /** Real parameter values, as the processor reads them at the start of a block. */
    struct Settings
    {
        float rateHz = 0.4f;
        float depthMs = 2.5f;
        float feedbackPercent = 60.0f;
        float mixPercent = 50.0f;
    };

    void prepare (double newSampleRate)
    {
        sampleRate = newSampleRate;
        const auto length = (std::size_t) (newSampleRate * 0.014) + 4;
        left = Line { std::vector<float> (length, 0.0f) };
        right = Line { std::vector<float> (length, 0.0f) };
        phase = 0.0;
    }

    /** Takes the block's parameter snapshot. */
    void setSettings (const Settings& s)
    {
        increment = (double) s.rateHz / sampleRate;
        depthMs = s.depthMs;
        wetMix = s.mixPercent / 100.0f;
        feedbackGain = std::min (s.feedbackPercent / 100.0f, 0.95f);
    }

    void process (float* leftSamples, float* rightSamples, int numSamples)
    {
        // The plug-in flushes denormals for the whole block; the model must see the same arithmetic.
        const juce::ScopedNoDenormals noDenormals;

        for (int i = 0; i < numSamples; ++i)
        {
            auto nextPhase = phase + increment;
            if (nextPhase >= 1.0)
                nextPhase -= 1.0;

            auto rightPhase = nextPhase + 0.25;
            if (rightPhase >= 1.0)
                rightPhase -= 1.0;

            const auto delayLeft = delayForLfo (lfoAt (phase));
            const auto delayRight = delayForLfo (lfoAt (rightPhase));

            const auto dryLeft = leftSamples[i];
            const auto dryRight = rightSamples[i];

            const auto wetLeft = left.step (dryLeft, delayLeft, feedbackGain, readEdgeHits);
            const auto wetRight = right.step (dryRight, delayRight, feedbackGain, readEdgeHits);

            leftSamples[i] = wetLeft * wetMix + (1.0f - wetMix) * dryLeft;
            rightSamples[i] = wetRight * wetMix + (1.0f - wetMix) * dryRight;

            phase = nextPhase;
        }
    }

    /** How often the wrapped read position came out as exactly the line length. */
    int readEdgeHits = 0;

private:
    struct Line
    {
        std::vector<float> cells;
        int write = 0;
        float lastWet = 0.0f;

        float step (float input, float delay, float feedback, int& edgeHits)
        {
            const auto length = (int) cells.size();

            cells[(std::size_t) write] = input + feedback * lastWet;
            write = (write + 1) % length;

            auto d = delay;
            if (d < 1.0f)
                d = 1.0f;
            if (d > (float) (length - 2))
                d = (float) (length - 2);

            auto pos = (float) write - 1.0f - d;
            while (pos < 0.0f)
                pos += (float) length;

            auto k = (int) pos;
            const auto f = pos - (float) k;

            if (k == length)
            {
                ++edgeHits;
                k = 0;
            }

            lastWet = (1.0f - f) * cells[(std::size_t) k] + f * cells[(std::size_t) ((k + 1) % length)];
            return lastWet;
        }
    };

    static float lfoAt (double cycles)
    {
        const auto sine = (float) std::sin (6.283185307179586 * cycles);
        return 0.5f + 0.5f * sine;
    }

    float delayForLfo (float lfo) const
    {
        return (float) (((double) (lfo * depthMs) + 3.0) * 0.001 * sampleRate);
    }

    double sampleRate = 48000.0;
    double phase = 0.0;
    double increment = 0.0;
    float depthMs = 0.0f;
    float wetMix = 0.0f;
    float feedbackGain = 0.0f;
    Line left, right;
};
