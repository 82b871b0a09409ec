// The VST 3 hosting session's request handlers: every request of the catalogue answered on
// the main thread through the table of Vst3HostRequests, one response each; processing
// set-up, buses, activation, state and parameters here, the editor in editor.cpp.
#include "core/records/catalogue.h"
#include "host/common/request_table.h"
#include "host/vst3/description.h"
#include "host/vst3/hosting/string_convert.h"
#include "host/vst3/session.h"
#include "host/vst3/strings.h"
#include "public.sdk/source/common/memorystream.h"

#include <algorithm>
#include <limits>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace kelvarine {
namespace {

// Statuses of the VST 3 host (the VST 3 result codes).
constexpr int32_t kStatusOk = kResultOk;
constexpr int32_t kStatusFalse = kResultFalse;
constexpr int32_t kStatusInvalid = kInvalidArgument;
constexpr int32_t kStatusNoPlugin = -1;

// The bytes a plug-in wrote into a stream (an empty block when it wrote none).
ByteBlock streamBytes(MemoryStream& stream, bool ok) {
    ByteBlock block;
    const TSize size = stream.getSize();
    if (ok && size > 0 && size <= TSize(std::numeric_limits<uint32_t>::max())) {
        const auto* data = reinterpret_cast<const uint8_t*>(stream.getData());
        block.bytes.assign(data, data + size);
    }
    return block;
}

// A stream over a copy of the bytes, positioned at their start.
void fillStream(MemoryStream& stream, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
        int32 written = 0;
        stream.write(const_cast<uint8_t*>(bytes.data()), int32(bytes.size()), &written);
    }
    stream.seek(0, IBStream::kIBSeekSet, nullptr);
}

} // namespace

void Vst3Session::handleRequest(uint32_t msgId, uint32_t callId,
                                const std::vector<uint8_t>& payload) {
    // 23 to 26 (VST 2 programs), 28, the Audio Unit requests and anything unknown are not
    // in the table.
    answerRequest(Vst3HostRequests{}, *this, &control, msgId, callId, payload,
                  kVst3NotHandledStatus);
}

AnswerTo<Vst3InitRequest> Vst3Session::handle(const Received<Vst3InitRequest>&) {
    if (!component) {
        return {kStatusNoPlugin};
    }
    return {kStatusOk, describeVst3Plugin(*component, processor, controller)};
}

AnswerTo<Vst3SetupProcessingRequest>
Vst3Session::handle(const Received<Vst3SetupProcessingRequest>& in) {
    if (!in.complete || !processor) {
        return {kStatusInvalid};
    }
    const Vst3SetupProcessingRequest& request = in.record;
    std::lock_guard<std::mutex> lock(stateMutex);
    ProcessSetup setup{request.processMode, request.symbolicSampleSize, request.maxSamplesPerBlock,
                       request.sampleRate};
    const int32_t status = processor->setupProcessing(setup);
    sampleSize = request.symbolicSampleSize;
    prepareProcessData();
    return {status, Vst3LatencyReply{processor->getLatencySamples(), processor->getTailSamples()}};
}

AnswerTo<Vst3SetBusArrangementsRequest>
Vst3Session::handle(const Received<Vst3SetBusArrangementsRequest>& in) {
    // Read whole before anything changes: a short payload is refused.
    if (!in.complete || !processor) {
        return {kStatusInvalid};
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    std::vector<SpeakerArrangement> inputs(in.record.inputs.begin(), in.record.inputs.end());
    std::vector<SpeakerArrangement> outputs(in.record.outputs.begin(), in.record.outputs.end());
    const int32_t status = processor->setBusArrangements(
        inputs.empty() ? nullptr : inputs.data(), int32(inputs.size()),
        outputs.empty() ? nullptr : outputs.data(), int32(outputs.size()));
    refreshBusChannelCounts();
    prepareProcessData();
    Vst3BusArrangementsReply answer;
    const auto collect = [this](BusDirection direction, const std::vector<int32_t>& counts,
                                std::vector<Vst3BusArrangement>& out) {
        for (std::size_t b = 0; b < counts.size(); ++b) {
            SpeakerArrangement arrangement = 0;
            if (processor->getBusArrangement(direction, int32(b), arrangement) != kResultOk) {
                arrangement = 0;
            }
            out.push_back(Vst3BusArrangement{counts[b], arrangement});
        }
    };
    collect(kInput, inputBusChannels, answer.inputs);
    collect(kOutput, outputBusChannels, answer.outputs);
    return {status, std::move(answer)};
}

AnswerTo<Vst3ActivateBusRequest> Vst3Session::handle(const Received<Vst3ActivateBusRequest>& in) {
    if (!in.complete || !component) {
        return {kStatusInvalid};
    }
    const Vst3ActivateBusRequest& r = in.record;
    return {component->activateBus(r.mediaType, r.direction, r.index, r.state)};
}

AnswerTo<SetActiveRequest> Vst3Session::handle(const Received<SetActiveRequest>& in) {
    if (!in.complete || !component) {
        return {kStatusInvalid};
    }
    const bool state = in.record.state;
    std::lock_guard<std::mutex> lock(stateMutex);
    const int32_t status = component->setActive(state);
    // A plug-in that refused to become active is not processed.
    active.store(state && status == kResultOk);
    if (state) {
        prepareProcessData();
    }
    return {status};
}

AnswerTo<SetProcessingRequest> Vst3Session::handle(const Received<SetProcessingRequest>& in) {
    if (!in.complete || !processor) {
        return {kStatusInvalid};
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    // Many processors answer kNotImplemented here and process all the same.
    const int32_t status = processor->setProcessing(in.record.state);
    processing.store(in.record.state);
    return {status};
}

AnswerTo<Vst3GetStateRequest> Vst3Session::handle(const Received<Vst3GetStateRequest>&) {
    if (!component) {
        return {kStatusFalse};
    }
    MemoryStream stream;
    const int32_t status = component->getState(&stream);
    return {status, streamBytes(stream, status == kResultOk)};
}

AnswerTo<Vst3SetStateRequest> Vst3Session::handle(const Received<Vst3SetStateRequest>& in) {
    if (!in.complete || !component) {
        return {kStatusInvalid};
    }
    MemoryStream stream;
    fillStream(stream, in.record.state);
    return {component->setState(&stream)};
}

AnswerTo<Vst3GetControllerStateRequest>
Vst3Session::handle(const Received<Vst3GetControllerStateRequest>&) {
    if (!controller) {
        return {kStatusFalse, ByteBlock{}};
    }
    MemoryStream stream;
    const int32_t status = controller->getState(&stream);
    return {status, streamBytes(stream, status == kResultOk)};
}

AnswerTo<Vst3SetControllerStateRequest>
Vst3Session::handle(const Received<Vst3SetControllerStateRequest>& in) {
    if (!in.complete || !controller) {
        return {kStatusFalse};
    }
    MemoryStream stream;
    fillStream(stream, in.record.state);
    const bool componentState =
        in.record.which == Vst3SetControllerStateRequest::kComponentStateForController;
    return {componentState ? controller->setComponentState(&stream)
                           : controller->setState(&stream)};
}

AnswerTo<SetParamRequest> Vst3Session::handle(const Received<SetParamRequest>& in) {
    if (!in.complete || !controller) {
        return {kStatusFalse};
    }
    return {controller->setParamNormalized(in.record.paramId, in.record.value)};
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
    return {status, TextReply{string128ToUtf8(text)}};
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

AnswerTo<PingRequest> Vst3Session::handle(const Received<PingRequest>&) {
    return {kStatusOk};
}

} // namespace kelvarine
