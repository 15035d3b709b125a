#pragma once

#include "vst3host/HostedPlugin.h"

#include <memory>

/** The plug-in bundle that this build produced, loaded from disk through the VST3 SDK's hosting code. */
namespace kov::test
{
/** The loaded bundle, shared by every test of the run as a host shares a module between its instances;
    null (with the current test failed) when it does not load. */
std::shared_ptr<vst3host::PluginModule> builtBundle();

/** A new instance, created, initialised and connected as a host inserts it; null (with the current test
    failed) when that does not work. */
std::unique_ptr<vst3host::HostedPlugin> insertPlugin();

/** The host's identifier of one of the processor's own parameters, from its identifier in the code. */
Steinberg::Vst::ParamID hostParamId (const char* parameterId);

// The identifiers of the two parameters that the framework adds for the host.
constexpr Steinberg::Vst::ParamID hostBypassParamId = 0x62797073; // 'byps'
constexpr Steinberg::Vst::ParamID programParamId = 0x70727374;    // 'prst'
} // namespace kov::test
