#pragma once

#include "vst3host/ParameterChanges.h"
#include "vst3host/PluginModule.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kov::vst3host
{
/** One bus as IComponent::getBusInfo reports it, with the speaker arrangement of an audio bus. */
struct BusInfo
{
    std::string name;
    Steinberg::Vst::MediaType mediaType = Steinberg::Vst::kAudio;
    Steinberg::Vst::BusDirection direction = Steinberg::Vst::kInput;
    std::int32_t channelCount = 0;
    Steinberg::Vst::BusType busType = Steinberg::Vst::kMain;
    std::uint32_t flags = 0;
    Steinberg::Vst::SpeakerArrangement arrangement = 0;

    bool isDefaultActive() const noexcept { return (flags & Steinberg::Vst::BusInfo::kDefaultActive) != 0; }
};

/** One parameter as IEditController::getParameterInfo reports it. */
struct ParameterInfo
{
    Steinberg::Vst::ParamID id = 0;
    std::string title;
    std::string shortTitle;
    std::string units;
    std::int32_t stepCount = 0;
    double defaultNormalizedValue = 0.0;
    Steinberg::Vst::UnitID unitId = 0;
    std::int32_t flags = 0;

    bool hasFlag (std::int32_t flag) const noexcept { return (flags & flag) != 0; }
};

/** One program list as IUnitInfo::getProgramListInfo reports it. */
struct ProgramListInfo
{
    Steinberg::Vst::ProgramListID id = 0;
    std::string name;
    std::int32_t programCount = 0;
};

/** One plug-in instance driven the way a VST3 host drives it.

    Creating it instantiates the processor component, initialises it with the host context, creates its
    edit controller, connects the two both ways, hands the component's state to the controller and
    activates the buses that ask for it. Destroying it stops processing, disconnects, terminates and
    releases both before the module may be unloaded. All calls except process() belong on the thread
    that created the instance; process() belongs on one audio thread between startProcessing() and
    stopProcessing().
*/
class HostedPlugin final
{
public:
    /** Creates an instance of the module's first "Audio Module Class"; on failure returns nullptr and says why in error. */
    static std::unique_ptr<HostedPlugin> create (std::shared_ptr<PluginModule> module, std::string& error);

    ~HostedPlugin();

    HostedPlugin (const HostedPlugin&) = delete;
    HostedPlugin& operator= (const HostedPlugin&) = delete;

    //==============================================================================
    /** Whether the component (or the controller) answers queryInterface for iid. */
    bool componentSupports (const Uid& iid) const;
    bool controllerSupports (const Uid& iid) const;

    Uid getComponentClassId() const noexcept { return componentClassId; }
    std::optional<Uid> getControllerClassId() const;

    //==============================================================================
    std::vector<BusInfo> getBusInfos (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction) const;

    /** Asks the processor for these arrangements, one per audio bus; true only when it accepts them as they are. */
    bool setBusArrangements (std::vector<Steinberg::Vst::SpeakerArrangement> inputs,
                             std::vector<Steinberg::Vst::SpeakerArrangement> outputs);

    /** The arrangement that IAudioProcessor::getBusArrangement reports for an audio bus, if it reports one. */
    std::optional<Steinberg::Vst::SpeakerArrangement> getBusArrangement (Steinberg::Vst::BusDirection direction, std::int32_t index) const;

    bool canProcessSampleSize (Steinberg::int32 symbolicSampleSize) const;
    std::uint32_t getLatencySamples() const;
    std::uint32_t getTailSamples() const;

    //==============================================================================
    std::vector<ParameterInfo> getParameters() const;
    std::optional<ParameterInfo> findParameter (Steinberg::Vst::ParamID id) const;

    std::optional<std::string> getParamStringByValue (Steinberg::Vst::ParamID id, double normalisedValue) const;
    std::optional<double> getParamValueByString (Steinberg::Vst::ParamID id, const std::string& text) const;
    double normalizedParamToPlain (Steinberg::Vst::ParamID id, double normalisedValue) const;
    double getParamNormalized (Steinberg::Vst::ParamID id) const;

    /** What a host does when the user edits a value in its own generic editor; the processor learns of it
        only through the next block's parameter changes. */
    bool setParamNormalized (Steinberg::Vst::ParamID id, double normalisedValue);

    //==============================================================================
    std::vector<ProgramListInfo> getProgramLists() const;
    std::optional<std::string> getProgramName (Steinberg::Vst::ProgramListID listId, std::int32_t programIndex) const;

    /** The controller's IUnitInfo, or the component's when the controller has none. */
    Steinberg::IPtr<Steinberg::Vst::IUnitInfo> getUnitInfo() const;

    //==============================================================================
    /** The component's state block, as a host saves it with a project. */
    std::optional<std::vector<char>> getComponentState() const;

    /** Restores a saved block into the component, then hands it to the controller, as a host does on load. */
    bool setComponentState (const std::vector<char>& state);

    //==============================================================================
    /** setupProcessing (realtime, 32-bit), setActive (true) and setProcessing (true). */
    bool startProcessing (double sampleRate, std::int32_t maximumBlockSize);

    /** setProcessing (false) and setActive (false), whichever of them are due. */
    void stopProcessing();

    /** The single steps of startProcessing() and stopProcessing(), for hosts that take them in their own
        order. Each is passed on as it is asked for; true when the plug-in accepts it. */
    bool setupProcessing (double sampleRate, std::int32_t maximumBlockSize);
    bool setActive (bool shouldBeActive);
    bool setProcessing (bool shouldProcess);

    bool isProcessing() const noexcept { return processing; }

    /** Whether the transport that process() sends by default says that it plays (the default) or stands still. */
    void setTransportPlaying (bool shouldPlay) noexcept;
    bool isTransportPlaying() const noexcept { return (transport.state & Steinberg::Vst::ProcessContext::kPlaying) != 0; }

    /** Channel counts of the main buses in their current arrangement. */
    int getNumInputChannels() const noexcept { return numInputChannels; }
    int getNumOutputChannels() const noexcept { return numOutputChannels; }

    /** Processes one block of the main buses, with separate input and output buffers as hosts pass them.
        Without a context the host's own running transport (playing, 120 bpm, 4/4) is sent. */
    bool process (const float* const* inputs,
                  float* const* outputs,
                  std::int32_t numSamples,
                  const std::vector<ParameterChange>& changes = {},
                  const Steinberg::Vst::ProcessContext* context = nullptr);

    /** Passes data to IAudioProcessor::process, for tests of hosts that break the rules: its buses, sample
        count and silence flags are the caller's. The parameter change lists (these changes in, and the list
        that receives the plug-in's) and the transport are filled in where the caller left them null, the
        process mode and sample size of the last setup always. Unlike process() it checks nothing. */
    Steinberg::tresult processData (Steinberg::Vst::ProcessData& data, const std::vector<ParameterChange>& changes = {});

    /** The parameter changes that the plug-in reported in the last block. */
    ParameterChanges& getOutputParameterChanges() noexcept { return outputChanges; }

    /** The last value of every parameter that the last block changed, in either direction: first those
        the host sent in, then those the processor reported. Copy it on the audio thread after process(). */
    std::vector<ParameterChange> getLastBlockValues();

    /** What a host does on its UI thread after a block: tells the controller every value of
        getLastBlockValues(), so that it shows what the processor plays. The values the host sent must be
        among them, because a processor need not report back what it was sent (JUCE's does not). */
    void updateControllerFromLastBlock();

    //==============================================================================
    /** The controller's editor view ("editor"), or null when it offers none. The caller attaches it to
        a window and must have removed and released it before the instance is destroyed. */
    Steinberg::IPtr<Steinberg::IPlugView> createEditorView() const;

    //==============================================================================
    Steinberg::Vst::IComponent& getComponent() const noexcept { return *component; }
    Steinberg::Vst::IAudioProcessor& getAudioProcessor() const noexcept { return *audioProcessor; }
    Steinberg::Vst::IEditController& getController() const noexcept { return *controller; }

private:
    class ComponentHandler;

    explicit HostedPlugin (std::shared_ptr<PluginModule> module);

    bool initialise (std::string& error);
    void updateChannelCounts();

    // Declared first so that it is released last: the module must outlive every object that came from it.
    std::shared_ptr<PluginModule> module;
    std::unique_ptr<ComponentHandler> componentHandler;

    Uid componentClassId {};
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> audioProcessor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> componentConnection;
    Steinberg::IPtr<Steinberg::Vst::IConnectionPoint> controllerConnection;

    bool componentInitialised = false;
    bool controllerInitialised = false;
    bool singleComponent = false;
    bool connected = false;
    bool active = false;
    bool processing = false;

    int numInputChannels = 0;
    int numOutputChannels = 0;

    Steinberg::Vst::ProcessSetup setup {};
    Steinberg::Vst::ProcessContext transport {};
    ParameterChanges inputChanges;
    ParameterChanges outputChanges;
};
} // namespace kov::vst3host
