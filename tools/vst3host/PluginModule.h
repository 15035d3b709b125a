#pragma once

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <public.sdk/source/vst/moduleinfo/moduleinfo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace VST3::Hosting
{
class Module;
}

namespace Steinberg::Vst
{
class HostApplication;
}

namespace kov::vst3host
{
/** A 16-byte class or interface identifier, in the byte order in which the host reads it. */
using Uid = std::array<std::uint8_t, 16>;

Uid toUid (const Steinberg::TUID tuid);

/** The 32 upper-case hex digits of an identifier, byte 0 first. */
std::string toHex (const Uid& uid);

/** What IPluginFactory::getFactoryInfo reports. */
struct FactoryInfo
{
    std::string vendor;
    std::string url;
    std::string email;
    std::int32_t flags = 0;
};

/** One class of the factory, as IPluginFactory3 (or 2) describes it, with nothing filled in by the host. */
struct ClassInfo
{
    Uid cid {};
    std::int32_t cardinality = 0;
    std::string category;
    std::string name;
    std::string vendor;
    std::string version;
    std::string sdkVersion;
    std::vector<std::string> subCategories;
    std::uint32_t classFlags = 0;
};

/** A VST3 bundle loaded from disk as hosts load it: the shared library, its entry functions and its factory. */
class PluginModule final
{
public:
    /** Loads the bundle at bundlePath; on failure returns nullptr and says why in error. */
    static std::shared_ptr<PluginModule> load (const std::string& bundlePath, std::string& error);

    ~PluginModule();

    const std::string& getPath() const noexcept { return path; }

    FactoryInfo getFactoryInfo() const;
    std::vector<ClassInfo> getClassInfos() const;

    /** The first class of the given category ("Audio Module Class", ...), if the factory has one. */
    std::optional<ClassInfo> findClass (const std::string& category) const;

    /** The bundle's Contents/Resources/moduleinfo.json, which newer hosts read instead of loading the library;
        nullopt, with the reason in error, when it is missing or does not parse. */
    std::optional<Steinberg::ModuleInfo> readModuleInfo (std::string& error) const;

    /** Creates an instance of the class cid and asks it for Interface; null when either fails. */
    template <typename Interface>
    Steinberg::IPtr<Interface> createInstance (const Uid& cid) const
    {
        return Steinberg::owned (static_cast<Interface*> (createRawInstance (cid, Interface::iid)));
    }

    /** The host application object handed to the factory and to every instance as their context. */
    Steinberg::FUnknown* getHostContext() const noexcept;

private:
    PluginModule (std::string bundlePath, std::shared_ptr<VST3::Hosting::Module> loaded);

    Steinberg::IPluginFactory& factory() const;
    void* createRawInstance (const Uid& cid, const Steinberg::TUID iid) const;

    std::string path;
    // The SDK's host application is not reference counted: it is ours, and it must outlive the module,
    // whose factory keeps a pointer to it until it is unloaded.
    std::unique_ptr<Steinberg::Vst::HostApplication> hostApplication;
    std::shared_ptr<VST3::Hosting::Module> module;
};
} // namespace kov::vst3host
