/*
 * Loads a VST3 bundle through the SDK's hosting Module and reads its factory. load wraps
 * Module::create and rejects bundles that have no factory, and the constructor then gives that
 * factory a host application object as its context. Class descriptions are read from the richest
 * factory interface that answers for each class and are turned into UTF-8 ClassInfo records, which
 * findClass searches by category. moduleinfo.json is read and parsed on its own, apart from the
 * library, and instances come from the factory's raw createInstance, keyed by the class id bytes.
 */
#include "vst3host/PluginModule.h"

#include <pluginterfaces/base/funknownimpl.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>
#include <public.sdk/source/vst/hosting/module.h>
#include <public.sdk/source/vst/moduleinfo/moduleinfoparser.h>
#include <public.sdk/source/vst/utility/stringconvert.h>

#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>

namespace kov::vst3host
{
namespace
{
    namespace StringConvert = Steinberg::Vst::StringConvert;

    // The two overloads let makeExtendedClassInfo call toUtf8 on both the 8-bit fields of
    // PClassInfo2 and the 16-bit fields of PClassInfoW; size is the field's fixed capacity.
    std::string toUtf8 (const Steinberg::char8* text, std::uint32_t size) { return StringConvert::convert (text, size); }
    std::string toUtf8 (const Steinberg::char16* text, std::uint32_t size) { return StringConvert::convert (text, size); }

    // Splits on '|', keeping empty items between separators: "Fx|Delay" gives {"Fx", "Delay"},
    // "a||b" gives {"a", "", "b"}, and an empty string gives an empty vector.
    std::vector<std::string> splitSubCategories (const std::string& text)
    {
        std::vector<std::string> result;
        std::stringstream stream (text);

        for (std::string item; std::getline (stream, item, '|');)
            result.push_back (item);

        return result;
    }

    // PClassInfo has no vendor, version, SDK version, subcategories or flags, so those stay empty
    // or zero here.
    ClassInfo makeClassInfo (const Steinberg::PClassInfo& info)
    {
        ClassInfo result;
        result.cid = toUid (info.cid);
        result.cardinality = info.cardinality;
        result.category = toUtf8 (info.category, Steinberg::PClassInfo::kCategorySize);
        result.name = toUtf8 (info.name, Steinberg::PClassInfo::kNameSize);
        return result;
    }

    // PClassInfo2 and PClassInfoW have the same fields, in 8-bit and 16-bit characters.
    template <typename Info>
    ClassInfo makeExtendedClassInfo (const Info& info)
    {
        ClassInfo result;
        result.cid = toUid (info.cid);
        result.cardinality = info.cardinality;
        result.category = toUtf8 (info.category, Steinberg::PClassInfo::kCategorySize);
        result.name = toUtf8 (info.name, Steinberg::PClassInfo::kNameSize);
        result.vendor = toUtf8 (info.vendor, Info::kVendorSize);
        result.version = toUtf8 (info.version, Info::kVersionSize);
        result.sdkVersion = toUtf8 (info.sdkVersion, Info::kVersionSize);
        result.subCategories = splitSubCategories (toUtf8 (info.subCategories, Info::kSubCategoriesSize));
        result.classFlags = info.classFlags;
        return result;
    }
} // namespace

// Copies the 16 bytes in the order they lie in the TUID, with no reordering.
Uid toUid (const Steinberg::TUID tuid)
{
    Uid result;
    std::memcpy (result.data(), tuid, result.size());
    return result;
}

// Each byte becomes two digits, high nibble first, so 0x3A gives "3A" and a Uid always gives 32
// characters.
std::string toHex (const Uid& uid)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string result;

    for (auto byte : uid)
    {
        result += digits[byte >> 4];
        result += digits[byte & 0x0f];
    }

    return result;
}

//==============================================================================
std::shared_ptr<PluginModule> PluginModule::load (const std::string& bundlePath, std::string& error)
{
    std::shared_ptr<VST3::Hosting::Module> loaded;

    try
    {
        loaded = VST3::Hosting::Module::create (bundlePath, error);
    }
    catch (const std::exception& e)
    {
        // The SDK's bundle lookup uses std::filesystem, which throws on unreadable paths.
        error = e.what();
    }

    // A module that loads but hands back a null factory is treated as a failure, because factory()
    // dereferences that pointer without checking it.
    if (loaded == nullptr || loaded->getFactory().get() == nullptr)
    {
        // A message from the SDK or from the caught exception is kept, and only a failure with no
        // message gets this text.
        if (error.empty())
            error = "the bundle has no plug-in factory";

        return nullptr;
    }

    // The constructor is private, so make_shared cannot reach it and the object is created with
    // new.
    return std::shared_ptr<PluginModule> (new PluginModule (bundlePath, std::move (loaded)));
}

// Members are initialised in declaration order, so hostApplication already exists when the body
// passes it as the context.
PluginModule::PluginModule (std::string bundlePath, std::shared_ptr<VST3::Hosting::Module> loaded)
    : path (std::move (bundlePath))
    , hostApplication (std::make_unique<Steinberg::Vst::HostApplication>())
    , module (std::move (loaded))
{
    // Only IPluginFactory3 takes a context; older factories ignore it, as hosts expect.
    module->getFactory().setHostContext (getHostContext());
}

// Releasing the module here, while hostApplication is still alive, unloads the library before the
// context it was given is destroyed.
PluginModule::~PluginModule()
{
    // Unloading calls ModuleExit and dlclose; the factory is released first by the SDK's module.
    module.reset();
}

Steinberg::FUnknown* PluginModule::getHostContext() const noexcept { return hostApplication.get(); }

Steinberg::IPluginFactory& PluginModule::factory() const { return *module->getFactory().get(); }

FactoryInfo PluginModule::getFactoryInfo() const
{
    Steinberg::PFactoryInfo info {};
    FactoryInfo result;

    // On failure the result is the default FactoryInfo, with empty strings and zero flags, which
    // cannot be told apart from a factory that reports nothing.
    if (factory().getFactoryInfo (&info) != Steinberg::kResultOk)
        return result;

    result.vendor = toUtf8 (info.vendor, Steinberg::PFactoryInfo::kNameSize);
    result.url = toUtf8 (info.url, Steinberg::PFactoryInfo::kURLSize);
    result.email = toUtf8 (info.email, Steinberg::PFactoryInfo::kEmailSize);
    result.flags = info.flags;
    return result;
}

std::vector<ClassInfo> PluginModule::getClassInfos() const
{
    // Read the classes directly rather than through the SDK's helper, which would fill
    // a missing class vendor in from the factory and so hide it.
    auto* base = &factory();
    // Each cast is null when the factory does not implement that interface, and the loop below
    // relies on that.
    auto factory3 = Steinberg::U::cast<Steinberg::IPluginFactory3> (base);
    auto factory2 = Steinberg::U::cast<Steinberg::IPluginFactory2> (base);

    std::vector<ClassInfo> result;
    const auto count = base->countClasses();

    for (Steinberg::int32 i = 0; i < count; ++i)
    {
        Steinberg::PClassInfoW infoW {};
        Steinberg::PClassInfo2 info2 {};
        Steinberg::PClassInfo info {};

        // For each index the Unicode form is tried first, then PClassInfo2, then the plain form. A
        // class whose every query fails is skipped, so the result may hold fewer than count
        // entries.
        if (factory3 != nullptr && factory3->getClassInfoUnicode (i, &infoW) == Steinberg::kResultOk)
            result.push_back (makeExtendedClassInfo (infoW));
        else if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == Steinberg::kResultOk)
            result.push_back (makeExtendedClassInfo (info2));
        else if (base->getClassInfo (i, &info) == Steinberg::kResultOk)
            result.push_back (makeClassInfo (info));
    }

    return result;
}

std::optional<ClassInfo> PluginModule::findClass (const std::string& category) const
{
    // Builds the full list again on every call and compares category exactly; the first match in
    // factory order wins.
    for (auto& info : getClassInfos())
        if (info.category == category)
            return info;

    return std::nullopt;
}

std::optional<Steinberg::ModuleInfo> PluginModule::readModuleInfo (std::string& error) const
{
    const auto infoPath = VST3::Hosting::Module::getModuleInfoPath (path);

    if (! infoPath)
    {
        error = "the bundle has no Contents/Resources/moduleinfo.json";
        return std::nullopt;
    }

    // If the file cannot be opened, json stays empty and the parser gets empty text.
    std::ifstream file (*infoPath, std::ios::binary);
    const std::string json { std::istreambuf_iterator<char> (file), std::istreambuf_iterator<char>() };

    std::ostringstream parseErrors;
    auto info = Steinberg::ModuleInfoLib::parseJson (json, &parseErrors);

    // error is written only on failure; a successful parse leaves it as the caller passed it.
    if (! info)
        error = *infoPath + " does not parse: " + parseErrors.str();

    return info;
}

void* PluginModule::createRawInstance (const Uid& cid, const Steinberg::TUID iid) const
{
    void* object = nullptr;

    // The factory takes the class id as a character pointer to the 16 bytes, so the Uid's bytes
    // are passed as they are. The template createInstance wraps the result with owned, which takes
    // over the reference the factory returned.
    if (factory().createInstance (reinterpret_cast<Steinberg::FIDString> (cid.data()), iid, &object) != Steinberg::kResultOk)
        return nullptr;

    return object;
}
} // namespace kov::vst3host
