/*
 * Builds the editor's controls and ties them to the processor: knobs and the bypass toggle to
 * parameters in its state, the preset box to its programs, and two meters to its levels. The
 * constructor installs the custom look-and-feel before creating any child, and the destructor
 * removes it while every child still exists. paint draws the background and title, and resized
 * lays out a header row, a meter column on the right and four equal knob columns.
 */
#include "plugin/PluginEditor.h"

#include "plugin/Presets.h"
#include "ui/Theme.h"

namespace
{
struct KnobSpec
{
    const char* paramId;
    const char* caption;
};

// Entry i configures knobs[i], so this order is the order the knobs appear from left to right, and
// each id must exist in the parameter layout.
constexpr std::array<KnobSpec, 4> knobSpecs { {
    { "rate", "RATE" },
    { "depth", "DEPTH" },
    { "feedback", "FDBK" },
    { "mix", "MIX" },
} };
} // namespace

FlangerEditor::FlangerEditor (FlangerProcessor& p)
    : juce::AudioProcessorEditor (p)
    , processorRef (p)
{
    // Installed before any child exists, so every child draws with it from the start.
    setLookAndFeel (&lnf);

    for (std::size_t i = 0; i < knobs.size(); ++i)
    {
        knobs[i] = std::make_unique<kov::ui::LabeledKnob> (processorRef.apvts, knobSpecs[i].paramId, knobSpecs[i].caption);
        addAndMakeVisible (*knobs[i]);
    }

    addAndMakeVisible (presetBox);
    presetBox.clear (juce::dontSendNotification);

    const auto& presets = Presets::getFactoryPresets();
    // Item ids are index + 1 because a ComboBox uses id 0 to mean that nothing is selected; for
    // example, preset 0 becomes item id 1.
    for (std::size_t i = 0; i < presets.size(); ++i)
        presetBox.addItem (presets[i].name, 1 + (int) i);

    // No notification is sent, so opening the editor only shows the current program and does not
    // apply it again.
    presetBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);

    presetBox.onChange = [this]
    {
        const auto id = presetBox.getSelectedId();

        // An id of 0 means no item is selected, and there is no program to choose.
        if (id < 1)
            return;

        processorRef.setCurrentProgram (id - 1);
    };

    bypassButton.setClickingTogglesState (true);
    addAndMakeVisible (bypassButton);
    bypassAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, "bypass", bypassButton);

    addAndMakeVisible (inMeter);
    addAndMakeVisible (outMeter);

    // The knobs built their value boxes before they had a parent, with the default look-and-feel's colours;
    // adding a child does not tell it that its look-and-feel changed, so tell every child once.
    sendLookAndFeelChange();

    setSize (640, 400);
}

FlangerEditor::~FlangerEditor()
{
    // While every child still exists, so none is left pointing at a destroyed look-and-feel.
    setLookAndFeel (nullptr);
}

void FlangerEditor::paint (juce::Graphics& g)
{
    const auto& theme = kov::ui::mutableTheme();
    const auto w = (float) getWidth();

    g.fillAll (theme.background);

    // The gradient is radial, centred at (w / 2, 150) and fading out 170 pixels below. At the
    // 640-pixel width the centre is (320, 150).
    g.setGradientFill (juce::ColourGradient (theme.accent.withAlpha ((juce::uint8) 0x1f),
                                             w * 0.5f,
                                             150.0f,
                                             theme.background.withAlpha ((juce::uint8) 0x00),
                                             w * 0.5f,
                                             320.0f,
                                             true));
    g.fillRect (getLocalBounds());

    g.setColour (theme.accent);
    g.setFont (kov::ui::monoFont (theme.smallSize + 1.0f, true));
    g.drawText ("KOV", juce::Rectangle<float> (20.0f, 16.0f, 60.0f, 14.0f), juce::Justification::left, true);

    g.setColour (theme.text);
    g.setFont (kov::ui::sansFont (theme.titleSize, true));
    g.drawText ("FLANGER", juce::Rectangle<float> (20.0f, 28.0f, 360.0f, 30.0f), juce::Justification::left, true);

    g.setColour (theme.textDim);
    g.setFont (kov::ui::sansFont (theme.smallSize + 1.0f, false));
    g.drawText ("Stereo flanger", juce::Rectangle<float> (20.0f, 58.0f, 360.0f, 16.0f), juce::Justification::left, true);
}

void FlangerEditor::resized()
{
    // Worked at 640 x 400, the area is 604 x 364. The header takes 56 pixels and the gap 6; the
    // meters take 76 and the spacer 8, which leaves 520 pixels, so each knob column is 130 wide.
    auto area = getLocalBounds().reduced (18);

    auto header = area.removeFromTop (56);
    // This keeps the left of the header free for the title text that paint draws there.
    header.removeFromLeft (180);
    bypassButton.setBounds (header.removeFromRight (88).reduced (4, 12));
    presetBox.setBounds (header.removeFromRight (130).reduced (4, 14));

    area.removeFromTop (6);

    auto meters = area.removeFromRight (76).reduced (6, 10);
    inMeter.setBounds (meters.removeFromLeft (meters.getWidth() / 2).reduced (4, 0));
    outMeter.setBounds (meters.reduced (4, 0));

    area.removeFromRight (8);

    const auto column = area.getWidth() / 4;
    for (auto& knob : knobs)
        knob->setBounds (area.removeFromLeft (column).reduced (8));
}
