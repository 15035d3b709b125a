#include "render/DemoSignal.h"

#include <cmath>

namespace kov::render
{
namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double beatSeconds = 0.6; // 100 bpm
    constexpr double lengthSeconds = 10.0;

    double noteHz (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }

    /** A one-pole high-pass filter, enough to tilt noise towards cymbal and snare colours. */
    struct HighPass
    {
        double coefficient;
        double lastIn = 0.0, lastOut = 0.0;

        HighPass (double cutoffHz, double sampleRate)
            : coefficient (1.0 / (1.0 + twoPi * cutoffHz / sampleRate))
        {
        }

        double operator() (double x)
        {
            lastOut = coefficient * (lastOut + x - lastIn);
            lastIn = x;
            return lastOut;
        }
    };

    /** A two-pole low-pass (Chamberlin state variable), to round off the chords' sawtooth edge. */
    struct LowPass
    {
        double f;
        double low = 0.0, band = 0.0;

        LowPass (double cutoffHz, double sampleRate)
            : f (2.0 * std::sin (juce::MathConstants<double>::pi * cutoffHz / sampleRate))
        {
        }

        double operator() (double x)
        {
            low += f * band;
            band += f * (x - low - 0.7 * band);
            return low;
        }
    };

    /** A sawtooth with its jumps smoothed (PolyBLEP), so that it does not alias into the picture. */
    struct Saw
    {
        double phase = 0.0;
        double increment = 0.0;

        double next()
        {
            auto blep = 0.0;

            if (phase < increment)
            {
                const auto t = phase / increment;
                blep = t + t - t * t - 1.0;
            }
            else if (phase > 1.0 - increment)
            {
                const auto t = (phase - 1.0) / increment;
                blep = t * t + t + t + 1.0;
            }

            const auto value = 2.0 * phase - 1.0 - blep;
            phase += increment;

            if (phase >= 1.0)
                phase -= 1.0;

            return value;
        }
    };

    /** Where the hits fall, in beats, and how long each rings. */
    struct Hit
    {
        double beat;
        double decaySeconds;
        double gain;
    };

    /** Adds one exponentially decaying hit, shaped by make (seconds since the hit), to a channel. */
    template <typename Voice>
    void addHit (float* channel, int numSamples, double sampleRate, const Hit& hit, Voice&& make)
    {
        const auto start = (int) std::lround (hit.beat * beatSeconds * sampleRate);
        const auto length = std::min (numSamples - start, (int) (hit.decaySeconds * 7.0 * sampleRate));

        for (int i = 0; i < length; ++i)
        {
            const auto t = i / sampleRate;
            channel[start + i] += (float) (hit.gain * std::exp (-t / hit.decaySeconds) * make (t));
        }
    }

    void addDrums (juce::AudioBuffer<float>& out, double sampleRate, juce::Random& random)
    {
        const auto numSamples = out.getNumSamples();

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            auto* channel = out.getWritePointer (ch);
            const auto side = ch == 0 ? 1.0 : -1.0; // hats a little to one side, the crash a little to the other

            // Kick: a falling sine with a short click, on beats 1 and 3 and before the bar line.
            for (auto beat : { 0.0, 2.0, 3.5, 4.0, 6.0, 8.0, 10.0, 11.5, 12.0, 14.0 })
                addHit (channel, numSamples, sampleRate, { beat, 0.28, 0.55 }, [&] (double t)
                        { return std::sin (twoPi * (48.0 * t + 2.2 * (1.0 - std::exp (-t / 0.035)))) + (t < 0.003 ? random.nextDouble() - 0.5 : 0.0); });

            // Snare: a body tone and bright noise, on beats 2 and 4.
            for (auto beat : { 1.0, 3.0, 5.0, 7.0, 9.0, 11.0, 13.0, 15.0 })
            {
                HighPass bright (1200.0, sampleRate);
                addHit (channel, numSamples, sampleRate, { beat, 0.16, 0.45 }, [&] (double t)
                        { return 0.5 * std::sin (twoPi * 185.0 * t) * std::exp (-t / 0.05) + bright (random.nextDouble() * 2.0 - 1.0); });
            }

            // Hi-hats on every eighth, accented on the beat, one left open at the end of each bar.
            for (int eighth = 0; eighth < 32; ++eighth)
            {
                const auto open = eighth % 8 == 7;
                HighPass thin (7000.0, sampleRate);
                addHit (channel, numSamples, sampleRate, { eighth * 0.5, open ? 0.22 : 0.035, (eighth % 2 == 0 ? 0.3 : 0.2) * (1.0 + 0.25 * side) }, [&] (double)
                        { return thin (random.nextDouble() * 2.0 - 1.0); });
            }

            // Crash cymbals at the start and where the chord changes: long, bright noise for the sweep to show in.
            for (auto beat : { 0.0, 8.0 })
            {
                HighPass wash (2500.0, sampleRate);
                addHit (channel, numSamples, sampleRate, { beat, 1.4, 0.32 * (1.0 - 0.2 * side) }, [&] (double)
                        { return wash (random.nextDouble() * 2.0 - 1.0); });
            }
        }
    }

    void addChords (juce::AudioBuffer<float>& out, double sampleRate)
    {
        // A minor 9 for two bars, then F major 7 with a raised 11th; low enough to be rich in harmonics.
        const std::vector<std::vector<int>> chords { { 45, 52, 55, 59, 60, 64 }, { 41, 48, 52, 57, 59, 64 } };
        const auto chordSamples = (int) std::lround (8.0 * beatSeconds * sampleRate);
        const auto numSamples = out.getNumSamples();
        const auto fadeSamples = sampleRate * 0.05;

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
        {
            auto* channel = out.getWritePointer (ch);
            LowPass soften (3500.0, sampleRate);

            for (std::size_t c = 0; c < chords.size(); ++c)
            {
                const auto start = (int) c * chordSamples;
                const auto end = c + 1 == chords.size() ? numSamples : start + chordSamples;

                // Two saws a few cents apart on each note, detuned the other way on the other side.
                std::vector<Saw> saws;

                for (auto note : chords[c])
                    for (auto cents : { -6.0, 7.0 })
                        saws.push_back ({ 0.0, noteHz (note) * std::pow (2.0, (ch == 0 ? cents : -cents) / 1200.0) / sampleRate });

                for (int i = start; i < end; ++i)
                {
                    auto sum = 0.0;

                    for (auto& saw : saws)
                        sum += saw.next();

                    // A short fade in and out at the chord change, a long one at the very end.
                    const auto fromStart = (i - start) / fadeSamples;
                    const auto toEnd = (end - i) / (c + 1 == chords.size() ? sampleRate * 0.8 : fadeSamples);
                    const auto envelope = std::min ({ 1.0, fromStart, toEnd });

                    channel[i] += (float) (0.05 * envelope * soften (sum));
                }
            }
        }
    }
} // namespace

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    juce::AudioBuffer<float> out (2, (int) std::lround (lengthSeconds * sampleRate));
    out.clear();

    juce::Random random (0x4b4f56); // "KOV"
    addChords (out, sampleRate);
    addDrums (out, sampleRate, random);

    // Peaks at -6 dBFS leave room for the resonances that feedback adds.
    const auto peak = out.getMagnitude (0, out.getNumSamples());

    if (peak > 0.0f)
        out.applyGain (0.5f / peak);

    return out;
}
} // namespace kov::render
