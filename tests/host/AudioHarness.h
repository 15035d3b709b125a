#pragma once

#include "vst3host/HostedPlugin.h"

#include "plugin/PluginProcessor.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

/** Audio through the hosted plug-in and through a FlangerProcessor in this process, block by block,
    so that the two can be compared to the bit. */
namespace kov::test
{
constexpr int maxBlockSize = 512;

using Channels = std::vector<std::vector<float>>;

/** Two seconds of two sines and noise, different on each side, with a full-scale impulse half a second in. */
Channels makeTestSignal (double sampleRate, int numChannels);

/** Where each block starts and how long it is: odd sizes among the usual ones, so that block edges
    would show in the output if they mattered. */
std::vector<std::pair<int, int>> blocksOf (const Channels& signal);

/** Empty when both are identical to the bit; otherwise where and how they first differ, and how often. */
std::string compareExactly (const Channels& actual, const Channels& expected);

/** Real values of the processor's five parameters. */
struct Settings
{
    float rate, depth, feedback, mix, bypass;
};

/** The normalised values that a host sends for these settings, from the processor's own ranges. */
std::vector<vst3host::ParameterChange> changesFor (const Settings& settings);

/** The same settings made in process, through the setters that a host's changes end in. */
void apply (FlangerProcessor& processor, const Settings& settings);

/** Runs the signal through the hosted plug-in with separate output buffers, as hosts do. Before each block
    beforeBlock (start) returns that block's parameter changes; it may also call the controller, as a host's
    UI thread does between blocks. After each block the controller is told the block's values, as hosts do. */
Channels processHosted (vst3host::HostedPlugin& plugin,
                        const Channels& input,
                        const std::function<std::vector<vst3host::ParameterChange> (int start)>& beforeBlock);

/** The same through a new FlangerProcessor, in place; beforeBlock (start) changes it between blocks. */
Channels processInProcess (double sampleRate, const Channels& input, const std::function<void (FlangerProcessor&, int start)>& beforeBlock);
} // namespace kov::test
