/*
 * Checks the flanger's five host parameters: their order, IDs, ranges, defaults and value texts,
 * how a normalised position maps to a real value and its text, and how values from a host outside
 * 0..1, infinite or NaN are handled. Most checks go through two paths that must agree: the
 * parameter object the host talks to, and the value-tree state's atomic value that the engine
 * reads. Almost every test builds its own processor, so one case's edits never carry into the
 * next.
 */
#include "JuceAssertions.h"
#include "ProcessorHarness.h"
#include "TestCommon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>

using kov::test::rawParameter;
using kov::test::setParameter;

namespace
{
// Throws rather than returning null, so a mistyped ID fails the test as an uncaught exception
// instead of being dereferenced.
juce::RangedAudioParameter& parameter (FlangerProcessor& processor, const char* id)
{
    auto* param = processor.apvts.getParameter (id);

    if (param == nullptr)
        throw std::runtime_error (std::string ("no parameter named ") + id);

    return *param;
}
} // namespace

TEST (Params, HostSeesFiveParametersInOrderWithTheirRangesAndDefaults)
{
    struct Case
    {
        const char* id;
        const char* name;
        bool isBool;
        float start, end, interval, skew, defaultValue;
        const char* defaultText;
    };

    // Bool parameters carry the framework's 0..1 range with a step of 1.
    const Case cases[] = {
        { "rate", "Rate", false, 0.05f, 6.0f, 0.01f, 0.4f, 0.4f, "0.40 Hz" },
        { "depth", "Depth", false, 0.0f, 5.0f, 0.01f, 1.0f, 2.5f, "2.5 ms" },
        { "feedback", "Feedback", false, 0.0f, 95.0f, 0.1f, 1.0f, 60.0f, "60%" },
        { "mix", "Mix", false, 0.0f, 100.0f, 0.1f, 1.0f, 50.0f, "50%" },
        { "bypass", "Bypass", true, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, "Off" },
    };

    FlangerProcessor processor;
    const auto& params = processor.getParameters();
    // Asserted first, because the loop below indexes cases by parameter position and would read
    // past the table if the host saw more parameters.
    ASSERT_EQ (params.size(), (int) std::size (cases));

    for (int index = 0; index < params.size(); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.id);

        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        ASSERT_NE (ranged, nullptr);
        // The host's list and the value-tree state must hold the very same object, or edits
        // through one would not reach the other.
        EXPECT_EQ (ranged, processor.apvts.getParameter (c.id)) << "the apvts lookup must find the same object";

        EXPECT_EQ (ranged->getParameterID(), c.id);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // A length of 100 is long enough that the full name comes back.
        EXPECT_EQ (ranged->getName (100), c.name);
        // The index the parameter reports must match its place in the host's list.
        EXPECT_EQ (ranged->getParameterIndex(), index);

        if (c.isBool)
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
        else
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.start);
        EXPECT_FLOAT_EQ (range.end, c.end);
        EXPECT_FLOAT_EQ (range.interval, c.interval);
        EXPECT_FLOAT_EQ (range.skew, c.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The default is stored normalised; converting it back must land exactly on the real
        // default, for example 0.4 Hz for rate.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), c.defaultValue);
        EXPECT_FLOAT_EQ (rawParameter (processor.apvts, c.id), c.defaultValue);
        EXPECT_EQ (ranged->getCurrentValueAsText(), c.defaultText);

        EXPECT_EQ (ranged->getLabel(), "") << "the unit belongs in the value text";
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_FALSE (ranged->isOrientationInverted());
        EXPECT_EQ (ranged->getCategory(), juce::AudioProcessorParameter::genericParameter);
    }

    // The type of the root of the state tree that the processor saves.
    EXPECT_EQ (processor.apvts.state.getType().toString(), "PARAMETERS");
}

TEST (Params, RateSkewIsTheNumberItselfSoTheDefaultSitsAt0322)
{
    FlangerProcessor processor;
    auto& rate = parameter (processor, "rate");

    // The skew is 0.4 itself, not derived from a centre value.
    EXPECT_NEAR (rate.getDefaultValue(), 0.322f, 0.0005f);
    // With skew 0.4, 0.4 Hz maps to ((0.4 - 0.05) / 5.95)^0.4 = 0.0588^0.4 ≈ 0.322.
    EXPECT_NEAR (rate.getValue(), 0.322f, 0.0005f);
}

TEST (Params, NormalisedPositionsGiveTheseValuesAndTexts)
{
    struct Case
    {
        const char* id;
        float normalised;
        float value;
        const char* text;
    };

    const Case cases[] = {
        { "rate", 0.0f, 0.05f, "0.05 Hz" },
        { "rate", 0.5f, 1.10f, "1.10 Hz" },
        { "rate", 1.0f, 6.0f, "6.00 Hz" },
        { "depth", 0.0f, 0.0f, "0.0 ms" },
        { "depth", 1.0f, 5.0f, "5.0 ms" },
        { "feedback", 0.0f, 0.0f, "0%" },
        { "feedback", 1.0f, 95.0f, "95%" },
        { "mix", 0.5f, 50.0f, "50%" },
        { "mix", 1.0f, 100.0f, "100%" },
        { "bypass", 1.0f, 1.0f, "On" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.normalised));
        FlangerProcessor processor;
        auto& param = parameter (processor, c.id);

        // For rate at 0.5, the skew gives 0.05 + 0.5^(1/0.4) × 5.95 = 0.05 + 0.1768 × 5.95 ≈
        // 1.1018, which snaps to the 0.01 grid as 1.10.
        EXPECT_FLOAT_EQ (param.convertFrom0to1 (c.normalised), c.value);
        EXPECT_EQ (param.getText (c.normalised, 1024), c.text);

        // The same value set through the host's path is what the engine reads and what the host shows.
        param.setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (rawParameter (processor.apvts, c.id), c.value);
        EXPECT_EQ (param.getCurrentValueAsText(), c.text);
    }
}

TEST (Params, TextsRoundOrTruncateAsEachUnitDemands)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    const Case cases[] = {
        { "feedback", 59.9f, "59%" }, // percent truncates toward zero
        { "mix", 0.1f, "0%" },
        { "mix", 99.9f, "99%" },
        { "depth", 0.01f, "0.0 ms" }, // one decimal, rounded
        { "depth", 4.96f, "5.0 ms" },
        { "rate", 0.4f, "0.40 Hz" },
        { "rate", 5.99f, "5.99 Hz" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " = " + juce::String (c.value));
        FlangerProcessor processor;
        // setParameter converts the real value to 0..1 first, so the value shown is the one left
        // after snapping to the interval; 59.9 is already on feedback's 0.1 grid and keeps its
        // fraction, which the text then drops.
        setParameter (processor.apvts, c.id, c.value);
        EXPECT_EQ (parameter (processor, c.id).getCurrentValueAsText(), c.text);
    }
}

// A host may ask for the text of NaN; it must still be something to show, for every parameter. JUCE asserts
// on the value before it clamps it, which is its own check on the host's input.
TEST (Params, NaNFromAHostShowsAsNaN)
{
    // Kept alive for the whole loop, so the JUCE assertion that each NaN triggers in that header
    // is tolerated instead of failing the test.
    const kov::test::ScopedAllowedJuceAssertions hostGarbage ("juce_NormalisableRange.h");
    const std::pair<const char*, const char*> cases[] = {
        { "rate", "nan Hz" }, { "depth", "nan ms" }, { "feedback", "nan%" }, { "mix", "nan%" }
    };

    for (const auto& [id, text] : cases)
    {
        FlangerProcessor processor;
        auto& param = parameter (processor, id);
        EXPECT_EQ (param.getText (std::numeric_limits<float>::quiet_NaN(), 1024), text) << id;
    }
}

// Whatever a host sends, the parameter holds a value in its range: NaN leaves it as it was.
TEST (Params, HostValuesOutsideTheRangeAreClampedAndNaNIsIgnored)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();

    for (const auto* id : kov::test::parameterIds)
    {
        // Each pair holds a value sent and the normalised value expected afterwards; NaN's 0.25 is
        // replaced by the value read back before it.
        for (const auto [sent, expected] : { std::pair { 2.0f, 1.0f }, { -3.0e38f, 0.0f }, { inf, 1.0f }, { -inf, 0.0f }, { nan, 0.25f } })
        {
            FlangerProcessor processor;
            auto& param = parameter (processor, id);
            // Sets a known value away from the default first, so the NaN case can show that
            // nothing moved.
            param.setValueNotifyingHost (0.25f);
            // Read back rather than taken as 0.25, since the parameter may store a snapped value.
            const auto before = param.getValue();
            param.setValueNotifyingHost (sent);

            const auto want = std::isnan (sent) ? before : expected;
            // Exact equality: clamping must land on 0 or 1 precisely.
            EXPECT_EQ (param.getValue(), want) << id << " sent " << sent;
            // The engine must never read NaN or infinity, whatever the host sent.
            EXPECT_TRUE (std::isfinite (kov::test::rawParameter (processor.apvts, id))) << id << " sent " << sent;
        }
    }
}

TEST (Params, ShortMaximumLengthStillGivesTheWholeText)
{
    FlangerProcessor processor;

    for (const auto* id : { "rate", "depth", "feedback", "mix" })
    {
        SCOPED_TRACE (id);
        auto& param = parameter (processor, id);
        const auto full = param.getText (param.getValue(), 1024);

        // Longer than 2 characters, so a limit of 2 would have to cut it if it were honoured; the
        // test needs the full text back regardless.
        EXPECT_GT (full.length(), 2);
        EXPECT_EQ (param.getText (param.getValue(), 2), full);
    }
}
