// Raw bytes into the built bundle's IComponent::setState, then the controller's setComponentState, as a VST3
// host restores a project: JUCE's wrapper splits off its trailer before the processor reads the rest. The
// bundle is loaded from disk through the test host's library. Whatever it makes of the bytes, every parameter
// the host sees must stay finite and within 0..1, and the state it then saves must load, and save and load
// again, with the same values.
//
// By default each input meets new instances, so that a failure reproduces from its input alone. With
// KOV_FUZZ_REUSE_INSTANCES=1 the same two instances take every input, as a host's do when it loads a preset or
// a project into an open session: nothing is reset between inputs but what the state calls themselves set.

#include "FuzzSupport.h"
#include "JuceAssertions.h"

#include "vst3host/HostedPlugin.h"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using kov::vst3host::HostedPlugin;

struct Instances
{
    std::shared_ptr<kov::vst3host::PluginModule> module;
    std::unique_ptr<HostedPlugin> fuzzed;
    std::unique_ptr<HostedPlugin> reloaded;
    const bool reuse = juce::SystemStats::getEnvironmentVariable ("KOV_FUZZ_REUSE_INSTANCES", {}) == "1";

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
    }

    // A new instance, unless the instances are reused: an instance given its initial state again would still
    // carry what earlier inputs left in the wrapper, so a reused one is given nothing.
    void reset (std::unique_ptr<HostedPlugin>& plugin) const
    {
        if (reuse)
            return;

        plugin.reset();
        std::string error;
        plugin = HostedPlugin::create (module, error);

        if (plugin == nullptr)
            kov::fuzz::fail ("the bundle gives no new instance: " + error);
    }
};

std::unique_ptr<Instances> fixture;

std::string describe (const std::vector<double>& values)
{
    std::string text;

    for (auto v : values)
        text += (text.empty() ? "" : ", ") + juce::String (v, 9).toStdString();

    return text;
}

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

/** The host's reading of both instances, the fuzzed one's first. Without a view, the wrapper mirrors a state's
    values into the controller from a message thread of its own as well as at once, so a reading taken straight
    after a state call can catch an older value in passing: when the two differ, read again until they agree or
    a second has gone. A difference that lasts is a fault. */
std::pair<std::vector<double>, std::vector<double>> settledValues (Instances& i, const char* after)
{
    auto values = std::make_pair (hostValues (*i.fuzzed, after), hostValues (*i.reloaded, after));

    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (1);
         values.first != values.second && std::chrono::steady_clock::now() < deadline;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        values = std::make_pair (hostValues (*i.fuzzed, after), hostValues (*i.reloaded, after));
    }

    return values;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& i = *fixture;
    i.reset (i.fuzzed);

    i.fuzzed->setComponentState (std::vector<char> (data, data + size));
    hostValues (*i.fuzzed, "restoring the input"); // in range and finite, or it fails

    const auto saved = i.fuzzed->getComponentState();

    if (! saved.has_value())
        kov::fuzz::fail ("no state to save after restoring the input");

    i.reset (i.reloaded);

    if (! i.reloaded->setComponentState (*saved))
        kov::fuzz::fail ("the state saved after the input does not load");

    if (const auto reloaded = settledValues (i, "restoring what the input left saved"); reloaded.second != reloaded.first)
        kov::fuzz::fail ("the saved state loads with other parameter values: " + describe (reloaded.second) + " instead of "
                         + describe (reloaded.first));

    // Compared by what the host sees, not by bytes: JUCE writes a parameter's value back into the state
    // lazily, so a saved "value" may still hold what the block said (1e300, say) rather than what the
    // parameter took from it (6), until the value next changes.
    const auto savedAgain = i.reloaded->getComponentState();
    i.reset (i.fuzzed);

    if (! savedAgain.has_value() || ! i.fuzzed->setComponentState (*savedAgain))
        kov::fuzz::fail ("the saved state, saved again, does not load");

    if (const auto again = settledValues (i, "restoring it once more"); again.first != again.second)
        kov::fuzz::fail ("the saved state, loaded and saved again, loads with other parameter values: " + describe (again.first)
                         + " instead of " + describe (again.second));

    kov::fuzz::runPendingMessages();
    return 0;
}
