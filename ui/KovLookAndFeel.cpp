/*
 * Sets theme colours on the stock widgets once, at construction, and paints every rotary knob the
 * same way. Each knob is a track arc over the full sweep, then a value arc over a wider
 * translucent glow, a filled body circle with an outline, and a rounded pointer turned to the
 * value angle. All sizes come from computeKnobGeometry, which is static and needs no Graphics, so
 * the same numbers can be obtained outside painting. Every proportion scales with the knob's
 * radius and the theme's arc thickness.
 */
#include "ui/KovLookAndFeel.h"

#include "ui/Theme.h"

namespace kov::ui
{
KovLookAndFeel::KovLookAndFeel()
{
    // The theme is read only here for these colour ids, so later changes to it reach the stock
    // widgets only if these colours are set again.
    const auto& theme = mutableTheme();

    setColour (juce::ResizableWindow::backgroundColourId, theme.background);
    setColour (juce::Slider::textBoxTextColourId, theme.text);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, theme.text);
    setColour (juce::ComboBox::backgroundColourId, theme.background);
    setColour (juce::ComboBox::textColourId, theme.text);
    setColour (juce::ComboBox::outlineColourId, theme.outline);
    setColour (juce::ComboBox::arrowColourId, theme.accent);
    setColour (juce::PopupMenu::backgroundColourId, theme.surface);
    // This is the same quarter-opacity accent that drawRotarySlider uses for the value arc's glow.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme.accent.withAlpha ((juce::uint8) 0x40));
    setColour (juce::TextButton::buttonColourId, theme.surface);
    setColour (juce::TextButton::buttonOnColourId, theme.accent);
    setColour (juce::TextButton::textColourOffId, theme.textMuted);
    setColour (juce::TextButton::textColourOnId, theme.background);
}

KovLookAndFeel::~KovLookAndFeel() = default;

KovLookAndFeel::KnobGeometry KovLookAndFeel::computeKnobGeometry (int x,
                                                                  int y,
                                                                  int width,
                                                                  int height,
                                                                  float sliderPos,
                                                                  float rotaryStartAngle,
                                                                  float rotaryEndAngle)
{
    // Leave room for the glow, which reaches half a thickness beyond the value arc.
    const auto left = (float) x + 6.0f;
    // A 6-pixel margin on each side takes 12 from each dimension.
    const auto top = (float) y + 6.0f;
    const auto w = juce::jmax (0.0f, (float) width - 12.0f);
    // jmax keeps tiny bounds at a zero radius instead of a negative one. For example, x = y = 0,
    // width 100 and height 80 give w 88 and h 68, so radius 34 and centre (50, 40).
    const auto h = juce::jmax (0.0f, (float) height - 12.0f);

    KnobGeometry k;
    k.radius = juce::jmin (w, h) * 0.5f;
    k.centre = { left + w * 0.5f, top + h * 0.5f };
    k.thickness = mutableTheme().knobArcThickness * k.radius;
    // The arcs' centre line sits half a thickness in, so their outer edge lands exactly on radius.
    // With a theme thickness of 0.1, for example, thickness is 3.4 and arcRadius is 32.3.
    k.arcRadius = k.radius - 0.5f * k.thickness;
    // A linear mapping of sliderPos onto the sweep: 0.5 between -2.4 and 2.4 radians gives 0,
    // straight up.
    k.angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // The body stops 0.7 thickness inside the track, so a dark gap separates them.
    k.bodyRadius = k.radius - 1.7f * k.thickness;

    // The pointer starts 0.88 body radius above the centre and runs 55% of that distance inward.
    // With bodyRadius 28.22 it spans y = -24.83 to -11.17, and it is 0.64 thickness wide, centred
    // on x = 0.
    const auto pointerLength = 0.55f * 0.88f * k.bodyRadius;
    k.pointer = { -0.32f * k.thickness, -0.88f * k.bodyRadius, 0.64f * k.thickness, pointerLength };
    k.pointerCornerSize = 0.32f * k.thickness; // half the width: fully rounded ends
    return k;
}

void KovLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                       int x,
                                       int y,
                                       int width,
                                       int height,
                                       float sliderPos,
                                       float rotaryStartAngle,
                                       float rotaryEndAngle,
                                       juce::Slider&)
{
    // The slider's own state and colours are ignored on purpose: every knob looks alike.
    const auto& theme = mutableTheme();
    const auto k = computeKnobGeometry (x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
    // The track and the solid value arc share this stroke, so both have the same width and rounded
    // caps.
    const juce::PathStrokeType arcStroke (k.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (k.centre.x, k.centre.y, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (theme.track);
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (k.centre.x, k.centre.y, k.arcRadius, k.arcRadius, 0.0f, rotaryStartAngle, k.angle, true);
    g.setColour (theme.accent.withAlpha ((juce::uint8) 0x40));
    // The glow is stroked first at twice the width. The solid arc then covers its middle and
    // leaves half a thickness of translucent accent on each side, which is the margin
    // computeKnobGeometry reserves.
    g.strokePath (value, juce::PathStrokeType (2.0f * k.thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (theme.accent);
    g.strokePath (value, arcStroke);

    const juce::Rectangle<float> body (k.centre.x - k.bodyRadius, k.centre.y - k.bodyRadius, 2.0f * k.bodyRadius, 2.0f * k.bodyRadius);
    // The body is drawn after the arcs, so it covers any part of the glow that reaches inward past
    // the track.
    g.setColour (theme.knobBody.brighter (0.1f));
    g.fillEllipse (body);
    g.setColour (theme.outline);
    g.drawEllipse (body, 1.0f);

    juce::Path pointer;
    pointer.addRoundedRectangle (k.pointer.getX(),
                                 k.pointer.getY(),
                                 k.pointer.getWidth(),
                                 k.pointer.getHeight(),
                                 k.pointerCornerSize,
                                 k.pointerCornerSize,
                                 true,
                                 true,
                                 true,
                                 true);
    // The rotation is about the origin, where the pointer rectangle is defined, and the
    // translation comes after it. Translating first would swing the pointer around the slider's
    // top-left corner instead of the knob's centre.
    pointer.applyTransform (juce::AffineTransform::rotation (k.angle).translated (k.centre));
    g.setColour (theme.accentBright);
    // The pointer is painted last, so it sits on top of the body.
    g.fillPath (pointer);
}
} // namespace kov::ui
