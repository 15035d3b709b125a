#pragma once

#include "ui/MeterLevels.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <vector>

/** The stereo flanger: processor shell, per-sample engine, level metering, programs and saved state. */
class FlangerProcessor final : public juce::AudioProcessor
{
public:
    FlangerProcessor();
    ~FlangerProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock; // keeps the base class's double overload visible; we never override it

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The sample rates the engine runs at; at any other rate it passes audio through untouched. The sweep must
        advance less than a whole cycle per sample, and the lines must stay of a size a machine can hold. */
    static constexpr double minSampleRateExclusive = 6.0; // the highest "rate", in Hz
    static constexpr double maxSampleRate = 1536000.0;    // 32 x 48 kHz: no audio interface runs faster
    static bool isUsableSampleRate (double sampleRate);

    juce::AudioProcessorValueTreeState apvts;
    kov::ui::MeterLevels levels;

private:
    struct DelayLine
    {
        std::vector<float> buffer;
        int writeIndex = 0;
    };

    struct Lfo
    {
        double phase = 0.0;     // cycles, [0, 1), as the left channel sees it
        double increment = 0.0; // cycles per sample
        double sampleRate = 48000.0;
    };

    void runFlanger (float* left, float* right, int numSamples);

    double sampleRate = 48000.0;
    double baseDelayMs = 3.0;
    DelayLine delayLeft;
    DelayLine delayRight;
    Lfo lfo;
    float depthMs = 5.0f;
    float wetMix = 0.5f;
    float feedbackGain = 0.0f;
    float lastWetLeft = 0.0f;
    float lastWetRight = 0.0f;

    // A host may select a program through the audio thread's parameter queue while the editor reads it.
    std::atomic<int> currentProgram { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FlangerProcessor)
};
