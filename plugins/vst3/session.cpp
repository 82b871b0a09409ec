// BridgeVst3Plugin's life and host link: interfaces and reference count, initialize and
// terminate, the launch and stop of the host, host events and a lost host, and the restart.
#include "plugins/vst3/bridge_plugin.h"

#include "core/string_convert.h"
#include "plugins/vst3/module.h"
#include "plugins/vst3/plug_view.h"

#include <cstring>

namespace kelvarine {

using namespace Steinberg;

namespace {

// The wrapper's hosts: every host event reaches the instance.
const PluginHostKind kVst3HostKind{kVst3ShmPrefix, &gShmCounter};

} // namespace

BridgeVst3Plugin::BridgeVst3Plugin(BridgeManifest manifest, std::string bundlePath,
                                   std::string classId)
    : PluginSession(kVst3HostKind, std::move(manifest), std::move(bundlePath)),
      classId_(std::move(classId)) {}

BridgeVst3Plugin::~BridgeVst3Plugin() = default;

tresult PLUGIN_API BridgeVst3Plugin::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, ComponentShim)
    QUERY_INTERFACE(iid, obj, IPluginBase::iid, ComponentShim)
    QUERY_INTERFACE(iid, obj, Vst::IComponent::iid, ComponentShim)
    QUERY_INTERFACE(iid, obj, kBridgeSiblingIID.toTUID(), ComponentShim)
    QUERY_INTERFACE(iid, obj, Vst::IAudioProcessor::iid, Vst::IAudioProcessor)
    QUERY_INTERFACE(iid, obj, Vst::IEditController::iid, EditControllerShim)
    QUERY_INTERFACE(iid, obj, Vst::IEditController2::iid, Vst::IEditController2)
    QUERY_INTERFACE(iid, obj, Vst::IConnectionPoint::iid, Vst::IConnectionPoint)
    QUERY_INTERFACE(iid, obj, Vst::IProcessContextRequirements::iid,
                    Vst::IProcessContextRequirements)
    QUERY_INTERFACE(iid, obj, kBridgeSplitLinkIID.toTUID(), IBridgeSplitLink)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgeVst3Plugin::addRef() {
    return refs_.add();
}

uint32 PLUGIN_API BridgeVst3Plugin::release() {
    const uint32 left = refs_.drop();
    if (left == 0) {
        alive_->store(false);
        {
            std::lock_guard<std::mutex> lock(blockMutex_);
            shutdownHost();
        }
        delete this;
    }
    return left;
}

tresult PLUGIN_API BridgeVst3Plugin::initialize(FUnknown* /*context*/) {
    serviceMainQueue();
    if (initialized_) {
        return kResultOk;
    }
    std::lock_guard<std::mutex> blockLock(blockMutex_);
    if (!launchHost()) {
        return kResultFalse;
    }
    initialized_ = true;
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::terminate() {
    {
        std::lock_guard<std::mutex> lock(blockMutex_);
        shutdownHost();
    }
    initialized_ = false;
    // Nothing of the DAW's may be called after terminate, not even by a host event that is
    // still queued.
    componentHandler_ = nullptr;
    return kResultOk;
}

// Main thread, with blockMutex_ held.
bool BridgeVst3Plugin::launchHost() {
    HostAnswerTo<Vst3InitRequest> init;
    if (!launchHostProcess<Vst3InitRequest>(manifestTarget("vst3", classId_), kHostExitedText,
                                            init)) {
        return false;
    }
    applyInitReply(init.reply);
    // A short answer fails the launch; the host stays until terminate or the last release.
    return init.complete;
}

void BridgeVst3Plugin::applyInitReply(const Vst3InitReply& reply) {
    auto copyBuses = [](const std::vector<Vst3BusRecord>& records,
                        std::vector<CachedBusInfo>& out) {
        out.clear();
        for (const auto& r : records) {
            out.push_back({r.mediaType, r.direction, r.channelCount, r.name, r.busType, r.flags,
                           r.arrangement, (r.flags & 1u) != 0});
        }
    };
    copyBuses(reply.inputs.audio, audioInputs_);
    copyBuses(reply.inputs.event, eventInputs_);
    copyBuses(reply.outputs.audio, audioOutputs_);
    copyBuses(reply.outputs.event, eventOutputs_);
    for (auto* list : {&eventInputs_, &eventOutputs_}) {
        for (auto& bus : *list) {
            bus.arrangement = 0;
        }
    }
    canProcess32_ = reply.canProcess32;
    canProcess64_ = reply.canProcess64;
    latencySamples_.store(reply.latencySamples);
    tailSamples_.store(reply.tailSamples);
    processContextRequirements_ = reply.processContextRequirements;
    readParamList(reply.paramList);
}

// Main thread, with blockMutex_ held (or no block possible).
void BridgeVst3Plugin::shutdownHost() {
    stopHostProcess();
}

void BridgeVst3Plugin::onHostEvent(uint32_t id, const std::vector<uint8_t>& payload) {
    // An event whose payload runs short is dropped.
    switch (id) {
    case EVT_BEGIN_EDIT: {
        BeginEditEvent e;
        if (decodeRecord(payload, e) && handler() != nullptr) {
            handler()->beginEdit(e.paramId);
        }
        return;
    }
    case EVT_END_EDIT: {
        EndEditEvent e;
        if (decodeRecord(payload, e) && handler() != nullptr) {
            handler()->endEdit(e.paramId);
        }
        return;
    }
    case EVT_PERFORM_EDIT: {
        PerformEditEvent e;
        if (!decodeRecord(payload, e)) {
            return;
        }
        updateCachedParamValue(e.paramId, e.value);
        if (handler() != nullptr) {
            handler()->performEdit(e.paramId, e.value);
        }
        return;
    }
    case EVT_RESTART_COMPONENT: {
        RestartComponentEvent e;
        if (!decodeRecord(payload, e)) {
            return;
        }
        // New titles need the whole list; new values only need the values (one small answer,
        // and the list the DAW knows stays as it is).
        if ((e.flags & Vst::kParamTitlesChanged) != 0 && host_.isConnected()) {
            ++valuePulls_;
            const auto list = send(Vst3GetParamListRequest{});
            if (list.ok()) {
                readParamList(list.reply);
            }
        } else if ((e.flags & Vst::kParamValuesChanged) != 0) {
            pullParamValues(true);
        }
        applyRestartLatency(payload);
        if (handler() != nullptr) {
            handler()->restartComponent(e.flags);
        }
        return;
    }
    case EVT_VIEW_RESIZED: {
        ViewResizedEvent e;
        if (!decodeRecord(payload, e) || currentView_ == nullptr) {
            return;
        }
        currentView_->hostResized(e.width, e.height);
        return;
    }
    default:
        return;
    }
}

void BridgeVst3Plugin::showHostLost(const char* text) {
    if (currentView_ != nullptr) {
        currentView_->showHostFailure(text);
    }
}

bool BridgeVst3Plugin::restart() {
    // The values the DAW sees, and those it set or was told of after the last state, which
    // the new host would not have.
    ParamValuesReply shown, kept;
    return restartHost(
        [&] {
            shown = paramCache_.values();
            kept = paramCache_.markedValues();
        },
        [&] { return replayToHost(shown, kept); });
}

bool BridgeVst3Plugin::replayKeptState() {
    auto replay = [this](const auto& request) { send(request, kDefaultTimeoutMs); };
    const KeptState component = keptState(kComponentStateSlot);
    const KeptState controllerComponent = keptState(kControllerComponentStateSlot);
    const KeptState controller = keptState(kControllerStateSlot);
    if (component.have) {
        replay(Vst3SetStateRequest{component.bytes});
    }
    if (controllerComponent.have) {
        replay(Vst3SetControllerStateRequest{
            Vst3SetControllerStateRequest::kComponentStateForController,
            controllerComponent.bytes});
    }
    if (controller.have) {
        replay(Vst3SetControllerStateRequest{0, controller.bytes});
    }
    // The new host described its parameters before the states were replayed.
    const bool stateReplayed = component.have || controllerComponent.have || controller.have;
    if (stateReplayed) {
        pullParamValues();
    }
    return stateReplayed;
}

void BridgeVst3Plugin::reopenEditor() {
    if (currentView_ != nullptr) {
        currentView_->reopenAfterRestart();
    }
}

bool BridgeVst3Plugin::replayToHost(const ParamValuesReply& shown, const ParamValuesReply& kept) {
    // What the DAW set is replayed with the default time-out; a refusal does not stop it.
    auto replay = [this](const auto& request) { return send(request, kDefaultTimeoutMs); };
    // The buses as the DAW left them: arrangements first, then every bus it switched.
    if (haveArrangements_) {
        const auto answer = replay(arrangements_);
        if (answer.ok()) {
            applyArrangementsReply(answer.reply);
        }
    }
    for (const BusSwitch& s : busSwitches_) {
        replay(Vst3ActivateBusRequest{s.type, s.dir, s.index, s.state});
        auto& buses = s.type == Vst::kAudio ? (s.dir == Vst::kInput ? audioInputs_ : audioOutputs_)
                                            : (s.dir == Vst::kInput ? eventInputs_ : eventOutputs_);
        if (s.index >= 0 && s.index < static_cast<int32_t>(buses.size())) {
            buses[s.index].active = s.state;
        }
    }
    if (haveSetup_) {
        const auto answer = replay(setupRequest(setup_));
        if (answer.answered) {
            applySetupReply(answer);
        }
    }
    if (active_) {
        replay(SetActiveRequest{true});
    }
    if (processing_) {
        replay(SetProcessingRequest{true});
    }
    const bool stateReplayed = replayKeptState();
    replayParamValues(kept);
    // The DAW hears of values only where the new host's are other than it knew them.
    if (paramCache_.values().values != shown.values && componentHandler_ != nullptr) {
        componentHandler_->restartComponent(Vst::kParamValuesChanged);
    }
    return stateReplayed;
}

} // namespace kelvarine
