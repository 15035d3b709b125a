// Cost of the audio path, with baselines in the same run so that results read as ratios:
// a plain buffer copy, a bypassed block (level metering only) and the full flanger.
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <random>

namespace
{
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> makeNoise (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, dist (rng));

    return buffer;
}

void setBypass (FlangerProcessor& processor, bool on)
{
    auto* bypass = processor.apvts.getParameter ("bypass");
    bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);
}

void runProcessBlock (benchmark::State& state, bool bypassed)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = (int) state.range (0);

    FlangerProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    setBypass (processor, bypassed);

    const auto source = makeNoise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

static void BM_CopyOnly (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto source = makeNoise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

static void BM_Bypassed (benchmark::State& state) { runProcessBlock (state, true); }
static void BM_Flanger (benchmark::State& state) { runProcessBlock (state, false); }

BENCHMARK (BM_CopyOnly)->Arg (64)->Arg (512);
BENCHMARK (BM_Bypassed)->Arg (64)->Arg (512);
BENCHMARK (BM_Flanger)->Arg (64)->Arg (512);

BENCHMARK_MAIN();
