#pragma once

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kov::vst3host
{
/** A parameter value at a sample offset within a block, sent in by the host or reported by the plug-in. */
struct ParameterChange
{
    Steinberg::Vst::ParamID id = 0;
    double normalisedValue = 0.0;
    std::int32_t sampleOffset = 0;
};

/** The points of one parameter within one block, in the order they were added. */
class ParamValueQueue final : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IParamValueQueue>>
{
public:
    explicit ParamValueQueue (Steinberg::Vst::ParamID id)
        : paramId (id)
    {
    }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return paramId; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return (Steinberg::int32) points.size(); }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;

private:
    Steinberg::Vst::ParamID paramId;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> points;
};

/** The host's list of parameter changes for one block, in either direction. The host owns it; the
    plug-in only borrows it during process(), so it and its queues are never deleted through release(). */
class ParameterChanges final : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IParameterChanges>>
{
public:
    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;

    /** Adds one point, creating the parameter's queue on first use. */
    void addChange (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);

    /** The last value of a parameter in this block, if the block changes it. */
    std::optional<Steinberg::Vst::ParamValue> getLastValue (Steinberg::Vst::ParamID id);

    /** The last value of every parameter in this block, in the order the parameters were first added. */
    std::vector<ParameterChange> getLastValues();

    void clear() { queues.clear(); }

private:
    // Queues are handed out by pointer, so each lives at a fixed address.
    std::vector<std::unique_ptr<ParamValueQueue>> queues;
};
} // namespace kov::vst3host
