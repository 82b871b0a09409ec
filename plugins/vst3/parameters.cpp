// BridgeVst3Plugin's edit-controller side (main thread): the parameters, answered from the
// cache (a set then holds the value the controller made of it) or forwarded to the host, a load
// that refreshes the cached values, the values pulled from the host and given back to a
// restarted one, and the controller's other small operations.
#include "plugins/vst3/bridge_plugin.h"

#include "core/string_convert.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <algorithm>
#include <cmath>

namespace kelvarine {

using namespace Steinberg;

template <class LoadRequest>
tresult BridgeVst3Plugin::loadAndRefresh(const LoadRequest& request, bool refresh) {
    const uint64_t pulls = valuePulls_;
    const HostAnswerTo<LoadRequest> answer = host_.send(request);
    if (!answer.answered) {
        return kResultFalse;
    }
    // The host's events of the load came before its answer: a plug-in that restarted its
    // component inside the load has its values pulled and the DAW told now, once, with the
    // plug-in's flags; that pull stands for the load's.
    serviceMainQueue();
    // Refused or not, the plug-in may have taken part of it.
    if (refresh && valuePulls_ == pulls) {
        refreshParamValues();
    }
    return answer.status;
}

bool BridgeVst3Plugin::pullParamValues(bool listWhenUnknown) {
    if (!host_.isConnected()) {
        return false;
    }
    ++valuePulls_;
    const auto answer = send(GetParamValuesRequest{});
    if (!answer.ok() || !answer.complete) {
        // A host that predates the request answers kNotImplemented.
        if (!listWhenUnknown || !answer.answered || answer.status != kVst3NotHandledStatus) {
            return false;
        }
    } else {
        switch (paramCache_.applyValues(answer.reply)) {
        case Vst3ParamCache::Refresh::Changed:
            return true;
        case Vst3ParamCache::Refresh::Unchanged:
            return false;
        case Vst3ParamCache::Refresh::Mismatch:
            break;
        }
    }
    // The host lists other parameters than the cache (or predates the values): the whole list.
    const auto list = send(Vst3GetParamListRequest{});
    if (!list.ok()) {
        return false;
    }
    readParamList(list.reply);
    return true;
}

void BridgeVst3Plugin::refreshParamValues() {
    if (pullParamValues() && componentHandler_ != nullptr) {
        componentHandler_->restartComponent(Vst::kParamValuesChanged);
    }
}

void BridgeVst3Plugin::replayParamValues(const ParamValuesReply& kept) {
    replayPoints_.reset(kept.values.size());
    // Program changes first: a program loads values into the other parameters.
    for (const bool programs : {true, false}) {
        for (size_t i = 0; i < kept.values.size(); ++i) {
            const ParamIdValue& k = kept.values[i];
            // A read-only parameter's value is the plug-in's output, handed back: not the DAW's.
            if (paramCache_.isProgramChange(k.paramId) != programs ||
                paramCache_.isReadOnly(k.paramId)) {
                continue;
            }
            if (paramCache_.value(k.paramId) == k.value) {
                paramCache_.setValue(k.paramId, k.value); // marked again
                continue;
            }
            if (!host_.isConnected() ||
                !send(SetParamRequest{{k.paramId, k.value}}, kDefaultTimeoutMs).ok()) {
                // Not listed by the new host, refused, or the host is gone: its value stays.
                continue;
            }
            replayPoints_.mark(i, k.paramId, 0, k.value);
            paramCache_.setValue(k.paramId, k.value);
        }
    }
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
    const auto answer = send(SetParamRequest{{id, value}});
    if (!answer.answered) {
        return kResultFalse;
    }
    // The answer carries what the controller made of the value (it may snap it to its steps):
    // the DAW reads back that, unless a newer value came meanwhile. A host that answers
    // without it (or without a number) leaves the value set.
    const double held = answer.reply.value;
    if (answer.ok() && answer.complete && paramCache_.value(id) == value && std::isfinite(held)) {
        updateCachedParamValue(id, std::clamp(held, 0.0, 1.0));
    }
    return answer.status;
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
