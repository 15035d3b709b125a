#include "plugin/PluginProcessor.h"

#include "plugin/Params.h"
#include "plugin/PluginEditor.h"
#include "plugin/Presets.h"
#include "plugin/StateBlock.h"

#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

// 0.5 + 0.5 sin(2 pi phase): the sine in double, the scaling in float.
float lfoValue (double phase)
{
    const auto sine = (float) std::sin (twoPi * phase);
    return 0.5f + 0.5f * sine;
}

// The LFO's share of the depth in float, the rest in double, left to right.
float delayInSamples (float lfo, float depthMs, double baseDelayMs, double sampleRate)
{
    return (float) (((double) (lfo * depthMs) + baseDelayMs) * 0.001 * sampleRate);
}

// A non-finite value must never enter a line or the feedback memory, or it would circulate for ever.
float finiteOrZero (float value)
{
    return std::isfinite (value) ? value : 0.0f;
}

// Above this the lines would grow without bound; no audio interface runs faster than 1536 kHz (32 x 48 kHz).
constexpr double maxSampleRate = 1536000.0;

bool isUsableSampleRate (double sampleRate)
{
    return std::isfinite (sampleRate) && sampleRate > 0.0 && sampleRate <= maxSampleRate;
}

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

/** Reads a line `delay` samples behind the value written last, interpolating linearly. */
float readLine (const float* line, int length, float lengthF, float maxDelay, int writeIndex, float delay)
{
    // Written so that a NaN delay fails the first test and lands on 1 instead of indexing outside the line.
    auto d = delay;
    if (! (d >= 1.0f))
        d = 1.0f;
    if (d > maxDelay)
        d = maxDelay;

    auto pos = (float) writeIndex - 1.0f - d;
    while (pos < 0.0f)
        pos += lengthF;

    auto k = (int) pos;
    const auto f = pos - (float) k;

    // A delay a hair above a whole number makes pos + length round up to exactly length.
    if (k >= length)
        k -= length;

    return (1.0f - f) * line[k] + f * line[(k + 1) % length];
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

    levels.input.store (buffer.getMagnitude (0, buffer.getNumSamples()), std::memory_order_relaxed);

    const auto bypass = apvts.getRawParameterValue ("bypass")->load();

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
            runFlanger (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
    }

    levels.output.store (buffer.getMagnitude (0, buffer.getNumSamples()), std::memory_order_relaxed);
}

void FlangerProcessor::runFlanger (float* left, float* right, int numSamples)
{
    const auto lengthL = (int) delayLeft.buffer.size();
    const auto lengthR = (int) delayRight.buffer.size();
    const auto lengthLF = (float) lengthL;
    const auto lengthRF = (float) lengthR;
    const auto maxDelayL = (float) (lengthL - 2);
    const auto maxDelayR = (float) (lengthR - 2);

    auto* lineL = delayLeft.buffer.data();
    auto* lineR = delayRight.buffer.data();

    auto p = lfo.phase;
    auto wL = delayLeft.writeIndex;
    auto wR = delayRight.writeIndex;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto xL = left[i];
        const auto xR = right[i];

        // 1. advance the phase
        auto q = p + lfo.increment;
        if (q >= 1.0)
            q -= 1.0;

        // 2. left LFO from the phase before the advance
        const auto lfoL = lfoValue (p);

        // 3. right LFO a quarter cycle ahead of the advanced phase
        auto r = q + 0.25;
        if (r >= 1.0)
            r -= 1.0;
        const auto lfoR = lfoValue (r);

        // 4. delay times in samples
        const auto dL = delayInSamples (lfoL, depthMs, baseDelayMs, sampleRate);
        const auto dR = delayInSamples (lfoR, depthMs, baseDelayMs, sampleRate);

        // 5. write the lines, with feedback from the previous sample's wet value
        lineL[wL] = finiteOrZero (xL + feedbackGain * lastWetLeft);
        lineR[wR] = finiteOrZero (xR + feedbackGain * lastWetRight);

        // 6. advance the write indices
        wL = (wL + 1) % lengthL;
        wR = (wR + 1) % lengthR;

        // 7, 8. read both lines
        const auto wetL = readLine (lineL, lengthL, lengthLF, maxDelayL, wL, dL);
        const auto wetR = readLine (lineR, lengthR, lengthRF, maxDelayR, wR, dR);

        // 9. feedback memory takes the interpolated wet value, before the mix
        lastWetLeft = finiteOrZero (wetL);
        lastWetRight = finiteOrZero (wetR);

        // 10. mix in place
        left[i] = wetL * wetMix + (1.0f - wetMix) * xL;
        right[i] = wetR * wetMix + (1.0f - wetMix) * xR;

        // 11.
        p = q;
    }

    lfo.phase = p;
    delayLeft.writeIndex = wL;
    delayRight.writeIndex = wR;
}

//==============================================================================
int FlangerProcessor::getNumPrograms()
{
    return (int) Presets::getFactoryPresets().size();
}

int FlangerProcessor::getCurrentProgram() { return currentProgram; }

void FlangerProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;

    currentProgram = index;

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

    // A parameter clamps an infinite value into its range but would take a NaN as it comes. A NaN can only have
    // come from a host that sent one, and the other settings in the block are good: that one parameter keeps
    // its current value, as if the block had left it out.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        const auto child = tree.getChild (i);

        if (apvts.getParameter (child.getProperty ("id").toString()) != nullptr && child.hasProperty ("value")
            && std::isnan ((float) child.getProperty ("value")))
            tree.removeChild (i, nullptr);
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
