#include "render/BundleEffect.h"

#include "plugin/PluginProcessor.h"
#include "vst3host/HostedPlugin.h"

#include <pluginterfaces/vst/vstspeaker.h>

namespace kov::render
{
namespace
{
    using Steinberg::Vst::ParamID;

    ParamID hostParamId (const char* parameterId)
    {
        // JUCE's wrapper hashes the identifier, in the form that keeps it below 2^31.
        return juce::VST3ClientExtensions::convertJuceParameterId (parameterId, true);
    }

    /** Sets a value through the controller, as a host's own generic editor does before playback starts.

        JUCE's wrapper ignores a value equal to the one it holds, and selects a program only when it is not
        the current one, while the built-in processor's setters always apply theirs. Moving the parameter
        away first makes the bundle take every value the way the built-in processor does. */
    void setFromController (vst3host::HostedPlugin& plugin, ParamID id, double normalisedValue)
    {
        plugin.setParamNormalized (id, normalisedValue < 0.5 ? 1.0 : 0.0);
        plugin.setParamNormalized (id, normalisedValue);
    }

    class BundleEffect final : public AudioEffect
    {
    public:
        BundleEffect (std::unique_ptr<vst3host::HostedPlugin> hostedPlugin, int blockSize, std::optional<ParamID> program)
            : plugin (std::move (hostedPlugin))
            , output (2, blockSize)
            , outputPointers (2)
            , programId (program)
        {
        }

        ~BundleEffect() override { plugin->stopProcessing(); }

        std::vector<std::pair<juce::String, juce::String>> describeSettings() override
        {
            std::vector<std::pair<juce::String, juce::String>> texts;

            if (programId.has_value())
                texts.emplace_back ("Preset", shown (*programId));

            for (const auto* id : parameterIds())
                if (const auto info = plugin->findParameter (hostParamId (id)))
                    texts.emplace_back (juce::String (info->title), shown (info->id));

            return texts;
        }

        bool process (juce::AudioBuffer<float>& block) override
        {
            for (std::size_t ch = 0; ch < outputPointers.size(); ++ch)
                outputPointers[ch] = output.getWritePointer ((int) ch);

            // Hosts hand a plug-in separate input and output buffers.
            if (! plugin->process (block.getArrayOfReadPointers(), outputPointers.data(), block.getNumSamples()))
                return false;

            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.copyFrom (ch, 0, output, ch, 0, block.getNumSamples());

            return true;
        }

    private:
        juce::String shown (ParamID id) const
        {
            return juce::String (plugin->getParamStringByValue (id, plugin->getParamNormalized (id)).value_or ("?"));
        }

        std::unique_ptr<vst3host::HostedPlugin> plugin;
        juce::AudioBuffer<float> output;
        std::vector<float*> outputPointers;
        std::optional<ParamID> programId;
    };

    /** A block without audio that only carries parameters, as hosts send to flush them; what the processor
        reports back in it is passed on to the controller, so that the controller shows what will play. */
    void flushParameters (vst3host::HostedPlugin& plugin)
    {
        vst3host::ParameterChanges noChanges, reported;

        Steinberg::Vst::ProcessData data;
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.inputParameterChanges = &noChanges;
        data.outputParameterChanges = &reported;
        plugin.getAudioProcessor().process (data);

        for (const auto& change : reported.getLastValues())
            plugin.setParamNormalized (change.id, change.normalisedValue);
    }

    std::optional<vst3host::ParameterInfo> findProgramParameter (const vst3host::HostedPlugin& plugin)
    {
        for (const auto& info : plugin.getParameters())
            if (info.hasFlag (Steinberg::Vst::ParameterInfo::kIsProgramChange))
                return info;

        return std::nullopt;
    }
} // namespace

std::unique_ptr<AudioEffect> createBundleEffect (const juce::File& bundle,
                                                 const EffectSettings& settings,
                                                 double sampleRate,
                                                 int blockSize,
                                                 juce::String& error)
{
    std::string reason;
    auto module = vst3host::PluginModule::load (bundle.getFullPathName().toStdString(), reason);

    if (module == nullptr)
    {
        error = "could not load the VST3 bundle " + bundle.getFullPathName() + " (" + juce::String (reason).trimCharactersAtEnd (".")
                + "); give --plugin the path of a .vst3 bundle";
        return nullptr;
    }

    auto plugin = vst3host::HostedPlugin::create (module, reason);

    if (plugin == nullptr)
    {
        error = "the VST3 bundle " + bundle.getFullPathName() + " made no plug-in: " + juce::String (reason);
        return nullptr;
    }

    for (const auto* id : parameterIds())
    {
        if (! plugin->findParameter (hostParamId (id)).has_value())
        {
            error = bundle.getFullPathName() + " is not a KOV FLANGER: it has no parameter \"" + id + "\"";
            return nullptr;
        }
    }

    if (! plugin->setBusArrangements ({ Steinberg::Vst::SpeakerArr::kStereo }, { Steinberg::Vst::SpeakerArr::kStereo }))
    {
        error = "the plug-in in " + bundle.getFullPathName() + " does not take stereo audio";
        return nullptr;
    }

    if (! plugin->startProcessing (sampleRate, blockSize))
    {
        error = "the plug-in in " + bundle.getFullPathName() + " would not start processing at " + juce::String (sampleRate) + " Hz";
        return nullptr;
    }

    std::optional<ParamID> programId;

    if (settings.presetIndex.has_value())
    {
        const auto program = findProgramParameter (*plugin);

        if (! program.has_value() || *settings.presetIndex > program->stepCount)
        {
            error = "the plug-in in " + bundle.getFullPathName() + " has no program " + juce::String (*settings.presetIndex);
            return nullptr;
        }

        programId = program->id;
        setFromController (*plugin, program->id, (double) *settings.presetIndex / (double) program->stepCount);

        // The controller learns the program's values only from what the processor reports; it must know
        // them before single values are set over them, or passing them on later would undo those.
        flushParameters (*plugin);
    }

    // The same conversion from real to normalised values that the built-in processor makes.
    FlangerProcessor reference;

    for (const auto& [id, value] : settings.values)
        if (auto* parameter = reference.apvts.getParameter (id))
            setFromController (*plugin, hostParamId (id.toRawUTF8()), (double) parameter->convertTo0to1 (value));

    return std::make_unique<BundleEffect> (std::move (plugin), blockSize, programId);
}
} // namespace kov::render
