/*
 * Checks the identity the built VST3 bundle presents to hosts: the factory's vendor fields, its
 * three classes with fixed identifiers and subcategories, the name, version and flags of each
 * class, and the moduleinfo.json that scanning hosts read instead. Factory-level checks use the
 * module from builtBundle(), while questions asked of the component and controller use an instance
 * from insertPlugin(). Tests index expectedClasses by position, with the component at 0 and the
 * controller at 1, so the table's order matters.
 */
#include "BuiltBundle.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace kov::test;
using kov::vst3host::toHex;
using kov::vst3host::Uid;

namespace
{
// One class the factory must offer, looked up by its category string; an empty subCategories means
// the class lists none.
struct ExpectedClass
{
    const char* category;
    Uid cid;
    std::vector<std::string> subCategories;
};

// Hosts store these identifiers in their projects: a change orphans every saved session.
const ExpectedClass expectedClasses[] = {
    { "Audio Module Class",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 0x4B, 0x6F, 0x76, 0x76, 0x4B, 0x66, 0x6C, 0x31 },
      { "Fx" } },
    { "Component Controller Class",
      { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0x4B, 0x6F, 0x76, 0x76, 0x4B, 0x66, 0x6C, 0x31 },
      { "Fx" } },
    { "Plugin Compatibility Class",
      { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 0x4B, 0x6F, 0x76, 0x76, 0x4B, 0x66, 0x6C, 0x31 },
      {} },
};

// JUCE's own processor interface, through which its controller finds the processor of the same instance.
const Uid frameworkProcessorInterface { 0x01, 0x01, 0xAB, 0xAB, 0xAB, 0xCD, 0xEF, 0x01, 0x4B, 0x6F, 0x76, 0x76, 0x4B, 0x66, 0x6C, 0x31 };
} // namespace

TEST (HostedIdentity, FactoryNamesTheVendorWithoutWebsiteOrEmail)
{
    auto module = builtBundle();
    ASSERT_NE (module, nullptr);

    const auto factory = module->getFactoryInfo();
    EXPECT_EQ (factory.vendor, "KOV Audio");
    // The factory must report these as empty strings, so the vendor has no website or e-mail.
    EXPECT_EQ (factory.url, "");
    EXPECT_EQ (factory.email, "");
}

TEST (HostedIdentity, FactoryOffersExactlyTheThreeClassesWithTheirIdentifiers)
{
    auto module = builtBundle();
    ASSERT_NE (module, nullptr);

    const auto classes = module->getClassInfos();
    // The size is checked first so that an extra class still fails, since the loop below only
    // looks classes up by category.
    ASSERT_EQ (classes.size(), std::size (expectedClasses));

    for (auto& expected : expectedClasses)
    {
        SCOPED_TRACE (expected.category);

        // findClass gives an empty optional when no class has this category, and the assertion
        // ends the test there.
        const auto info = module->findClass (expected.category);
        ASSERT_TRUE (info.has_value());

        // Comparing hex strings rather than raw arrays makes a failure print both identifiers
        // readably.
        EXPECT_EQ (toHex (info->cid), toHex (expected.cid));
        EXPECT_EQ (info->subCategories, expected.subCategories);
    }
}

TEST (HostedIdentity, EveryClassCarriesTheNameVendorAndVersion)
{
    auto module = builtBundle();
    ASSERT_NE (module, nullptr);

    for (auto& info : module->getClassInfos())
    {
        SCOPED_TRACE (info.category);

        EXPECT_EQ (info.name, "KOV FLANGER");
        EXPECT_EQ (info.vendor, "KOV Audio");
        EXPECT_EQ (info.version, "0.1.0");
        // Zero flags and many-instance cardinality are required of every class, the compatibility
        // class included.
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_EQ (info.cardinality, Steinberg::PClassInfo::kManyInstances);
    }
}

TEST (HostedIdentity, ComponentNamesTheControllerClassOfTheFactory)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto controllerId = plugin->getControllerClassId();
    ASSERT_TRUE (controllerId.has_value());
    // The component must name the controller entry of the table as its controller, and identify
    // itself as the component entry.
    EXPECT_EQ (toHex (*controllerId), toHex (expectedClasses[1].cid));
    EXPECT_EQ (toHex (plugin->getComponentClassId()), toHex (expectedClasses[0].cid));
}

TEST (HostedIdentity, FrameworkProcessorInterfaceIsAnsweredByComponentAndControllerOnly)
{
    // The factory does not list this identifier; a host meets it only by asking an instance for it.
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    EXPECT_TRUE (plugin->componentSupports (frameworkProcessorInterface));
    EXPECT_TRUE (plugin->controllerSupports (frameworkProcessorInterface));

    // A copy that differs from the real identifier only in its last byte: an instance must answer
    // the exact identifier, not one that merely shares its prefix.
    auto otherPluginCode = frameworkProcessorInterface;
    otherPluginCode[15] = '2';
    EXPECT_FALSE (plugin->componentSupports (otherPluginCode));
    EXPECT_FALSE (plugin->controllerSupports (otherPluginCode));

    // Besides being answered by instances, the identifier must not appear among the factory's
    // classes; the category is streamed to show which class clashed.
    for (auto& info : builtBundle()->getClassInfos())
        EXPECT_NE (toHex (info.cid), toHex (frameworkProcessorInterface)) << info.category;
}

TEST (HostedIdentity, ProcessesOnlySinglePrecisionWithoutLatencyOrTail)
{
    auto plugin = insertPlugin();
    ASSERT_NE (plugin, nullptr);

    // Only 32-bit float processing is accepted, with zero latency and kNoTail reported.
    EXPECT_TRUE (plugin->canProcessSampleSize (Steinberg::Vst::kSample32));
    EXPECT_FALSE (plugin->canProcessSampleSize (Steinberg::Vst::kSample64));
    EXPECT_EQ (plugin->getLatencySamples(), 0u);
    EXPECT_EQ (plugin->getTailSamples(), Steinberg::Vst::kNoTail);
}

TEST (HostedIdentity, ModuleInfoTellsScanningHostsWhatTheFactoryReports)
{
    // Newer hosts scan moduleinfo.json instead of loading the library: a stale file hides or misnames the plug-in.
    auto module = builtBundle();
    ASSERT_NE (module, nullptr);

    std::string error;
    // On failure readModuleInfo leaves its reason in error, which the assertion streams.
    const auto info = module->readModuleInfo (error);
    ASSERT_TRUE (info.has_value()) << error;

    EXPECT_EQ (info->name, "KOV FLANGER");
    EXPECT_EQ (info->version, "0.1.0");

    const auto factory = module->getFactoryInfo();
    EXPECT_EQ (info->factoryInfo.vendor, factory.vendor);
    EXPECT_EQ (info->factoryInfo.url, factory.url);
    EXPECT_EQ (info->factoryInfo.email, factory.email);
    EXPECT_EQ (info->factoryInfo.flags, factory.flags);

    const auto classes = module->getClassInfos();
    ASSERT_EQ (info->classes.size(), classes.size());

    // Classes are compared by index, so moduleinfo.json must list them in the order the factory
    // reports them, not merely hold the same set.
    for (std::size_t i = 0; i < classes.size(); ++i)
    {
        SCOPED_TRACE (classes[i].category);
        const auto& listed = info->classes[i];

        // The file holds the identifier as text, so the factory's cid goes through toHex for the
        // comparison.
        EXPECT_EQ (listed.cid, toHex (classes[i].cid));
        EXPECT_EQ (listed.category, classes[i].category);
        EXPECT_EQ (listed.name, classes[i].name);
        EXPECT_EQ (listed.vendor, classes[i].vendor);
        EXPECT_EQ (listed.version, classes[i].version);
        EXPECT_EQ (listed.sdkVersion, classes[i].sdkVersion);
        EXPECT_EQ (listed.subCategories, classes[i].subCategories);
        EXPECT_EQ (listed.flags, classes[i].classFlags);
        EXPECT_EQ (listed.cardinality, classes[i].cardinality);
    }

    // No VST2 replacement: there is no older plug-in whose projects this one would take over.
    EXPECT_TRUE (info->compatibility.empty());
}
