// The VST 2 hosting session's request table: every request of the catalogue answered on the
// main thread through the table of Vst2HostRequests, one response each, with REQ_INIT and
// REQ_PING here; set-up in setup.cpp, parameters in parameters.cpp, state and programs in
// state.cpp, the editor in editor.cpp.
#include "core/records/catalogue.h"
#include "host/common/request_table.h"
#include "host/vst2/session.h"
#include "host/vst2/strings.h"

#include <algorithm>
#include <vector>

namespace kelvarine {
namespace {

constexpr std::size_t kParamNameBytes = 64;

} // namespace

void Vst2Session::handleRequest(uint32_t msgId, uint32_t callId,
                                const std::vector<uint8_t>& payload) {
    answerRequest(Vst2HostRequests{}, *this, &control, msgId, callId, payload,
                  kVst2NotHandledStatus);
}

AnswerTo<Vst2InitRequest> Vst2Session::handle(const Received<Vst2InitRequest>&) {
    AEffect* const e = effect;
    if (e == nullptr) {
        return {kRefused};
    }
    // Readers stop at kMaxParamListEntries: a plug-in claiming more is described with that many.
    const VstInt32 params = std::clamp<VstInt32>(e->numParams, 0, kMaxParamListEntries);
    Vst2InitReply reply;
    reply.numPrograms = e->numPrograms;
    reply.numParams = params;
    reply.numInputs = e->numInputs;
    reply.numOutputs = e->numOutputs;
    reply.flags = e->flags;
    refreshLatency();
    reply.initialDelay = latencySamples.load(std::memory_order_relaxed);
    reply.uniqueId = e->uniqueID;
    reply.version = e->version;
    reply.category = static_cast<int32_t>(dispatch(effGetPlugCategory));
    for (VstInt32 i = 0; i < params; ++i) {
        PluginTextBuffer<kParamNameBytes> name;
        dispatch(effGetParamName, i, 0, name.data());
        reply.params.push_back(
            Vst2ParamRecord{name.text(), paramValue(i), dispatch(effCanBeAutomated, i) != 0});
    }
    return {kOk, std::move(reply)};
}

AnswerTo<PingRequest> Vst2Session::handle(const Received<PingRequest>&) {
    return {kOk};
}

} // namespace kelvarine
