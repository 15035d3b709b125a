#include "plugin/PluginProcessor.h"

#include "plugin/FlangerKernel.h"
#include "plugin/Params.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"
#include "plugin/StateBlock.h"

#include <cmath>

namespace
{
// A host value that is not a number leaves the snapshot as the previous block had it.
template <typename Value>
void takeIfFinite (Value& snapshot, Value value)
{
    if (std::isfinite (value))
        snapshot = value;
}

std::size_t lineLength (double sampleRate)
{
    return (std::size_t) (sampleRate * 0.014) + 4;
}
} // namespace

FlangerProcessor::FlangerProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , apvts (*this, nullptr, "PARAMETERS", Params::createLayout())
{
}

FlangerProcessor::~FlangerProcessor() = default;

const juce::String FlangerProcessor::getName() const { return "KOV FLANGER"; }

double FlangerProcessor::getTailLengthSeconds() const { return 0.0; }
bool FlangerProcessor::acceptsMidi() const { return false; }
bool FlangerProcessor::producesMidi() const { return false; }
bool FlangerProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* FlangerProcessor::createEditor()
{
    return new FlangerEditor (*this);
}

bool FlangerProcessor::hasEditor() const { return true; }

bool FlangerProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
bool FlangerProcessor::isUsableSampleRate (double sampleRate)
{
    // At or below the highest sweep rate the phase could step a whole cycle per sample and leave [0, 1), which
    // the sine's range reduction relies on. The comparisons are false for a NaN.
    return sampleRate > minSampleRateExclusive && sampleRate <= maxSampleRate;
}

void FlangerProcessor::prepareToPlay (double newSampleRate, int)
{
    // An unusable rate would make the increment infinite or the lines unallocatable. Without lines the
    // engine passes audio through untouched until a usable rate arrives.
    if (! isUsableSampleRate (newSampleRate))
    {
        delayLeft = {};
        delayRight = {};
        return;
    }

    sampleRate = newSampleRate;
    baseDelayMs = 3.0;

    delayLeft.buffer.assign (lineLength (sampleRate), 0.0f);
    delayLeft.writeIndex = 0;

    delayRight.buffer.assign (lineLength (sampleRate), 0.0f);
    delayRight.writeIndex = 0;

    lfo.sampleRate = newSampleRate;
    lfo.phase = 0.0;

    lastWetLeft = 0.0f;
    lastWetRight = 0.0f;
}

void FlangerProcessor::releaseResources() {}

void FlangerProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputs = getTotalNumInputChannels();
    const auto numOutputs = getTotalNumOutputChannels();

    for (auto channel = numInputs; channel < numOutputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());

    const auto inputLevel = buffer.getMagnitude (0, buffer.getNumSamples());
    levels.input.store (inputLevel, std::memory_order_relaxed);

    const auto bypass = apvts.getRawParameterValue ("bypass")->load();
    auto engineRan = false;

    if (bypass < 0.5f)
    {
        const auto rate = apvts.getRawParameterValue ("rate")->load();
        const auto depth = apvts.getRawParameterValue ("depth")->load();
        const auto mix = apvts.getRawParameterValue ("mix")->load();
        const auto feedback = apvts.getRawParameterValue ("feedback")->load();

        takeIfFinite (lfo.increment, (double) rate / lfo.sampleRate);
        takeIfFinite (depthMs, depth);
        takeIfFinite (wetMix, mix / 100.0f);
        takeIfFinite (feedbackGain, juce::jmin (feedback / 100.0f, 0.95f));

        if (numOutputs >= 2 && ! delayLeft.buffer.empty())
        {
            runFlanger (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
            engineRan = true;
        }
    }

    // Bypassed, mono or without lines, the buffer leaves as it came, and so its level is the input level: one
    // scan instead of two keeps such a block below the cost of measuring both levels.
    const auto outputLevel = engineRan ? buffer.getMagnitude (0, buffer.getNumSamples()) : inputLevel;
    levels.output.store (outputLevel, std::memory_order_relaxed);
}

// The per-sample algorithm, steps 1 to 11, lives in FlangerKernel.cpp.
void FlangerProcessor::runFlanger (float* left, float* right, int numSamples)
{
    FlangerKernel::Line lineL { delayLeft.buffer.data(), (int) delayLeft.buffer.size(), delayLeft.writeIndex, lastWetLeft };
    FlangerKernel::Line lineR { delayRight.buffer.data(), (int) delayRight.buffer.size(), delayRight.writeIndex, lastWetRight };
    const FlangerKernel::Settings settings { lfo.increment, depthMs, baseDelayMs, sampleRate, feedbackGain, wetMix };

    FlangerKernel::run (settings, lfo.phase, lineL, lineR, left, right, numSamples);

    delayLeft.writeIndex = lineL.writeIndex;
    delayRight.writeIndex = lineR.writeIndex;
    lastWetLeft = lineL.lastWet;
    lastWetRight = lineR.lastWet;
}

//==============================================================================
int FlangerProcessor::getNumPrograms()
{
    return (int) Presets::getFactoryPresets().size();
}

int FlangerProcessor::getCurrentProgram() { return currentProgram.load(); }

void FlangerProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram.store (index);

    for (const auto& [id, value] : Presets::getFactoryPresets()[(std::size_t) index].values)
        if (auto* param = apvts.getParameter (id))
            param->setValueNotifyingHost (param->convertTo0to1 (value));
}

const juce::String FlangerProcessor::getProgramName (int index)
{
    const auto& presets = Presets::getFactoryPresets();

    if (index < 0 || index >= (int) presets.size())
        return {};

    return presets[(std::size_t) index].name;
}

void FlangerProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void FlangerProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (! state.isValid())
        return;

    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void FlangerProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // The framework's reader trusts the counts inside the block; refuse a block whose structure overruns it.
    if (! StateBlock::isWellFormed (data, (std::size_t) sizeInBytes))
        return;

    auto tree = juce::ValueTree::readFromData (data, (std::size_t) sizeInBytes);

    if (! tree.isValid())
        return;

    // A parameter clamps an infinite value into its range, but a NaN is no value at all: that one parameter keeps
    // its current value, as if the block had left it out, and the other settings load. Every other value is kept
    // as the number it reads as, so that the next save holds what this block loaded: a value stored as text that
    // is not valid UTF-8 would otherwise be written back altered, and load as another number.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        const auto id = child.getProperty ("id");

        // The framework turns every child's id into text, and a number that is not finite into text by an
        // undefined cast. Such a child names no parameter: it goes.
        if (id.isDouble() && ! std::isfinite ((double) id))
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        if (! id.isString() || apvts.getParameter (id.toString()) == nullptr || ! child.hasProperty ("value"))
            continue;

        const auto value = (double) child.getProperty ("value");

        if (std::isnan ((float) value))
            tree.removeChild (i, nullptr);
        else
            child.setProperty ("value", value, nullptr);
    }

    // The framework gives a parameter without a child of its own a fresh child, and with it the default
    // value; a block that leaves a parameter out must leave that parameter as it is instead.
    for (auto* param : getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);

        if (ranged == nullptr || tree.getChildWithProperty ("id", ranged->paramID).isValid())
            continue;

        tree.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->paramID }, { "value", apvts.getRawParameterValue (ranged->paramID)->load() } }),
                          nullptr);
    }

    apvts.replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new FlangerProcessor();
}
