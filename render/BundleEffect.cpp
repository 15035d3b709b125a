#include "render/BundleEffect.h"

#include "plugin/PluginProcessor.h"
#include "render/BuiltInEffect.h"
#include "render/PluginHosting.h"

namespace kov::render
{
namespace
{
    using Texts = std::vector<std::pair<juce::String, juce::String>>;

    class BundleEffect final : public AudioEffect
    {
    public:
        BundleEffect (std::unique_ptr<juce::AudioPluginFormat> pluginFormat,
                      std::unique_ptr<juce::AudioPluginInstance> pluginInstance,
                      Texts settingsTexts,
                      MessageThreadCall call)
            : format (std::move (pluginFormat))
            , instance (std::move (pluginInstance))
            , texts (std::move (settingsTexts))
            , onMessageThread (std::move (call))
        {
        }

        ~BundleEffect() override
        {
            onMessageThread ([this]
                             {
                                 instance->releaseResources();
                                 instance.reset();
                                 format.reset(); });
        }

        Texts describeSettings() override { return texts; }

        bool process (juce::AudioBuffer<float>& block) override
        {
            instance->processBlock (block, midi);
            return true;
        }

    private:
        std::unique_ptr<juce::AudioPluginFormat> format; // an LV2 plug-in uses its format's lilv world
        std::unique_ptr<juce::AudioPluginInstance> instance;
        Texts texts;
        MessageThreadCall onMessageThread;
        juce::MidiBuffer midi;
    };

    juce::AudioProcessorParameter* findByName (juce::AudioProcessor& processor, const juce::String& name)
    {
        for (auto* parameter : processor.getParameters())
            if (parameter->getName (256).equalsIgnoreCase (name))
                return parameter;

        return nullptr;
    }

    std::unique_ptr<AudioEffect> create (const juce::File& bundle,
                                         const EffectSettings& settings,
                                         double sampleRate,
                                         int blockSize,
                                         juce::String& error,
                                         const MessageThreadCall& onMessageThread)
    {
        const auto lv2 = bundle.hasFileExtension ("lv2");
        const juce::String formatName = lv2 ? "LV2" : "VST3";
        const auto path = bundle.getFullPathName();
        auto format = lv2 ? makeLv2Format() : makeVst3Format();

        // What a bundle plainly lacks is said before lilv reads it, which prints its own errors.
        const auto lacking = ! bundle.exists()        ? juce::String ("it does not exist")
                             : ! bundle.isDirectory() ? juce::String ("it is not a folder")
                             : lv2 && ! bundle.getChildFile ("manifest.ttl").existsAsFile()
                                 ? juce::String ("it has no manifest.ttl")
                                 : juce::String();
        juce::OwnedArray<juce::PluginDescription> found;

        if (lacking.isEmpty())
            format->findAllTypesForFile (found, path);

        if (found.isEmpty())
        {
            // lilv keeps the first bundle it finds of a plug-in, and JUCE's LV2 hosting reads ~/.lv2 and the
            // system's LV2 folders first.
            const auto reason = lacking.isNotEmpty() ? lacking
                                : lv2                ? juce::String ("no LV2 plug-in was found in it, or one installed in ~/.lv2 or a system LV2 folder has the same URI and hides it")
                                                     : juce::String ("no VST3 plug-in was found in it");
            error = "could not load the " + formatName + " bundle " + path + " (" + reason + "); give --plugin the path of a .vst3 or .lv2 bundle";
            return nullptr;
        }

        juce::String reason;
        auto instance = format->createInstanceFromDescription (*found[0], sampleRate, blockSize, reason);

        if (instance == nullptr)
        {
            error = "the " + formatName + " bundle " + path + " made no plug-in: " + reason;
            return nullptr;
        }

        FlangerProcessor reference;

        for (const auto* id : parameterIds())
        {
            if (findByName (*instance, reference.apvts.getParameter (id)->getName (256)) == nullptr)
            {
                error = path + " is not a KOV FLANGER: it has no parameter \"" + id + "\"";
                return nullptr;
            }
        }

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        if (! instance->setBusesLayout (stereo))
        {
            error = "the plug-in in " + path + " does not take stereo audio";
            return nullptr;
        }

        // The preset first, then each value over it, as the built-in processor takes them. JUCE's LV2 hosting
        // makes the plug-in afresh when it prepares, and takes its controls back from that instance: there the
        // settings follow, before the first block, which is all the same to a plug-in that reads them per block.
        const auto prepare = [&]
        {
            instance->setRateAndBufferSizeDetails (sampleRate, blockSize);
            instance->prepareToPlay (sampleRate, blockSize);
        };

        if (lv2)
            prepare();

        if (settings.presetIndex.has_value())
        {
            // By name: an LV2 host lists the presets in an order of its own.
            const auto name = presetNames()[*settings.presetIndex];
            auto index = -1;

            for (int i = 0; i < instance->getNumPrograms() && index < 0; ++i)
                if (instance->getProgramName (i) == name)
                    index = i;

            if (index < 0)
            {
                error = "the plug-in in " + path + " has no program " + name;
                return nullptr;
            }

            // JUCE's VST3 wrapper selects a program only when it is not the current one, while the built-in
            // processor always applies it: another first makes the bundle apply this one too.
            if (! lv2 && instance->getNumPrograms() > 1)
                instance->setCurrentProgram (index == 0 ? 1 : 0);

            instance->setCurrentProgram (index);
        }

        // JUCE's wrappers ignore a value equal to the one the plug-in holds, while the built-in processor's
        // setters always apply theirs (a value goes through 0..1 and back): each is set to another value first,
        // so that the plug-in takes every value as the built-in processor does.
        const auto setValue = [&] (juce::RangedAudioParameter& own, juce::AudioProcessorParameter& hosted, float value)
        {
            // A switch goes through 0..1 in both formats; a float control of an LV2 plug-in in its own units.
            if (dynamic_cast<juce::AudioParameterBool*> (&own) != nullptr || ! (lv2 && setLv2ControlValue (hosted, value)))
                hosted.setValue (own.convertTo0to1 (value));
        };

        struct Target
        {
            juce::RangedAudioParameter* own;
            juce::AudioProcessorParameter* hosted;
            float value;
        };

        std::vector<Target> targets;

        for (const auto& [id, value] : settings.values)
            if (auto* own = reference.apvts.getParameter (id))
                if (auto* hosted = findByName (*instance, own->getName (256)))
                    targets.push_back ({ own, hosted, value });

        const auto setAll = [&] (bool elsewhere)
        {
            for (const auto& t : targets)
                setValue (*t.own, *t.hosted, elsewhere ? t.own->convertFrom0to1 (t.own->convertTo0to1 (t.value) < 0.5f ? 1.0f : 0.0f) : t.value);
        };

        setAll (true);

        // The LV2 plug-in takes its controls as a block begins: a block of no samples takes the others first.
        if (lv2)
        {
            juce::AudioBuffer<float> noAudio (2, 0);
            juce::MidiBuffer noMidi;
            instance->processBlock (noAudio, noMidi);
        }

        setAll (false);

        if (! lv2)
            prepare();

        Texts texts;

        // An LV2 plug-in has no text of its own for a value, and the values it was sent are exactly these.
        if (lv2)
        {
            texts = createBuiltInEffect (settings, sampleRate, blockSize)->describeSettings();
        }
        else
        {
            if (settings.presetIndex.has_value())
                texts.emplace_back ("Preset", instance->getProgramName (instance->getCurrentProgram()));

            for (const auto* id : parameterIds())
                if (auto* hosted = findByName (*instance, reference.apvts.getParameter (id)->getName (256)))
                    texts.emplace_back (hosted->getName (64), hosted->getCurrentValueAsText());
        }

        return std::make_unique<BundleEffect> (std::move (format), std::move (instance), std::move (texts), onMessageThread);
    }
} // namespace

std::unique_ptr<AudioEffect> createBundleEffect (const juce::File& bundle,
                                                 const EffectSettings& settings,
                                                 double sampleRate,
                                                 int blockSize,
                                                 juce::String& error,
                                                 const MessageThreadCall& onMessageThread)
{
    const MessageThreadCall call = onMessageThread ? onMessageThread : [] (const std::function<void()>& f)
    { f(); };
    std::unique_ptr<AudioEffect> effect;
    call ([&]
          { effect = create (bundle, settings, sampleRate, blockSize, error, call); });
    return effect;
}
} // namespace kov::render
