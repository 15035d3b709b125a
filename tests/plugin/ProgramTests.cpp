// Factory presets as host programs: names, the values they set, and what they leave alone.

#include "TestCommon.h"
#include "ProcessorHarness.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

namespace
{
using kov::test::parameterIds;

// The text a host would show for the parameter's current value, with the unit included.
juce::String shownText (FlangerProcessor& p, const char* id)
{
    return p.apvts.getParameter (id)->getCurrentValueAsText();
}

// Takes each parameter's real value in parameterIds order, so two snapshots can be compared whole
// with ==.
std::array<float, 5> allValues (FlangerProcessor& p)
{
    std::array<float, 5> values {};

    for (size_t i = 0; i < parameterIds.size(); ++i)
        values[i] = kov::test::rawParameter (p.apvts, parameterIds[i]);

    return values;
}

// 5.55 Hz, 0.12 ms, 3.3% and 99.9% match no preset, so applying any preset has to move all four;
// bypass is left as it was.
void editAllFour (FlangerProcessor& p)
{
    kov::test::setParameter (p.apvts, "rate", 5.55f);
    kov::test::setParameter (p.apvts, "depth", 0.12f);
    kov::test::setParameter (p.apvts, "feedback", 3.3f);
    kov::test::setParameter (p.apvts, "mix", 99.9f);
}

// One factory preset: its program index and name, the real values it must set, and the texts a
// host must then show.
struct ProgramCase
{
    int index;
    const char* name;
    float rate, depth, feedback, mix;
    const char *rateText, *depthText, *feedbackText, *mixText;
};

const ProgramCase programCases[] {
    { 0, "Jet", 0.3f, 3.0f, 80.0f, 50.0f, "0.30 Hz", "3.0 ms", "80%", "50%" },
    { 1, "Soft", 0.5f, 2.0f, 40.0f, 40.0f, "0.50 Hz", "2.0 ms", "40%", "40%" },
    { 2, "Metallic", 0.2f, 4.0f, 90.0f, 55.0f, "0.20 Hz", "4.0 ms", "90%", "55%" },
    { 3, "Fast", 2.5f, 2.0f, 50.0f, 45.0f, "2.50 Hz", "2.0 ms", "50%", "45%" },
    { 4, "Wide", 0.4f, 3.5f, 60.0f, 50.0f, "0.40 Hz", "3.5 ms", "60%", "50%" },
};

// Real values are compared with a small tolerance, and wider for feedback and mix, whose larger
// ranges leave more rounding after the trip through 0..1; the texts must match exactly.
void expectPresetApplied (FlangerProcessor& p, const ProgramCase& c)
{
    SCOPED_TRACE (c.name);
    EXPECT_NEAR (kov::test::rawParameter (p.apvts, "rate"), c.rate, 1.0e-5f);
    EXPECT_NEAR (kov::test::rawParameter (p.apvts, "depth"), c.depth, 1.0e-5f);
    EXPECT_NEAR (kov::test::rawParameter (p.apvts, "feedback"), c.feedback, 1.0e-4f);
    EXPECT_NEAR (kov::test::rawParameter (p.apvts, "mix"), c.mix, 1.0e-4f);
    EXPECT_EQ (shownText (p, "rate"), c.rateText);
    EXPECT_EQ (shownText (p, "depth"), c.depthText);
    EXPECT_EQ (shownText (p, "feedback"), c.feedbackText);
    EXPECT_EQ (shownText (p, "mix"), c.mixText);
}

/** Records what the host would hear about while programs change. */
struct HostListener final : juce::AudioProcessorListener
{
    // Stores each change as its parameter index and new normalised value, in the order they
    // arrive.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
    {
        changes.push_back ({ index, newValue });
    }

    // Other processor changes are ignored here.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        gestureBegins.push_back (index);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        gestureEnds.push_back (index);
    }

    std::vector<std::pair<int, float>> changes;
    std::vector<int> gestureBegins, gestureEnds;
};
} // namespace

// Besides the five named presets, an index below zero, just past the end, or at either extreme of
// int gives an empty name.
TEST (Programs, FivePresetsAreListedByName)
{
    FlangerProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 5);

    for (const auto& c : programCases)
        EXPECT_EQ (p.getProgramName (c.index), c.name) << "index " << c.index;

    for (auto index : { -1, 5, 6, INT_MIN, INT_MAX })
        EXPECT_EQ (p.getProgramName (index), juce::String()) << "index " << index;
}

// Index 0 is reported but Jet's values (0.30 Hz, 3.0 ms, 80%) are not applied; the parameters hold
// their defaults until a program is actually chosen.
TEST (Programs, NewProcessorReportsProgramZeroButHoldsDefaults)
{
    FlangerProcessor p;

    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (shownText (p, "rate"), "0.40 Hz");
    EXPECT_EQ (shownText (p, "depth"), "2.5 ms");
    EXPECT_EQ (shownText (p, "feedback"), "60%");
    EXPECT_EQ (shownText (p, "mix"), "50%");
    EXPECT_EQ (kov::test::rawParameter (p.apvts, "bypass"), 0.0f);
}

TEST (Programs, SelectingAPresetSetsItsValuesAndLeavesBypass)
{
    // Both bypass states are tried, so a preset that reset bypass to either value would be caught.
    for (const auto bypass : { 1.0f, 0.0f })
    {
        for (const auto& c : programCases)
        {
            FlangerProcessor p;
            kov::test::setParameter (p.apvts, "bypass", bypass);
            editAllFour (p); // values no preset holds, so every named parameter has to move

            // Selected after the edits, so every value checked has to come from the preset.
            p.setCurrentProgram (c.index);

            SCOPED_TRACE (juce::String ("bypass ") + juce::String (bypass));
            expectPresetApplied (p, c);
            EXPECT_EQ (kov::test::rawParameter (p.apvts, "bypass"), bypass) << c.name;
            EXPECT_EQ (p.getCurrentProgram(), c.index);
        }
    }
}

TEST (Programs, OutOfRangeIndexChangesNothing)
{
    for (auto index : { -1, 5, 6, 1000, INT_MIN, INT_MAX })
    {
        FlangerProcessor p;
        // Program 3 is chosen and then edited, so the test can show that an invalid index leaves
        // both the program number and the edited values alone.
        p.setCurrentProgram (3);
        editAllFour (p);
        kov::test::setParameter (p.apvts, "bypass", 1.0f);
        const auto before = allValues (p);

        p.setCurrentProgram (index);

        EXPECT_EQ (p.getCurrentProgram(), 3) << "index " << index;
        EXPECT_EQ (allValues (p), before) << "index " << index;
    }
}

TEST (Programs, CurrentProgramSurvivesEditsAndStateRestore)
{
    FlangerProcessor p;
    juce::MemoryBlock saved;
    // Taken before any program is chosen, so the restore brings back the defaults.
    p.getStateInformation (saved);

    p.setCurrentProgram (3);
    kov::test::setParameter (p.apvts, "rate", 1.7f);
    // Editing a parameter does not reset the current program number.
    EXPECT_EQ (p.getCurrentProgram(), 3);

    editAllFour (p);
    kov::test::setParameter (p.apvts, "bypass", 1.0f);
    EXPECT_EQ (p.getCurrentProgram(), 3);

    p.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (kov::test::rawParameter (p.apvts, "rate"), 0.4f) << "the restore itself must have happened";
    // The program number is not part of the saved state, so restoring it keeps 3.
    EXPECT_EQ (p.getCurrentProgram(), 3);
}

TEST (Programs, ReselectingTheCurrentProgramOverwritesEdits)
{
    FlangerProcessor p;
    p.setCurrentProgram (1);
    editAllFour (p);

    // Choosing the program that is already current applies it again instead of being skipped.
    p.setCurrentProgram (1);

    expectPresetApplied (p, programCases[1]);
}

TEST (Programs, SelectionNotifiesTheHostWithoutAGesture)
{
    FlangerProcessor p;
    HostListener host;
    // Attached only around the selection, so only what the preset change sends is recorded.
    p.addListener (&host);

    p.setCurrentProgram (2);

    p.removeListener (&host);

    // Metallic differs from the defaults in all four named parameters.
    std::array<int, 5> notified {};
    for (const auto& [index, newValue] : host.changes)
    {
        ASSERT_TRUE (index >= 0 && index < 5) << "index " << index;
        ++notified[(size_t) index];
        // Each value reported must equal the parameter's normalised value after the preset has
        // been applied.
        EXPECT_EQ (newValue, p.getParameters()[index]->getValue()) << "index " << index;
    }

    // Indices 0 to 3 are rate, depth, feedback and mix; Metallic changes all four from their
    // defaults, so each must be reported at least once.
    for (int index = 0; index < 4; ++index)
        EXPECT_GE (notified[(size_t) index], 1) << parameterIds[(size_t) index] << " was set without telling the host";

    EXPECT_EQ (notified[4], 0) << "bypass is not part of any preset";
    // A preset is not a user's drag, so no gesture may begin or end.
    EXPECT_TRUE (host.gestureBegins.empty()) << host.gestureBegins.size() << " gestures began";
    EXPECT_TRUE (host.gestureEnds.empty()) << host.gestureEnds.size() << " gestures ended";
}

TEST (Programs, RenamingChangesNothing)
{
    FlangerProcessor p;
    p.setCurrentProgram (4);
    const auto before = allValues (p);

    for (auto index : { 0, 4, -1, 5 })
        p.changeProgramName (index, "Mine");

    for (const auto& c : programCases)
        EXPECT_EQ (p.getProgramName (c.index), c.name);

    EXPECT_EQ (p.getProgramName (-1), juce::String());
    EXPECT_EQ (p.getCurrentProgram(), 4);
    EXPECT_EQ (allValues (p), before);
}
