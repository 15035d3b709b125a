/*
 * Implements the small lilv host. A Bundle loads a lilv world, finds and verifies one plug-in, and
 * owns every URI node it creates. It also owns a mutex-guarded URID map and two null-terminated
 * feature lists. An Instance is instantiated with one of those lists and has its ports connected
 * by symbol. On each run it forges its queued parameters into an atom sequence, and it can save
 * and restore state. An Instance keeps a reference to its Bundle for port lookups, URIDs and
 * features, so the Bundle must be loaded first and must outlive it.
 */
#include "Lv2Host.h"

#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstring>

namespace kov::test::lv2host
{
namespace
{
    // Larger than the minimum the plug-in asks for its control ports (rsz:minimumSize).
    constexpr std::size_t controlBufferBytes = 16384;

    // A null node gives "". URI nodes give their URI, and any other node gives its literal value.
    std::string textOf (const LilvNode* node)
    {
        if (node == nullptr)
            return {};

        if (lilv_node_is_uri (node))
            return lilv_node_as_uri (node);

        return lilv_node_as_string (node);
    }
} // namespace

// maxBlockLength is kept as an int32 member because the maxBlockLength option points at it. That
// is why a Bundle lives on the heap and cannot be copied.
Bundle::Bundle (int maxBlockSizeIn)
    : maxBlockSize (maxBlockSizeIn)
    , maxBlockLength (maxBlockSizeIn)
{
}

std::unique_ptr<Bundle> Bundle::load (const std::string& folder, const std::string& pluginUri, int maxBlockSize, std::string& error)
{
    // Built with new because the constructor is private to load.
    std::unique_ptr<Bundle> bundle (new Bundle (maxBlockSize));
    bundle->world = lilv_world_new();

    // lilv wants the bundle as a URI ending in a slash.
    auto* bundleUri = lilv_new_file_uri (bundle->world, nullptr, (folder + "/").c_str());
    // Kept in nodes so the destructor frees it with the rest.
    bundle->nodes.push_back (bundleUri);
    lilv_world_load_bundle (bundle->world, bundleUri);

    bundle->plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (bundle->world), bundle->uri (pluginUri));

    // Returning null destroys the half-built bundle, which frees the world and the nodes made so
    // far.
    if (bundle->plugin == nullptr)
    {
        error = "no plug-in " + pluginUri + " in " + folder;
        return nullptr;
    }

    // lilv reads the files that describe the plug-in only when asked about it; the world queries need them now.
    lilv_world_load_resource (bundle->world, lilv_plugin_get_uri (bundle->plugin));

    if (! lilv_plugin_verify (bundle->plugin))
    {
        error = "the description of " + pluginUri + " in " + folder + " lacks a name, a binary or port details";
        return nullptr;
    }

    // One instance option holds maxBlockLength as an atom Int that points at the member. The
    // all-zero entry ends the option list.
    const auto atomInt = bundle->map (LV2_ATOM__Int);
    bundle->options = { { LV2_OPTIONS_INSTANCE, 0, bundle->map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t), atomInt, &bundle->maxBlockLength },
                        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    // featureList is filled once, before any pointer into it is taken. Any later growth could move
    // its elements and leave features pointing at freed memory.
    bundle->featureList = { { LV2_URID__map, &bundle->mapFeatureData },
                            { LV2_URID__unmap, &bundle->unmapFeatureData },
                            { LV2_OPTIONS__options, bundle->options.data() },
                            { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

    // The bounded list gets all four features. The unbounded list gets only map and unmap, so a
    // plug-in given it sees neither the options nor boundedBlockLength.
    for (auto& feature : bundle->featureList)
    {
        bundle->features.push_back (&feature);

        if (feature.URI == std::string (LV2_URID__map) || feature.URI == std::string (LV2_URID__unmap))
            bundle->unboundedFeatures.push_back (&feature);
    }

    // Both lists end in null, as lilv_plugin_instantiate expects of a feature array.
    bundle->features.push_back (nullptr);
    bundle->unboundedFeatures.push_back (nullptr);
    return bundle;
}

Bundle::~Bundle()
{
    for (auto* node : nodes)
        lilv_node_free (node);

    lilv_world_free (world);
}

// Each call makes a new node, even for text already seen. Nodes are freed only when the bundle
// goes.
const LilvNode* Bundle::uri (const std::string& text)
{
    nodes.push_back (lilv_new_uri (world, text.c_str()));
    return nodes.back();
}

std::vector<std::string> Bundle::objectsOf (const LilvNode* subject, const std::string& predicate)
{
    std::vector<std::string> result;
    // A null object matches any object, so this finds every object of the pair.
    auto* found = lilv_world_find_nodes (world, subject, uri (predicate), nullptr);

    LILV_FOREACH (nodes, i, found)
    result.push_back (textOf (lilv_nodes_get (found, i)));

    lilv_nodes_free (found);
    return result;
}

std::string Bundle::objectOf (const LilvNode* subject, const std::string& predicate)
{
    const auto all = objectsOf (subject, predicate);
    // Zero objects or several both give "".
    return all.size() == 1 ? all.front() : std::string();
}

LV2_URID Bundle::map (const char* text)
{
    return mapUri (this, text);
}

LV2_URID Bundle::mapUri (LV2_URID_Map_Handle handle, const char* text)
{
    auto& self = *static_cast<Bundle*> (handle);
    // Guarded because map is called both from the host's thread and possibly from the plug-in's
    // own thread.
    const std::lock_guard<std::mutex> lock (self.uridLock);

    if (const auto it = self.uridOf.find (text); it != self.uridOf.end())
        return it->second;

    // uriOf starts with one "" entry, so URID 0 stays unused. For example, the first new URI gets
    // size 1, hence URID 1. Text seen before returns its earlier URID.
    const auto urid = (LV2_URID) self.uriOf.size();
    self.uriOf.emplace_back (text);
    self.uridOf.emplace (text, urid);
    return urid;
}

const char* Bundle::unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    auto& self = *static_cast<Bundle*> (handle);
    const std::lock_guard<std::mutex> lock (self.uridLock);
    // URID 0 and URIDs never handed out give null.
    return urid > 0 && urid < self.uriOf.size() ? self.uriOf[urid].c_str() : nullptr;
}

//==============================================================================
Instance::Instance (Bundle& bundleIn, LilvInstance* instanceIn)
    : bundle (bundleIn)
    , instance (instanceIn)
    , controlIn (controlBufferBytes / sizeof (std::uint64_t))
    , controlOut (controlBufferBytes / sizeof (std::uint64_t))
{
    // The forge uses the bundle's map to get the URIDs of the atom types it writes.
    lv2_atom_forge_init (&forge, bundle.getMap());
}

std::unique_ptr<Instance> Instance::create (Bundle& bundle, double sampleRate, BlockLengths blockLengths)
{
    auto* lilvInstance = lilv_plugin_instantiate (bundle.getPlugin(), sampleRate, bundle.getFeatures (blockLengths));

    if (lilvInstance == nullptr)
        return nullptr;

    // From here the Instance owns the lilv instance, so each early return frees it. The destructor
    // skips deactivate because the instance is not yet active.
    std::unique_ptr<Instance> result (new Instance (bundle, lilvInstance));
    auto& r = *result;

    const char* audioInSymbols[] = { "audio_in_1", "audio_in_2" };
    const char* audioOutSymbols[] = { "audio_out_1", "audio_out_2" };

    // If either stereo audio port pair is missing, creation fails.
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto in = r.portIndex (audioInSymbols[ch]);
        const auto out = r.portIndex (audioOutSymbols[ch]);

        if (! (in && out))
            return nullptr;

        r.audioIn[ch] = *in;
        r.audioOut[ch] = *out;
    }

    // The atom ports and the latency, freeWheeling and enabled ports are bound to members, so
    // their values persist across runs. If any of these ports is missing, creation fails.
    if (! (r.connectPort ("in", r.controlIn.data()) && r.connectPort ("out", r.controlOut.data())
           && r.connectPort ("latency", &r.latency) && r.connectPort ("freeWheeling", &r.freeWheeling)
           && r.connectPort ("enabled", &r.enabled)))
        return nullptr;

    return result;
}

Instance::~Instance()
{
    // The instance is deactivated only if activate was called and deactivate has not been called
    // since.
    if (active)
        deactivate();

    lilv_instance_free (instance);
}

std::optional<std::uint32_t> Instance::portIndex (const char* symbol) const
{
    auto* symbolNode = lilv_new_string (bundle.getWorld(), symbol);
    const auto* port = lilv_plugin_get_port_by_symbol (bundle.getPlugin(), symbolNode);
    lilv_node_free (symbolNode);

    if (port == nullptr)
        return std::nullopt;

    return lilv_port_get_index (bundle.getPlugin(), port);
}

bool Instance::connectPort (const char* symbol, void* data)
{
    const auto index = portIndex (symbol);

    if (index)
        lilv_instance_connect_port (instance, *index, data);

    return index.has_value();
}

void Instance::activate()
{
    lilv_instance_activate (instance);
    active = true;
}

void Instance::deactivate()
{
    lilv_instance_deactivate (instance);
    active = false;
}

void Instance::setParameter (const std::string& parameterUri, float value)
{
    pendingParameters.emplace_back (bundle.map (parameterUri.c_str()), value);
}

void Instance::run (const float* const* in, float* const* out, int numSamples)
{
    // Each run rewrites controlIn from its start, with the whole buffer as room.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (controlIn.data()), controlBufferBytes);

    LV2_Atom_Forge_Frame sequence;
    // The sequence's events are all stamped at frame 0, so every parameter applies from the first
    // sample of the block.
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);

    // Each queued value becomes one patch:Set object that carries the property's URID and the
    // float value.
    for (auto [property, value] : pendingParameters)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, bundle.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, bundle.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, property);
        lv2_atom_forge_key (&forge, bundle.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }

    lv2_atom_forge_pop (&forge, &sequence);
    // Clearing the queue means each value is sent with one run only.
    pendingParameters.clear();

    // The output sequence tells the plug-in how much room it has.
    auto* outAtom = reinterpret_cast<LV2_Atom*> (controlOut.data());
    // The header's size is set to the room left after the header. With 16384 bytes and the 8-byte
    // LV2_Atom header, that is 16376.
    outAtom->size = (std::uint32_t) (controlBufferBytes - sizeof (LV2_Atom));
    outAtom->type = bundle.map (LV2_ATOM__Chunk);

    for (int ch = 0; ch < 2; ++ch)
    {
        // The audio buffers are reconnected on every run because the caller may pass different
        // buffers each time. const_cast is needed because lilv takes a non-const pointer for input
        // ports too.
        lilv_instance_connect_port (instance, audioIn[ch], const_cast<float*> (in[ch]));
        lilv_instance_connect_port (instance, audioOut[ch], out[ch]);
    }

    lilv_instance_run (instance, (std::uint32_t) numSamples);
}

std::unique_ptr<LilvState, void (*) (LilvState*)> Instance::saveState()
{
    // The plug-in keeps everything in its state; it has no control ports to save.
    auto* state = lilv_state_new_from_instance (bundle.getPlugin(), instance, bundle.getMap(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, bundle.getFeatures());
    // lilv_state_free is the deleter, so the state is freed whenever the pointer is dropped.
    return std::unique_ptr<LilvState, void (*) (LilvState*)> (state, lilv_state_free);
}

void Instance::restoreState (const LilvState& state)
{
    // The null set-value callback means no port values are written, and the bounded feature list
    // is passed.
    lilv_state_restore (&state, instance, nullptr, nullptr, 0, bundle.getFeatures());
}
} // namespace kov::test::lv2host
