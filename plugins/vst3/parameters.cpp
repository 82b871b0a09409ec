// BridgeVst3Plugin's edit-controller side (main thread): the parameters, answered from the
// cache or forwarded to the host, a load that refreshes the cached values, and the controller's
// other small operations.
#include "plugins/vst3/bridge_plugin.h"

#include "core/string_convert.h"
#include "pluginterfaces/vst/ivstunits.h"

namespace kelvarine {

using namespace Steinberg;

template <class LoadRequest>
tresult BridgeVst3Plugin::loadAndRefresh(const LoadRequest& request, bool refresh) {
    const HostAnswerTo<LoadRequest> answer = host_.send(request);
    if (!answer.answered) {
        return kResultFalse;
    }
    // Refused or not, the plug-in may have taken part of it.
    if (refresh) {
        refreshParamValues();
    }
    return answer.status;
}

int32 PLUGIN_API BridgeVst3Plugin::getParameterCount() {
    return paramCache_.count();
}

tresult PLUGIN_API BridgeVst3Plugin::getParameterInfo(int32 paramIndex, Vst::ParameterInfo& info) {
    if (!paramCache_.info(paramIndex, info)) {
        return kInvalidArgument;
    }
    // The wrapper describes no units (IUnitInfo), so every parameter is in the root unit.
    info.unitId = Vst::kRootUnitId;
    return kResultOk;
}

Vst::ParamValue PLUGIN_API BridgeVst3Plugin::getParamNormalized(Vst::ParamID id) {
    serviceMainQueue();
    return paramCache_.value(id);
}

tresult PLUGIN_API BridgeVst3Plugin::setParamNormalized(Vst::ParamID id, Vst::ParamValue value) {
    // A DAW sets a read-only parameter only to hand a block's output change back to the
    // controller. What the host says as the plug-in takes it (a latency restart) reaches the
    // DAW before the call returns: without an open editor, a DAW may give the plug-in no other
    // time on its main thread.
    const ServiceOnReturn handBack(paramCache_.isReadOnly(id));
    updateCachedParamValue(id, value);
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    // A program change loads the program's values into the other parameters.
    if (paramCache_.isProgramChange(id)) {
        return loadAndRefresh(SetParamRequest{{id, value}});
    }
    return sendStatus(SetParamRequest{{id, value}});
}

tresult PLUGIN_API BridgeVst3Plugin::getParamStringByValue(Vst::ParamID id,
                                                           Vst::ParamValue valueNormalized,
                                                           Vst::String128 string) {
    if (!host_.isConnected()) {
        return kResultFalse;
    }
    const auto answer = send(ParamToStringRequest{{id, valueNormalized}});
    if (!answer.answered || !answer.complete) {
        return kResultFalse;
    }
    if (string != nullptr) {
        vst3::toString128(answer.reply.text, reinterpret_cast<char16_t*>(string));
    }
    return answer.status;
}

tresult PLUGIN_API BridgeVst3Plugin::getParamValueByString(Vst::ParamID id, Vst::TChar* string,
                                                           Vst::ParamValue& valueNormalized) {
    if (string == nullptr || !host_.isConnected()) {
        return kResultFalse;
    }
    const auto answer = send(StringToParamRequest{
        id, vst3::utf16ToUtf8(reinterpret_cast<const char16_t*>(string), vst3::kString128Units)});
    if (!answer.answered || !answer.complete) {
        return kResultFalse;
    }
    valueNormalized = answer.reply.value;
    return answer.status;
}

template <class ConvertRequest>
Vst::ParamValue BridgeVst3Plugin::convertParam(Vst::ParamID id, Vst::ParamValue value) {
    if (!host_.isConnected()) {
        return value;
    }
    const auto answer = send(ConvertRequest{{id, value}});
    return answer.ok() && answer.complete ? answer.reply.value : value;
}

Vst::ParamValue PLUGIN_API BridgeVst3Plugin::normalizedParamToPlain(Vst::ParamID id,
                                                                    Vst::ParamValue value) {
    return convertParam<Vst3ParamToPlainRequest>(id, value);
}

Vst::ParamValue PLUGIN_API BridgeVst3Plugin::plainParamToNormalized(Vst::ParamID id,
                                                                    Vst::ParamValue value) {
    return convertParam<Vst3PlainToParamRequest>(id, value);
}

tresult PLUGIN_API BridgeVst3Plugin::setComponentHandler(Vst::IComponentHandler* handler) {
    componentHandler_ = handler;
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::setKnobMode(Vst::KnobMode /*mode*/) {
    return kResultOk;
}

tresult PLUGIN_API BridgeVst3Plugin::openHelp(TBool /*onlyCheck*/) {
    return kResultFalse;
}

tresult PLUGIN_API BridgeVst3Plugin::openAboutBox(TBool /*onlyCheck*/) {
    return kResultFalse;
}

// The loads of state.cpp.
template tresult BridgeVst3Plugin::loadAndRefresh(const Vst3SetStateRequest&, bool);
template tresult BridgeVst3Plugin::loadAndRefresh(const Vst3SetControllerStateRequest&, bool);

} // namespace kelvarine
