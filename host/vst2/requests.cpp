// The VST 2 hosting session's request handlers: every request of the VST 2 catalogue answered
// on the main thread from the hosted plug-in through the table of Vst2HostRequests; every
// other id answered -1.
#include "core/records/catalogue.h"
#include "host/common/request_table.h"
#include "host/vst2/session.h"
#include "host/vst2/strings.h"

#include <vector>

namespace kelvarine {
namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kRefused = -1;
constexpr std::size_t kParamNameBytes = 64;
constexpr std::size_t kParamTextBytes = 128;
constexpr std::size_t kProgramNameBytes = 64;
// The largest chunk an answer can carry: u8 1 and the u32 length fill the rest of a frame.
constexpr uint64_t kMaxChunkBytes = kMaxFramePayload - 5;

bool validParam(const AEffect* e, int64_t index) {
    return e != nullptr && index >= 0 && index < int64_t(e->numParams);
}
bool validProgram(const AEffect* e, int64_t index) {
    return e != nullptr && index >= 0 && index < int64_t(e->numPrograms);
}

double paramValue(AEffect* e, VstInt32 index) {
    return e->getParameter != nullptr ? double(e->getParameter(e, index)) : 0.0;
}

// A text as the zero-terminated string a plug-in reads.
std::vector<char> terminated(const std::string& text) {
    std::vector<char> chars(text.begin(), text.end());
    chars.push_back('\0');
    return chars;
}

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
        reply.params.push_back(
            Vst2ParamRecord{name.text(), paramValue(e, i), dispatch(effCanBeAutomated, i) != 0});
    }
    return {kOk, std::move(reply)};
}

AnswerTo<Vst2SetupProcessingRequest>
Vst2Session::handle(const Received<Vst2SetupProcessingRequest>& in) {
    if (!in.complete || effect == nullptr) {
        return {kRefused};
    }
    const Vst2SetupProcessingRequest& setup = in.record; // the process mode is not used
    std::lock_guard<std::mutex> lock(stateMutex);
    sampleRate.store(setup.sampleRate);
    blockSize.store(setup.maxSamplesPerBlock);
    dispatch(effSetSampleRate, 0, 0, nullptr, static_cast<float>(setup.sampleRate));
    dispatch(effSetBlockSize, 0, setup.maxSamplesPerBlock);
    dispatch(effSetProcessPrecision, 0, setup.symbolicSampleSize);
    return {kOk};
}

AnswerTo<SetActiveRequest> Vst2Session::handle(const Received<SetActiveRequest>& in) {
    if (!in.complete || effect == nullptr) {
        return {kRefused};
    }
    const bool on = in.record.state;
    std::lock_guard<std::mutex> lock(stateMutex);
    dispatch(effMainsChanged, 0, on ? 1 : 0);
    active.store(on);
    return {kOk};
}

AnswerTo<SetProcessingRequest> Vst2Session::handle(const Received<SetProcessingRequest>& in) {
    if (!in.complete || effect == nullptr) {
        return {kRefused};
    }
    std::lock_guard<std::mutex> lock(stateMutex);
    dispatch(in.record.state ? effStartProcess : effStopProcess);
    return {kOk};
}

AnswerTo<Vst2GetStateRequest> Vst2Session::handle(const Received<Vst2GetStateRequest>& in) {
    AEffect* const e = effect;
    if (e == nullptr) {
        return {kRefused};
    }
    Vst2StateReply reply;
    reply.isChunk = (e->flags & effFlagsProgramChunks) != 0;
    if (reply.isChunk) {
        void* data = nullptr;
        const VstIntPtr size = dispatch(effGetChunk, in.record.preset ? 1 : 0, 0, &data);
        if (size > 0 && data != nullptr && uint64_t(size) <= kMaxChunkBytes) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            reply.chunk.assign(bytes, bytes + size);
        }
    } else {
        reply.programValues.program = static_cast<int32_t>(dispatch(effGetProgram));
        reply.programValues.count = e->numParams;
        for (VstInt32 i = 0; i < e->numParams; ++i) {
            reply.programValues.values.push_back(paramValue(e, i));
        }
    }
    return {kOk, std::move(reply)};
}

AnswerTo<Vst2SetStateRequest> Vst2Session::handle(const Received<Vst2SetStateRequest>& in) {
    AEffect* const e = effect;
    if (!in.complete || e == nullptr) {
        return {kRefused};
    }
    const std::vector<uint8_t>& data = in.record.data;
    if (in.record.isChunk) {
        // Plug-ins that read their chunk as a C string stop at the zero byte behind it; the
        // size they are given is the chunk's own.
        std::vector<uint8_t> chunk(data);
        chunk.push_back(0);
        const VstIntPtr result =
            dispatch(effSetChunk, in.record.preset ? 1 : 0, VstIntPtr(data.size()),
                     data.empty() ? nullptr : chunk.data());
        return {kOk, Vst2SetChunkReply{int64_t(result)}};
    }
    Vst2ProgramValues values;
    decodeRecord(data, values); // values missing from the data count as 0
    if (data.size() >= Vst2ProgramValues::kHeaderBytes) {
        if (validProgram(e, values.program)) {
            dispatch(effSetProgram, 0, values.program);
        }
        // Bounded by the plug-in's parameters.
        for (int32_t j = 0; j < values.count && j < e->numParams; ++j) {
            const double value = std::size_t(j) < values.values.size() ? values.values[j] : 0.0;
            if (e->setParameter != nullptr) {
                e->setParameter(e, j, static_cast<float>(value));
            }
        }
    }
    return {kOk};
}

AnswerTo<Vst2SetParamRequest> Vst2Session::handle(const Received<Vst2SetParamRequest>& in) {
    AEffect* const e = effect;
    if (in.complete && validParam(e, in.record.index) && e->setParameter != nullptr) {
        e->setParameter(e, in.record.index, static_cast<float>(in.record.value));
    }
    return {kOk};
}

AnswerTo<Vst2GetParamRequest> Vst2Session::handle(const Received<Vst2GetParamRequest>& in) {
    AEffect* const e = effect;
    const double value = validParam(e, in.record.index) ? paramValue(e, in.record.index) : 0.0;
    return {kOk, ValueReply{value}};
}

AnswerTo<Vst2ParamToStringRequest>
Vst2Session::handle(const Received<Vst2ParamToStringRequest>& in) {
    PluginTextBuffer<kParamTextBytes> text;
    if (validParam(effect, in.record.index)) {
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
    if (validParam(effect, in.record.index) && effect->dispatcher != nullptr) {
        std::vector<char> text = terminated(in.record.text);
        if (dispatch(effString2Parameter, in.record.index, 0, text.data()) != 0) {
            return {kOk};
        }
    }
    return {kRefused};
}

AnswerTo<Vst2SetProgramRequest> Vst2Session::handle(const Received<Vst2SetProgramRequest>& in) {
    if (validProgram(effect, in.record.program)) {
        dispatch(effSetProgram, 0, in.record.program);
    }
    return {kOk};
}

AnswerTo<Vst2GetProgramRequest> Vst2Session::handle(const Received<Vst2GetProgramRequest>&) {
    const int32_t program = effect != nullptr ? static_cast<int32_t>(dispatch(effGetProgram)) : 0;
    return {kOk, Vst2Program{program}};
}

AnswerTo<Vst2GetProgramNameRequest>
Vst2Session::handle(const Received<Vst2GetProgramNameRequest>& in) {
    const int32_t index = in.record.index; // 0 when absent
    PluginTextBuffer<kProgramNameBytes> name;
    if (effect != nullptr) {
        if (index < 0) {
            dispatch(effGetProgramName, 0, 0, name.data());
        } else if (validProgram(effect, index)) {
            dispatch(effGetProgramNameIndexed, index, 0, name.data());
        }
    }
    return {kOk, TextReply{name.text()}};
}

AnswerTo<Vst2SetProgramNameRequest>
Vst2Session::handle(const Received<Vst2SetProgramNameRequest>& in) {
    if (effect != nullptr) {
        std::vector<char> name = terminated(in.record.name);
        dispatch(effSetProgramName, 0, 0, name.data());
    }
    return {kOk};
}

AnswerTo<PingRequest> Vst2Session::handle(const Received<PingRequest>&) {
    return {kOk};
}

AnswerTo<ViewCreateRequest> Vst2Session::handle(const Received<ViewCreateRequest>&) {
    if (std::optional<ViewSizeReply> size = editorSize()) {
        return {kOk, *size};
    }
    return {kRefused};
}

AnswerTo<ViewDestroyRequest> Vst2Session::handle(const Received<ViewDestroyRequest>&) {
    closeEditor();
    return {kOk};
}

AnswerTo<ViewSyncRectRequest> Vst2Session::handle(const Received<ViewSyncRectRequest>& in) {
    const ViewSyncRectRequest& rect = in.record; // missing fields read as 0
    window.syncRect(rect.x, rect.y, rect.width, rect.height, rect.show, rect.raise,
                    rect.windowLevel);
    return {kOk};
}

AnswerTo<ViewAttachRequest> Vst2Session::handle(const Received<ViewAttachRequest>&) {
    if (std::optional<ViewSizeReply> size = openEditor()) {
        return {kOk, *size};
    }
    return {kRefused};
}

} // namespace kelvarine
