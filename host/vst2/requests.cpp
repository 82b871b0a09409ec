// The VST 2 hosting session's request handler: every request of the VST 2 catalogue answered
// on the main thread from the hosted plug-in; every other id answered -1.
#include "core/message_records.h"
#include "core/messages.h"
#include "core/payload.h"
#include "host/vst2/session.h"
#include "host/vst2/strings.h"

#include <cstring>

namespace kelvarine {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kRefused = -1;
constexpr std::size_t kParamNameBytes = 64;
constexpr std::size_t kParamTextBytes = 128;
constexpr std::size_t kProgramNameBytes = 64;
// The largest chunk an answer can carry: u8 1 and the u32 length fill the rest of a frame.
constexpr uint64_t kMaxChunkBytes = kMaxFramePayload - 5;

// What one request answers.
struct Answer {
    int32_t status = kRefused;
    std::vector<uint8_t> payload;
};

Answer ok(std::vector<uint8_t> payload = {}) {
    return Answer{kOk, std::move(payload)};
}

bool validParam(const AEffect* e, int64_t index) {
    return e != nullptr && index >= 0 && index < int64_t(e->numParams);
}
bool validProgram(const AEffect* e, int64_t index) {
    return e != nullptr && index >= 0 && index < int64_t(e->numPrograms);
}

uint32_t readLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

void Vst2HostState::handleRequest(uint32_t msgId, uint32_t callId,
                                  const std::vector<uint8_t>& payload) {
    AEffect* const e = effect;
    PayloadReader rd(payload);
    Answer answer;

    switch (msgId) {
    case REQ_INIT: {
        if (e == nullptr) {
            break;
        }
        Vst2InitReply reply;
        reply.numPrograms = e->numPrograms;
        reply.numParams = e->numParams;
        reply.numInputs = e->numInputs;
        reply.numOutputs = e->numOutputs;
        reply.flags = e->flags;
        reply.initialDelay = e->initialDelay;
        reply.uniqueId = e->uniqueID;
        reply.version = e->version;
        reply.category = static_cast<int32_t>(dispatch(effGetPlugCategory));
        for (VstInt32 i = 0; i < e->numParams; ++i) {
            PluginTextBuffer<kParamNameBytes> name;
            dispatch(effGetParamName, i, 0, name.data());
            Vst2ParamRecord param;
            param.name = name.text();
            param.value = e->getParameter != nullptr ? double(e->getParameter(e, i)) : 0.0;
            param.automatable = dispatch(effCanBeAutomated, i) != 0;
            reply.params.push_back(std::move(param));
        }
        answer = ok(encodeRecord(reply));
        break;
    }
    case REQ_SHUTDOWN:
        if (ctrl != nullptr) {
            ctrl->sendResponse(msgId, callId, kOk, {});
        }
        shutdownSequence();
        return;
    case REQ_SETUP_PROCESSING: {
        if (payload.size() < 20 || e == nullptr) {
            break;
        }
        SetupProcessingRequest setup;
        readRecord(rd, setup); // the process mode is not used
        std::lock_guard<std::mutex> lock(stateMutex);
        sampleRate.store(setup.sampleRate);
        blockSize.store(setup.maxSamplesPerBlock);
        dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(setup.sampleRate));
        dispatch(effSetBlockSize, 0, setup.maxSamplesPerBlock);
        dispatch(effSetProcessPrecision, 0, setup.symbolicSampleSize);
        answer = ok();
        break;
    }
    case REQ_SET_ACTIVE: {
        if (payload.empty() || e == nullptr) {
            break;
        }
        const bool on = rd.readU8() != 0;
        std::lock_guard<std::mutex> lock(stateMutex);
        dispatch(effMainsChanged, 0, on ? 1 : 0);
        active.store(on);
        answer = ok();
        break;
    }
    case REQ_SET_PROCESSING: {
        if (payload.empty() || e == nullptr) {
            break;
        }
        const bool on = rd.readU8() != 0;
        std::lock_guard<std::mutex> lock(stateMutex);
        dispatch(on ? effStartProcess : effStopProcess);
        answer = ok();
        break;
    }
    case REQ_GET_STATE: {
        const bool isPreset = rd.readU8() != 0;
        if (e == nullptr) {
            break;
        }
        PayloadWriter w;
        if ((e->flags & effFlagsProgramChunks) != 0) {
            void* data = nullptr;
            const VstIntPtr size = dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
            w.writeU8(1);
            if (size > 0 && data != nullptr && uint64_t(size) <= kMaxChunkBytes) {
                w.writeBytes(data, uint64_t(size));
            } else {
                w.writeBytes(nullptr, 0);
            }
        } else {
            w.writeU8(0);
            w.writeI32(static_cast<int32_t>(dispatch(effGetProgram)));
            w.writeI32(e->numParams);
            for (VstInt32 i = 0; i < e->numParams; ++i) {
                w.writeF64(e->getParameter != nullptr ? double(e->getParameter(e, i)) : 0.0);
            }
        }
        answer = ok(w.take());
        break;
    }
    case REQ_SET_STATE: {
        if (payload.size() < 6 || e == nullptr) {
            break;
        }
        const bool isPreset = payload[0] != 0;
        const bool isChunk = payload[1] != 0;
        const uint32_t size = readLE32(payload.data() + 2);
        if (payload.size() - 6 < size) {
            break;
        }
        const uint8_t* data = payload.data() + 6;
        if (isChunk) {
            // Plug-ins that read their chunk as a C string stop at the zero byte behind it;
            // the size they are given is the chunk's own.
            std::vector<uint8_t> chunk(data, data + size);
            chunk.push_back(0);
            const VstIntPtr result = dispatch(effSetChunk, isPreset ? 1 : 0, VstIntPtr(size),
                                              size > 0 ? chunk.data() : nullptr);
            PayloadWriter w;
            w.writeI64(int64_t(result));
            answer = ok(w.take());
            break;
        }
        if (size >= 8) {
            PayloadReader blob(data, size);
            const int32_t program = blob.readI32();
            const int32_t count = blob.readI32();
            if (validProgram(e, program)) {
                dispatch(effSetProgram, 0, program);
            }
            // Bounded by the plug-in's parameters; values missing from the data count as 0.
            for (int32_t j = 0; j < count && j < e->numParams; ++j) {
                const double value = blob.readF64();
                if (e->setParameter != nullptr) {
                    e->setParameter(e, j, static_cast<float>(value));
                }
            }
        }
        answer = ok();
        break;
    }
    case REQ_SET_PARAM: {
        const int32_t index = rd.readI32();
        const double value = rd.readF64();
        if (payload.size() >= 12 && validParam(e, index) && e->setParameter != nullptr) {
            e->setParameter(e, index, static_cast<float>(value));
        }
        answer = ok();
        break;
    }
    case REQ_GET_PARAM: {
        const int32_t index = rd.readI32();
        double value = 0.0;
        if (validParam(e, index) && e->getParameter != nullptr) {
            value = double(e->getParameter(e, index));
        }
        PayloadWriter w;
        w.writeF64(value);
        answer = ok(w.take());
        break;
    }
    case REQ_PARAM_TO_STRING: {
        const int32_t kind = rd.readI32();
        const int32_t index = rd.readI32();
        PluginTextBuffer<kParamTextBytes> text;
        if (validParam(e, index)) {
            const VstInt32 op = kind == 1   ? effGetParamLabel
                                : kind == 2 ? effGetParamName
                                            : effGetParamDisplay;
            dispatch(op, index, 0, text.data());
        }
        PayloadWriter w;
        w.writeString(text.text());
        answer = ok(w.take());
        break;
    }
    case REQ_STRING_TO_PARAM: {
        const int32_t index = rd.readI32();
        const std::string text = rd.readString();
        if (validParam(e, index) && e->dispatcher != nullptr) {
            std::vector<char> terminated(text.begin(), text.end());
            terminated.push_back('\0');
            if (dispatch(effString2Parameter, index, 0, terminated.data()) != 0) {
                answer = ok();
            }
        }
        break;
    }
    case REQ_VIEW_CREATE:
        if (auto size = editorSize()) {
            answer = ok(encodeRecord(*size));
        }
        break;
    case REQ_VIEW_DESTROY:
        closeEditor();
        answer = ok();
        break;
    case REQ_VIEW_SYNC_RECT: {
        ViewSyncRect rect;
        readRecord(rd, rect); // missing fields read as 0
        window.syncRect(rect.x, rect.y, rect.width, rect.height, rect.show, rect.raise,
                        rect.windowLevel);
        answer = ok();
        break;
    }
    case REQ_SET_PROGRAM: {
        const int32_t program = rd.readI32();
        if (validProgram(e, program)) {
            dispatch(effSetProgram, 0, program);
        }
        answer = ok();
        break;
    }
    case REQ_GET_PROGRAM: {
        PayloadWriter w;
        w.writeI32(e != nullptr ? static_cast<int32_t>(dispatch(effGetProgram)) : 0);
        answer = ok(w.take());
        break;
    }
    case REQ_GET_PROGRAM_NAME: {
        const int32_t index = payload.size() >= 4 ? rd.readI32() : 0;
        PluginTextBuffer<kProgramNameBytes> name;
        if (e != nullptr) {
            if (index < 0) {
                dispatch(effGetProgramName, 0, 0, name.data());
            } else if (validProgram(e, index)) {
                dispatch(effGetProgramNameIndexed, index, 0, name.data());
            }
        }
        PayloadWriter w;
        w.writeString(name.text());
        answer = ok(w.take());
        break;
    }
    case REQ_SET_PROGRAM_NAME: {
        const std::string name = rd.readString();
        if (e != nullptr) {
            std::vector<char> terminated(name.begin(), name.end());
            terminated.push_back('\0');
            dispatch(effSetProgramName, 0, 0, terminated.data());
        }
        answer = ok();
        break;
    }
    case REQ_PING:
        answer = ok();
        break;
    case REQ_VIEW_ATTACH:
        if (auto size = openEditor()) {
            answer = ok(encodeRecord(*size));
        }
        break;
    default:
        break; // not a VST 2 request: -1
    }

    if (ctrl != nullptr) {
        ctrl->sendResponse(msgId, callId, answer.status, answer.payload);
    }
}

} // namespace kelvarine
