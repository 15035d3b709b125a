// Raw bytes into the built bundle's IComponent::setState, then the controller's setComponentState, as a VST3
// host restores a project: JUCE's wrapper splits off its trailer before the processor reads the rest. The
// bundle is loaded from disk through the test host's library. Whatever it makes of the bytes, every parameter
// the host sees must stay finite and within 0..1, and the state it then saves must load, and save and load
// again, with the same values.

#include "FuzzSupport.h"
#include "JuceAssertions.h"

#include "vst3host/HostedPlugin.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using kov::vst3host::HostedPlugin;

struct Instances
{
    std::shared_ptr<kov::vst3host::PluginModule> module;
    std::unique_ptr<HostedPlugin> fuzzed;
    std::unique_ptr<HostedPlugin> reloaded;
    std::vector<char> defaults;

    Instances()
    {
        std::string error;
        module = kov::vst3host::PluginModule::load (KOV_VST3_BUNDLE, error);

        if (module != nullptr)
            fuzzed = HostedPlugin::create (module, error);

        if (fuzzed != nullptr)
            reloaded = HostedPlugin::create (module, error);

        if (reloaded == nullptr)
            kov::fuzz::fail ("the bundle " KOV_VST3_BUNDLE " gives no instance: " + error);

        defaults = fuzzed->getComponentState().value_or (std::vector<char>());
    }

    // Each input starts from a new instance's state, so that a crash reproduces from its input alone.
    void reset (HostedPlugin& plugin) const
    {
        if (! plugin.setComponentState (defaults))
            kov::fuzz::fail ("the instance refuses its own initial state");
    }
};

std::unique_ptr<Instances> fixture;

std::vector<double> hostValues (const HostedPlugin& plugin, const char* after)
{
    std::vector<double> values;

    for (const auto& parameter : plugin.getParameters())
    {
        const auto value = plugin.getParamNormalized (parameter.id);

        if (! std::isfinite (value) || value < 0.0 || value > 1.0)
            kov::fuzz::fail (std::string ("after ") + after + ", the host sees " + parameter.title + " at "
                             + std::to_string (value));

        values.push_back (value);
    }

    return values;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    kov::fuzz::initialise();

    // The wrapper reads the private data in a block's trailer with JUCE's value-tree reader, unchecked. On
    // corrupt data the reader asserts, then stops reading: a count read as 0, a negative property count,
    // a property without a name.
    static kov::test::ScopedAllowedJuceAssertions corruptCount ("juce_InputStream.cpp:131");
    static kov::test::ScopedAllowedJuceAssertions negativeProperties ("juce_ValueTree.cpp:1068");
    static kov::test::ScopedAllowedJuceAssertions unnamedProperty ("juce_ValueTree.cpp:1083");

    // The bundle's own copy of JUCE only prints its assertions: stop the run on one, as the hook does here.
    kov::test::catchBundleAssertionLines ([] (const std::string& line)
                                          { kov::fuzz::fail ("the bundle hit an assertion: " + line); });

    fixture = std::make_unique<Instances>();
    kov::fuzz::shutDownAtExit ([] { fixture.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& i = *fixture;
    i.reset (*i.fuzzed);

    i.fuzzed->setComponentState (std::vector<char> (data, data + size));
    const auto values = hostValues (*i.fuzzed, "restoring the input");

    const auto saved = i.fuzzed->getComponentState();

    if (! saved.has_value())
        kov::fuzz::fail ("no state to save after restoring the input");

    i.reset (*i.reloaded);

    if (! i.reloaded->setComponentState (*saved))
        kov::fuzz::fail ("the state saved after the input does not load");

    if (hostValues (*i.reloaded, "restoring what the input left saved") != values)
        kov::fuzz::fail ("the saved state loads with other parameter values");

    // Compared by what the host sees, not by bytes: JUCE writes a parameter's value back into the state
    // lazily, so a saved "value" may still hold what the block said (1e300, say) rather than what the
    // parameter took from it (6), until the value next changes.
    const auto savedAgain = i.reloaded->getComponentState();
    i.reset (*i.fuzzed);

    if (! savedAgain.has_value() || ! i.fuzzed->setComponentState (*savedAgain)
        || hostValues (*i.fuzzed, "restoring it once more") != values)
        kov::fuzz::fail ("the saved state, loaded and saved again, loads with other parameter values");

    kov::fuzz::runPendingMessages();
    return 0;
}
