#pragma once

#include "render/Renderer.h"

#include <functional>
#include <vector>

namespace kov::render
{
/** What a batch of renders tells its caller, always on the caller's thread. Every member may be left empty. */
struct BatchListener
{
    std::function<void (const juce::String& settings)> settingsApplied; // once, as the first render applies them
    std::function<void (int index, const juce::String& warning)> warning;
    std::function<void (int index, const RenderSummary& summary)> finished;
    std::function<void (int index, const juce::String& error)> failed;
    std::function<void (double fraction)> progress; // of the whole batch, every file counting alike
};

/** Renders each of renders, up to numJobs at once on threads of their own, each exactly as it would render
    alone. The calling thread reports, and makes and releases the plug-ins loaded with --plugin, as JUCE's
    hosting does on its message thread: call this on that thread. shouldStop is asked from every thread. Once it says so the renders
    under way stop, removing what they had begun, and those not begun are reported as failed without starting.
    Returns how many failed. */
int renderAll (const std::vector<RenderOptions>& renders, int numJobs, const std::function<bool()>& shouldStop, const BatchListener& listener);
} // namespace kov::render
