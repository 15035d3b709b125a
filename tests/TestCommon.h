#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <string>

/** Test helpers that every suite shares. */
namespace kov::test
{
/** The plug-in's own parameters, in the order the host lists them. */
inline constexpr std::array<const char*, 5> parameterIds { "rate", "depth", "feedback", "mix", "bypass" };

/** A colour as AARRGGBB, so a failing comparison prints something readable. */
inline std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }
} // namespace kov::test
