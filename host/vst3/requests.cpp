// The VST 3 hosting session's request handler: every request of the catalogue answered on the
// main thread, one response each; processing set-up, buses, activation, state and parameters
// here, the editor in editor.cpp.
#include "core/message_records.h"
#include "core/messages.h"
#include "host/vst3/description.h"
#include "host/vst3/session.h"
#include "host/vst3/hosting/string_convert.h"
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

// Bytes of the requests whose fields must all be present.
constexpr std::size_t kSetupBytes = 20;
constexpr std::size_t kActivateBusBytes = 13;
constexpr std::size_t kParamValueBytes = 12;
constexpr std::size_t kControllerStateMinBytes = 5;

// The bytes a plug-in wrote into a stream (an empty block when it wrote none).
void writeStreamBytes(PayloadWriter& w, MemoryStream& stream, bool ok) {
    const TSize size = stream.getSize();
    if (ok && size > 0 && size <= TSize(std::numeric_limits<uint32_t>::max())) {
        w.writeBytes(stream.getData(), uint64_t(size));
    } else {
        w.writeBytes(nullptr, 0);
    }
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

void Vst3HostState::handleRequest(uint32_t msgId, uint32_t callId,
                                  const std::vector<uint8_t>& payload) {
    PayloadWriter reply;
    int32_t status = kStatusOk;
    PayloadReader rd(payload);

    switch (msgId) {
    case REQ_INIT:
        if (!component) {
            status = kStatusNoPlugin;
            break;
        }
        writeRecord(reply, describeVst3Plugin(*component, processor, controller));
        break;

    case REQ_SHUTDOWN:
        // Answered first: the teardown closes the channel.
        control.sendResponse(msgId, callId, kStatusOk, {});
        shutdownSequence();
        return;

    case REQ_SETUP_PROCESSING: {
        SetupProcessingRequest request;
        if (payload.size() < kSetupBytes || !readRecord(rd, request) || !processor) {
            status = kStatusInvalid;
            break;
        }
        std::lock_guard<std::mutex> lock(stateMutex);
        ProcessSetup setup{request.processMode, request.symbolicSampleSize,
                           request.maxSamplesPerBlock, request.sampleRate};
        status = processor->setupProcessing(setup);
        sampleSize = request.symbolicSampleSize;
        prepareProcessData();
        reply.writeU32(processor->getLatencySamples());
        reply.writeU32(processor->getTailSamples());
        break;
    }

    case REQ_SET_BUS_ARRANGEMENTS: {
        // Read whole before anything changes: a short payload is refused.
        BusArrangementsRequest request;
        if (!readRecord(rd, request) || !processor) {
            status = kStatusInvalid;
            break;
        }
        std::lock_guard<std::mutex> lock(stateMutex);
        std::vector<SpeakerArrangement> inputs(request.inputs.begin(), request.inputs.end());
        std::vector<SpeakerArrangement> outputs(request.outputs.begin(), request.outputs.end());
        status = processor->setBusArrangements(
            inputs.empty() ? nullptr : inputs.data(), int32(inputs.size()),
            outputs.empty() ? nullptr : outputs.data(), int32(outputs.size()));
        refreshBusChannelCounts();
        prepareProcessData();
        BusArrangementsReply answer;
        const auto collect = [this](BusDirection direction, const std::vector<int32_t>& counts,
                                    std::vector<BusArrangement>& out) {
            for (std::size_t b = 0; b < counts.size(); ++b) {
                SpeakerArrangement arrangement = 0;
                if (processor->getBusArrangement(direction, int32(b), arrangement) != kResultOk) {
                    arrangement = 0;
                }
                out.push_back(BusArrangement{counts[b], arrangement});
            }
        };
        collect(kInput, inputBusChannels, answer.inputs);
        collect(kOutput, outputBusChannels, answer.outputs);
        writeRecord(reply, answer);
        break;
    }

    case REQ_ACTIVATE_BUS: {
        const int32_t type = rd.readI32();
        const int32_t direction = rd.readI32();
        const int32_t index = rd.readI32();
        const bool state = rd.readBool();
        if (payload.size() < kActivateBusBytes || !rd.ok || !component) {
            status = kStatusInvalid;
            break;
        }
        status = component->activateBus(type, direction, index, state);
        break;
    }

    case REQ_SET_ACTIVE: {
        const bool state = rd.readBool();
        if (!rd.ok || !component) {
            status = kStatusInvalid;
            break;
        }
        std::lock_guard<std::mutex> lock(stateMutex);
        status = component->setActive(state);
        // A plug-in that refused to become active is not processed.
        active.store(state && status == kResultOk);
        if (state) {
            prepareProcessData();
        }
        break;
    }

    case REQ_SET_PROCESSING: {
        const bool state = rd.readBool();
        if (!rd.ok || !processor) {
            status = kStatusInvalid;
            break;
        }
        std::lock_guard<std::mutex> lock(stateMutex);
        // Many processors answer kNotImplemented here and process all the same.
        status = processor->setProcessing(state);
        processing.store(state);
        break;
    }

    case REQ_GET_STATE: {
        if (!component) {
            status = kStatusFalse;
            break;
        }
        MemoryStream stream;
        status = component->getState(&stream);
        writeStreamBytes(reply, stream, status == kResultOk);
        break;
    }

    case REQ_SET_STATE: {
        const std::vector<uint8_t> bytes = rd.readBytes();
        if (!rd.ok || !component) {
            status = kStatusInvalid;
            break;
        }
        MemoryStream stream;
        fillStream(stream, bytes);
        status = component->setState(&stream);
        break;
    }

    case REQ_GET_CONTROLLER_STATE: {
        if (!controller) {
            status = kStatusFalse;
            reply.writeBytes(nullptr, 0);
            break;
        }
        MemoryStream stream;
        status = controller->getState(&stream);
        writeStreamBytes(reply, stream, status == kResultOk);
        break;
    }

    case REQ_SET_CONTROLLER_STATE: {
        const uint8_t which = rd.readU8();
        const std::vector<uint8_t> bytes = rd.readBytes();
        if (payload.size() < kControllerStateMinBytes || !rd.ok || !controller) {
            status = kStatusFalse;
            break;
        }
        MemoryStream stream;
        fillStream(stream, bytes);
        status =
            which == 1 ? controller->setComponentState(&stream) : controller->setState(&stream);
        break;
    }

    case REQ_SET_PARAM: {
        ParamValueRequest request;
        if (payload.size() < kParamValueBytes || !readRecord(rd, request) || !controller) {
            status = kStatusFalse;
            break;
        }
        status = controller->setParamNormalized(request.paramId, request.value);
        break;
    }

    case REQ_GET_PARAM: {
        const uint32_t id = rd.readU32();
        if (!controller) {
            status = kStatusFalse;
            reply.writeF64(0.0);
            break;
        }
        reply.writeF64(controller->getParamNormalized(id));
        break;
    }

    case REQ_PARAM_TO_STRING: {
        const uint32_t id = rd.readU32();
        const double value = rd.readF64();
        if (!controller) {
            status = kStatusFalse;
            reply.writeString("");
            break;
        }
        String128 text = {};
        status = controller->getParamStringByValue(id, value, text);
        if (status == kResultOk) {
            text[127] = 0; // whatever the plug-in left there, the text ends in the array
            writeString128(reply, text);
        } else {
            reply.writeString("");
        }
        break;
    }

    case REQ_STRING_TO_PARAM: {
        const uint32_t id = rd.readU32();
        const std::string utf8 = rd.readString();
        if (!controller) {
            status = kStatusFalse;
            reply.writeF64(0.0);
            break;
        }
        String128 text = {};
        vst3::toString128(utf8, text);
        ParamValue value = 0.0;
        status = controller->getParamValueByString(id, text, value);
        reply.writeF64(value);
        break;
    }

    case REQ_PARAM_TO_PLAIN:
    case REQ_PLAIN_TO_PARAM: {
        const uint32_t id = rd.readU32();
        double value = rd.readF64();
        if (controller) {
            value = msgId == REQ_PARAM_TO_PLAIN ? controller->normalizedParamToPlain(id, value)
                                                : controller->plainParamToNormalized(id, value);
        }
        reply.writeF64(value);
        break;
    }

    case REQ_VIEW_CREATE:
        status = viewCreate(reply);
        break;
    case REQ_VIEW_DESTROY:
        status = viewDestroy();
        break;
    case REQ_VIEW_SYNC_RECT:
        status = viewSyncRect(payload);
        break;
    case REQ_VIEW_SET_SIZE:
        status = viewSetSize(payload, reply);
        break;
    case REQ_VIEW_GET_SIZE:
        status = viewGetSize(reply);
        break;
    case REQ_VIEW_ATTACH:
        status = viewAttach(reply);
        break;

    case REQ_GET_PARAM_LIST:
        writeRecord(reply, describeVst3Parameters(controller));
        break;

    case REQ_PING:
        break;

    default:
        // 23 to 26 (VST 2 programs), 28, the Audio Unit requests and anything unknown.
        status = kVst3NotHandledStatus;
        break;
    }
    control.sendResponse(msgId, callId, status, reply.data());
}

} // namespace kelvarine
