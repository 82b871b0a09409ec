// The records of the VST 2 host's requests and events: REQ_INIT with its parameter records,
// processing set-up, state (chunks or program values), parameters by index, programs, and
// EVT_UPDATE_DISPLAY and EVT_IO_CHANGED. The requests it shares with other hosts are in
// common_records.h.
#pragma once

#include "core/records/common_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine {

// ---- REQ_INIT ----

// str name, f64 current value, u8 automatable.
struct Vst2ParamRecord {
    std::string name;
    double value = 0;
    bool automatable = false;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.name, r.value, r.automatable);
    }
    bool operator==(const Vst2ParamRecord&) const = default;
};

// The VST 2 host's REQ_INIT reply: nine i32 numbers, then one parameter record per parameter.
// numParams is written as stored; when the nine numbers do not all fit, no record is read.
// params holds the records present (at most numParams, at most kMaxParamListEntries).
struct Vst2InitReply {
    int32_t numPrograms = 0;
    int32_t numParams = 0;
    int32_t numInputs = 0;
    int32_t numOutputs = 0;
    int32_t flags = 0;
    int32_t initialDelay = 0;
    int32_t uniqueId = 0;
    int32_t version = 0;
    int32_t category = 0;
    std::vector<Vst2ParamRecord> params;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.numPrograms, r.numParams, r.numInputs, r.numOutputs, r.flags, r.initialDelay,
           r.uniqueId, r.version, r.category);
        io.entries(r.numParams, r.params, kMaxParamListEntries);
    }
    bool operator==(const Vst2InitReply&) const = default;
};

// REQ_INIT: empty; status -1 with an empty reply without a plug-in.
struct Vst2InitRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_INIT;
    using Reply = Vst2InitReply;
};

// REQ_SETUP_PROCESSING (all 20 bytes needed, else -1); the process mode is not used.
struct Vst2SetupProcessingRequest : ProcessingSetup {
    static constexpr uint32_t kId = REQ_SETUP_PROCESSING;
    using Reply = NoReply;
};

// ---- State ----

// A plug-in's program and parameter values when it keeps no chunks: i32 current program,
// i32 count n (written as stored: the plug-in's parameter count), n x f64 values. values
// holds the values present (at most count, at most kMaxParamListEntries).
struct Vst2ProgramValues {
    int32_t program = 0;
    int32_t count = 0;
    std::vector<double> values;
    // Bytes of the program and the count: a block shorter than this sets nothing.
    static constexpr std::size_t kHeaderBytes = 8;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.program, r.count);
        io.entries(r.count, r.values, kMaxParamListEntries);
    }
    bool operator==(const Vst2ProgramValues&) const = default;
};

// REQ_GET_STATE reply: u8 chunk; 1: bytes of the chunk (empty when the plug-in gives none);
// 0: the program values.
struct Vst2StateReply {
    bool isChunk = false;
    std::vector<uint8_t> chunk;
    Vst2ProgramValues programValues;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.isChunk);
        if (r.isChunk) {
            io(r.chunk);
        } else {
            io(r.programValues);
        }
    }
    bool operator==(const Vst2StateReply&) const = default;
};

// REQ_GET_STATE: u8 preset (1 preset, 0 bank; 0 when absent).
struct Vst2GetStateRequest {
    static constexpr uint32_t kId = REQ_GET_STATE;
    using Reply = Vst2StateReply;
    bool preset = false;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.preset); }
    bool operator==(const Vst2GetStateRequest&) const = default;
};

// REQ_SET_STATE reply for a chunk: i64 the plug-in's result (empty for program values).
struct Vst2SetChunkReply {
    int64_t result = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.result); }
    bool operator==(const Vst2SetChunkReply&) const = default;
};

// REQ_SET_STATE: u8 preset, u8 chunk, bytes (the block must fit). chunk 1: the bytes are the
// plug-in's chunk; 0: they hold a Vst2ProgramValues record.
struct Vst2SetStateRequest {
    static constexpr uint32_t kId = REQ_SET_STATE;
    using Reply = Vst2SetChunkReply;
    bool preset = false;
    bool isChunk = false;
    std::vector<uint8_t> data;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.preset, r.isChunk, r.data);
    }
    bool operator==(const Vst2SetStateRequest&) const = default;
};

// ---- Parameters by index ----

// REQ_SET_PARAM: i32 parameter index, f64 value (12 bytes); status 0 also for a bad index.
// Reply f64: the value the plug-in holds after the set (a plug-in may snap it to its steps; 0
// for a bad index). A host that predates the reply answers with an empty payload.
struct Vst2SetParamRequest {
    static constexpr uint32_t kId = REQ_SET_PARAM;
    using Reply = ValueReply;
    int32_t index = 0;
    double value = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.index, r.value); }
    bool operator==(const Vst2SetParamRequest&) const = default;
};

// REQ_GET_PARAM: i32 parameter index; reply f64 value (0 for an index out of range).
struct Vst2GetParamRequest {
    static constexpr uint32_t kId = REQ_GET_PARAM;
    using Reply = ValueReply;
    int32_t index = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.index); }
    bool operator==(const Vst2GetParamRequest&) const = default;
};

// REQ_PARAM_TO_STRING: i32 what, i32 parameter index; reply str. what kLabel asks for the
// parameter's label (unit), kName for its name, anything else for the display text of its
// current value.
struct Vst2ParamToStringRequest {
    static constexpr uint32_t kId = REQ_PARAM_TO_STRING;
    using Reply = TextReply;
    static constexpr int32_t kLabel = 1;
    static constexpr int32_t kName = 2;
    int32_t what = 0;
    int32_t index = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.what, r.index); }
    bool operator==(const Vst2ParamToStringRequest&) const = default;
};

// REQ_STRING_TO_PARAM: i32 parameter index, str text; empty reply, status 0 when the plug-in
// took the text, -1 otherwise.
struct Vst2StringToParamRequest {
    static constexpr uint32_t kId = REQ_STRING_TO_PARAM;
    using Reply = NoReply;
    int32_t index = 0;
    std::string text;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.index, r.text); }
    bool operator==(const Vst2StringToParamRequest&) const = default;
};

// ---- Programs ----

// i32 program number: the REQ_SET_PROGRAM request and the REQ_GET_PROGRAM reply.
struct Vst2Program {
    int32_t program = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.program); }
    bool operator==(const Vst2Program&) const = default;
};

// REQ_SET_PROGRAM: i32 program number.
struct Vst2SetProgramRequest : Vst2Program {
    static constexpr uint32_t kId = REQ_SET_PROGRAM;
    using Reply = NoReply;
};

// REQ_GET_PROGRAM: empty; reply the current program (0 without a plug-in).
struct Vst2GetProgramRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_GET_PROGRAM;
    using Reply = Vst2Program;
};

// REQ_GET_PROGRAM_NAME: i32 program index (0 when absent); a negative index asks for the
// current program's name. Reply str.
struct Vst2GetProgramNameRequest {
    static constexpr uint32_t kId = REQ_GET_PROGRAM_NAME;
    using Reply = TextReply;
    int32_t index = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.index); }
    bool operator==(const Vst2GetProgramNameRequest&) const = default;
};

// REQ_SET_PROGRAM_NAME: str name of the current program.
struct Vst2SetProgramNameRequest {
    static constexpr uint32_t kId = REQ_SET_PROGRAM_NAME;
    using Reply = NoReply;
    std::string name;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.name); }
    bool operator==(const Vst2SetProgramNameRequest&) const = default;
};

// ---- Events ----

// EVT_UPDATE_DISPLAY: empty.
struct UpdateDisplayEvent : EmptyRecord {
    static constexpr uint32_t kId = EVT_UPDATE_DISPLAY;
};

// EVT_IO_CHANGED: i32 initial delay.
struct IoChangedEvent {
    static constexpr uint32_t kId = EVT_IO_CHANGED;
    int32_t initialDelay = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.initialDelay); }
    bool operator==(const IoChangedEvent&) const = default;
};

} // namespace kelvarine
