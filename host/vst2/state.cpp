// The VST 2 hosting session's state requests (main thread): the plug-in's chunk or its
// program's values, and its programs and their names.
#include "core/records/catalogue.h"
#include "host/vst2/session.h"
#include "host/vst2/strings.h"

#include <algorithm>
#include <vector>

namespace kelvarine {
namespace {

constexpr std::size_t kProgramNameBytes = 64;
// The largest chunk handed to the plug-in side: one it can also set again, where REQ_SET_STATE's
// u8 preset, u8 chunk flag and u32 length fill the rest of a frame (the answer's own u8 flag
// and u32 length take one byte less).
constexpr uint64_t kMaxChunkBytes = kMaxFramePayload - 6;

} // namespace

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
        // Readers keep at most kMaxParamListEntries values.
        const VstInt32 params = std::clamp<VstInt32>(e->numParams, 0, kMaxParamListEntries);
        reply.programValues.count = params;
        for (VstInt32 i = 0; i < params; ++i) {
            reply.programValues.values.push_back(paramValue(i));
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
        if (validProgram(values.program)) {
            dispatch(effSetProgram, 0, values.program);
        }
        // Bounded by the plug-in's parameters and the most a list keeps.
        const int32_t count = std::min({values.count, int32_t(e->numParams), kMaxParamListEntries});
        for (int32_t j = 0; j < count; ++j) {
            const double value = std::size_t(j) < values.values.size() ? values.values[j] : 0.0;
            if (e->setParameter != nullptr) {
                e->setParameter(e, j, static_cast<float>(value));
            }
        }
    }
    return {kOk};
}

AnswerTo<Vst2SetProgramRequest> Vst2Session::handle(const Received<Vst2SetProgramRequest>& in) {
    if (validProgram(in.record.program)) {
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
        } else if (validProgram(index)) {
            dispatch(effGetProgramNameIndexed, index, 0, name.data());
        }
    }
    return {kOk, TextReply{name.text()}};
}

AnswerTo<Vst2SetProgramNameRequest>
Vst2Session::handle(const Received<Vst2SetProgramNameRequest>& in) {
    if (effect != nullptr) {
        std::vector<char> name = zeroTerminated(in.record.name);
        dispatch(effSetProgramName, 0, 0, name.data());
    }
    return {kOk};
}

} // namespace kelvarine
