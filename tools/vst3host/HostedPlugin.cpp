/*
 * Hosts one VST3 audio effect from a loaded module. initialise creates and initialises the
 * component, finds or creates its controller, connects the two, copies the component's state into
 * the controller, activates the default buses and reads the main channel counts. After that, bus,
 * parameter, program and state queries pass through to the component, processor or controller,
 * with VST3 strings converted to UTF-8. startProcessing and stopProcessing step through setup,
 * activation and processing in order. process wraps the caller's buffers and fills in parameter
 * changes and a transport that advances after each block.
 */
#include "vst3host/HostedPlugin.h"

#include <pluginterfaces/base/funknownimpl.h>
#include <pluginterfaces/vst/vstspeaker.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/utility/stringconvert.h>

#include <cmath>
#include <cstring>

namespace kov::vst3host
{
namespace
{
    namespace StringConvert = Steinberg::Vst::StringConvert;
    using Steinberg::kResultOk;

    // Conversion is bounded to the array's 128 characters.
    std::string toUtf8 (const Steinberg::Vst::String128 text) { return StringConvert::convert (text, 128); }

    template <typename Interface>
    Steinberg::IPtr<Interface> queryFrom (Steinberg::FUnknown* object)
    {
        // A null object gives a null pointer without a query; U::cast also gives null when the
        // interface is absent.
        return object != nullptr ? Steinberg::U::cast<Interface> (object) : nullptr;
    }

    bool answersQuery (Steinberg::FUnknown* object, const Uid& iid)
    {
        if (object == nullptr)
            return false;

        Steinberg::TUID tuid;
        std::memcpy (tuid, iid.data(), iid.size());

        void* result = nullptr;
        if (object->queryInterface (tuid, &result) != kResultOk || result == nullptr)
            return false;

        // A successful queryInterface adds a reference to the result. Only the answer is wanted
        // here, so the reference is released at once.
        static_cast<Steinberg::FUnknown*> (result)->release();
        return true;
    }
} // namespace

//==============================================================================
/** The host's side of IComponentHandler. Edits and restarts that the plug-in reports are accepted and
    otherwise ignored: this host has no automation lanes, project or editor to update. */
class HostedPlugin::ComponentHandler final : public Steinberg::U::ImplementsNonDestroyable<Steinberg::U::Directly<Steinberg::Vst::IComponentHandler>>
{
public:
    Steinberg::tresult PLUGIN_API beginEdit (Steinberg::Vst::ParamID) override { return kResultOk; }
    Steinberg::tresult PLUGIN_API performEdit (Steinberg::Vst::ParamID, Steinberg::Vst::ParamValue) override { return kResultOk; }
    Steinberg::tresult PLUGIN_API endEdit (Steinberg::Vst::ParamID) override { return kResultOk; }
    Steinberg::tresult PLUGIN_API restartComponent (Steinberg::int32) override { return kResultOk; }
};

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::create (std::shared_ptr<PluginModule> module, std::string& error)
{
    if (module == nullptr)
    {
        error = "no module";
        return nullptr;
    }

    // If initialise fails, the unique_ptr destroys the partly built plugin here. The destructor
    // then undoes only the steps whose flags initialise had set.
    std::unique_ptr<HostedPlugin> plugin (new HostedPlugin (std::move (module)));

    if (! plugin->initialise (error))
        return nullptr;

    return plugin;
}

HostedPlugin::HostedPlugin (std::shared_ptr<PluginModule> m)
    : module (std::move (m))
    , componentHandler (std::make_unique<ComponentHandler>())
{
    // The transport starts playing at 120 BPM in 4/4. Its flags mark tempo, signature, continuous
    // time and musical position as valid, so a plug-in that syncs to tempo can read them.
    transport.state = Steinberg::Vst::ProcessContext::kPlaying
                      | Steinberg::Vst::ProcessContext::kTempoValid
                      | Steinberg::Vst::ProcessContext::kTimeSigValid
                      | Steinberg::Vst::ProcessContext::kContTimeValid
                      | Steinberg::Vst::ProcessContext::kProjectTimeMusicValid;
    transport.tempo = 120.0;
    transport.timeSigNumerator = 4;
    transport.timeSigDenominator = 4;
}

bool HostedPlugin::initialise (std::string& error)
{
    const auto processorClass = module->findClass (kVstAudioEffectClass);

    if (! processorClass.has_value())
    {
        // kVstAudioEffectClass is a string literal, so it joins the quoted message at compile
        // time.
        error = "the factory offers no \"" kVstAudioEffectClass "\"";
        return false;
    }

    componentClassId = processorClass->cid;
    component = module->createInstance<Steinberg::Vst::IComponent> (componentClassId);

    if (component == nullptr)
    {
        error = "the factory could not create the component " + toHex (componentClassId);
        return false;
    }

    if (component->initialize (module->getHostContext()) != kResultOk)
    {
        error = "the component refused to initialise";
        return false;
    }

    // Set as soon as initialize succeeds, so the destructor still calls terminate if a later step
    // here fails.
    componentInitialised = true;

    // The processor is the component object, reached through another interface.
    audioProcessor = queryFrom<Steinberg::Vst::IAudioProcessor> (component);

    if (audioProcessor == nullptr)
    {
        error = "the component has no IAudioProcessor";
        return false;
    }

    // A separate controller class is the rule; a component that is its own controller is allowed.
    if (const auto controllerId = getControllerClassId())
    {
        controller = module->createInstance<Steinberg::Vst::IEditController> (*controllerId);

        if (controller == nullptr)
        {
            error = "the factory could not create the controller " + toHex (*controllerId);
            return false;
        }

        if (controller->initialize (module->getHostContext()) != kResultOk)
        {
            error = "the controller refused to initialise";
            return false;
        }

        controllerInitialised = true;
    }
    else
    {
        controller = queryFrom<Steinberg::Vst::IEditController> (component);
        // singleComponent is set before the null check. With it set, no connection is attempted,
        // and controllerInitialised stays false, so the controller is never terminated separately.
        singleComponent = true;

        if (controller == nullptr)
        {
            error = "the component names no controller class and is no controller itself";
            return false;
        }
    }

    // The handler outlives the controller's use of it, because the destructor clears it before
    // terminate.
    controller->setComponentHandler (componentHandler.get());

    if (! singleComponent)
    {
        componentConnection = queryFrom<Steinberg::Vst::IConnectionPoint> (component);
        controllerConnection = queryFrom<Steinberg::Vst::IConnectionPoint> (controller);

        // Both sides must offer IConnectionPoint. Each is connected to the other, and connected
        // records that the destructor must disconnect both.
        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->connect (controllerConnection);
            controllerConnection->connect (componentConnection);
            connected = true;
        }
    }

    // Hosts bring a new controller in line with its component before anything else.
    auto stream = Steinberg::owned (new Steinberg::MemoryStream());

    if (component->getState (stream) == kResultOk)
    {
        // Without this rewind, the controller would start reading at the end of what getState
        // wrote and find nothing.
        stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (stream);
    }

    for (auto type : { Steinberg::Vst::kAudio, Steinberg::Vst::kEvent })
    {
        for (auto direction : { Steinberg::Vst::kInput, Steinberg::Vst::kOutput })
        {
            for (Steinberg::int32 i = 0; i < component->getBusCount (type, direction); ++i)
            {
                Steinberg::Vst::BusInfo info {};

                // Only buses marked active by default are switched on; the result of activateBus
                // is not checked.
                if (component->getBusInfo (type, direction, i, info) == kResultOk
                    && (info.flags & Steinberg::Vst::BusInfo::kDefaultActive) != 0)
                    component->activateBus (type, direction, i, true);
            }
        }
    }

    // Reads the channel counts now, so process has them even before setupProcessing reads them
    // again.
    updateChannelCounts();
    return true;
}

HostedPlugin::~HostedPlugin()
{
    // Teardown runs in the reverse order of initialise: stop, disconnect, clear the handler,
    // terminate the controller, then terminate the component.
    stopProcessing();

    if (connected)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }

    if (controller != nullptr)
        controller->setComponentHandler (nullptr);

    if (controllerInitialised)
        controller->terminate();

    if (componentInitialised)
        component->terminate();

    // References are dropped here, in the destructor body, so they are released before any member,
    // the module included, is destroyed.
    controllerConnection = nullptr;
    componentConnection = nullptr;
    controller = nullptr;
    audioProcessor = nullptr;
    component = nullptr;
}

//==============================================================================
bool HostedPlugin::componentSupports (const Uid& iid) const { return answersQuery (component, iid); }
bool HostedPlugin::controllerSupports (const Uid& iid) const { return answersQuery (controller, iid); }

std::optional<Uid> HostedPlugin::getControllerClassId() const
{
    Steinberg::TUID cid {};

    // A failed call, or an id equal to a default Uid, both mean there is no separate controller
    // class.
    if (component->getControllerClassId (cid) != kResultOk)
        return std::nullopt;

    const auto uid = toUid (cid);

    if (uid == Uid {})
        return std::nullopt;

    return uid;
}

//==============================================================================
std::vector<BusInfo> HostedPlugin::getBusInfos (Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection direction) const
{
    std::vector<BusInfo> result;
    const auto count = component->getBusCount (type, direction);

    for (Steinberg::int32 i = 0; i < count; ++i)
    {
        Steinberg::Vst::BusInfo info {};

        // Buses whose info query fails are skipped, so the result may be shorter than the count,
        // and its positions need not match bus indices.
        if (component->getBusInfo (type, direction, i, info) != kResultOk)
            continue;

        BusInfo bus;
        bus.name = toUtf8 (info.name);
        bus.mediaType = info.mediaType;
        bus.direction = info.direction;
        bus.channelCount = info.channelCount;
        bus.busType = info.busType;
        bus.flags = info.flags;

        // Only audio buses have speaker arrangements; the result of this query is not checked.
        if (type == Steinberg::Vst::kAudio)
            audioProcessor->getBusArrangement (direction, i, bus.arrangement);

        result.push_back (bus);
    }

    return result;
}

bool HostedPlugin::setBusArrangements (std::vector<Steinberg::Vst::SpeakerArrangement> inputs,
                                       std::vector<Steinberg::Vst::SpeakerArrangement> outputs)
{
    const auto result = audioProcessor->setBusArrangements (inputs.data(),
                                                            (Steinberg::int32) inputs.size(),
                                                            outputs.data(),
                                                            (Steinberg::int32) outputs.size());
    // A refusal may still have moved the plug-in to its nearest layout.
    updateChannelCounts();
    return result == kResultOk;
}

std::optional<Steinberg::Vst::SpeakerArrangement> HostedPlugin::getBusArrangement (Steinberg::Vst::BusDirection direction, std::int32_t index) const
{
    Steinberg::Vst::SpeakerArrangement arrangement = 0;

    if (audioProcessor->getBusArrangement (direction, index, arrangement) != kResultOk)
        return std::nullopt;

    return arrangement;
}

void HostedPlugin::updateChannelCounts()
{
    // Counts only the first audio bus in each direction. No bus, or a failed query, gives 0
    // channels; a stereo arrangement gives 2.
    const auto mainChannels = [this] (Steinberg::Vst::BusDirection direction)
    {
        Steinberg::Vst::SpeakerArrangement arrangement = 0;

        if (component->getBusCount (Steinberg::Vst::kAudio, direction) == 0
            || audioProcessor->getBusArrangement (direction, 0, arrangement) != kResultOk)
            return 0;

        return (int) Steinberg::Vst::SpeakerArr::getChannelCount (arrangement);
    };

    numInputChannels = mainChannels (Steinberg::Vst::kInput);
    numOutputChannels = mainChannels (Steinberg::Vst::kOutput);
}

bool HostedPlugin::canProcessSampleSize (Steinberg::int32 symbolicSampleSize) const
{
    return audioProcessor->canProcessSampleSize (symbolicSampleSize) == kResultOk;
}

std::uint32_t HostedPlugin::getLatencySamples() const { return audioProcessor->getLatencySamples(); }
std::uint32_t HostedPlugin::getTailSamples() const { return audioProcessor->getTailSamples(); }

//==============================================================================
std::vector<ParameterInfo> HostedPlugin::getParameters() const
{
    std::vector<ParameterInfo> result;
    // Parameters whose info query fails are left out, so the list may be shorter than count.
    const auto count = controller->getParameterCount();

    for (Steinberg::int32 i = 0; i < count; ++i)
    {
        Steinberg::Vst::ParameterInfo info {};

        if (controller->getParameterInfo (i, info) != kResultOk)
            continue;

        ParameterInfo parameter;
        parameter.id = info.id;
        parameter.title = toUtf8 (info.title);
        parameter.shortTitle = toUtf8 (info.shortTitle);
        parameter.units = toUtf8 (info.units);
        parameter.stepCount = info.stepCount;
        parameter.defaultNormalizedValue = info.defaultNormalizedValue;
        parameter.unitId = info.unitId;
        parameter.flags = info.flags;
        result.push_back (parameter);
    }

    return result;
}

std::optional<ParameterInfo> HostedPlugin::findParameter (Steinberg::Vst::ParamID id) const
{
    // The whole parameter list is rebuilt on every call, and the first entry with a matching id is
    // returned.
    for (auto& parameter : getParameters())
        if (parameter.id == id)
            return parameter;

    return std::nullopt;
}

std::optional<std::string> HostedPlugin::getParamStringByValue (Steinberg::Vst::ParamID id, double normalisedValue) const
{
    Steinberg::Vst::String128 text {};

    if (controller->getParamStringByValue (id, normalisedValue, text) != kResultOk)
        return std::nullopt;

    return toUtf8 (text);
}

std::optional<double> HostedPlugin::getParamValueByString (Steinberg::Vst::ParamID id, const std::string& text) const
{
    // The UTF-8 text is converted to UTF-16, and const_cast is needed because the interface takes
    // a non-const TChar pointer.
    auto wide = StringConvert::convert (text);
    Steinberg::Vst::ParamValue value = 0.0;

    if (controller->getParamValueByString (id, const_cast<Steinberg::Vst::TChar*> (wide.c_str()), value) != kResultOk)
        return std::nullopt;

    return value;
}

double HostedPlugin::normalizedParamToPlain (Steinberg::Vst::ParamID id, double normalisedValue) const
{
    return controller->normalizedParamToPlain (id, normalisedValue);
}

double HostedPlugin::getParamNormalized (Steinberg::Vst::ParamID id) const { return controller->getParamNormalized (id); }

bool HostedPlugin::setParamNormalized (Steinberg::Vst::ParamID id, double normalisedValue)
{
    return controller->setParamNormalized (id, normalisedValue) == kResultOk;
}

//==============================================================================
Steinberg::IPtr<Steinberg::Vst::IUnitInfo> HostedPlugin::getUnitInfo() const
{
    // The controller is asked first and the component second, since either may implement
    // IUnitInfo.
    if (auto unitInfo = queryFrom<Steinberg::Vst::IUnitInfo> (controller))
        return unitInfo;

    return queryFrom<Steinberg::Vst::IUnitInfo> (component);
}

std::vector<ProgramListInfo> HostedPlugin::getProgramLists() const
{
    std::vector<ProgramListInfo> result;
    auto unitInfo = getUnitInfo();

    if (unitInfo == nullptr)
        return result;

    for (Steinberg::int32 i = 0; i < unitInfo->getProgramListCount(); ++i)
    {
        Steinberg::Vst::ProgramListInfo info {};

        // Program lists whose info query fails are left out.
        if (unitInfo->getProgramListInfo (i, info) == kResultOk)
            result.push_back ({ info.id, toUtf8 (info.name), info.programCount });
    }

    return result;
}

std::optional<std::string> HostedPlugin::getProgramName (Steinberg::Vst::ProgramListID listId, std::int32_t programIndex) const
{
    auto unitInfo = getUnitInfo();
    Steinberg::Vst::String128 name {};

    if (unitInfo == nullptr || unitInfo->getProgramName (listId, programIndex, name) != kResultOk)
        return std::nullopt;

    return toUtf8 (name);
}

//==============================================================================
std::optional<std::vector<char>> HostedPlugin::getComponentState() const
{
    // owned takes over the single reference made by new, so the stream is freed when this function
    // returns.
    auto stream = Steinberg::owned (new Steinberg::MemoryStream());

    if (component->getState (stream) != kResultOk)
        return std::nullopt;

    const auto* data = stream->getData();
    // The bytes are copied out before the stream is freed.
    return std::vector<char> (data, data + stream->getSize());
}

bool HostedPlugin::setComponentState (const std::vector<char>& state)
{
    // The stream reads the caller's bytes in place; neither side writes to them.
    auto stream = Steinberg::owned (new Steinberg::MemoryStream (const_cast<char*> (state.data()), (Steinberg::TSize) state.size()));

    // The component reads the state first. The controller then reads the same bytes after a
    // rewind, and only if the component accepted them.
    if (component->setState (stream) != kResultOk)
        return false;

    stream->seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    return controller->setComponentState (stream) == kResultOk;
}

//==============================================================================
bool HostedPlugin::startProcessing (double sampleRate, std::int32_t maximumBlockSize)
{
    // Any earlier session is stopped first, so a second call restarts with the new rate and block
    // size.
    stopProcessing();

    // The order is fixed: setupProcessing before setActive(true), and setActive before
    // setProcessing.
    if (! setupProcessing (sampleRate, maximumBlockSize) || ! setActive (true))
        return false;

    // Some plug-ins do not implement setProcessing; hosts carry on regardless.
    if (! setProcessing (true))
        return false;

    // Each new session starts the transport again at position zero.
    transport.projectTimeSamples = 0;
    transport.continousTimeSamples = 0;
    transport.projectTimeMusic = 0.0;
    return true;
}

void HostedPlugin::stopProcessing()
{
    // Only the steps that succeeded are undone, in reverse: processing first, then activity.
    if (processing)
        setProcessing (false);

    if (active)
        setActive (false);

    // Both flags are cleared even if a call failed, so the next start begins from a clean state.
    processing = false;
    active = false;
}

bool HostedPlugin::setupProcessing (double sampleRate, std::int32_t maximumBlockSize)
{
    // Every session uses realtime mode with 32-bit samples, matching the float buffers that
    // process passes.
    setup.processMode = Steinberg::Vst::kRealtime;
    setup.symbolicSampleSize = Steinberg::Vst::kSample32;
    setup.maxSamplesPerBlock = maximumBlockSize;
    setup.sampleRate = sampleRate;
    transport.sampleRate = sampleRate;

    if (audioProcessor->setupProcessing (setup) != kResultOk)
        return false;

    // The main channel counts are read again after setup.
    updateChannelCounts();
    return true;
}

bool HostedPlugin::setActive (bool shouldBeActive)
{
    const auto result = component->setActive (shouldBeActive);

    // active changes only on success, so stopProcessing deactivates only a component that really
    // is active.
    if (result == kResultOk)
        active = shouldBeActive;

    return result == kResultOk;
}

bool HostedPlugin::setProcessing (bool shouldProcess)
{
    const auto result = audioProcessor->setProcessing (shouldProcess);

    // kNotImplemented counts as success, so a plug-in without setProcessing can still process.
    if (result != kResultOk && result != Steinberg::kNotImplemented)
        return false;

    processing = shouldProcess;
    return true;
}

void HostedPlugin::setTransportPlaying (bool shouldPlay) noexcept
{
    if (shouldPlay)
        transport.state |= Steinberg::Vst::ProcessContext::kPlaying;
    else
        transport.state &= ~(Steinberg::uint32) Steinberg::Vst::ProcessContext::kPlaying;
}

bool HostedPlugin::process (const float* const* inputs,
                            float* const* outputs,
                            std::int32_t numSamples,
                            const std::vector<ParameterChange>& changes,
                            const Steinberg::Vst::ProcessContext* context)
{
    // A block is refused outside a session, when its length is negative, or when it exceeds the
    // maximum given to setupProcessing. With a maximum of 512, a 513-sample block fails without
    // calling the plug-in.
    if (! processing || numSamples < 0 || numSamples > setup.maxSamplesPerBlock)
        return false;

    // Only the main buses are fed; the plug-ins this host is meant for have no others.
    Steinberg::Vst::AudioBusBuffers inputBus;
    inputBus.numChannels = numInputChannels;
    // const_cast is needed because AudioBusBuffers holds non-const pointers.
    inputBus.channelBuffers32 = const_cast<float**> (inputs);

    Steinberg::Vst::AudioBusBuffers outputBus;
    outputBus.numChannels = numOutputChannels;
    outputBus.channelBuffers32 = const_cast<float**> (outputs);

    Steinberg::Vst::ProcessData data;
    data.numSamples = numSamples;
    // No bus is passed in a direction whose main bus has no channels.
    data.numInputs = numInputChannels > 0 ? 1 : 0;
    data.numOutputs = numOutputChannels > 0 ? 1 : 0;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.processContext = const_cast<Steinberg::Vst::ProcessContext*> (context);

    return processData (data, changes) == kResultOk;
}

Steinberg::tresult HostedPlugin::processData (Steinberg::Vst::ProcessData& data, const std::vector<ParameterChange>& changes)
{
    // Both lists are emptied for each block, so a block carries only its own changes.
    inputChanges.clear();
    outputChanges.clear();

    for (auto& change : changes)
        inputChanges.addChange (change.id, change.sampleOffset, change.normalisedValue);

    data.processMode = setup.processMode;
    data.symbolicSampleSize = setup.symbolicSampleSize;

    // Fields the caller has already set are kept; only empty ones are pointed at this object's
    // lists and transport.
    if (data.inputParameterChanges == nullptr)
        data.inputParameterChanges = &inputChanges;

    if (data.outputParameterChanges == nullptr)
        data.outputParameterChanges = &outputChanges;

    if (data.processContext == nullptr)
        data.processContext = &transport;

    const auto result = audioProcessor->process (data);

    // Positions advance after the call, so the plug-in sees the start of its block. At 48000 Hz
    // and 120 BPM, a 480-sample block adds 480 / 48000 * 120 / 60 = 0.02 quarter notes.
    transport.projectTimeSamples += data.numSamples;
    transport.continousTimeSamples += data.numSamples;

    // A host may have been given a rate that is no rate at all; its music time then stands still.
    if (setup.sampleRate > 0.0 && std::isfinite (setup.sampleRate))
        transport.projectTimeMusic += data.numSamples / setup.sampleRate * transport.tempo / 60.0;

    return result;
}

std::vector<ParameterChange> HostedPlugin::getLastBlockValues()
{
    // The input changes come first and the plug-in's reported changes after, so anyone applying
    // them in order ends with the plug-in's own value for a parameter.
    auto values = inputChanges.getLastValues();
    const auto reported = outputChanges.getLastValues();
    values.insert (values.end(), reported.begin(), reported.end());
    return values;
}

void HostedPlugin::updateControllerFromLastBlock()
{
    // Brings the controller in line with what the processor received or reported in the last
    // block; the result of each call is ignored.
    for (auto& change : getLastBlockValues())
        controller->setParamNormalized (change.id, change.normalisedValue);
}

//==============================================================================
Steinberg::IPtr<Steinberg::IPlugView> HostedPlugin::createEditorView() const
{
    // owned adopts the reference that createView returns without adding another. A plug-in with no
    // editor gives a null pointer.
    return Steinberg::owned (controller->createView (Steinberg::Vst::ViewType::kEditor));
}
} // namespace kov::vst3host
