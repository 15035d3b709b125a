// One processor driven from every side at once, as hosts do: audio on one thread while others automate the
// parameters, select programs, save and restore the state and read the meters, and the message thread opens
// and closes the editor. Built on its own so that ThreadSanitizer can watch it; every loop is bounded by a
// count, never by the clock.

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorHarness.h"
#include "ui/MeterComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

// Modal loops are off in this build, so this one-message step is how the test runs the message loop.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

constexpr int minAudioBlocks = 10000;
constexpr int automationSteps = 100000;
constexpr int programSteps = 10000;
constexpr int stateSteps = 1500;
constexpr int editorOpenings = 24;

constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

// Normalised values as a host may send them, garbage included; most are ordinary.
const float hostValues[] = { nan, -1.0f, 2.0f, inf, -inf, 1.0e30f, -0.0f, 0.0f, 1.0f, 0.25f, 0.5f, 0.75f };

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (channel, i)))
                return false;

    return true;
}

/** Runs the message loop until done() holds; false if it still does not after a generous while. */
bool runMessageLoopUntil (const std::function<bool()>& done)
{
    const auto giveUpAt = juce::Time::getMillisecondCounter() + 300000;

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > giveUpAt)
            return false;

        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::yield();
    }

    return true;
}

std::vector<kov::ui::MeterComponent*> metersOf (juce::Component& editor)
{
    std::vector<kov::ui::MeterComponent*> meters;

    for (auto* child : editor.getChildren())
        if (auto* meter = dynamic_cast<kov::ui::MeterComponent*> (child))
            meters.push_back (meter);

    return meters;
}

/** State blocks for the restoring thread: a real one, a cut one, a bit-flipped one, random bytes, nothing. */
std::vector<juce::MemoryBlock> damagedStates (FlangerProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    auto cut = saved;
    cut.setSize (saved.getSize() / 2);

    auto flipped = saved;
    for (size_t i = 0; i < flipped.getSize(); i += 7)
        flipped[i] = (char) (flipped[i] ^ 0x5a);

    juce::MemoryBlock noise (97);
    juce::Random random (7);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    return { saved, cut, flipped, noise, juce::MemoryBlock() };
}

struct RangeProblem
{
    juce::String id;
    float normalised;
    float raw;
};

/** Every parameter whose normalised or real value is not finite or lies outside its range. */
std::vector<RangeProblem> parametersOutOfRange (FlangerProcessor& processor)
{
    std::vector<RangeProblem> problems;

    for (auto* param : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (ranged == nullptr)
            continue;

        const auto normalised = ranged->getValue();
        const auto raw = processor.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto range = ranged->getNormalisableRange();

        const auto normalisedOk = std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f;
        const auto rawOk = std::isfinite (raw) && raw >= range.start && raw <= range.end;

        if (! normalisedOk || ! rawOk)
            problems.push_back ({ ranged->paramID, normalised, raw });
    }

    return problems;
}

std::string describe (const std::vector<RangeProblem>& problems)
{
    std::string text;

    for (const auto& p : problems)
        text += p.id.toStdString() + " (normalised " + kov::test::exactText (p.normalised) + ", real "
                + kov::test::exactText (p.raw) + ") ";

    return text;
}
} // namespace

TEST (Stress, EveryThreadAtOnceLeavesFiniteAudioAndParametersInRange)
{
    FlangerProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto states = damagedStates (processor);
    const auto noise = kov::test::makeNoise (2, blockSize * 16, 11);

    std::atomic<int> busyWorkers { 4 }; // automation, programs, state, editor
    std::atomic<bool> audioDone { false };
    std::atomic<int> audioBlocks { 0 }, nonFiniteBlocks { 0 }, nonFiniteLevels { 0 };

    auto audio = [&]
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int block = 0; block < minAudioBlocks || busyWorkers.load() > 0; ++block)
        {
            const auto start = (block % 16) * blockSize;
            for (int channel = 0; channel < 2; ++channel)
                buffer.copyFrom (channel, 0, noise, channel, start, blockSize);

            processor.processBlock (buffer, midi);

            if (! allFinite (buffer))
                ++nonFiniteBlocks;

            ++audioBlocks;
        }

        audioDone = true;
    };

    auto automation = [&]
    {
        juce::Random random (1);
        const auto& params = processor.getParameters();

        for (int step = 0; step < automationSteps; ++step)
        {
            auto* param = params[random.nextInt (params.size())];
            const auto pick = random.nextInt (juce::numElementsInArray (hostValues) + 4);
            const auto value = pick < juce::numElementsInArray (hostValues) ? hostValues[pick] : random.nextFloat();

            if (step % 50 == 0)
                param->beginChangeGesture();

            param->setValueNotifyingHost (value);

            if (step % 50 == 0)
                param->endChangeGesture();
        }

        --busyWorkers;
    };

    auto programs = [&]
    {
        juce::Random random (2);

        for (int step = 0; step < programSteps; ++step)
        {
            const auto index = random.nextInt ({ -2, processor.getNumPrograms() + 2 });
            processor.setCurrentProgram (index);
            [[maybe_unused]] const auto current = processor.getCurrentProgram();
            [[maybe_unused]] const auto name = processor.getProgramName (index);
        }

        --busyWorkers;
    };

    auto state = [&]
    {
        juce::Random random (3);

        for (int step = 0; step < stateSteps; ++step)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);

            const auto& block = random.nextBool() ? saved : states[(size_t) random.nextInt ((int) states.size())];
            processor.setStateInformation (block.getData(), (int) block.getSize());
        }

        --busyWorkers;
    };

    auto meters = [&]
    {
        while (! audioDone.load())
        {
            const auto in = processor.levels.input.load (std::memory_order_relaxed);
            const auto out = processor.levels.output.load (std::memory_order_relaxed);

            if (! std::isfinite (in) || ! std::isfinite (out))
                ++nonFiniteLevels;

            std::this_thread::yield();
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back (audio);
    threads.emplace_back (automation);
    threads.emplace_back (programs);
    threads.emplace_back (state);
    threads.emplace_back (meters);

    // The message thread: open the editor, let both meters tick at least once, close it.
    auto editorsThatTicked = 0;

    for (int opening = 0; opening < editorOpenings; ++opening)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        const auto meterList = editor != nullptr ? metersOf (*editor) : std::vector<kov::ui::MeterComponent*>();

        // No early return here: the other threads must be joined first.
        if (meterList.size() != 2)
            break;

        const auto ticked = runMessageLoopUntil (
            [&]
            {
                return meterList[0]->getDisplayLevel() > 0.0f && meterList[1]->getDisplayLevel() > 0.0f;
            });

        editorsThatTicked += ticked ? 1 : 0;

        // As a host closes it: the processor forgets it first.
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    --busyWorkers;

    // Keep delivering what the other threads post (attachment and parameter updates) until they are done.
    const auto finished = runMessageLoopUntil ([&] { return audioDone.load(); });

    for (auto& thread : threads)
        thread.join();

    ASSERT_TRUE (finished) << "the audio thread never finished";
    EXPECT_EQ (editorsThatTicked, editorOpenings) << "the meters of some editors never ticked";
    EXPECT_GE (audioBlocks.load(), minAudioBlocks);
    EXPECT_EQ (nonFiniteBlocks.load(), 0) << "blocks of finite noise came out with non-finite samples";
    EXPECT_EQ (nonFiniteLevels.load(), 0) << "the meters read non-finite levels";

    const auto problems = parametersOutOfRange (processor);
    EXPECT_TRUE (problems.empty()) << describe (problems);

    // What the storm left behind still plays and still saves and loads.
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int block = 0; block < 16; ++block)
    {
        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 0, noise, channel, block * blockSize, blockSize);

        kov::test::process (processor, buffer);
        ASSERT_TRUE (allFinite (buffer)) << "block " << block << " after the storm";
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);

    FlangerProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    for (auto* id : { "rate", "depth", "feedback", "mix", "bypass" })
        EXPECT_FLOAT_EQ (kov::test::rawParameter (restored.apvts, id), kov::test::rawParameter (processor.apvts, id)) << id;
}
