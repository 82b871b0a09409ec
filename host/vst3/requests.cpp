// The VST 3 hosting session's request table: every request of the catalogue answered on the
// main thread through the table of Vst3HostRequests, one response each, with REQ_INIT and
// REQ_PING here; set-up and buses in setup.cpp, parameters in parameters.cpp, state in
// state.cpp, the editor in editor.cpp.
#include "core/records/catalogue.h"
#include "host/common/request_table.h"
#include "host/vst3/description.h"
#include "host/vst3/session.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {

void Vst3Session::handleRequest(uint32_t msgId, uint32_t callId,
                                const std::vector<uint8_t>& payload) {
    // A request sees the controller as the blocks answered before it left it.
    handOutputChangesToController();
    // The VST 2 program requests, the Audio Unit requests and anything unknown are not in
    // the table.
    answerRequest(Vst3HostRequests{}, *this, &control, msgId, callId, payload,
                  kVst3NotHandledStatus);
}

AnswerTo<Vst3InitRequest> Vst3Session::handle(const Received<Vst3InitRequest>&) {
    if (!component) {
        return {kStatusNoPlugin};
    }
    return {kStatusOk, describeVst3Plugin(*component, processor, controller)};
}

AnswerTo<PingRequest> Vst3Session::handle(const Received<PingRequest>&) {
    return {kStatusOk};
}

} // namespace kelvarine
