/*
 * Checks what FlangerProcessor tells a host: its name, capability flags and zero latency and tail,
 * its one stereo input and one stereo output bus, which bus layouts it accepts, and that it makes
 * a new editor each time it is asked. The layout test builds a fresh processor for each case. This
 * lets a refused layout be checked against the stereo buses every new processor starts with.
 */
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// One input and one output bus, the same count the processor declares, so a case differs from the
// others only in its channel sets.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}
} // namespace

TEST (Processor, AnswersTheHostsSimpleQuestions)
{
    FlangerProcessor processor;

    EXPECT_EQ (processor.getName(), "KOV FLANGER");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    // Reporting no double-precision support means the host hands the processor float buffers only.
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    // The plug-in's own "bypass" is an ordinary parameter, so the host adds its own bypass.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (Processor, OffersOneStereoInputAndOneStereoOutputBus)
{
    FlangerProcessor processor;

    struct Case
    {
        bool isInput;
        const char* name;
    };

    for (const auto& c : { Case { true, "Input" }, Case { false, "Output" } })
    {
        SCOPED_TRACE (c.name);
        // Asserted so that getBus with index 0 below refers to a bus that exists.
        ASSERT_EQ (processor.getBusCount (c.isInput), 1);

        const auto* bus = processor.getBus (c.isInput, 0);
        ASSERT_NE (bus, nullptr);
        EXPECT_EQ (bus->getName(), c.name);
        EXPECT_EQ (bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }

    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Processor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set input, output;
        bool accepted;
    };

    const Case cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono", Set::mono(), Set::mono(), true },
        { "mono to stereo", Set::mono(), Set::stereo(), false },
        { "stereo to mono", Set::stereo(), Set::mono(), false },
        { "no input to stereo", Set::disabled(), Set::stereo(), false },
        { "stereo to no output", Set::stereo(), Set::disabled(), false },
        { "5.1 to 5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo to 5.1", Set::stereo(), Set::create5point1(), false },
        { "quadraphonic to quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FlangerProcessor processor;
        const auto layout = layoutOf (c.input, c.output);

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);
        // The public check and the override it consults must give the same answer for every case.
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);

        // A host applies a layout through setBusesLayout; a refused one must leave the buses as they were.
        EXPECT_EQ (processor.setBusesLayout (layout), c.accepted);
        // A refused layout must leave the stereo buses a new processor starts with, so the count
        // is 2. For example, "mono to stereo" is refused and stays at 2 in and 2 out, while "mono
        // to mono" is accepted and gives 1 and 1.
        const auto expectedChannels = c.accepted ? c.output.size() : 2;
        EXPECT_EQ (processor.getTotalNumInputChannels(), expectedChannels);
        EXPECT_EQ (processor.getTotalNumOutputChannels(), expectedChannels);
    }
}

TEST (Processor, CreatesADistinctEditorOnEveryCall)
{
    FlangerProcessor processor;

    // Both stay alive, so a reused address cannot pass for a new object.
    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first.get(), second.get());
    // Each editor must be bound to the processor that made it.
    EXPECT_EQ (&first->processor, &processor);
    EXPECT_EQ (&second->processor, &processor);

    // Both editors are destroyed before the third is made, as when a host closes the window and
    // opens it again.
    second.reset();
    first.reset();

    // The host may open the window again after closing it.
    std::unique_ptr<juce::AudioProcessorEditor> third (processor.createEditor());
    EXPECT_NE (third, nullptr);
}
