#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

/** A small LV2 host on lilv, the library that LV2 hosts such as Ardour, Carla and jalv build on. It knows
    nothing of JUCE or of the plug-in: what it reports is what such a host would see. */
namespace kov::test::lv2host
{
/** Whether the host promises the plug-in a largest run: the options feature with bufsz:maxBlockLength and
    bufsz:boundedBlockLength, or neither, as simple hosts such as lv2file do. */
enum class BlockLengths
{
    bounded,
    unbounded
};

/** One plug-in of a bundle on disk, loaded into a lilv world of its own, with the features a host passes:
    a URI map, and the block length options and bounded block lengths unless asked without. */
class Bundle final
{
public:
    /** Loads the bundle in folder and finds the plug-in pluginUri in it; null, with the reason in error, when
        that fails. */
    static std::unique_ptr<Bundle> load (const std::string& folder, const std::string& pluginUri, int maxBlockSize, std::string& error);

    ~Bundle();

    Bundle (const Bundle&) = delete;
    Bundle& operator= (const Bundle&) = delete;

    LilvWorld* getWorld() const noexcept { return world; }
    const LilvPlugin* getPlugin() const noexcept { return plugin; }

    /** A node for a URI, freed with the bundle. */
    const LilvNode* uri (const std::string& text);

    /** Every object of (subject, predicate), as text: URIs as written, literals as their value. */
    std::vector<std::string> objectsOf (const LilvNode* subject, const std::string& predicate);

    /** The only object of (subject, predicate) as text, or "" when there is none. */
    std::string objectOf (const LilvNode* subject, const std::string& predicate);

    LV2_URID map (const char* text);
    LV2_URID_Map* getMap() noexcept { return &mapFeatureData; }
    const LV2_Feature* const* getFeatures (BlockLengths blockLengths = BlockLengths::bounded) const noexcept
    {
        return blockLengths == BlockLengths::bounded ? features.data() : unboundedFeatures.data();
    }
    int getMaxBlockSize() const noexcept { return maxBlockSize; }

private:
    Bundle (int maxBlockSize);

    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* text);
    static const char* unmapUri (LV2_URID_Unmap_Handle handle, LV2_URID urid);

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;

    // The plug-in may map URIs from a thread of its own.
    std::mutex uridLock;
    std::unordered_map<std::string, LV2_URID> uridOf;
    std::vector<std::string> uriOf { "" };

    int maxBlockSize;
    std::int32_t maxBlockLength;
    LV2_URID_Map mapFeatureData { this, mapUri };
    LV2_URID_Unmap unmapFeatureData { this, unmapUri };
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureList;
    std::vector<const LV2_Feature*> features, unboundedFeatures;
};

/** One instance of the bundle's plug-in with its ports connected, stereo in and out, driven the way a host
    drives it: parameters reach it as patch:Set messages on its control port at the start of a run. */
class Instance final
{
public:
    /** Instantiates the plug-in at a sample rate; null when it refuses. It is not yet active. */
    static std::unique_ptr<Instance> create (Bundle& bundle, double sampleRate, BlockLengths blockLengths = BlockLengths::bounded);

    ~Instance();

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    void activate();
    void deactivate();

    /** Sends a parameter's real value, as named in the plug-in's description, with the next run. */
    void setParameter (const std::string& parameterUri, float value);

    /** The host's on/off switch for the plug-in (its lv2:enabled port). */
    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled ? 1.0f : 0.0f; }

    /** Processes one block of two channels from in to out, separate buffers as hosts use them. */
    void run (const float* const* in, float* const* out, int numSamples);

    /** Saves the instance's state the way hosts save it with a project. */
    std::unique_ptr<LilvState, void (*) (LilvState*)> saveState();

    /** Restores a state saved with saveState, or a preset's state. */
    void restoreState (const LilvState& state);

    /** What the plug-in wrote to its latency port in the last run, in samples. */
    float getReportedLatency() const noexcept { return latency; }

private:
    Instance (Bundle& bundle, LilvInstance* instance);

    std::optional<std::uint32_t> portIndex (const char* symbol) const;
    bool connectPort (const char* symbol, void* data);

    Bundle& bundle;
    LilvInstance* instance;
    bool active = false;

    std::uint32_t audioIn[2] {}, audioOut[2] {};

    // Atom buffers must be 64-bit aligned.
    std::vector<std::uint64_t> controlIn, controlOut;
    LV2_Atom_Forge forge;
    std::vector<std::pair<LV2_URID, float>> pendingParameters;

    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace kov::test::lv2host
