// The VST 2 hosting session's parameter requests (main thread): values by index (a set answers
// the value the plug-in then holds) and their texts.
#include "core/records/catalogue.h"
#include "host/vst2/session.h"
#include "host/vst2/strings.h"

#include <algorithm>
#include <vector>

namespace kelvarine {
namespace {

constexpr std::size_t kParamTextBytes = 128;

} // namespace

AnswerTo<Vst2SetParamRequest> Vst2Session::handle(const Received<Vst2SetParamRequest>& in) {
    AEffect* const e = effect;
    if (!in.complete || !validParam(in.record.index)) {
        return {kOk, ValueReply{0}};
    }
    if (e->setParameter != nullptr) {
        e->setParameter(e, in.record.index, static_cast<float>(in.record.value));
    }
    // What the plug-in made of it: the value the DAW reads back and records.
    return {kOk, ValueReply{paramValue(in.record.index)}};
}

AnswerTo<Vst2GetParamRequest> Vst2Session::handle(const Received<Vst2GetParamRequest>& in) {
    const double value = validParam(in.record.index) ? paramValue(in.record.index) : 0.0;
    return {kOk, ValueReply{value}};
}

AnswerTo<GetParamValuesRequest> Vst2Session::handle(const Received<GetParamValuesRequest>&) {
    AEffect* const e = effect;
    if (e == nullptr) {
        return {kRefused, ParamValuesReply{}};
    }
    // As many parameters as REQ_INIT describes, by index.
    const VstInt32 params = std::clamp<VstInt32>(e->numParams, 0, kMaxParamListEntries);
    ParamValuesReply reply;
    reply.values.reserve(size_t(params));
    for (VstInt32 i = 0; i < params; ++i) {
        reply.values.push_back({uint32_t(i), paramValue(i)});
    }
    return {kOk, std::move(reply)};
}

AnswerTo<Vst2ParamToStringRequest>
Vst2Session::handle(const Received<Vst2ParamToStringRequest>& in) {
    PluginTextBuffer<kParamTextBytes> text;
    if (validParam(in.record.index)) {
        const VstInt32 op = in.record.what == Vst2ParamToStringRequest::kLabel ? effGetParamLabel
                            : in.record.what == Vst2ParamToStringRequest::kName
                                ? effGetParamName
                                : effGetParamDisplay;
        dispatch(op, in.record.index, 0, text.data());
    }
    return {kOk, TextReply{text.text()}};
}

AnswerTo<Vst2StringToParamRequest>
Vst2Session::handle(const Received<Vst2StringToParamRequest>& in) {
    if (validParam(in.record.index) && effect->dispatcher != nullptr) {
        std::vector<char> text = zeroTerminated(in.record.text);
        if (dispatch(effString2Parameter, in.record.index, 0, text.data()) != 0) {
            return {kOk};
        }
    }
    return {kRefused};
}

} // namespace kelvarine
