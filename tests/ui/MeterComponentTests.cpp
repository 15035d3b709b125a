/*
 * Tests for MeterComponent, which reads a shared MeterLevels record on a timer and maps the input
 * or output peak onto a 0 to 1 display level spanning 60 dB. It then paints a bar with a caption
 * strip beneath. The tests call timerCallback directly, so each tick is exactly one update with no
 * message loop. The pure steps, computeLayout, computeFill and computeFillColour, are tested as
 * static functions, and the paint test checks that painting combines them as expected.
 */
#include "TestCommon.h"
#include "ui/MeterComponent.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using kov::ui::MeterComponent;
using kov::ui::MeterLevels;

using kov::test::hex;

/** A level record and one meter of each mode reading it. */
struct Meters
{
    // Declared before the meters, so it is constructed before they take it and destroyed after
    // them.
    MeterLevels levels;
    MeterComponent in { levels, MeterComponent::Input, "IN" };
    MeterComponent out { levels, MeterComponent::Output, "OUT" };

    // Sets both peaks, so each meter sees the value whichever mode it reads.
    void show (float v)
    {
        levels.input = v;
        levels.output = v;
    }

    // One update for each meter, standing in for a firing of the 33 ms timer.
    void tick()
    {
        in.timerCallback();
        out.timerCallback();
    }
};

juce::Image render (MeterComponent& meter)
{
    // Cleared to transparent, so any pixel the meter does not paint reads as alpha 0.
    juce::Image image (juce::Image::ARGB, meter.getWidth(), meter.getHeight(), true);
    juce::Graphics g (image);
    meter.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (MeterComponent, MapsPeakLevelsOntoASixtyDecibelScale)
{
    constexpr auto inf = std::numeric_limits<float>::infinity();

    const struct
    {
        float v;
        float shown;
    } cases[] = {
        { 1.0f, 1.0f }, // 0 dBFS
        { 2.0f, 1.0f }, // above full scale is held at the top
        { inf, 1.0f },
        { 0.6f, 0.9261f },
        { 0.5f, 0.8997f },
        { 0.1f, 0.6667f }, // -20 dB
        { 0.001f, 0.0f },  // exactly -60 dB
        { 0.0005f, 0.0f }, // below the scale
        { 0.0f, 0.0f },
        { -1.0f, 0.0f },
        { -inf, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    // The display level is 1 + dB / 60 with dB = 20·log10(v), held between 0 and 1. A peak of 0.1
    // is -20 dB, giving 1 - 20/60 = 0.6667, and 0.5 is about -6.02 dB, giving 0.8997. Infinite,
    // negative and NaN peaks must also land inside 0 to 1.
    for (const auto& c : cases)
    {
        // A fresh pair per case, so each rise from 0 is measured alone with no fall left over from
        // an earlier case.
        Meters meters;
        meters.show (c.v);
        meters.tick();

        EXPECT_NEAR (meters.in.getDisplayLevel(), c.shown, 1e-4f) << "v = " << c.v;
        EXPECT_NEAR (meters.out.getDisplayLevel(), c.shown, 1e-4f) << "v = " << c.v;
    }
}

TEST (MeterComponent, EachModeReadsItsOwnLevel)
{
    Meters meters;
    meters.levels.input = 0.1f;
    meters.levels.output = 1.0f;
    meters.tick();

    EXPECT_NEAR (meters.in.getDisplayLevel(), 0.6667f, 1e-4f);
    EXPECT_FLOAT_EQ (meters.out.getDisplayLevel(), 1.0f);
}

TEST (MeterComponent, StartsEmpty)
{
    Meters meters;
    meters.show (1.0f);
    // Before any tick the display stays at 0, even though the record already holds full scale.
    EXPECT_EQ (meters.in.getDisplayLevel(), 0.0f);
    EXPECT_EQ (meters.out.getDisplayLevel(), 0.0f);
}

TEST (MeterComponent, FallsByAFifthOfTheGapPerTick)
{
    Meters meters;
    meters.show (1.0f);
    meters.tick();
    meters.show (0.0f);

    // Falling from 1 toward 0, each tick keeps 0.8 of the gap, so after k ticks the level is
    // 0.8^k. 0.8^10 ≈ 0.107 is still above 0.1, and 0.8^11 ≈ 0.086 is the first value below it.
    for (int k = 1; k <= 11; ++k)
    {
        meters.tick();
        EXPECT_NEAR (meters.out.getDisplayLevel(), std::pow (0.8, k), 1e-5) << "after " << k << " ticks";
        EXPECT_EQ (meters.out.getDisplayLevel() < 0.1f, k >= 11) << "after " << k << " ticks";
    }

    // The fall closes on a non-zero target too, never jumping to it.
    Meters partial;
    partial.show (1.0f);
    partial.tick();
    partial.show (0.1f);
    partial.tick();
    // From 1 toward the 0.6667 of a 0.1 peak, one tick covers a fifth of the gap: 1 - 0.3333 × 0.2
    // ≈ 0.9333.
    EXPECT_NEAR (partial.in.getDisplayLevel(), 1.0f + (0.6667f - 1.0f) * 0.2f, 1e-4f);
}

TEST (MeterComponent, RisesInstantlyEvenWhileFalling)
{
    Meters meters;
    meters.show (1.0f);
    meters.tick();
    meters.show (0.0f);
    meters.tick();
    meters.tick();
    meters.tick();
    // Three falling ticks from full scale: 0.8^3 = 0.512.
    ASSERT_NEAR (meters.in.getDisplayLevel(), 0.512f, 1e-5f);

    meters.show (0.1f); // 0.6667, above the falling bar
    meters.tick();
    // A target above the falling bar is taken on the next tick with no smoothing.
    EXPECT_NEAR (meters.in.getDisplayLevel(), 0.6667f, 1e-4f);

    meters.show (0.6f);
    meters.tick();
    EXPECT_NEAR (meters.in.getDisplayLevel(), 0.9261f, 1e-4f);
}

TEST (MeterComponent, FillTurnsToAlertOnlyAboveTheThreshold)
{
    const auto& theme = kov::ui::mutableTheme();
    // The smallest float above 0.92, showing that 0.92 itself keeps the normal colour and only
    // strictly greater levels turn to alert.
    const auto justAbove = std::nextafter (0.92f, 1.0f);

    const struct
    {
        MeterComponent::Mode mode;
        float level;
        juce::Colour colour;
    } cases[] = {
        { MeterComponent::Input, 0.0f, theme.accentAlt },
        { MeterComponent::Input, 0.8997f, theme.accentAlt },
        { MeterComponent::Input, 0.92f, theme.accentAlt },
        { MeterComponent::Input, justAbove, theme.alert },
        { MeterComponent::Input, 1.0f, theme.alert },
        { MeterComponent::Output, 0.5f, theme.accent },
        { MeterComponent::Output, 0.92f, theme.accent },
        { MeterComponent::Output, justAbove, theme.alert },
        { MeterComponent::Output, 0.9261f, theme.alert },
    };

    // Input fills in accentAlt and output in accent, and both switch to alert above 0.92; 0.9261,
    // the level of a 0.6 peak, is already alert.
    for (const auto& c : cases)
        EXPECT_EQ (hex (MeterComponent::computeFillColour (c.mode, c.level)), hex (c.colour))
            << "mode " << c.mode << ", level " << c.level;
}

TEST (MeterComponent, LayoutPutsTheCaptionUnderTheBar)
{
    const struct
    {
        int w, h;
        juce::Rectangle<int> caption, bar;
    } cases[] = {
        { 24, 282, { 0, 267, 24, 15 }, { 2, 2, 20, 263 } }, // the editor's meters
        { 24, 20, { 0, 5, 24, 15 }, { 2, 2, 20, 1 } },
        { 24, 19, { 0, 4, 24, 15 }, { 2, 2, 20, 0 } },
        { 24, 15, { 0, 0, 24, 15 }, { 2, 2, 20, 0 } },
        { 24, 9, { 0, 0, 24, 9 }, { 2, 2, 20, 0 } },
        { 3, 100, { 0, 85, 3, 15 }, { 2, 2, 0, 81 } },
        { 0, 0, { 0, 0, 0, 0 }, { 2, 2, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        // The caption is a 15-row strip at the bottom, cut to the height when the meter is
        // shorter. The bar is inset 2 px on the left, top and right and ends 2 px above the
        // caption. At 24 by 20 the caption starts at 5, so the bar covers rows 2 to 3, a height of
        // 1. Sizes that would go negative come out 0, as with the 3-pixel width.
        const auto layout = MeterComponent::computeLayout (c.w, c.h);
        EXPECT_EQ (layout.caption, c.caption) << c.w << " x " << c.h;
        EXPECT_EQ (layout.bar, c.bar) << c.w << " x " << c.h;
    }
}

TEST (MeterComponent, FillRisesFromTheBottomOfTheBar)
{
    const juce::Rectangle<int> bar { 2, 2, 20, 263 };

    const struct
    {
        float level;
        juce::Rectangle<float> fill;
    } cases[] = {
        { 0.5f, { 2.0f, 133.5f, 20.0f, 131.5f } },
        { 1.0f, { 2.0f, 2.0f, 20.0f, 263.0f } },
        { 0.0f, { 2.0f, 265.0f, 20.0f, 0.0f } },
    };

    for (const auto& c : cases)
    {
        // The fill keeps the bar's x and width and grows up from its bottom edge. For level 0.5 on
        // a bar from y 2 to 265, the top is 265 - 0.5 × 263 = 133.5.
        const auto fill = MeterComponent::computeFill (bar, c.level);
        EXPECT_FLOAT_EQ (fill.getX(), c.fill.getX()) << c.level;
        EXPECT_FLOAT_EQ (fill.getY(), c.fill.getY()) << c.level;
        EXPECT_FLOAT_EQ (fill.getWidth(), c.fill.getWidth()) << c.level;
        EXPECT_FLOAT_EQ (fill.getHeight(), c.fill.getHeight()) << c.level;
    }

    // A bar with no height gives an empty fill even at full level.
    EXPECT_TRUE (MeterComponent::computeFill ({ 2, 2, 20, 0 }, 1.0f).isEmpty());
}

TEST (MeterComponent, PaintsTrackFillAndCaptionInThemeColours)
{
    const auto& theme = kov::ui::mutableTheme();
    Meters meters;
    meters.levels.input = 0.1f;  // 0.6667: fill top at y 265 - 0.6667 * 263 = 89.7
    meters.levels.output = 1.0f; // full scale: alert
    meters.tick();
    meters.in.setSize (24, 282);
    meters.out.setSize (24, 282);

    const auto in = render (meters.in);
    // y 40 lies above the fill top at 89.7, so it shows bare track, while y 200 is inside the
    // fill.
    EXPECT_EQ (hex (in.getPixelAt (12, 40)), hex (theme.track));
    EXPECT_EQ (hex (in.getPixelAt (12, 200)), hex (theme.accentAlt));
    EXPECT_EQ (in.getPixelAt (0, 100).getAlpha(), 0) << "the margin beside the bar stays clear";

    const auto out = render (meters.out);
    // Output at full scale is alert from near the bar's top (y 10) to its bottom rows (y 260).
    EXPECT_EQ (hex (out.getPixelAt (12, 10)), hex (theme.alert));
    EXPECT_EQ (hex (out.getPixelAt (12, 260)), hex (theme.alert));

    // The caption is drawn in its strip, in textDim, and nowhere above it.
    int inkInStrip = 0;
    // Only fully opaque pixels are counted, since antialiased glyph edges blend with the
    // transparent background.
    for (int y = 267; y < 282; ++y)
        for (int x = 0; x < 24; ++x)
            if (auto p = in.getPixelAt (x, y); p.getAlpha() == 0xff)
            {
                ++inkInStrip;
                EXPECT_EQ (hex (p), hex (theme.textDim)) << "at (" << x << ", " << y << ")";
            }

    EXPECT_GT (inkInStrip, 0);
    // Row 266 is the gap between the bar's bottom at 265 and the strip at 267, so it must stay
    // clear.
    EXPECT_EQ (in.getPixelAt (12, 266).getAlpha(), 0);
}

TEST (MeterComponent, LongCaptionIsShortenedWithAnEllipsis)
{
    MeterLevels levels;
    MeterComponent meter (levels, MeterComponent::Output, "OUTPUT LEVEL");
    meter.setSize (24, 282);
    const auto painted = render (meter);

    const auto strip = MeterComponent::computeLayout (24, 282).caption;
    // The references draw the caption directly, in the meter's font and colour, into the same
    // strip, once with an ellipsis and once without.
    auto drawCaption = [&] (bool ellipsis)
    {
        juce::Image image (juce::Image::ARGB, 24, 282, true);
        juce::Graphics g (image);
        g.setColour (kov::ui::mutableTheme().textDim);
        g.setFont (kov::ui::monoFont (kov::ui::mutableTheme().smallSize, true));
        g.drawText ("OUTPUT LEVEL", strip, juce::Justification::centred, ellipsis);
        return image;
    };

    auto stripsMatch = [&] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = strip.getY(); y < strip.getBottom(); ++y)
            for (int x = 0; x < strip.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };

    const auto withEllipsis = drawCaption (true);
    // If the two references matched, the text would fit and the comparison below would show
    // nothing about shortening.
    ASSERT_FALSE (stripsMatch (withEllipsis, drawCaption (false))) << "the caption should not fit in 24 px";
    EXPECT_TRUE (stripsMatch (painted, withEllipsis));
}

TEST (MeterComponent, PollsAtThirtyHertzFromConstruction)
{
    MeterLevels levels;
    MeterComponent meter (levels, MeterComponent::Input, "IN");

    EXPECT_TRUE (meter.isTimerRunning());
    // 33 ms between ticks is about 30 updates a second, and the constructor starts the timer with
    // no call from a parent.
    EXPECT_EQ (meter.getTimerInterval(), 33);
    // Not opaque, because the margin beside the bar is left transparent for the parent to show
    // through.
    EXPECT_FALSE (meter.isOpaque());
}
