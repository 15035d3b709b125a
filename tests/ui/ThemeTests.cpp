/*
 * Tests for the theme: the values held by obsidianTheme and by the process-wide record that
 * mutableTheme returns, a few colours derived from them, and the fonts built by monoFont and
 * sansFont. The expected values sit in two tables of pointers to Theme members.
 * expectObsidianValues walks those tables, so any Theme can be checked against the same list.
 */
#include "TestCommon.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace
{
using kov::ui::Theme;

struct ColourCase
{
    const char* name;
    // Pointer to a colour member of Theme, read through theme.*field.
    juce::Colour Theme::*field;
    juce::uint32 argb;
};

struct SizeCase
{
    const char* name;
    float Theme::*field;
    float value;
};

const ColourCase colourCases[] = {
    { "background", &Theme::background, 0xff0c0c0e },
    { "surface", &Theme::surface, 0xff141417 },
    { "knobBody", &Theme::knobBody, 0xff1a1a1e },
    { "track", &Theme::track, 0xff26262b },
    { "outline", &Theme::outline, 0xff34343b },
    { "accent", &Theme::accent, 0xffe8b24c },
    { "accentBright", &Theme::accentBright, 0xfff3d38a },
    { "accentDim", &Theme::accentDim, 0xffc9922f },
    { "accentDeep", &Theme::accentDeep, 0xff8a2f1c },
    { "accentAlt", &Theme::accentAlt, 0xff37b9a8 },
    { "accentAltBright", &Theme::accentAltBright, 0xff7fe6d6 },
    { "text", &Theme::text, 0xffeceae6 },
    { "textMuted", &Theme::textMuted, 0xffa6988a },
    { "textDim", &Theme::textDim, 0xff6f6357 },
    { "alert", &Theme::alert, 0xffff5c4d },
    { "positive", &Theme::positive, 0xff8fcb6e },
};

const SizeCase sizeCases[] = {
    { "cornerRadius", &Theme::cornerRadius, 12.0f },
    { "knobArcThickness", &Theme::knobArcThickness, 0.16f },
    { "spacing", &Theme::spacing, 6.0f },
    { "titleSize", &Theme::titleSize, 22.0f },
    { "headingSize", &Theme::headingSize, 15.0f },
    { "labelSize", &Theme::labelSize, 12.0f },
    { "bodySize", &Theme::bodySize, 11.0f },
    { "smallSize", &Theme::smallSize, 10.0f },
};

using kov::test::hex;

// Colours compare as hex text and sizes exactly, so a change to any palette value must be made in
// these tables too.
void expectObsidianValues (const Theme& theme)
{
    for (const auto& c : colourCases)
        EXPECT_EQ (hex (theme.*c.field), hex (juce::Colour (c.argb))) << c.name;

    for (const auto& s : sizeCases)
        EXPECT_EQ (theme.*s.field, s.value) << s.name;
}
} // namespace

TEST (Theme, ObsidianHoldsThePaletteValues)
{
    expectObsidianValues (kov::ui::obsidianTheme());
}

TEST (Theme, ProcessWideThemeIsOneRecordHoldingTheObsidianValues)
{
    auto& first = kov::ui::mutableTheme();
    // Both calls must return the same address, so a change made through one reference is seen by
    // every caller.
    EXPECT_EQ (&first, &kov::ui::mutableTheme());
    expectObsidianValues (first);
}

TEST (Theme, DerivedColoursComeOutAsDrawn)
{
    const auto theme = kov::ui::obsidianTheme();

    // Derived colours are pinned to their hex results because drawing code and its tests rely on
    // them; the knob body pixel in the look-and-feel tests equals the first value here.
    EXPECT_EQ (hex (theme.knobBody.brighter (0.1f)), "FF2E2E32");
    EXPECT_EQ (hex (theme.accent.withAlpha ((juce::uint8) 0x40)), "40E8B24C");
    EXPECT_EQ (hex (theme.accent.withAlpha ((juce::uint8) 0x1f)), "1FE8B24C");
    EXPECT_EQ (hex (theme.background.withAlpha ((juce::uint8) 0x00)), "000C0C0E");
}

TEST (Theme, MonoFontIsTheDefaultMonospacedFaceInBold)
{
    for (auto height : { 10.0f, 11.0f, 12.0f })
    {
        const auto font = kov::ui::monoFont (height, true);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultMonospacedFontName()) << height;
        // Both the style name and the bold flag are checked, so the bold request is carried
        // through to the typeface.
        EXPECT_EQ (font.getTypefaceStyle(), "Bold") << height;
        EXPECT_TRUE (font.isBold()) << height;
        EXPECT_FLOAT_EQ (font.getHeight(), height);
        EXPECT_FALSE (font.isUnderlined());
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }
}

TEST (Theme, SansFontIsTheDefaultSansSerifFaceBoldOrPlain)
{
    struct Case
    {
        float height;
        bool bold;
    };

    for (const auto c : { Case { 22.0f, true }, Case { 11.0f, false } })
    {
        const auto font = kov::ui::sansFont (c.height, c.bold);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName()) << c.height;
        EXPECT_EQ (font.isBold(), c.bold) << c.height;
        EXPECT_FALSE (font.isItalic()) << c.height;
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
    }
}

TEST (Theme, FontsResolveToARealTypeface)
{
    // A missing face would leave every caption blank rather than fail loudly.
    EXPECT_NE (kov::ui::monoFont (12.0f, true).getTypefacePtr(), nullptr);
    // The sans face must resolve too, and a measured width above 0 shows the mono face actually
    // lays out the caption text.
    EXPECT_NE (kov::ui::sansFont (22.0f, true).getTypefacePtr(), nullptr);
    EXPECT_GT (juce::GlyphArrangement::getStringWidth (kov::ui::monoFont (12.0f, true), "RATE"), 0.0f);
}
