#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kov::ui
{
/** The editor's design values: every colour and text size the toolkit draws with. */
struct Theme
{
    juce::Colour background;
    juce::Colour surface;
    juce::Colour knobBody;
    juce::Colour track;
    juce::Colour outline;
    juce::Colour accent;
    juce::Colour accentBright;
    juce::Colour accentDim;
    juce::Colour accentDeep;
    juce::Colour accentAlt;
    juce::Colour accentAltBright;
    juce::Colour text;
    juce::Colour textMuted;
    juce::Colour textDim;
    juce::Colour alert;
    juce::Colour positive;

    float cornerRadius;
    float knobArcThickness; // a fraction of the knob radius, not pixels
    float spacing;
    float titleSize;
    float headingSize;
    float labelSize;
    float bodySize;
    float smallSize;
};

/** The one palette the plug-in ships with. */
Theme obsidianTheme();

/** The process-wide theme, filled from obsidianTheme() on first use and shared by every editor. */
Theme& mutableTheme();

/** The platform's default monospaced face at the given height (ascent plus descent). */
juce::Font monoFont (float height, bool bold);

/** The platform's default sans-serif face at the given height (ascent plus descent). */
juce::Font sansFont (float height, bool bold);
} // namespace kov::ui
