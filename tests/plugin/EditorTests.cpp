// The editor window: what it holds, where it puts it, and how each control meets the processor.

#include "TestCommon.h"
#include "ProcessorHarness.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"
#include "ui/Theme.h"

#include "ComponentQueries.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

// Modal loops are off in this build, so MessageManager::runDispatchLoopUntil() is not compiled in;
// this is the one-message step that it is built on.
namespace juce::detail
{
// Declared here by hand so that the helpers below can deliver queued messages one at a time. They
// pass true so the call returns at once when nothing waits, and they read a false result as an
// empty queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using kov::test::openEditor;
using kov::test::rawParameter;
using kov::test::setParameter;
using kov::ui::LabeledKnob;
using kov::ui::MeterComponent;

using kov::test::hex;

/** Delivers posted messages (clicks, async updates, timer ticks) until done() holds or the time is up. */
void runMessageLoopUntil (std::function<bool()> done, int milliseconds)
{
    // The deadline is on the millisecond counter. A call at counter 1000 with 5000 ms stops once
    // the counter reaches 6000.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    // done() is checked before each delivery, so a condition that already holds returns without
    // delivering anything. An empty queue sleeps 1 ms rather than spinning, which leaves time for
    // timers that fall due later. A timeout is not reported; callers follow with their own
    // expectation, so a timeout shows up as that failure.
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

/** Delivers every message already posted, and those they post in turn, until the queue is empty. */
void runPendingMessages()
{
    // Each call that delivered something goes round again, so messages posted by the handlers
    // being run are drained too. Timers that are not yet due are not waited for.
    while (juce::detail::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

/** Delivers posted messages for a while, as a host's event loop would, timers included. */
void runMessageLoopFor (int milliseconds)
{
    // The condition never holds, so the loop runs for the whole time. With 0 ms the deadline
    // equals the current count, the first check fails and nothing is delivered.
    runMessageLoopUntil ([]
                         { return false; },
                         milliseconds);
}


// The editor keeps its children private; they are reached in their z-order, back to front.
enum ChildIndex
{
    rateKnob = 0,
    depthKnob,
    feedbackKnob,
    mixKnob,
    presetBoxIndex,
    bypassButtonIndex,
    inMeterIndex,
    outMeterIndex,
    // Follows the last index, so it equals the eight children the editor must hold.
    numChildren
};

/** A child by its z-order index; a missing or mistyped child fails the test with its index. */
template <typename Type>
Type& childOf (juce::Component& parent, int index)
{
    // getChildComponent gives nullptr for an index out of range, and the cast gives nullptr for a
    // child of another type. Both cases end in the same throw.
    auto* child = dynamic_cast<Type*> (parent.getChildComponent (index));

    // It throws rather than using ASSERT_ because gtest's fatal assertions need a void function
    // and this one returns a reference. googletest reports an exception that escapes a test body
    // as a failure.
    if (child == nullptr)
        throw std::runtime_error ("child " + std::to_string (index) + " is missing or not of the expected type");

    return *child;
}

LabeledKnob& knobAt (juce::Component& editor, int index) { return childOf<LabeledKnob> (editor, index); }
MeterComponent& meterAt (juce::Component& editor, int index) { return childOf<MeterComponent> (editor, index); }
// Inside a LabeledKnob the slider is child 0 and the caption label is child 1. The helpers chain,
// as in sliderOf (knobAt (editor, i)).
juce::Slider& sliderOf (LabeledKnob& knob) { return childOf<juce::Slider> (knob, 0); }
juce::Label& captionOf (LabeledKnob& knob) { return childOf<juce::Label> (knob, 1); }
juce::ComboBox& presetBoxOf (juce::Component& editor) { return childOf<juce::ComboBox> (editor, presetBoxIndex); }
juce::TextButton& bypassButtonOf (juce::Component& editor) { return childOf<juce::TextButton> (editor, bypassButtonIndex); }

struct KnobCase
{
    int index;
    const char* paramId;
    const char* caption;
};

// Ties each knob's z-order index to its parameter id and the caption it must show.
const KnobCase knobCases[] {
    { rateKnob, "rate", "RATE" },
    { depthKnob, "depth", "DEPTH" },
    { feedbackKnob, "feedback", "FDBK" },
    { mixKnob, "mix", "MIX" },
};

using kov::test::parameterIds;

// Holds one slot per entry of parameterIds, in the parameters' own units, as the later comparisons
// with values such as 90 for feedback show.
std::array<float, 5> allValues (FlangerProcessor& p)
{
    std::array<float, 5> values {};

    for (size_t i = 0; i < parameterIds.size(); ++i)
        values[i] = rawParameter (p.apvts, parameterIds[i]);

    return values;
}

// Uses exact equality, so any re-applied program or any value rounded on its way through a control
// shows as a failure. Each failure is named by its parameter id.
void expectSameValues (const std::array<float, 5>& expected, const std::array<float, 5>& actual)
{
    for (size_t i = 0; i < parameterIds.size(); ++i)
        EXPECT_EQ (actual[i], expected[i]) << parameterIds[i];
}
} // namespace

TEST (FlangerEditor, IsAFixed640By400Window)
{
    FlangerProcessor processor;
    // openEditor is only reached once the processor says it has an editor.
    ASSERT_TRUE (processor.hasEditor());
    auto editor = openEditor (processor);

    ASSERT_NE (dynamic_cast<FlangerEditor*> (editor.get()), nullptr);
    // The opened editor must be registered as the processor's active one. The close test later
    // checks that this is cleared again.
    EXPECT_EQ (processor.getActiveEditor(), editor.get());
    EXPECT_EQ (editor->getWidth(), 640);
    EXPECT_EQ (editor->getHeight(), 400);
    EXPECT_FALSE (editor->isResizable());
}

TEST (FlangerEditor, StacksKnobsPresetBoxBypassAndMetersBackToFront)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);

    // Exactly these eight: no resize corner, tooltip window or other extra child.
    ASSERT_EQ (editor->getNumChildComponents(), (int) numChildren);

    for (const auto& k : knobCases)
    {
        auto& knob = knobAt (*editor, k.index);
        // The caption is the knob's own label, so a knob built for the wrong parameter shows here.
        EXPECT_EQ (captionOf (knob).getText(), k.caption) << "knob " << k.index;
    }

    auto& presetBox = presetBoxOf (*editor);
    // An empty placeholder means a selection of id 0 leaves the box showing no text.
    EXPECT_EQ (presetBox.getTextWhenNothingSelected(), "");

    auto& bypass = bypassButtonOf (*editor);
    EXPECT_EQ (bypass.getName(), "BYPASS");
    EXPECT_EQ (bypass.getButtonText(), "BYPASS");
    // An empty tooltip is pinned along with the name and the label.
    EXPECT_EQ (bypass.getTooltip(), "");

    // Each meter shows its own level record field; which field is pinned by the meter test below.
    meterAt (*editor, inMeterIndex);
    // These two calls only check the type, through the throw in childOf.
    meterAt (*editor, outMeterIndex);

    // Every child must be visible straight after opening, with no parameter or message needed
    // first.
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        EXPECT_TRUE (editor->getChildComponent (i)->isVisible()) << "child " << i;
}

TEST (FlangerEditor, PlacesEveryChildAt640By400)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_EQ (editor->getNumChildComponents(), (int) numChildren);

    // The knobs start 130 px apart and are 114 wide, which leaves 16 px gaps. The meters start 32
    // px apart and are 24 wide, which leaves 8 px. Bounds are compared as strings so a failure
    // prints both rectangles.
    const struct
    {
        int index;
        const char* what;
        juce::Rectangle<int> bounds;
    } cases[] = {
        { rateKnob, "RATE knob", { 26, 88, 114, 286 } },
        { depthKnob, "DEPTH knob", { 156, 88, 114, 286 } },
        { feedbackKnob, "FDBK knob", { 286, 88, 114, 286 } },
        { mixKnob, "MIX knob", { 416, 88, 114, 286 } },
        { presetBoxIndex, "preset box", { 408, 32, 122, 28 } },
        { bypassButtonIndex, "bypass button", { 538, 30, 80, 32 } },
        { inMeterIndex, "IN meter", { 556, 90, 24, 282 } },
        { outMeterIndex, "OUT meter", { 588, 90, 24, 282 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (editor->getChildComponent (c.index)->getBounds().toString(), c.bounds.toString()) << c.what;
}

TEST (FlangerEditor, EveryChildDrawsWithTheEditorsLookAndFeel)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);
    ASSERT_EQ (editor->getNumChildComponents(), (int) numChildren);
    const auto& theme = kov::ui::mutableTheme();

    auto& lnf = editor->getLookAndFeel();
    // A plain LookAndFeel here would mean the editor never installed its own.
    ASSERT_NE (dynamic_cast<kov::ui::KovLookAndFeel*> (&lnf), nullptr) << "the editor does not draw with the toolkit's look-and-feel";

    // Compares addresses: each child must use the very same object, not just one of the same type.
    for (int i = 0; i < editor->getNumChildComponents(); ++i)
        EXPECT_EQ (&editor->getChildComponent (i)->getLookAndFeel(), &lnf) << "child " << i;

    // The value boxes take their colours when they are made, which happens before the knob has a parent;
    // only a look-and-feel change sent after assembly gives them the theme's colours.
    for (const auto& k : knobCases)
    {
        auto& box = valueBoxOf (sliderOf (knobAt (*editor, k.index)));
        EXPECT_EQ (&box.getLookAndFeel(), &lnf) << k.caption;
        // A transparent outline and the theme's text colour are both checked, because each must
        // come from the look-and-feel.
        EXPECT_EQ (hex (box.findColour (juce::Label::outlineColourId)), hex (juce::Colours::transparentBlack)) << k.caption;
        EXPECT_EQ (hex (box.findColour (juce::Label::textColourId)), hex (theme.text)) << k.caption;
    }

    // Nothing is coloured on the child itself, so the stock widgets show the look-and-feel's theme colours.
    auto& presetBox = presetBoxOf (*editor);
    // The colour is not set on the box itself, so findColour falls back to the look-and-feel. That
    // makes background and arrow the theme's colours.
    EXPECT_FALSE (presetBox.isColourSpecified (juce::ComboBox::backgroundColourId));
    EXPECT_EQ (hex (presetBox.findColour (juce::ComboBox::backgroundColourId)), hex (theme.background));
    EXPECT_EQ (hex (presetBox.findColour (juce::ComboBox::arrowColourId)), hex (theme.accent));

    auto& bypass = bypassButtonOf (*editor);
    EXPECT_FALSE (bypass.isColourSpecified (juce::TextButton::buttonOnColourId));
    EXPECT_EQ (hex (bypass.findColour (juce::TextButton::buttonColourId)), hex (theme.surface));
    EXPECT_EQ (hex (bypass.findColour (juce::TextButton::buttonOnColourId)), hex (theme.accent));
}

TEST (FlangerEditor, PresetBoxListsTheFactoryPresetsWithIdsFromOne)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);
    auto& box = presetBoxOf (*editor);

    const char* names[] { "Jet", "Soft", "Metallic", "Fast", "Wide" };
    // Exactly five factory presets, in program order.
    ASSERT_EQ (box.getNumItems(), 5);

    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ (box.getItemText (i), names[i]) << "item " << i;
        // ComboBox reserves id 0 for no selection, so program n is item id n + 1.
        EXPECT_EQ (box.getItemId (i), i + 1) << names[i];
    }
}

TEST (FlangerEditor, PresetBoxShowsTheCurrentProgramWhenOpened)
{
    const struct
    {
        int programBeforeOpening; // -1: none chosen yet
        int shownId;
        const char* shownText;
    } cases[] = {
        { -1, 1, "Jet" }, // a new instance starts at program 0, although no preset was applied
        { 3, 4, "Fast" },
        { 4, 5, "Wide" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "program before opening " << c.programBeforeOpening);
        FlangerProcessor processor;

        // A case of -1 skips setCurrentProgram, so the default program 0 must show as id 1, "Jet".
        if (c.programBeforeOpening >= 0)
            processor.setCurrentProgram (c.programBeforeOpening);

        auto editor = openEditor (processor);
        auto& box = presetBoxOf (*editor);
        EXPECT_EQ (box.getSelectedId(), c.shownId);
        EXPECT_EQ (box.getText(), c.shownText);
    }
}

TEST (FlangerEditor, ChoosingAPresetSelectsTheProgramAndIsShownAfterReopening)
{
    FlangerProcessor processor;

    {
        auto editor = openEditor (processor);
        // Id 3 is program 2, "Metallic". A synchronous notification runs the box's listener before
        // the next line, so no message loop is needed.
        presetBoxOf (*editor).setSelectedId (3, juce::sendNotificationSync);

        EXPECT_EQ (processor.getCurrentProgram(), 2);
        // The preset's values, read back in parameter units.
        EXPECT_NEAR (rawParameter (processor.apvts, "rate"), 0.2f, 1e-5f);
        EXPECT_NEAR (rawParameter (processor.apvts, "depth"), 4.0f, 1e-5f);
        EXPECT_NEAR (rawParameter (processor.apvts, "feedback"), 90.0f, 1e-4f);
        EXPECT_NEAR (rawParameter (processor.apvts, "mix"), 55.0f, 1e-4f);

        // The knobs follow the preset through their attachments.
        EXPECT_NEAR (sliderOf (knobAt (*editor, depthKnob)).getValue(), 4.0, 1e-5);
        EXPECT_NEAR (sliderOf (knobAt (*editor, mixKnob)).getValue(), 55.0, 1e-4);
    }

    // A fresh editor takes its selection from the processor's current program, so id 3 shows
    // again.
    auto reopened = openEditor (processor);
    EXPECT_EQ (presetBoxOf (*reopened).getSelectedId(), 3);
    EXPECT_EQ (presetBoxOf (*reopened).getText(), "Metallic");
}

TEST (FlangerEditor, HostProgramChangeMovesTheKnobsButNotThePresetBox)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);
    auto& box = presetBoxOf (*editor);

    // Program 3 is "Fast", with a rate of 2.5. The knobs reach that value through the message
    // loop, so the loop runs until the RATE slider shows it.
    processor.setCurrentProgram (3);
    runMessageLoopUntil ([&]
                         { return std::abs (sliderOf (knobAt (*editor, rateKnob)).getValue() - 2.5) < 1e-5; },
                         5000);
    // Drains anything still queued, so a late update to the box would show in the checks below.
    runPendingMessages();

    EXPECT_EQ (processor.getCurrentProgram(), 3);
    // The box keeps id 1, "Jet": a program change from the host does not reach it.
    EXPECT_EQ (box.getSelectedId(), 1);
    EXPECT_NEAR (sliderOf (knobAt (*editor, rateKnob)).getValue(), 2.5, 1e-5);
}

TEST (FlangerEditor, EmptySelectionChangesNothing)
{
    const struct
    {
        const char* what;
        std::function<void (juce::ComboBox&)> select;
    } cases[] = {
        { "id 0", [] (juce::ComboBox& b)
          { b.setSelectedId (0, juce::sendNotificationSync); } },
        { "cleared", [] (juce::ComboBox& b)
          { b.clear (juce::sendNotificationSync); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FlangerProcessor processor;
        processor.setCurrentProgram (3);
        setParameter (processor.apvts, "depth", 0.7f); // off the preset, so that re-applying any program shows
        const auto before = allValues (processor);

        auto editor = openEditor (processor);
        auto& box = presetBoxOf (*editor);
        // Program 3 shows as id 4 before the empty selection.
        ASSERT_EQ (box.getSelectedId(), 4);

        c.select (box);
        runPendingMessages();

        // Both ways leave the box at id 0, while the program and every value stay as they were.
        EXPECT_EQ (box.getSelectedId(), 0);
        EXPECT_EQ (processor.getCurrentProgram(), 3);
        expectSameValues (before, allValues (processor));
    }
}

TEST (FlangerEditor, BypassButtonAndParameterFollowEachOther)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);
    auto& button = bypassButtonOf (*editor);

    // The button toggles on each click, so each click flips the bypass parameter.
    EXPECT_TRUE (button.getClickingTogglesState());
    EXPECT_FALSE (button.getToggleState());

    // A click is delivered through the message loop, as a mouse click would be.
    button.triggerClick();
    runMessageLoopUntil ([&]
                         { return button.getToggleState(); },
                         2000);
    EXPECT_TRUE (button.getToggleState());
    // The toggle state reaches the parameter as a raw 1.0 for on and 0.0 for off.
    EXPECT_EQ (rawParameter (processor.apvts, "bypass"), 1.0f);

    button.triggerClick();
    runMessageLoopUntil ([&]
                         { return ! button.getToggleState(); },
                         2000);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_EQ (rawParameter (processor.apvts, "bypass"), 0.0f);

    // A synchronous toggle updates the parameter at once, with no message loop.
    button.setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (rawParameter (processor.apvts, "bypass"), 1.0f);

    // Host automation, from both sides of the message thread.
    setParameter (processor.apvts, "bypass", 0.0f);
    // Even from the message thread, a parameter change reaches the button only through the loop.
    runMessageLoopUntil ([&]
                         { return ! button.getToggleState(); },
                         5000);
    EXPECT_FALSE (button.getToggleState());

    // The thread is joined before the wait, so the change is made on another thread and the button
    // must pick it up on the message thread.
    std::thread automation ([&]
                            { setParameter (processor.apvts, "bypass", 1.0f); });
    automation.join();
    runMessageLoopUntil ([&]
                         { return button.getToggleState(); },
                         2000);
    EXPECT_TRUE (button.getToggleState());
}

TEST (FlangerEditor, KnobsFollowAndDriveTheirOwnParameters)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);

    // Values that no other knob's parameter holds, so a knob bound to the wrong parameter shows.
    const struct
    {
        int index;
        const char* paramId;
        float fromHost, fromKnob;
    } cases[] = {
        { rateKnob, "rate", 3.33f, 0.77f },
        { depthKnob, "depth", 1.23f, 4.56f },
        { feedbackKnob, "feedback", 12.3f, 87.6f },
        { mixKnob, "mix", 21.4f, 73.9f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.paramId);
        auto& slider = sliderOf (knobAt (*editor, c.index));

        setParameter (processor.apvts, c.paramId, c.fromHost);
        // The slider follows the host asynchronously, so the loop waits until it matches the
        // parameter.
        runMessageLoopUntil ([&]
                             { return std::abs (slider.getValue() - rawParameter (processor.apvts, c.paramId)) < 1e-4; },
                             5000);
        EXPECT_NEAR (slider.getValue(), rawParameter (processor.apvts, c.paramId), 1e-4);
        // The 0.01 tolerance lets the stored value differ slightly from the one asked for.
        EXPECT_NEAR (slider.getValue(), c.fromHost, 0.01);
        // The value box must show the parameter's own text for its value.
        EXPECT_EQ (valueBoxOf (slider).getText(), processor.apvts.getParameter (c.paramId)->getCurrentValueAsText());

        // A synchronous slider move writes the parameter straight away.
        slider.setValue (c.fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (rawParameter (processor.apvts, c.paramId), c.fromKnob, 0.01f);
    }

    // Each knob moved only its own parameter.
    for (const auto& c : cases)
        EXPECT_NEAR (rawParameter (processor.apvts, c.paramId), c.fromKnob, 0.01f) << c.paramId;
}

TEST (FlangerEditor, MetersPollTheirOwnLevelEvery33Ms)
{
    FlangerProcessor processor;
    auto editor = openEditor (processor);
    auto& in = meterAt (*editor, inMeterIndex);
    auto& out = meterAt (*editor, outMeterIndex);

    for (auto* meter : { &in, &out })
    {
        EXPECT_TRUE (meter->isTimerRunning());
        // Both meters tick every 33 ms, about 30 times a second.
        EXPECT_EQ (meter->getTimerInterval(), 33);
    }

    // Before any tick both meters read zero.
    EXPECT_EQ (in.getDisplayLevel(), 0.0f);
    EXPECT_EQ (out.getDisplayLevel(), 0.0f);

    // -20 dB in and full scale out: two-thirds and all of the 60 dB scale.
    processor.levels.input = 0.1f;
    processor.levels.output = 1.0f;
    // Calling timerCallback directly gives exactly one tick. A peak of 0.1 is -20 dB, and (-20 +
    // 60) / 60 = 2/3. A peak of 1.0 is 0 dB, which reads 1.
    in.timerCallback();
    out.timerCallback();
    EXPECT_NEAR (in.getDisplayLevel(), 2.0f / 3.0f, 1e-4f);
    EXPECT_NEAR (out.getDisplayLevel(), 1.0f, 1e-6f);

    // And through the running timers themselves.
    processor.levels.input = 1.0f;
    processor.levels.output = 0.1f;
    // The levels are swapped and the real timers are left to deliver the ticks.
    runMessageLoopUntil ([&]
                         { return in.getDisplayLevel() == 1.0f && out.getDisplayLevel() < 1.0f; },
                         2000);
    EXPECT_NEAR (in.getDisplayLevel(), 1.0f, 1e-6f);
    // Asks only that OUT drop below 0.95, not that it reach 2/3 within the wait.
    EXPECT_LT (out.getDisplayLevel(), 0.95f);
}

TEST (FlangerEditor, OpeningAndClosingLeaveTheProcessorUntouched)
{
    FlangerProcessor processor;
    // Program 2 is set and three values are then moved off it, so any re-applied program or reset
    // on opening shows.
    processor.setCurrentProgram (2);
    setParameter (processor.apvts, "rate", 4.44f);
    setParameter (processor.apvts, "mix", 12.5f);
    setParameter (processor.apvts, "bypass", 1.0f);
    const auto before = allValues (processor);

    auto editor = openEditor (processor);
    runPendingMessages(); // lets any notification that the editor posted while opening arrive

    EXPECT_EQ (processor.getCurrentProgram(), 2);
    expectSameValues (before, allValues (processor));

    // Closing must clear the active editor and must not touch the program or any parameter value.
    editor.reset();
    runPendingMessages();

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    expectSameValues (before, allValues (processor));
}

TEST (FlangerEditor, SurvivesBeingOpenedAndClosedManyTimes)
{
    FlangerProcessor processor;
    processor.levels.input = 0.5f;
    processor.levels.output = 0.5f;

    // Forty rounds of opening, painting and closing on one processor, with nonzero levels so the
    // meters have something to draw.
    for (int round = 0; round < 40; ++round)
    {
        auto editor = openEditor (processor);
        ASSERT_NE (editor, nullptr) << "round " << round;
        ASSERT_EQ (editor->getNumChildComponents(), (int) numChildren) << "round " << round;

        // Paint it, and let its timers and any posted messages run before and after closing.
        editor->createComponentSnapshot (editor->getLocalBounds());
        // Rounds 0, 4, 8 and so on run the loop for 40 ms before closing, and rounds 1, 5, 9 and
        // so on run it after closing. Every other call passes 0 ms, which delivers nothing.
        runMessageLoopFor (round % 4 == 0 ? 40 : 0);
        editor.reset();
        runMessageLoopFor (round % 4 == 1 ? 40 : 0);

        // Each close must unregister the editor before the next one opens.
        ASSERT_EQ (processor.getActiveEditor(), nullptr) << "round " << round;
    }

    // The editor after all that is as good as the first.
    auto editor = openEditor (processor);
    ASSERT_EQ (editor->getNumChildComponents(), (int) numChildren);
    EXPECT_TRUE (meterAt (*editor, inMeterIndex).isTimerRunning());
    // Id 5 is program 4, "Wide", whose rate of 0.4 the knob must show at once.
    presetBoxOf (*editor).setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 4);
    EXPECT_NEAR (sliderOf (knobAt (*editor, rateKnob)).getValue(), 0.4, 1e-5);
}
