// Prints what a VST3 host sees of a bundle: factory, classes, buses, parameters and programs.
// Usage: kov_vst3_inspect <bundle-path>

#include "vst3host/HostedPlugin.h"
#include "vst3host/PluginModule.h"

#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace kov::vst3host;
using Steinberg::Vst::ParameterInfo;

// The separator goes only between items, and an empty list gives an empty string.
std::string join (const std::vector<std::string>& items, const char* separator)
{
    std::string result;

    for (auto& item : items)
        result += (result.empty() ? "" : separator) + item;

    return result;
}

std::string describeParameterFlags (std::int32_t flags)
{
    // Only these seven bits are named; any other bit that is set does not appear in the text.
    static const std::pair<std::int32_t, const char*> names[] = {
        { ParameterInfo::kCanAutomate, "automatable" },
        { ParameterInfo::kIsReadOnly, "read-only" },
        { ParameterInfo::kIsWrapAround, "wrap-around" },
        { ParameterInfo::kIsList, "list" },
        { ParameterInfo::kIsHidden, "hidden" },
        { ParameterInfo::kIsProgramChange, "program-change" },
        { ParameterInfo::kIsBypass, "bypass" },
    };

    std::vector<std::string> set;

    for (auto& [flag, name] : names)
        if ((flags & flag) != 0)
            set.push_back (name);

    // A value with none of the named bits set reads "none".
    return set.empty() ? "none" : join (set, ", ");
}

// Keeps a value with no text apart from an empty text, which prints as a bare pair of quotes.
std::string quoted (const std::optional<std::string>& text)
{
    return text.has_value() ? "\"" + *text + "\"" : "(no text)";
}

void printFactory (const PluginModule& module)
{
    // Factory data comes from the module alone, before any instance exists.
    const auto factory = module.getFactoryInfo();
    std::printf ("Factory\n");
    std::printf ("  vendor:  \"%s\"\n", factory.vendor.c_str());
    std::printf ("  url:     \"%s\"\n", factory.url.c_str());
    std::printf ("  e-mail:  \"%s\"\n", factory.email.c_str());
    std::printf ("  flags:   0x%x\n", (unsigned) factory.flags);
}

void printClasses (const PluginModule& module)
{
    const auto classes = module.getClassInfos();
    std::printf ("\nClasses (%zu)\n", classes.size());

    for (auto& info : classes)
    {
        std::printf ("  %s\n", info.category.c_str());
        std::printf ("    cid:            %s\n", toHex (info.cid).c_str());
        std::printf ("    name:           \"%s\"\n", info.name.c_str());
        std::printf ("    vendor:         \"%s\"\n", info.vendor.c_str());
        std::printf ("    version:        \"%s\"\n", info.version.c_str());
        std::printf ("    sdk version:    \"%s\"\n", info.sdkVersion.c_str());
        // Subcategories are joined back with "|", the separator VST3 uses within one subcategory
        // string.
        std::printf ("    subcategories:  \"%s\"\n", join (info.subCategories, "|").c_str());
        std::printf ("    class flags:    0x%x\n", (unsigned) info.classFlags);
        std::printf ("    cardinality:    %d\n", (int) info.cardinality);
    }
}

void printModuleInfo (const PluginModule& module)
{
    std::string error;
    // On failure readModuleInfo leaves its reason in error, which is printed in place of the info.
    // The tool carries on, so a bundle without module info still reports everything else.
    const auto info = module.readModuleInfo (error);

    if (! info)
    {
        std::printf ("\nModule info: %s\n", error.c_str());
        return;
    }

    std::printf ("\nModule info: \"%s\" version \"%s\", %zu classes:", info->name.c_str(), info->version.c_str(), info->classes.size());

    for (auto& c : info->classes)
        std::printf (" %s", c.cid.c_str());

    std::printf ("\n");
}

void printBuses (const HostedPlugin& plugin)
{
    std::printf ("\nBuses\n");

    // Four combinations, audio and event buses in each direction, each printed even when it has no
    // buses.
    for (auto type : { Steinberg::Vst::kAudio, Steinberg::Vst::kEvent })
    {
        for (auto direction : { Steinberg::Vst::kInput, Steinberg::Vst::kOutput })
        {
            const auto kind = std::string (type == Steinberg::Vst::kAudio ? "audio" : "event")
                              + (direction == Steinberg::Vst::kInput ? " in " : " out");
            const auto buses = plugin.getBusInfos (type, direction);

            if (buses.empty())
                std::printf ("  %s: none\n", kind.c_str());

            for (std::size_t i = 0; i < buses.size(); ++i)
            {
                auto& bus = buses[i];
                // The arrangement prints as a hex bit mask, and any bus type other than main is
                // labelled aux.
                std::printf ("  %s %zu: \"%s\", %d channel(s), arrangement 0x%llx, %s, %s\n",
                             kind.c_str(),
                             i,
                             bus.name.c_str(),
                             (int) bus.channelCount,
                             (unsigned long long) bus.arrangement,
                             bus.busType == Steinberg::Vst::kMain ? "main" : "aux",
                             bus.isDefaultActive() ? "active by default" : "inactive by default");
            }
        }
    }

    // Sample-size support, latency and tail are all read from the created instance.
    std::printf ("  32-bit: %s, 64-bit: %s, latency: %u samples, tail: %u samples\n",
                 plugin.canProcessSampleSize (Steinberg::Vst::kSample32) ? "yes" : "no",
                 plugin.canProcessSampleSize (Steinberg::Vst::kSample64) ? "yes" : "no",
                 plugin.getLatencySamples(),
                 plugin.getTailSamples());
}

void printParameters (const HostedPlugin& plugin)
{
    const auto parameters = plugin.getParameters();
    std::printf ("\nParameters (%zu)\n", parameters.size());

    for (auto& p : parameters)
    {
        std::printf ("  %u (0x%08x) \"%s\"\n", (unsigned) p.id, (unsigned) p.id, p.title.c_str());
        std::printf ("    flags:    %s\n", describeParameterFlags (p.flags).c_str());
        std::printf ("    steps:    %d\n", (int) p.stepCount);
        // The default prints both as its normalised value and as the text the plug-in gives for
        // it.
        std::printf ("    default:  %.6f %s\n", p.defaultNormalizedValue, quoted (plugin.getParamStringByValue (p.id, p.defaultNormalizedValue)).c_str());

        std::printf ("    texts:   ");
        // Texts at the bottom, middle and top of the normalised range show how the plug-in formats
        // values across it.
        for (auto value : { 0.0, 0.5, 1.0 })
            std::printf (" %.1f %s", value, quoted (plugin.getParamStringByValue (p.id, value)).c_str());
        std::printf ("\n");
    }
}

void printPrograms (const HostedPlugin& plugin)
{
    const auto lists = plugin.getProgramLists();
    std::printf ("\nProgram lists (%zu)\n", lists.size());

    for (auto& list : lists)
    {
        std::vector<std::string> names;

        // Each name is asked for by list ID and index, for all programCount entries of the list.
        for (std::int32_t i = 0; i < list.programCount; ++i)
            names.push_back (quoted (plugin.getProgramName (list.id, i)));

        std::printf ("  %d \"%s\": %s\n", (int) list.id, list.name.c_str(), join (names, ", ").c_str());
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        // Exit code 2 marks wrong usage, matching the render tool; load and instance failures
        // return 1.
        std::fprintf (stderr, "usage: %s <bundle-path>\n", argv[0]);
        return 2;
    }

    const std::string path = argv[1];
    std::string error;
    // The module alone is enough for the factory, class and module-info sections; an instance is
    // only created after they are printed.
    auto module = PluginModule::load (path, error);

    if (module == nullptr)
    {
        std::fprintf (stderr, "error: could not load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }

    std::printf ("Bundle %s\n\n", path.c_str());
    printFactory (*module);
    printClasses (*module);
    printModuleInfo (*module);

    // If no instance can be made, the module sections have already been printed before the tool
    // exits with 1.
    auto plugin = HostedPlugin::create (module, error);

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "error: the bundle loaded but no instance could be made: %s\n", error.c_str());
        return 1;
    }

    printBuses (*plugin);
    printParameters (*plugin);
    printPrograms (*plugin);
    return 0;
}
