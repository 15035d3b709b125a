// Cost of the audio path per frame, with two baselines in the same run so that results read as ratios:
// the straightforward per-sample loop (the reference model the tests hold the engine against) and the floor
// that every processBlock pays (flush denormals, clear extra channels, measure both levels).
#include "plugin/PluginProcessor.h"
#include "tests/plugin/ReferenceFlanger.h"
#include "ui/MeterLevels.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
const std::vector<int64_t> sampleRates { 44100, 48000, 96000, 192000 };
const std::vector<int64_t> blockSizes { 16, 64, 512, 4096 };

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    std::mt19937 rng (1234);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, dist (rng));

    return buffer;
}

/** Time per frame, and times faster than real time (seconds of audio per second, so the table adds "/s"); both
    from CPU time, which a busy machine disturbs less. */
void setCounters (benchmark::State& state, double sampleRate, int blockSize)
{
    const auto frames = (double) state.iterations() * blockSize;
    state.counters["per_frame"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

enum class Mode
{
    stereo,
    mono,
    bypassed
};

void processBlock (benchmark::State& state, Mode mode)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto numChannels = mode == Mode::mono ? 1 : 2;

    FlangerProcessor processor;

    if (mode == Mode::mono)
        processor.setBusesLayout ({ { juce::AudioChannelSet::mono() }, { juce::AudioChannelSet::mono() } });

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    auto* bypass = processor.apvts.getParameter ("bypass");
    bypass->setValueNotifyingHost (mode == Mode::bypassed ? 1.0f : 0.0f);

    const auto source = makeNoise (numChannels, blockSize);
    auto buffer = source;
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // Only the flanger changes the audio; the other modes would copy the same samples over themselves.
        if (mode == Mode::stereo)
            buffer.makeCopyOf (source, true);

        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setCounters (state, sampleRate, blockSize);
}

// Out of line, like floorBlock, so that an instruction count (bench/count-instructions.sh) finds its own cost.
[[gnu::noinline]] void runStraightforwardLoop (ReferenceFlanger& flanger, juce::AudioBuffer<float>& buffer)
{
    flanger.process (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
}

/** The straightforward loop: one sample at a time, as the algorithm reads, with the processor's defaults. */
void straightforwardLoop (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    ReferenceFlanger flanger;
    flanger.prepare (sampleRate);
    flanger.setSettings ({ 0.4f, 2.5f, 60.0f, 50.0f });

    const auto source = makeNoise (2, blockSize);
    auto buffer = source;

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        runStraightforwardLoop (flanger, buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setCounters (state, sampleRate, blockSize);
}

/** What any processBlock pays before an engine runs: the denormal mode, the extra channels and both levels. */
[[gnu::noinline]] void floorBlock (juce::AudioBuffer<float>& buffer, int numInputs, int numOutputs, kov::ui::MeterLevels& levels)
{
    juce::ScopedNoDenormals noDenormals;

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    levels.input.store (buffer.getMagnitude (0, buffer.getNumSamples()), std::memory_order_relaxed);
    levels.output.store (buffer.getMagnitude (0, buffer.getNumSamples()), std::memory_order_relaxed);
}

void floorBaseline (benchmark::State& state)
{
    const auto sampleRate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);

    auto buffer = makeNoise (2, blockSize);
    kov::ui::MeterLevels levels;
    // Read through a volatile so that the compiler cannot fold the channel counts into nothing.
    volatile int numChannels = 2;

    for (auto _ : state)
    {
        floorBlock (buffer, numChannels, numChannels, levels);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    setCounters (state, sampleRate, blockSize);
}

void stereo (benchmark::State& state) { processBlock (state, Mode::stereo); }
void mono (benchmark::State& state) { processBlock (state, Mode::mono); }
void bypassed (benchmark::State& state) { processBlock (state, Mode::bypassed); }

void registerAll()
{
    const auto add = [] (const char* name, auto function)
    {
        benchmark::RegisterBenchmark (name, function)->ArgsProduct ({ sampleRates, blockSizes })->ArgNames ({ "rate", "block" });
    };

    add ("ProcessBlock/stereo", stereo);
    add ("ProcessBlock/mono", mono);
    add ("ProcessBlock/bypassed", bypassed);
    add ("Baseline/loop", straightforwardLoop);
    add ("Baseline/floor", floorBaseline);
}

/** Prints the usual table, and keeps each benchmark's fastest time per frame for the summary. */
class SummaryReporter final : public benchmark::ConsoleReporter
{
public:
    SummaryReporter()
        : ConsoleReporter (isatty (fileno (stdout)) != 0 ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;

            const auto found = run.counters.find ("per_frame");
            if (found == run.counters.end())
                continue;

            const auto nanoseconds = found->second.value * 1.0e9;
            auto& best = fastest[run.run_name.function_name + "/" + run.run_name.args];
            best = best > 0.0 ? std::min (best, nanoseconds) : nanoseconds;
        }
    }

    /** Nanoseconds per frame, or 0 when that benchmark did not run. */
    double nanoseconds (const std::string& function, int64_t rate, int64_t block) const
    {
        const auto found = fastest.find (function + "/rate:" + std::to_string (rate) + "/block:" + std::to_string (block));
        return found == fastest.end() ? 0.0 : found->second;
    }

private:
    std::map<std::string, double> fastest;
};

/** One ratio for each sample rate and block size, over the same block size or over denominatorBlock if given. */
void printRatios (const SummaryReporter& results, const char* title, const char* numerator, const char* denominator, int64_t denominatorBlock = 0)
{
    std::printf ("%s:\n", title);

    for (const auto rate : sampleRates)
    {
        for (const auto block : blockSizes)
        {
            const auto top = results.nanoseconds (numerator, rate, block);
            const auto bottom = results.nanoseconds (denominator, rate, denominatorBlock > 0 ? denominatorBlock : block);

            if (top > 0.0 && bottom > 0.0)
                std::printf ("  %6lld Hz, block %4lld  %6.3f\n", (long long) rate, (long long) block, top / bottom);
        }
    }
}

void printSummary (const SummaryReporter& results)
{
    std::printf ("\nRatios from this run (fastest repetition of each):\n");
    printRatios (results, "processBlock stereo / straightforward loop", "ProcessBlock/stereo", "Baseline/loop");
    printRatios (results, "processBlock stereo per frame / the same at block 4096", "ProcessBlock/stereo", "ProcessBlock/stereo", 4096);
    printRatios (results, "bypassed / floor", "ProcessBlock/bypassed", "Baseline/floor");
}
} // namespace

int main (int argc, char** argv)
{
    // The processor's parameters and layouts expect JUCE's message machinery to exist.
    juce::ScopedJuceInitialiser_GUI juce;

    registerAll();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    printSummary (reporter);
    return 0;
}
