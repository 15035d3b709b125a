#pragma once

#include "TestCommon.h"
#include "vst3host/HostedPlugin.h"

#include "plugin/PluginProcessor.h"

#include <chrono>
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

/** The samples from begin up to end of every channel. */
Channels slice (const Channels& signal, std::size_t begin, std::size_t end);

/** Whether every sample of every channel is a finite number. */
bool allFinite (const Channels& signal);

/** One block of 64 samples of silence through a processing instance, carrying changes, with the block's
    values handed to the controller afterwards. */
void processSilentBlock (vst3host::HostedPlugin& plugin, const std::vector<vst3host::ParameterChange>& changes);

/** Waits until condition holds, checking it now and then; false when it still does not after timeout. */
bool waitUntil (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (60));

/** What the wrapper's controller makes of a normalised value a host sets: clamped to 0..1 by juce::jlimit,
    whose comparisons let a NaN through. */
double clampedByTheController (double normalisedValue);

/** A FlangerProcessor in this process, driven the way JUCE's VST3 wrapper drives the hosted one, so that the
    two can be compared to the bit whatever a host sends: values outside 0..1 and not-a-number included. */
class Twin final
{
public:
    explicit Twin (double sampleRate, int numChannels = 2);

    /** What the wrapper does on setActive (true) after setupProcessing at this rate. */
    void prepare (double sampleRate);

    /** A block's parameter changes as the wrapper takes them: of each parameter the last point only, set
        when it differs from the parameter's value, with no clamping of its own. The program parameter
        takes the value but selects nothing: the wrapper selects programs through the controller alone. */
    void receive (const std::vector<vst3host::ParameterChange>& changes);

    /** IEditController::setParamNormalized as the wrapper passes it on to the processor: clamped to 0..1,
        and only while the transport stands still; the program parameter selects a program at once, as
        jmin (4, (int) (value * 5)). The controller's own check against the value it already holds is
        left out: the tests send it only values it does not hold, or ones that change nothing. */
    void receiveFromController (Steinberg::Vst::ParamID id, double normalisedValue, bool transportPlaying);

    /** One block in place; while the host's bypass is on, the framework's bypassed processing instead. */
    void process (float* const* channels, int numChannels, int numSamples);

    FlangerProcessor processor;

private:
    void setFromHost (Steinberg::Vst::ParamID id, float normalisedValue);
    void selectProgram (double normalisedValue);

    // The wrapper's own parameters: its host bypass and its program parameter.
    juce::AudioParameterBool hostBypass { "byps", "Bypass", false };
    juce::AudioParameterInt program { "juceProgramParameter", "Program", 0, 4, 0 };
    juce::MidiBuffer midi;
};

/** What the hosted plug-in and its twin made of the same input. */
struct Outputs
{
    Channels hosted, twin;
};

/** Runs input through the hosted plug-in and through the twin over the same blocks (start, length). Before
    each block, beforeBlock (index, start) returns the changes that both receive in that block; it may also
    make host calls between blocks, and the matching calls on the twin. After each block the controller is
    told the block's values, as hosts do, and the twin what that passes on to the processor. */
Outputs processBoth (vst3host::HostedPlugin& plugin,
                     Twin& twin,
                     const Channels& input,
                     const std::vector<std::pair<int, int>>& blocks,
                     const std::function<std::vector<vst3host::ParameterChange> (std::size_t index, int start)>& beforeBlock);

/** The same through the twin alone, in place: before each block, beforeBlock (index, start) returns the
    changes that it receives; it may also call the twin. */
Channels processTwin (Twin& twin,
                      const Channels& input,
                      const std::vector<std::pair<int, int>>& blocks,
                      const std::function<std::vector<vst3host::ParameterChange> (std::size_t index, int start)>& beforeBlock);

/** Runs the signal through the hosted plug-in with separate output buffers, as hosts do. Before each block
    beforeBlock (start) returns that block's parameter changes; it may also call the controller, as a host's
    UI thread does between blocks. After each block the controller is told the block's values, as hosts do. */
Channels processHosted (vst3host::HostedPlugin& plugin,
                        const Channels& input,
                        const std::function<std::vector<vst3host::ParameterChange> (int start)>& beforeBlock);

/** The same through a new FlangerProcessor, in place; beforeBlock (start) changes it between blocks. */
Channels processInProcess (double sampleRate, const Channels& input, const std::function<void (FlangerProcessor&, int start)>& beforeBlock);
} // namespace kov::test
