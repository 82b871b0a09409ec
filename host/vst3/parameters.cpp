// The VST 3 hosting session's parameter requests (main thread): values (a set answers the value
// the controller then holds), their texts and plain values, and the parameter list.
#include "core/records/catalogue.h"
#include "core/string_convert.h"
#include "host/vst3/description.h"
#include "host/vst3/session.h"

#include <algorithm>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {

AnswerTo<SetParamRequest> Vst3Session::handle(const Received<SetParamRequest>& in) {
    if (!in.complete || !controller) {
        return {kStatusFalse, ValueReply{0.0}};
    }
    const int32_t status = controller->setParamNormalized(in.record.paramId, in.record.value);
    // What the controller made of it (it may snap it to its steps): the value the DAW reads
    // back.
    return {status, ValueReply{controller->getParamNormalized(in.record.paramId)}};
}

AnswerTo<GetParamRequest> Vst3Session::handle(const Received<GetParamRequest>& in) {
    if (!controller) {
        return {kStatusFalse, ValueReply{0.0}};
    }
    return {kStatusOk, ValueReply{controller->getParamNormalized(in.record.paramId)}};
}

AnswerTo<ParamToStringRequest> Vst3Session::handle(const Received<ParamToStringRequest>& in) {
    if (!controller) {
        return {kStatusFalse, TextReply{}};
    }
    String128 text = {};
    const int32_t status =
        controller->getParamStringByValue(in.record.paramId, in.record.value, text);
    if (status != kResultOk) {
        return {status, TextReply{}};
    }
    text[127] = 0; // whatever the plug-in left there, the text ends in the array
    return {status, TextReply{vst3::fromString128(text)}};
}

AnswerTo<StringToParamRequest> Vst3Session::handle(const Received<StringToParamRequest>& in) {
    if (!controller) {
        return {kStatusFalse, ValueReply{0.0}};
    }
    String128 text = {};
    vst3::toString128(in.record.text, text);
    ParamValue value = 0.0;
    const int32_t status = controller->getParamValueByString(in.record.paramId, text, value);
    return {status, ValueReply{value}};
}

AnswerTo<Vst3ParamToPlainRequest> Vst3Session::handle(const Received<Vst3ParamToPlainRequest>& in) {
    const ParamValue value =
        controller ? controller->normalizedParamToPlain(in.record.paramId, in.record.value)
                   : in.record.value;
    return {kStatusOk, ValueReply{value}};
}

AnswerTo<Vst3PlainToParamRequest> Vst3Session::handle(const Received<Vst3PlainToParamRequest>& in) {
    const ParamValue value =
        controller ? controller->plainParamToNormalized(in.record.paramId, in.record.value)
                   : in.record.value;
    return {kStatusOk, ValueReply{value}};
}

AnswerTo<Vst3GetParamListRequest> Vst3Session::handle(const Received<Vst3GetParamListRequest>&) {
    return {kStatusOk, describeVst3Parameters(controller)};
}

AnswerTo<GetParamValuesRequest> Vst3Session::handle(const Received<GetParamValuesRequest>&) {
    if (!controller) {
        return {kStatusFalse, ParamValuesReply{}};
    }
    // The ids are read again (one parameter information each) only when the controller's list
    // may have changed: a restart that says so, or another parameter count.
    const uint64_t restarts = componentHandler ? componentHandler->listRestarts() : 0;
    if (!valueIdsKnown || restarts != valueIdsRestarts ||
        std::clamp(controller->getParameterCount(), 0, kMaxParamListEntries) !=
            static_cast<int32>(valueIds.size())) {
        valueIds = vst3ParamIds(*controller);
        valueIdsRestarts = restarts;
        valueIdsKnown = true;
    }
    return {kStatusOk, describeVst3ParamValues(*controller, valueIds)};
}

} // namespace kelvarine
