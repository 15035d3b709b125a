/*
 * Implements the host's parameter change lists that a VST3 plug-in reads and writes during a
 * block. ParameterChanges holds one ParamValueQueue per parameter id, found by linear search, and
 * each queue keeps its points in the order added, with no sorting by offset. Callers fill a list
 * with addChange and read it back with getLastValue or getLastValues.
 */
#include "vst3host/ParameterChanges.h"

namespace kov::vst3host
{
Steinberg::tresult PLUGIN_API ParamValueQueue::getPoint (Steinberg::int32 index, Steinberg::int32& sampleOffset, Steinberg::Vst::ParamValue& value)
{
    if (index < 0 || index >= getPointCount())
        return Steinberg::kInvalidArgument;

    sampleOffset = points[(std::size_t) index].first;
    value = points[(std::size_t) index].second;
    return Steinberg::kResultOk;
}

Steinberg::tresult PLUGIN_API ParamValueQueue::addPoint (Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value, Steinberg::int32& index)
{
    // The new point's index is the count before the append, so the first point gets 0.
    index = getPointCount();
    points.emplace_back (sampleOffset, value);
    return Steinberg::kResultOk;
}

//==============================================================================
Steinberg::Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (Steinberg::int32 index)
{
    if (index < 0 || index >= getParameterCount())
        return nullptr;

    return queues[(std::size_t) index].get();
}

Steinberg::Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index)
{
    // An id already listed reuses its queue, so two changes to id 5 become two points in one
    // queue.
    for (std::size_t i = 0; i < queues.size(); ++i)
    {
        if (queues[i]->getParameterId() == id)
        {
            index = (Steinberg::int32) i;
            return queues[i].get();
        }
    }

    index = getParameterCount();
    queues.push_back (std::make_unique<ParamValueQueue> (id));
    return queues.back().get();
}

void ParameterChanges::addChange (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value)
{
    Steinberg::int32 index = 0;
    // addPoint overwrites index with the point's position; the queue index is not needed
    // afterwards.
    addParameterData (id, index)->addPoint (sampleOffset, value, index);
}

std::optional<Steinberg::Vst::ParamValue> ParameterChanges::getLastValue (Steinberg::Vst::ParamID id)
{
    for (auto& queue : queues)
    {
        Steinberg::int32 offset = 0;
        Steinberg::Vst::ParamValue value = 0.0;

        // An empty queue asks for point -1, which getPoint rejects, so that queue yields no value.
        if (queue->getParameterId() == id && queue->getPoint (queue->getPointCount() - 1, offset, value) == Steinberg::kResultOk)
            return value;
    }

    return std::nullopt;
}

std::vector<ParameterChange> ParameterChanges::getLastValues()
{
    std::vector<ParameterChange> result;

    for (auto& queue : queues)
    {
        Steinberg::int32 offset = 0;
        Steinberg::Vst::ParamValue value = 0.0;

        // Queues left empty by addParameterData are skipped.
        if (queue->getPoint (queue->getPointCount() - 1, offset, value) == Steinberg::kResultOk)
            result.push_back ({ queue->getParameterId(), value, offset });
    }

    return result;
}
} // namespace kov::vst3host
