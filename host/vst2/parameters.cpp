// The VST 2 hosting session's parameter requests (main thread): values by index and their
// texts.
#include "core/records/catalogue.h"
#include "host/vst2/session.h"
#include "host/vst2/strings.h"

#include <vector>

namespace kelvarine {
namespace {

constexpr std::size_t kParamTextBytes = 128;

} // namespace

AnswerTo<Vst2SetParamRequest> Vst2Session::handle(const Received<Vst2SetParamRequest>& in) {
    AEffect* const e = effect;
    if (in.complete && validParam(in.record.index) && e->setParameter != nullptr) {
        e->setParameter(e, in.record.index, static_cast<float>(in.record.value));
    }
    return {kOk};
}

AnswerTo<Vst2GetParamRequest> Vst2Session::handle(const Received<Vst2GetParamRequest>& in) {
    const double value = validParam(in.record.index) ? paramValue(in.record.index) : 0.0;
    return {kOk, ValueReply{value}};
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
