/*
 * Tests for kov::ui::LabeledKnob, built against a minimal processor whose state holds one float
 * parameter, "depth". That parameter runs from 0 to 5 in steps of 0.01, defaults to 2.5 and shows
 * text such as "2.5 ms". The knob is reached only through its children by index, via sliderOf and
 * captionOf, so every test depends on the slider being child 0 and the caption child 1. The tests
 * cover the caption's look, the 16-pixel split between caption and slider, the slider and
 * parameter following each other both ways, an unknown parameter ID, and restoring the caption
 * style after look-and-feel changes.
 */
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/Theme.h"

#include "ComponentQueries.h"

#include <gtest/gtest.h>

namespace
{
/** Just enough of a processor to own a parameter state with one "depth" parameter. */
class ParameterHost final : public juce::AudioProcessor
{
public:
    // The state is built in the initialiser list because AudioProcessorValueTreeState adds its
    // parameters to this processor as it is constructed.
    ParameterHost()
        : state (*this, nullptr, "PARAMETERS", createLayout())
    {
    }

    // These overrides are the ones AudioProcessor requires; none does any work, because the tests
    // never run audio through the host.
    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Reads the value in the parameter's own units (0 to 5), not the normalised 0 to 1 form,
    // through the state's atomic.
    float depth() const { return state.getRawParameterValue ("depth")->load(); }

    // Takes milliseconds and normalises them first, since setValueNotifyingHost expects 0 to 1:
    // 4.0 on the 0 to 5 range becomes 0.8. Sending the change through the parameter is what lets
    // an attached slider follow it.
    void setDepth (float ms)
    {
        auto* param = state.getParameter ("depth");
        param->setValueNotifyingHost (param->convertTo0to1 (ms));
    }

    // Public so tests can hand it straight to the LabeledKnob constructor.
    juce::AudioProcessorValueTreeState state;

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        // Formats with one decimal and a unit, so a stored 1.23 is shown as "1.2 ms"; the length
        // argument is ignored.
        auto text = [] (float value, int)
        { return juce::String (value, 1) + " ms"; };
        return { std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "depth", 1 },
                                                              "Depth",
                                                              juce::NormalisableRange<float> (0.0f, 5.0f, 0.01f),
                                                              2.5f,
                                                              juce::AudioParameterFloatAttributes().withStringFromValueFunction (text)) };
    }
};

// The knob exposes no accessors; its children are the slider (back) and the caption (front).
juce::Slider& sliderOf (kov::ui::LabeledKnob& knob)
{
    // The cast yields null if the child order changes, and the EXPECT below then reports it.
    auto* slider = dynamic_cast<juce::Slider*> (knob.getChildComponent (0));
    EXPECT_NE (slider, nullptr);
    return *slider;
}

juce::Label& captionOf (kov::ui::LabeledKnob& knob)
{
    auto* label = dynamic_cast<juce::Label*> (knob.getChildComponent (1));
    EXPECT_NE (label, nullptr);
    return *label;
}

// The style the caption must keep is a bold default monospaced face at the theme's labelSize,
// coloured textMuted. It is checked right after construction and again after each look-and-feel
// change.
void expectCaptionStyle (juce::Label& caption)
{
    const auto& theme = kov::ui::mutableTheme();
    const auto font = caption.getFont();
    EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
    EXPECT_TRUE (font.isBold());
    EXPECT_FLOAT_EQ (font.getHeight(), theme.labelSize);
    EXPECT_EQ (caption.findColour (juce::Label::textColourId), theme.textMuted);
}
} // namespace

TEST (LabeledKnob, ShowsACentredCaptionAboveAnEditableRotaryKnob)
{
    ParameterHost host;
    kov::ui::LabeledKnob knob (host.state, "depth", "DEPTH");

    // Asserted first because both helpers rely on exactly two children at indices 0 and 1.
    ASSERT_EQ (knob.getNumChildComponents(), 2);
    auto& slider = sliderOf (knob);
    auto& caption = captionOf (knob);

    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE (slider.isTextBoxEditable());
    // The value box is 72 by 16 pixels, sits below the rotary area and accepts typing.
    EXPECT_EQ (slider.getTextBoxWidth(), 72);
    EXPECT_EQ (slider.getTextBoxHeight(), 16);
    EXPECT_TRUE (slider.isVisible());

    EXPECT_EQ (caption.getText(), "DEPTH");
    EXPECT_EQ (caption.getJustificationType(), juce::Justification::centred);
    EXPECT_TRUE (caption.isVisible());
    expectCaptionStyle (caption);
}

TEST (LabeledKnob, CaptionTakesTheTop16PixelsAndTheSliderTheRest)
{
    ParameterHost host;
    kov::ui::LabeledKnob knob (host.state, "depth", "DEPTH");

    // The caption takes the top min(16, h) rows and the slider the rest. So 17 rows leave the
    // slider one row, 16 leave it none, and at 10 rows the caption itself shrinks to 10.
    const struct
    {
        int w, h;
        juce::Rectangle<int> caption, slider;
    } cases[] = {
        { 114, 286, { 0, 0, 114, 16 }, { 0, 16, 114, 270 } },
        { 60, 17, { 0, 0, 60, 16 }, { 0, 16, 60, 1 } },
        { 60, 16, { 0, 0, 60, 16 }, { 0, 16, 60, 0 } },
        { 60, 10, { 0, 0, 60, 10 }, { 0, 10, 60, 0 } },
    };

    for (const auto& c : cases)
    {
        // The offset of 5, 7 must not show in the children, whose bounds are local to the knob.
        knob.setBounds (5, 7, c.w, c.h);
        SCOPED_TRACE (testing::Message() << c.w << " x " << c.h);
        EXPECT_EQ (captionOf (knob).getBounds(), c.caption);
        EXPECT_EQ (sliderOf (knob).getBounds(), c.slider);
    }
}

TEST (LabeledKnob, SliderTakesTheParametersRangeTextAndDefault)
{
    ParameterHost host;
    kov::ui::LabeledKnob knob (host.state, "depth", "DEPTH");
    auto& slider = sliderOf (knob);

    // Range, step and starting value all come from the parameter (0 to 5, 0.01, 2.5), and the box
    // text comes from its string function.
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 5.0);
    EXPECT_NEAR (slider.getInterval(), 0.01, 1e-6);
    EXPECT_NEAR (slider.getValue(), 2.5, 1e-6);
    EXPECT_EQ (valueBoxOf (slider).getText(), "2.5 ms");

    // A change made on the processor side must move the slider and refresh the box text.
    host.setDepth (4.0f);
    EXPECT_NEAR (slider.getValue(), 4.0, 1e-6);
    EXPECT_EQ (valueBoxOf (slider).getText(), "4.0 ms");

    // A double-click goes back to the parameter's default, not to wherever the knob was built.
    EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
    EXPECT_NEAR (slider.getDoubleClickReturnValue(), 2.5, 1e-6);
}

TEST (LabeledKnob, TypingIntoTheValueBoxSetsTheParameter)
{
    const struct
    {
        const char* typed;
        float depth;
        const char* shown;
    } cases[] = {
        { "3.7", 3.7f, "3.7 ms" },
        { "1.234", 1.23f, "1.2 ms" }, // snapped to the 0.01 grid
        { "9", 5.0f, "5.0 ms" },      // held at the end of the range
        { "0", 0.0f, "0.0 ms" },
    };

    for (const auto& c : cases)
    {
        // A fresh host and knob per case, so each typed value starts from the 2.5 default and no
        // case sees an earlier result.
        ParameterHost host;
        kov::ui::LabeledKnob knob (host.state, "depth", "DEPTH");
        auto& box = valueBoxOf (sliderOf (knob));

        // Synchronous notification makes the box pass the text to the slider before the checks
        // run. "1.234" then lands on 1.23 and is redisplayed with one decimal as "1.2 ms".
        box.setText (c.typed, juce::sendNotificationSync);

        EXPECT_NEAR (host.depth(), c.depth, 1e-5f) << "typed " << c.typed;
        EXPECT_EQ (box.getText(), c.shown) << "typed " << c.typed;
    }
}

TEST (LabeledKnob, UnknownParameterGivesAKnobThatControlsNothing)
{
    ParameterHost host;
    // An ID absent from the state leaves the slider with juce::Slider's default 0 to 10 range and
    // no link to any parameter.
    kov::ui::LabeledKnob knob (host.state, "nosuchparam", "GHOST");
    auto& slider = sliderOf (knob);

    EXPECT_EQ (captionOf (knob).getText(), "GHOST");
    EXPECT_DOUBLE_EQ (slider.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ (slider.getMaximum(), 10.0);

    // 7 lies inside the unbound slider's range, yet depth stays at 2.5 because nothing carries the
    // value to the state.
    slider.setValue (7.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (host.depth(), 2.5f);
}

TEST (LabeledKnob, CaptionStyleSurvivesSettingAndClearingALookAndFeel)
{
    ParameterHost host;
    kov::ui::KovLookAndFeel lnf;
    juce::Component parent;
    kov::ui::LabeledKnob knob (host.state, "depth", "DEPTH");
    parent.addAndMakeVisible (knob);

    // A stray font or colour on the caption must be undone by the next look-and-feel change.
    captionOf (knob).setFont (juce::Font (juce::FontOptions (30.0f)));
    captionOf (knob).setColour (juce::Label::textColourId, juce::Colours::red);

    // Setting a look-and-feel on the parent reaches the knob as a look-and-feel change. That
    // change must reapply the caption's font and colour over the stray values set above.
    parent.setLookAndFeel (&lnf);
    expectCaptionStyle (captionOf (knob));

    // The stray colour is set again so the next check shows that returning to the default
    // look-and-feel also restores the style.
    captionOf (knob).setColour (juce::Label::textColourId, juce::Colours::red);
    parent.setLookAndFeel (nullptr);
    expectCaptionStyle (captionOf (knob));
}

TEST (LabeledKnob, DestroyingTheKnobDetachesItFromTheParameter)
{
    ParameterHost host;
    auto knob = std::make_unique<kov::ui::LabeledKnob> (host.state, "depth", "DEPTH");
    // The knob is gone before the parameter changes, so the change below must complete without
    // reaching it and must still land in the state.
    knob.reset();

    host.setDepth (1.0f);
    EXPECT_FLOAT_EQ (host.depth(), 1.0f);
}
