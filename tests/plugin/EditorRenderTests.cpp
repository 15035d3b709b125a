// The editor as painted: background and glow, header texts, knobs and meters at the places the layout fixes.

#include "TestCommon.h"
#include "plugin/PluginProcessor.h"
#include "ui/KovLookAndFeel.h"
#include "ui/LabeledKnob.h"
#include "ui/MeterComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace
{
using kov::test::hex;

/** Passes when every channel of actual is within tolerance of expected. */
testing::AssertionResult closeColour (juce::Colour expected, juce::Colour actual, int tolerance)
{
    const auto off = [] (juce::uint8 a, juce::uint8 b)
    { return std::abs ((int) a - (int) b); };

    if (off (expected.getAlpha(), actual.getAlpha()) <= tolerance && off (expected.getRed(), actual.getRed()) <= tolerance
        && off (expected.getGreen(), actual.getGreen()) <= tolerance && off (expected.getBlue(), actual.getBlue()) <= tolerance)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "expected " << hex (expected) << " (+-" << tolerance << "), got " << hex (actual);
}

constexpr juce::Point<float> glowCentre { 320.0f, 150.0f };
constexpr float glowRadius = 170.0f;

/**
    The background under a two-stop radial gradient from accent at alpha 0x1f to transparent background.
    Colour and alpha are interpolated unpremultiplied, as juce::ColourGradient does, so the glow falls off
    with the square of the remaining distance.
*/
juce::Colour expectedGlow (float distance)
{
    const auto& theme = kov::ui::mutableTheme();
    const auto t = juce::jmin (1.0f, distance / glowRadius);
    const auto mix = [t] (juce::uint8 a, juce::uint8 b)
    { return (juce::uint8) juce::roundToInt ((float) a + t * (float) (b - a)); };
    const auto glow = juce::Colour (mix (theme.accent.getRed(), theme.background.getRed()),
                                    mix (theme.accent.getGreen(), theme.background.getGreen()),
                                    mix (theme.accent.getBlue(), theme.background.getBlue()),
                                    (juce::uint8) juce::roundToInt (31.0f * (1.0f - t)));
    return theme.background.overlaidWith (glow);
}

juce::Colour expectedGlowAt (int x, int y)
{
    return expectedGlow (glowCentre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }));
}

/** The level the meters show after one tick at a linear peak v, on the 60 dB scale. */
float scaled (float v) { return (20.0f * std::log10 (v) + 60.0f) / 60.0f; }

/**
    Renders the editor of a processor on program "Wide", with the meters one tick after an input peak of 0.1
    and an output peak of 0.5, both below the alert threshold.
*/
class EditorRender : public testing::Test
{
protected:
    static constexpr float inputPeak = 0.1f;
    static constexpr float outputPeak = 0.5f;

    void SetUp() override
    {
        processor.setCurrentProgram (4);
        editor = kov::test::openEditor (processor);
        ASSERT_NE (editor, nullptr);
        ASSERT_EQ (editor->getNumChildComponents(), 8);

        processor.levels.input = inputPeak;
        processor.levels.output = outputPeak;

        for (int i : { 6, 7 })
        {
            auto* meter = dynamic_cast<kov::ui::MeterComponent*> (editor->getChildComponent (i));
            ASSERT_NE (meter, nullptr) << "child " << i;
            meter->timerCallback();
        }

        image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_EQ (image.getWidth(), 640);
        ASSERT_EQ (image.getHeight(), 400);

        // For a look by eye: KOV_RENDER_TO=some.png keeps the picture the checks ran on.
        if (const auto target = juce::SystemStats::getEnvironmentVariable ("KOV_RENDER_TO", {}); target.isNotEmpty())
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (target);
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat().writeImageToStream (image, stream);
        }
    }

    void TearDown() override { editor.reset(); }

    juce::Colour pixel (int x, int y) const { return image.getPixelAt (x, y); }

    /** How many pixels in the area look like text of the given colour, blended over the base at least this far. */
    int countTextPixels (juce::Rectangle<int> area, juce::Colour colour, float minCoverage, juce::Colour base) const
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = pixel (x, y);
                const auto coverage = (float) (p.getRed() - base.getRed()) / (float) (colour.getRed() - base.getRed());

                if (coverage >= minCoverage && closeColour (base.interpolatedWith (colour, coverage), p, 3))
                    ++count;
            }
        }

        return count;
    }

    FlangerProcessor processor;
    kov::test::HostedEditor editor;
    juce::Image image;
};
} // namespace

TEST_F (EditorRender, BackgroundAwayFromTheGlowIsPlain)
{
    const juce::Point<int> corners[] { { 2, 398 }, { 1, 1 }, { 638, 1 }, { 638, 398 }, { 20, 390 } };

    for (const auto& c : corners)
        EXPECT_EQ (hex (pixel (c.x, c.y)), hex (juce::Colour (0xff0c0c0e))) << "at " << c.toString();
}

TEST_F (EditorRender, GlowFadesFromTheCentreToNothingAt170Pixels)
{
    // The line y = 150 runs above the knobs' faces and left of the meters, so only the glow is there.
    for (const int d : { 0, 30, 60, 85, 120, 150, 169, 175, 200 })
    {
        for (const int x : { 320 + d, 320 - d })
        {
            SCOPED_TRACE (testing::Message() << "at (" << x << ", 150), " << d << " px from the centre");
            EXPECT_TRUE (closeColour (expectedGlowAt (x, 150), pixel (x, 150), 2));
        }
    }

    // The centre itself is the background with the accent over it at alpha 0x1f.
    const auto& theme = kov::ui::mutableTheme();
    EXPECT_TRUE (closeColour (theme.background.overlaidWith (theme.accent.withAlpha ((juce::uint8) 0x1f)), pixel (320, 150), 2));
    EXPECT_GT (pixel (320, 150).getRed(), theme.background.getRed() + 20);

    // Straight below, between the FDBK knob's face and its value box, the glow has gone.
    EXPECT_EQ (hex (pixel (320, 330)), hex (theme.background));
    EXPECT_TRUE (closeColour (expectedGlowAt (320, 300), pixel (320, 300), 2));
}

TEST_F (EditorRender, KnobsShowTheirParameterValuesInTheThemeColours)
{
    const auto& theme = kov::ui::mutableTheme();
    const int knobX[] { 26, 156, 286, 416 };
    constexpr int knobY = 88;

    for (int i = 0; i < 4; ++i)
    {
        auto* knob = dynamic_cast<kov::ui::LabeledKnob*> (editor->getChildComponent (i));
        ASSERT_NE (knob, nullptr);
        auto* slider = dynamic_cast<juce::Slider*> (knob->getChildComponent (0));
        ASSERT_NE (slider, nullptr);
        SCOPED_TRACE (testing::Message() << "knob " << i << " at value " << slider->getValue());

        // The slider sits under the 16 px caption; its rotary area is what is left above its value box.
        ASSERT_EQ (slider->getBounds(), juce::Rectangle<int> (0, 16, 114, 270));
        const auto area = slider->getLookAndFeel().getSliderLayout (*slider).sliderBounds;
        const auto rotary = slider->getRotaryParameters();
        const auto pos = (float) slider->valueToProportionOfLength (slider->getValue());
        const auto k = kov::ui::KovLookAndFeel::computeKnobGeometry (area.getX(),
                                                                     area.getY(),
                                                                     area.getWidth(),
                                                                     area.getHeight(),
                                                                     pos,
                                                                     rotary.startAngleRadians,
                                                                     rotary.endAngleRadians);
        const auto origin = juce::Point<float> ((float) knobX[i], (float) knobY + 16.0f);

        // Angles clockwise from 12 o'clock; the pixel that holds the point at this angle and radius.
        const auto at = [&] (float angle, float radius)
        {
            const auto p = origin + k.centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * radius;
            return pixel ((int) std::floor (p.x), (int) std::floor (p.y));
        };

        // 12 px along the arc either side of the value: clear of the value arc's end cap and its glow.
        const auto margin = 12.0f / k.arcRadius;
        ASSERT_GT (k.angle - margin, rotary.startAngleRadians);
        ASSERT_LT (k.angle + margin, rotary.endAngleRadians);

        EXPECT_EQ (hex (at (k.angle - margin, k.arcRadius)), hex (theme.accent)) << "value arc just before the value";
        EXPECT_EQ (hex (at (0.5f * (rotary.startAngleRadians + k.angle), k.arcRadius)), hex (theme.accent)) << "value arc";
        EXPECT_EQ (hex (at (k.angle + margin, k.arcRadius)), hex (theme.track)) << "track just after the value";
        EXPECT_EQ (hex (at (0.5f * (k.angle + rotary.endAngleRadians), k.arcRadius)), hex (theme.track)) << "track";
        EXPECT_EQ (hex (at (k.angle, 0.64f * k.bodyRadius)), hex (theme.accentBright)) << "pointer";
        EXPECT_EQ (hex (at (juce::MathConstants<float>::pi, 0.6f * k.bodyRadius)), hex (juce::Colour (0xff2e2e32))) << "body";
    }
}

TEST_F (EditorRender, MetersShowTheirLevelsOverTheTrackInTheirOwnColours)
{
    const auto& theme = kov::ui::mutableTheme();

    const struct
    {
        const char* what;
        int meterX;
        float level;
        juce::Colour fill;
    } cases[] = {
        { "IN", 556, scaled (inputPeak), theme.accentAlt },
        { "OUT", 588, scaled (outputPeak), theme.accent },
    };

    // A 24 x 282 meter at y 90 has its bar area at (2, 2, 20, 263) and its caption strip in the bottom 15 px.
    constexpr int barTop = 92, barBottom = 92 + 263;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto x = c.meterX + 12;
        const auto fillTop = (float) barBottom - c.level * 263.0f;

        EXPECT_EQ (hex (pixel (x, barTop + 6)), hex (theme.track)) << "top of the track";
        EXPECT_EQ (hex (pixel (x, (int) fillTop - 3)), hex (theme.track)) << "just above the fill";
        EXPECT_EQ (hex (pixel (x, (int) fillTop + 3)), hex (c.fill)) << "just inside the fill";
        EXPECT_EQ (hex (pixel (x, barBottom - 6)), hex (c.fill)) << "bottom of the fill";
        EXPECT_GT (countTextPixels ({ c.meterX, 90 + 267, 24, 15 }, theme.textDim, 0.6f, theme.background), 0) << "caption";
    }
}

TEST_F (EditorRender, HeaderTextsAreDrawnInTheirColoursAndEndLeftOfX200)
{
    const auto& theme = kov::ui::mutableTheme();

    const struct
    {
        const char* text;
        juce::Rectangle<int> area;
        juce::Colour colour;
    } cases[] = {
        { "KOV", { 20, 16, 60, 14 }, theme.accent },
        { "FLANGER", { 20, 28, 360, 30 }, theme.text },
        { "Stereo flanger", { 20, 58, 360, 16 }, theme.textDim },
    };

    for (const auto& c : cases)
    {
        const auto strong = countTextPixels (c.area, c.colour, 0.8f, theme.background);
        EXPECT_GE (strong, 5) << c.text << " in " << c.area.toString() << ": only " << strong << " text pixels";
    }

    // Left-justified header texts stop well short of the preset box; right of x 200 only the glow shows.
    int textPixels = 0;
    juce::Point<int> first;

    for (int y = 16; y < 74; ++y)
    {
        for (int x = 200; x < 380; ++x)
        {
            if (! closeColour (expectedGlowAt (x, y), pixel (x, y), 2))
                if (textPixels++ == 0)
                    first = { x, y };
        }
    }

    EXPECT_EQ (textPixels, 0) << "first at " << first.toString() << ": " << hex (pixel (first.x, first.y)) << " over a glow of "
                              << hex (expectedGlowAt (first.x, first.y));
}

TEST_F (EditorRender, BypassButtonIsDrawnInTheThemesOffColours)
{
    const auto& theme = kov::ui::mutableTheme();

    // The bypass button at (538, 30, 80, 32): its face left of the centred label, and the label itself.
    EXPECT_TRUE (closeColour (theme.surface, pixel (544, 46), 2)) << "face";
    EXPECT_GT (countTextPixels ({ 538, 30, 80, 32 }, theme.textMuted, 0.6f, theme.surface), 0) << "BYPASS label";
}
