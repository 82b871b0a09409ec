#include "host/vst3/component_handler.h"

#include "core/records/common_records.h"
#include "core/records/vst3_records.h"
#include "host/common/host_event.h"

using namespace Steinberg;

namespace kelvarine {

IPtr<BridgeComponentHandler> BridgeComponentHandler::create(ControlChannel& control) {
    // Starts with the one reference that owned() takes over.
    return owned(new BridgeComponentHandler(control));
}

tresult PLUGIN_API BridgeComponentHandler::queryInterface(const TUID iid, void** obj) {
    if (obj == nullptr) {
        return kInvalidArgument;
    }
    QUERY_INTERFACE(iid, obj, FUnknown::iid, Vst::IComponentHandler)
    QUERY_INTERFACE(iid, obj, Vst::IComponentHandler::iid, Vst::IComponentHandler)
    QUERY_INTERFACE(iid, obj, Vst::IComponentHandler2::iid, Vst::IComponentHandler2)
    *obj = nullptr;
    return kNoInterface;
}

uint32 PLUGIN_API BridgeComponentHandler::addRef() {
    return refs_.add();
}

uint32 PLUGIN_API BridgeComponentHandler::release() {
    const uint32 left = refs_.drop();
    if (left == 0) {
        delete this;
    }
    return left;
}

tresult PLUGIN_API BridgeComponentHandler::beginEdit(Vst::ParamID id) {
    sendHostEvent(control_, BeginEditEvent{id});
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::performEdit(Vst::ParamID id, Vst::ParamValue value) {
    sendHostEvent(control_, PerformEditEvent{id, value});
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::endEdit(Vst::ParamID id) {
    sendHostEvent(control_, EndEditEvent{id});
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::restartComponent(int32 flags) {
    // The plug-in side reacts to the restart; the host itself only forgets the parameter ids it
    // keeps for REQ_GET_PARAM_VALUES when the list may have changed.
    if ((flags & (Steinberg::Vst::kReloadComponent | Steinberg::Vst::kParamTitlesChanged)) != 0) {
        listRestarts_.fetch_add(1);
    }
    // A latency restart carries the latency the plug-in reports now, so that the plug-in side
    // has it before it tells the DAW, which reads it at once.
    Vst::IAudioProcessor* processor = latencySource_.load();
    if ((flags & Vst::kLatencyChanged) != 0 && processor != nullptr) {
        sendHostEvent(control_,
                      RestartComponentLatencyEvent{flags, processor->getLatencySamples()});
    } else {
        sendHostEvent(control_, RestartComponentEvent{flags});
    }
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::setDirty(TBool) {
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::requestOpenEditor(FIDString) {
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::startGroupEdit() {
    return kResultOk;
}

tresult PLUGIN_API BridgeComponentHandler::finishGroupEdit() {
    return kResultOk;
}

} // namespace kelvarine
