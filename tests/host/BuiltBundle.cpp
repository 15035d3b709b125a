#include "BuiltBundle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace kov::test
{
namespace
{
    /** Loads the bundle before the first test and unloads it after the last, while the test
        runner's own message loop still exists: the way a host keeps a module for a session. */
    class BundleEnvironment final : public ::testing::Environment
    {
    public:
        void SetUp() override { module = vst3host::PluginModule::load (KOV_VST3_BUNDLE, error); }
        void TearDown() override { module.reset(); }

        std::shared_ptr<vst3host::PluginModule> module;
        std::string error;
    };

    auto* const environment = static_cast<BundleEnvironment*> (::testing::AddGlobalTestEnvironment (new BundleEnvironment));
} // namespace

std::shared_ptr<vst3host::PluginModule> builtBundle()
{
    if (environment->module == nullptr)
        ADD_FAILURE() << "the bundle " << KOV_VST3_BUNDLE << " did not load: " << environment->error;

    return environment->module;
}

std::unique_ptr<vst3host::HostedPlugin> insertPlugin()
{
    auto module = builtBundle();

    if (module == nullptr)
        return nullptr;

    std::string error;
    auto plugin = vst3host::HostedPlugin::create (module, error);

    if (plugin == nullptr)
        ADD_FAILURE() << "no instance of the bundle could be made: " << error;

    return plugin;
}

Steinberg::Vst::ParamID hostParamId (const char* parameterId)
{
    // JUCE hashes the identifier; its Studio One compatible form keeps the id below 2^31.
    return juce::VST3ClientExtensions::convertJuceParameterId (parameterId, true);
}
} // namespace kov::test
