#include "ui/Theme.h"

namespace kov::ui
{
Theme obsidianTheme()
{
    return {
        juce::Colour (0xff0c0c0e), // background
        juce::Colour (0xff141417), // surface
        juce::Colour (0xff1a1a1e), // knobBody
        juce::Colour (0xff26262b), // track
        juce::Colour (0xff34343b), // outline
        juce::Colour (0xffe8b24c), // accent
        juce::Colour (0xfff3d38a), // accentBright
        juce::Colour (0xffc9922f), // accentDim
        juce::Colour (0xff8a2f1c), // accentDeep
        juce::Colour (0xff37b9a8), // accentAlt
        juce::Colour (0xff7fe6d6), // accentAltBright
        juce::Colour (0xffeceae6), // text
        juce::Colour (0xffa6988a), // textMuted
        juce::Colour (0xff6f6357), // textDim
        juce::Colour (0xffff5c4d), // alert
        juce::Colour (0xff8fcb6e), // positive
        12.0f,                     // cornerRadius
        0.16f,                     // knobArcThickness
        6.0f,                      // spacing
        22.0f,                     // titleSize
        15.0f,                     // headingSize
        12.0f,                     // labelSize
        11.0f,                     // bodySize
        10.0f,                     // smallSize
    };
}

Theme& mutableTheme()
{
    // A function-local static: filled exactly once, thread-safely, and shared by every plug-in instance.
    static Theme theme = obsidianTheme();
    return theme;
}

juce::Font monoFont (float height, bool bold)
{
    auto options = juce::FontOptions()
                       .withName (juce::Font::getDefaultMonospacedFontName())
                       .withHeight (height);

    // Every caller asks for bold; a plain request keeps the face's regular style.
    if (bold)
        options = options.withStyle ("Bold");

    return juce::Font (options);
}

juce::Font sansFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}
} // namespace kov::ui
