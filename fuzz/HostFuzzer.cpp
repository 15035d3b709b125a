// A host that does everything hosts may do, in any order: the input is decoded into a sequence of calls on
// one processor. Prepare at any rate, unusable ones included; blocks of 0 to 8192 samples carrying NaN,
// infinities and subnormals; normalised parameter values outside 0..1 or not numbers at all; programs out of
// range; state saved and restored; resources released; the layout switched between mono and stereo.
//
// After every call: every parameter finite and in its range. After every block: each output sample finite
// where its input was, once the last non-finite input on that channel is a line length behind; audio passed
// through untouched wherever the processor promises it (bypass, mono, no usable sample rate).

#include "FuzzSupport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace
{
constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
constexpr auto inf = std::numeric_limits<float>::infinity();

constexpr int maxBlockSize = 8192;
constexpr int maxCallsPerInput = 48;
constexpr int maxSamplesPerInput = 65536;

const double sampleRates[] = { 44100.0, 48000.0, 96000.0, 192000.0, 8000.0, 22050.0, 1536000.0, 1.0, 0.001,
                               0.0, -48000.0, 1536000.5, 1.0e12, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity() };

const float hostValues[] = { nan, -inf, inf, -1.0f, -1.0e-30f, 1.000001f, 2.0f, 1.0e30f, 0.0f, 1.0f, 0.5f };

const float specialSamples[] = { nan, -nan, inf, -inf, 1.0e-45f, -1.0e-40f, std::numeric_limits<float>::min(),
                                 1.0e30f, -1.0e30f };

enum class Call : std::uint8_t
{
    prepare,
    process,
    setParameter,
    selectProgram,
    saveAndRestore,
    restoreEarlierState,
    release,
    switchLayout,
    kMaxValue = switchLayout // FuzzedDataProvider::ConsumeEnum reads this name
};

bool isUsableRate (double rate) { return std::isfinite (rate) && rate > 0.0 && rate <= 1536000.0; }

/** One run: a fresh processor and what the host knows about it. */
class Session
{
public:
    explicit Session (FuzzedDataProvider& in)
        : input (in)
    {
    }

    void run()
    {
        auto samplesLeft = maxSamplesPerInput;

        for (int call = 0; call < maxCallsPerInput && input.remaining_bytes() > 0; ++call)
        {
            switch (input.ConsumeEnum<Call>())
            {
                case Call::prepare:
                    prepare();
                    break;
                case Call::process:
                    samplesLeft -= process (samplesLeft);
                    break;
                case Call::setParameter:
                    setParameter();
                    break;
                case Call::selectProgram:
                    processor->setCurrentProgram (input.ConsumeIntegralInRange (-3, 8));
                    break;
                case Call::saveAndRestore:
                    saveAndRestore();
                    break;
                case Call::restoreEarlierState:
                    processor->setStateInformation (earlierState.getData(), (int) earlierState.getSize());
                    break;
                case Call::release:
                    processor->releaseResources();
                    prepared = false;
                    break;
                case Call::switchLayout:
                    switchLayout();
                    break;
            }

            kov::fuzz::checkParameters (*processor, "a host call");
        }
    }

private:
    void prepare()
    {
        const auto rate = input.ConsumeBool() ? input.PickValueInArray (sampleRates)
                                              : input.ConsumeFloatingPoint<double>();
        const auto blockSize = input.ConsumeIntegralInRange (0, maxBlockSize);

        processor->setRateAndBufferSizeDetails (rate, blockSize);
        processor->prepareToPlay (rate, blockSize);

        prepared = true;
        lineLength = isUsableRate (rate) ? (long) (rate * 0.014) + 4 : 0;
        sinceNonFinite.fill (std::numeric_limits<long>::max() / 2); // the lines start cleared
    }

    int process (int samplesLeft)
    {
        // Hosts call processBlock only between prepareToPlay and releaseResources.
        if (! prepared)
            return 0;

        const auto numSamples = input.ConsumeIntegralInRange (0, juce::jmin (maxBlockSize, samplesLeft));
        const auto numChannels = processor->getTotalNumOutputChannels();

        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        fill (buffer);
        const juce::AudioBuffer<float> dry (buffer);

        // What the processor reads at the start of the block decides whether it may touch the audio.
        const auto bypass = processor->apvts.getRawParameterValue ("bypass")->load();
        const auto passesThrough = ! (bypass < 0.5f) || numChannels < 2 || lineLength == 0;

        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& since = sinceNonFinite[(size_t) juce::jmin (channel, 1)];

            for (int i = 0; i < numSamples; ++i)
            {
                const auto in = dry.getSample (channel, i);
                const auto out = buffer.getSample (channel, i);

                since = std::isfinite (in) ? since + 1 : 0;

                if (passesThrough && std::memcmp (&in, &out, sizeof (float)) != 0)
                    fail ("a block that should pass through changed", channel, i, in, out);

                if (std::isfinite (in) && since > lineLength && ! std::isfinite (out))
                    fail ("finite input came out non-finite", channel, i, in, out);
            }
        }

        return numSamples;
    }

    void fill (juce::AudioBuffer<float>& buffer)
    {
        const float amplitudes[] = { 0.0f, 1.0f, 1.0e-3f, 1.0e-38f, 1.0e20f };
        const auto amplitude = input.PickValueInArray (amplitudes);
        juce::Random random (input.ConsumeIntegral<std::uint16_t>());

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

        if (buffer.getNumSamples() == 0)
            return;

        for (auto specials = input.ConsumeIntegralInRange (0, 4); specials > 0; --specials)
        {
            const auto channel = input.ConsumeIntegralInRange (0, buffer.getNumChannels() - 1);
            const auto at = input.ConsumeIntegralInRange (0, buffer.getNumSamples() - 1);
            const auto length = input.ConsumeIntegralInRange (1, 64);
            const auto value = input.PickValueInArray (specialSamples);

            for (int i = at; i < juce::jmin (at + length, buffer.getNumSamples()); ++i)
                buffer.setSample (channel, i, value);
        }
    }

    void setParameter()
    {
        const auto& params = processor->getParameters();
        const auto index = input.ConsumeIntegralInRange (0, params.size());
        const auto value = input.ConsumeBool() ? input.PickValueInArray (hostValues) : input.ConsumeFloatingPoint<float>();

        // An index past the last parameter names nothing, as a stale host automation lane would.
        if (index < params.size())
            params[index]->setValueNotifyingHost (value);
    }

    void saveAndRestore()
    {
        const auto before = kov::fuzz::parameterValues (*processor);

        juce::MemoryBlock saved;
        processor->getStateInformation (saved);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());

        if (kov::fuzz::parameterValues (*processor) != before)
            kov::fuzz::fail ("restoring the state just saved changed a parameter");

        if (input.ConsumeBool())
            earlierState = saved;
    }

    void switchLayout()
    {
        // Hosts change the layout only while the processor is released.
        processor->releaseResources();
        prepared = false;

        const auto set = input.ConsumeBool() ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor->setBusesLayout (layout);
    }

    [[noreturn]] static void fail (const char* what, int channel, int index, float in, float out)
    {
        kov::fuzz::fail (std::string (what) + " at channel " + std::to_string (channel) + ", sample "
                         + std::to_string (index) + ": in " + std::to_string (in) + ", out " + std::to_string (out));
    }

    FuzzedDataProvider& input;
    std::unique_ptr<FlangerProcessor> processor = std::make_unique<FlangerProcessor>();
    juce::MemoryBlock earlierState;
    bool prepared = false;
    long lineLength = 0;
    std::array<long, 2> sinceNonFinite {};
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    kov::fuzz::initialise();

    // A first processor brings up what JUCE keeps until shutdown (the timer thread), before the exit
    // handler is registered.
    FlangerProcessor().prepareToPlay (48000.0, 512);
    kov::fuzz::shutDownAtExit ({});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input (data, size);
    Session (input).run();
    kov::fuzz::runPendingMessages();
    return 0;
}
