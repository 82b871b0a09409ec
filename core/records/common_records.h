// The records that more than one format's host answers with the same fields: shutdown and
// ping, activation, processing set-up, the parameter requests of the VST 3 and Audio Unit
// hosts, the editor requests, the plain replies and the events every host sends. Each request
// names its id (kId) and the record of its reply (Reply; NoReply for an empty one).
#pragma once

#include "core/messages.h"
#include "core/records/record_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine {

// The most entries a list read from a peer keeps (a reader stops there, ok false): far above
// what any real plug-in has, so that a peer's small records cannot multiply into memory
// without bound. Parameters (and a VST 2 program's values):
inline constexpr int32_t kMaxParamListEntries = 1 << 18;
// Buses, Audio Unit elements, channel configurations and speaker arrangements:
inline constexpr int32_t kMaxBusListEntries = 1 << 12;
// Texts and presets of one list (Audio Unit value strings, factory presets):
inline constexpr int32_t kMaxNameListEntries = 1 << 16;

// ---- Plain replies ----

// An empty reply.
struct NoReply : EmptyRecord {};

// f64 value.
struct ValueReply {
    double value = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.value); }
    bool operator==(const ValueReply&) const = default;
};

// str text.
struct TextReply {
    std::string text;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.text); }
    bool operator==(const TextReply&) const = default;
};

// bytes: a state block (empty when the plug-in gives none).
struct ByteBlock {
    std::vector<uint8_t> bytes;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.bytes); }
    bool operator==(const ByteBlock&) const = default;
};

// ---- Session ----

// REQ_SHUTDOWN: empty; answered before the host tears itself down.
struct ShutdownRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_SHUTDOWN;
    using Reply = NoReply;
};

// REQ_PING: empty; status 0.
struct PingRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_PING;
    using Reply = NoReply;
};

// REQ_SET_ACTIVE (VST 3, VST 2): u8 state (needed).
struct SetActiveRequest {
    static constexpr uint32_t kId = REQ_SET_ACTIVE;
    using Reply = NoReply;
    bool state = false;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.state); }
    bool operator==(const SetActiveRequest&) const = default;
};

// REQ_SET_PROCESSING (VST 3, VST 2): u8 state (needed).
struct SetProcessingRequest {
    static constexpr uint32_t kId = REQ_SET_PROCESSING;
    using Reply = NoReply;
    bool state = false;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.state); }
    bool operator==(const SetProcessingRequest&) const = default;
};

// The fields of REQ_SETUP_PROCESSING: i32 process mode, i32 symbolic sample size (0 32-bit,
// 1 64-bit), i32 largest block in frames, f64 sample rate (20 bytes, all needed). The VST 3
// and VST 2 requests (Vst3SetupProcessingRequest, Vst2SetupProcessingRequest) differ in reply.
struct ProcessingSetup {
    int32_t processMode = 0;
    int32_t symbolicSampleSize = 0;
    int32_t maxSamplesPerBlock = 0;
    double sampleRate = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.processMode, r.symbolicSampleSize, r.maxSamplesPerBlock, r.sampleRate);
    }
    bool operator==(const ProcessingSetup&) const = default;
};

// ---- Parameters (VST 3 and Audio Unit; the VST 2 host has its own by index) ----

// u32 parameter id, f64 value (12 bytes).
struct ParamIdValue {
    uint32_t paramId = 0;
    double value = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.paramId, r.value); }
    bool operator==(const ParamIdValue&) const = default;
};

// REQ_SET_PARAM: u32 parameter id, f64 value (VST 3 normalised; Audio Unit global scope,
// element 0). 12 bytes needed by the VST 3 host. Reply f64: the value the plug-in holds after
// the set (it may snap it to its steps). A host that predates the reply answers with an empty
// payload.
struct SetParamRequest : ParamIdValue {
    static constexpr uint32_t kId = REQ_SET_PARAM;
    using Reply = ValueReply;
};

// REQ_GET_PARAM: u32 parameter id; reply f64 value.
struct GetParamRequest {
    static constexpr uint32_t kId = REQ_GET_PARAM;
    using Reply = ValueReply;
    uint32_t paramId = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.paramId); }
    bool operator==(const GetParamRequest&) const = default;
};

// REQ_PARAM_TO_STRING: u32 parameter id, f64 value; reply str (empty when the plug-in fails).
struct ParamToStringRequest : ParamIdValue {
    static constexpr uint32_t kId = REQ_PARAM_TO_STRING;
    using Reply = TextReply;
};

// REQ_STRING_TO_PARAM: u32 parameter id, str text; reply f64 value.
struct StringToParamRequest {
    static constexpr uint32_t kId = REQ_STRING_TO_PARAM;
    using Reply = ValueReply;
    uint32_t paramId = 0;
    std::string text;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.paramId, r.text); }
    bool operator==(const StringToParamRequest&) const = default;
};

// Reply of REQ_GET_PARAM_VALUES: i32 count, then per parameter {u32 parameter id (VST 2:
// index), f64 current value} in the order of the host's parameter list (VST 3 normalised;
// Audio Unit global scope, element 0; VST 2 index order).
struct ParamValuesReply {
    std::vector<ParamIdValue> values;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.values, kMaxParamListEntries);
    }
    bool operator==(const ParamValuesReply&) const = default;
};

// REQ_GET_PARAM_VALUES: empty; the current value of every parameter in one answer, read after
// a load that can change them (state, chunk, program, preset). Status 0; a host without a
// plug-in (VST 3: without a controller) answers an empty list with its failure status.
struct GetParamValuesRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_GET_PARAM_VALUES;
    using Reply = ParamValuesReply;
};

// ---- Editor ----

// Reply of REQ_VIEW_CREATE and REQ_VIEW_ATTACH: i32 width, i32 height, u8 resizable.
struct ViewSizeReply {
    int32_t width = 0;
    int32_t height = 0;
    bool resizable = false;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.width, r.height, r.resizable);
    }
    bool operator==(const ViewSizeReply&) const = default;
};

// REQ_VIEW_CREATE: empty; the editor is made (not shown) and its size reported.
struct ViewCreateRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_VIEW_CREATE;
    using Reply = ViewSizeReply;
};

// REQ_VIEW_DESTROY: empty; the editor and its window are closed.
struct ViewDestroyRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_VIEW_DESTROY;
    using Reply = NoReply;
};

// REQ_VIEW_SYNC_RECT: f64 x, y, width, height (screen coordinates, origin bottom-left),
// u8 show, u8 raise, i32 window level (38 bytes; the rectangle is the first 32).
struct ViewSyncRectRequest {
    static constexpr uint32_t kId = REQ_VIEW_SYNC_RECT;
    using Reply = NoReply;
    static constexpr std::size_t kRectBytes = 32;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool show = false;
    bool raise = false;
    int32_t windowLevel = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.x, r.y, r.width, r.height, r.show, r.raise, r.windowLevel);
    }
    bool operator==(const ViewSyncRectRequest&) const = default;
};

// REQ_VIEW_ATTACH: empty; the editor goes into the host's window, which stays hidden until
// the next REQ_VIEW_SYNC_RECT shows it.
struct ViewAttachRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_VIEW_ATTACH;
    using Reply = ViewSizeReply;
};

// ---- Events (call id 0, status 0, never answered) ----

// EVT_BEGIN_EDIT, EVT_END_EDIT: u32 parameter id (VST 2: index).
template <uint32_t Id> struct EditGestureEvent {
    static constexpr uint32_t kId = Id;
    uint32_t paramId = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.paramId); }
    bool operator==(const EditGestureEvent&) const = default;
};
using BeginEditEvent = EditGestureEvent<EVT_BEGIN_EDIT>;
using EndEditEvent = EditGestureEvent<EVT_END_EDIT>;

// EVT_PERFORM_EDIT: u32 parameter id (VST 2: index), f64 value.
struct PerformEditEvent : ParamIdValue {
    static constexpr uint32_t kId = EVT_PERFORM_EDIT;
};

// EVT_VIEW_RESIZED: i32 width, i32 height.
struct ViewResizedEvent {
    static constexpr uint32_t kId = EVT_VIEW_RESIZED;
    int32_t width = 0;
    int32_t height = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.width, r.height); }
    bool operator==(const ViewResizedEvent&) const = default;
};

// EVT_EDITOR_CLOSED: empty; the user tried to close the host's editor window.
struct EditorClosedEvent : EmptyRecord {
    static constexpr uint32_t kId = EVT_EDITOR_CLOSED;
};

} // namespace kelvarine
