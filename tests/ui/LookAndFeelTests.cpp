/*
 * Tests for KovLookAndFeel: the colours it sets over LookAndFeel_V4, the knob geometry returned by
 * its static computeKnobGeometry, and the pixels drawRotarySlider paints. Geometry tests call the
 * static function directly with the rotary sweep of a default juce::Slider. Drawing tests render
 * into a cleared image through renderKnob and probe single pixels, so those probes rest on the
 * same geometry. Colours are compared as hex text so a failure prints a readable ARGB value.
 */
#include "TestCommon.h"
#include "ui/KovLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
using kov::ui::KovLookAndFeel;

constexpr auto pi = juce::MathConstants<float>::pi;

using kov::test::hex;

// A default juce::Slider supplies the sweep, 1.2π to 2.8π as the angle test asserts, so the tests
// use the angles a real knob gets.
juce::Slider::RotaryParameters defaultRotaryRange() { return juce::Slider().getRotaryParameters(); }

juce::Image renderKnob (KovLookAndFeel& lnf, juce::Slider& slider, int size, float sliderPos)
{
    // The true argument clears the image to transparent, so any pixel the knob leaves alone reads
    // as alpha 0.
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto range = defaultRotaryRange();
    // The knob fills the whole square from the origin, so image coordinates equal geometry
    // coordinates.
    lnf.drawRotarySlider (g, 0, 0, size, size, sliderPos, range.startAngleRadians, range.endAngleRadians, slider);
    return image;
}
} // namespace

TEST (KovLookAndFeel, SetsTheFourteenThemeColours)
{
    const KovLookAndFeel lnf;

    const std::pair<int, juce::uint32> cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff0c0c0e },
        { juce::Slider::textBoxTextColourId, 0xffeceae6 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Label::textColourId, 0xffeceae6 },
        { juce::ComboBox::backgroundColourId, 0xff0c0c0e },
        { juce::ComboBox::textColourId, 0xffeceae6 },
        { juce::ComboBox::outlineColourId, 0xff34343b },
        { juce::ComboBox::arrowColourId, 0xffe8b24c },
        { juce::PopupMenu::backgroundColourId, 0xff141417 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0x40e8b24c },
        { juce::TextButton::buttonColourId, 0xff141417 },
        { juce::TextButton::buttonOnColourId, 0xffe8b24c },
        { juce::TextButton::textColourOffId, 0xffa6988a },
        { juce::TextButton::textColourOnId, 0xff0c0c0e },
    };

    // The colour ID is printed in hex so a mismatch can be traced to its ID.
    for (const auto& [id, argb] : cases)
        EXPECT_EQ (hex (lnf.findColour (id)), hex (juce::Colour (argb))) << "colour id 0x" << std::hex << id;
}

TEST (KovLookAndFeel, IdsItDoesNotNameKeepTheBaseValues)
{
    const KovLookAndFeel lnf;
    // Every ID here must still match a plain LookAndFeel_V4, which catches colours set beyond the
    // fourteen checked above.
    const juce::LookAndFeel_V4 base;

    const int untouched[] = {
        juce::Slider::backgroundColourId,
        juce::Slider::thumbColourId,
        juce::Slider::trackColourId,
        juce::Slider::rotarySliderFillColourId,
        juce::Slider::rotarySliderOutlineColourId,
        juce::Slider::textBoxBackgroundColourId,
        juce::Slider::textBoxHighlightColourId,
        juce::Label::backgroundColourId,
        juce::Label::outlineColourId,
        juce::Label::textWhenEditingColourId,
        juce::ComboBox::buttonColourId,
        juce::ComboBox::focusedOutlineColourId,
        juce::PopupMenu::textColourId,
        juce::PopupMenu::highlightedTextColourId,
        juce::TextEditor::backgroundColourId,
        juce::TextEditor::textColourId,
        juce::TextEditor::highlightColourId,
        juce::ScrollBar::thumbColourId,
    };

    for (auto id : untouched)
        EXPECT_EQ (hex (lnf.findColour (id)), hex (base.findColour (id))) << "colour id 0x" << std::hex << id;
}

TEST (KovLookAndFeel, KnobGeometryForA100PixelSquare)
{
    const auto range = defaultRotaryRange();
    // The expected numbers fit a radius of half the shorter side less 6 (50 - 6 = 44) and an arc
    // thickness of 0.16 of that radius (7.04). They also fit an arc radius at the middle of the
    // band (44 - 3.52 = 40.48) and a pointer 0.64 of the thickness wide (4.5056).
    const auto k = KovLookAndFeel::computeKnobGeometry (0, 0, 100, 100, 0.5f, range.startAngleRadians, range.endAngleRadians);

    EXPECT_NEAR (k.radius, 44.0f, 1e-4f);
    EXPECT_NEAR (k.thickness, 7.04f, 1e-4f);
    EXPECT_NEAR (k.arcRadius, 40.48f, 1e-4f);
    EXPECT_NEAR (k.centre.x, 50.0f, 1e-4f);
    EXPECT_NEAR (k.centre.y, 50.0f, 1e-4f);
    EXPECT_NEAR (k.bodyRadius, 32.032f, 1e-4f);
    // Pointer coordinates are relative to the centre, so an x of minus half the width centres the
    // pill on the vertical axis above it.
    EXPECT_NEAR (k.pointer.getX(), -2.2528f, 1e-4f);
    EXPECT_NEAR (k.pointer.getY(), -28.188f, 1e-3f);
    EXPECT_NEAR (k.pointer.getWidth(), 4.5056f, 1e-4f);
    EXPECT_NEAR (k.pointer.getHeight(), 15.5035f, 1e-4f);
    EXPECT_NEAR (k.pointerCornerSize, 2.2528f, 1e-4f);

    // The pointer is a pill: its corners are half its width.
    EXPECT_NEAR (k.pointerCornerSize * 2.0f, k.pointer.getWidth(), 1e-5f);
}

TEST (KovLookAndFeel, KnobIsCentredInItsAreaAndSizedByTheShorterSide)
{
    // For a 200 by 120 area at 10, 20, the shorter side 120 gives radius 60 - 6 = 54 and thickness
    // 54 × 0.16 = 8.64. The centre is the middle of the area, 10 + 100 and 20 + 60.
    const auto k = KovLookAndFeel::computeKnobGeometry (10, 20, 200, 120, 0.0f, 0.0f, 1.0f);

    EXPECT_NEAR (k.radius, 54.0f, 1e-4f);
    EXPECT_NEAR (k.centre.x, 110.0f, 1e-4f);
    EXPECT_NEAR (k.centre.y, 80.0f, 1e-4f);
    EXPECT_NEAR (k.thickness, 8.64f, 1e-4f);
}

TEST (KovLookAndFeel, AreasOfTwelvePixelsOrLessCollapseToZero)
{
    // Each size's shorter side is 12 or less, where half the side less 6 is zero or negative;
    // every length must come out 0, never negative.
    const std::pair<int, int> sizes[] = { { 12, 100 }, { 100, 12 }, { 12, 12 }, { 5, 80 }, { 0, 0 } };

    for (const auto& [w, h] : sizes)
    {
        // A mid-range position and the default sweep, so a zero result can only come from the
        // size.
        const auto k = KovLookAndFeel::computeKnobGeometry (0, 0, w, h, 0.7f, 1.2f * pi, 2.8f * pi);
        SCOPED_TRACE (testing::Message() << w << " x " << h);

        for (auto v : { k.radius, k.thickness, k.arcRadius, k.bodyRadius, k.pointerCornerSize })
            EXPECT_EQ (v, 0.0f);

        EXPECT_TRUE (k.pointer.isEmpty());
        // The empty pointer must also sit at y 0 rather than at an offset derived from a negative
        // radius.
        EXPECT_EQ (k.pointer.getY(), 0.0f);
    }
}

TEST (KovLookAndFeel, ValueAngleFollowsTheSliderPositionOverTheRotaryRange)
{
    const auto range = defaultRotaryRange();
    ASSERT_FLOAT_EQ (range.startAngleRadians, 1.2f * pi);
    ASSERT_FLOAT_EQ (range.endAngleRadians, 2.8f * pi);

    // The angle is linear over the sweep: 1.2π + 0.5 × (2.8π - 1.2π) = 2.0π.
    const std::pair<float, float> cases[] = {
        { 0.0f, 1.2f * pi },
        { 0.5f, 2.0f * pi }, // straight up
        { 1.0f, 2.8f * pi },
    };

    for (const auto& [pos, angle] : cases)
    {
        const auto k = KovLookAndFeel::computeKnobGeometry (0, 0, 100, 100, pos, range.startAngleRadians, range.endAngleRadians);
        EXPECT_NEAR (k.angle, angle, 1e-5f) << "sliderPos " << pos;
    }
}

TEST (KovLookAndFeel, DrawsTrackValueArcBodyAndPointerInThemeColours)
{
    KovLookAndFeel lnf;
    juce::Slider slider;
    const auto image = renderKnob (lnf, slider, 100, 0.5f);

    // At 0.5 the value arc runs from lower left to 12 o'clock; the right half is bare track.
    const struct
    {
        // Each probe names a part of the knob, a pixel and the colour expected there. The body
        // colour is the knobBody brightened by 0.1 value the theme tests pin, and the pointer is
        // accentBright.
        const char* what;
        int x, y;
        juce::uint32 argb;
    } cases[] = {
        { "value arc at 9 o'clock", 9, 50, 0xffe8b24c },
        { "track at 3 o'clock", 90, 50, 0xff26262b },
        { "gap between track and body", 84, 50, 0x00000000 },
        { "body", 50, 50, 0xff2e2e32 },
        { "body below the centre", 50, 70, 0xff2e2e32 },
        { "pointer", 49, 30, 0xfff3d38a },
    };

    // The centre is at 50, 50 and the arc band spans 36.96 to 44 px from it. x 9 and x 90 lie 41
    // and 40 px out, inside the band, while x 84 lies 34 px out, between the body's 32.032 radius
    // and the band. y 30 falls on the pointer, which spans about y 21.8 to 37.3.
    for (const auto& c : cases)
        EXPECT_EQ (hex (image.getPixelAt (c.x, c.y)), hex (juce::Colour (c.argb))) << c.what;

    // Just outside the value arc only the glow is left: amber at a quarter alpha (premultiplied, so a little off).
    const auto glow = image.getPixelAt (4, 50);
    // x 4 is 46 px from the centre, past the band's outer edge at 44, where only the quarter-alpha
    // glow reaches.
    EXPECT_EQ (glow.getAlpha(), 0x40);
    EXPECT_NEAR (glow.getRed(), 0xe8, 4);
    EXPECT_NEAR (glow.getGreen(), 0xb2, 4);
    EXPECT_NEAR (glow.getBlue(), 0x4c, 4);
}

TEST (KovLookAndFeel, KnobIgnoresTheSlidersStateAndColours)
{
    KovLookAndFeel lnf;
    juce::Slider idle;
    juce::Slider other;
    // A disabled slider with its own fill and thumb colours must render exactly like a default
    // one, since the knob takes its colours from the theme alone.
    other.setEnabled (false);
    other.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    other.setColour (juce::Slider::thumbColourId, juce::Colours::blue);

    const auto a = renderKnob (lnf, idle, 80, 0.3f);
    const auto b = renderKnob (lnf, other, 80, 0.3f);

    // ASSERT stops at the first differing pixel instead of reporting every one.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            ASSERT_EQ (a.getPixelAt (x, y), b.getPixelAt (x, y)) << "at (" << x << ", " << y << ")";
}
