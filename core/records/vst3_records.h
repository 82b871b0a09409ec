// The records of the VST 3 host's requests and events: REQ_INIT with its bus and parameter
// lists, processing set-up, bus arrangements and activation, component and controller state,
// parameter conversions, the editor's size, and EVT_RESTART_COMPONENT. The requests it shares
// with other hosts are in common_records.h.
#pragma once

#include "core/records/common_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine {

// ---- REQ_INIT ----

// One bus of a VST 3 bus list: i32 media type, i32 direction, i32 channel count, str name,
// i32 bus type, u32 flags, then u64 speaker arrangement for audio buses only (event buses
// read it as 0).
struct Vst3BusRecord {
    int32_t mediaType = 0;
    int32_t direction = 0;
    int32_t channelCount = 0;
    std::string name; // UTF-8
    int32_t busType = 0;
    uint32_t flags = 0;
    uint64_t arrangement = 0;
    // An audio bus: with its arrangement.
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        eventBusFields(io, r);
        io(r.arrangement);
    }
    // An event bus: without.
    template <class Io, class Self> static void eventBusFields(Io& io, Self& r) {
        io(r.mediaType, r.direction, r.channelCount, r.name, r.busType, r.flags);
    }
    bool operator==(const Vst3BusRecord&) const = default;
};

// Bus list of one direction: i32 audio count, audio records (with arrangement), i32 event
// count, event records (without).
struct Vst3BusList {
    std::vector<Vst3BusRecord> audio;
    std::vector<Vst3BusRecord> event;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.audio, kMaxBusListEntries);
        io.template list<int32_t>(r.event, kMaxBusListEntries, [](auto& entryIo, auto& bus) {
            Vst3BusRecord::eventBusFields(entryIo, bus);
        });
    }
    bool operator==(const Vst3BusList&) const = default;
};

// u32 id, str title, str short title, str units, i32 step count, f64 default normalised,
// i32 unit id, i32 flags, f64 current normalised value.
struct Vst3ParamRecord {
    uint32_t id = 0;
    std::string title;
    std::string shortTitle;
    std::string units;
    int32_t stepCount = 0;
    double defaultNormalizedValue = 0;
    int32_t unitId = 0;
    int32_t flags = 0;
    double value = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.id, r.title, r.shortTitle, r.units, r.stepCount, r.defaultNormalizedValue, r.unitId,
           r.flags, r.value);
    }
    bool operator==(const Vst3ParamRecord&) const = default;
};

// i32 count, then the records (the REQ_INIT tail and the REQ_GET_PARAM_LIST reply).
struct Vst3ParamList {
    std::vector<Vst3ParamRecord> params;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.params, kMaxParamListEntries);
    }
    bool operator==(const Vst3ParamList&) const = default;
};

// The VST 3 host's REQ_INIT reply.
struct Vst3InitReply {
    Vst3BusList inputs;
    Vst3BusList outputs;
    bool canProcess32 = false;
    bool canProcess64 = false;
    uint32_t latencySamples = 0;
    uint32_t tailSamples = 0;
    uint32_t processContextRequirements = 0;
    Vst3ParamList paramList;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.inputs, r.outputs, r.canProcess32, r.canProcess64, r.latencySamples, r.tailSamples,
           r.processContextRequirements, r.paramList);
    }
    bool operator==(const Vst3InitReply&) const = default;
};

// REQ_INIT: empty; status -1 with an empty reply when no component is loaded.
struct Vst3InitRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_INIT;
    using Reply = Vst3InitReply;
};

// REQ_GET_PARAM_LIST: empty; the parameter list again after the plug-in changed it.
struct Vst3GetParamListRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_GET_PARAM_LIST;
    using Reply = Vst3ParamList;
};

// ---- Processing and buses ----

// REQ_SETUP_PROCESSING reply: u32 latency, u32 tail (frames).
struct Vst3LatencyReply {
    uint32_t latencySamples = 0;
    uint32_t tailSamples = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.latencySamples, r.tailSamples);
    }
    bool operator==(const Vst3LatencyReply&) const = default;
};

// REQ_SETUP_PROCESSING (all 20 bytes needed, else status 2 and an empty reply).
struct Vst3SetupProcessingRequest : ProcessingSetup {
    static constexpr uint32_t kId = REQ_SETUP_PROCESSING;
    using Reply = Vst3LatencyReply;
};

// One bus of the REQ_SET_BUS_ARRANGEMENTS reply: i32 channel count, u64 arrangement.
struct Vst3BusArrangement {
    int32_t channelCount = 0;
    uint64_t arrangement = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.channelCount, r.arrangement);
    }
    bool operator==(const Vst3BusArrangement&) const = default;
};

// The REQ_SET_BUS_ARRANGEMENTS reply: i32 input bus count, the buses, i32 output bus count,
// the buses (after the change).
struct Vst3BusArrangementsReply {
    std::vector<Vst3BusArrangement> inputs;
    std::vector<Vst3BusArrangement> outputs;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.inputs, kMaxBusListEntries);
        io.template list<int32_t>(r.outputs, kMaxBusListEntries);
    }
    bool operator==(const Vst3BusArrangementsReply&) const = default;
};

// REQ_SET_BUS_ARRANGEMENTS: u32 input count, u64 arrangements, u32 output count, u64
// arrangements. A request that ends early is refused before anything changes.
struct Vst3SetBusArrangementsRequest {
    static constexpr uint32_t kId = REQ_SET_BUS_ARRANGEMENTS;
    using Reply = Vst3BusArrangementsReply;
    std::vector<uint64_t> inputs;
    std::vector<uint64_t> outputs;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<uint32_t>(r.inputs, kMaxBusListEntries);
        io.template list<uint32_t>(r.outputs, kMaxBusListEntries);
    }
    bool operator==(const Vst3SetBusArrangementsRequest&) const = default;
};

// REQ_ACTIVATE_BUS: i32 media type, i32 direction, i32 bus index, u8 state (13 bytes, all
// needed).
struct Vst3ActivateBusRequest {
    static constexpr uint32_t kId = REQ_ACTIVATE_BUS;
    using Reply = NoReply;
    int32_t mediaType = 0;
    int32_t direction = 0;
    int32_t index = 0;
    bool state = false;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.mediaType, r.direction, r.index, r.state);
    }
    bool operator==(const Vst3ActivateBusRequest&) const = default;
};

// ---- State ----

// REQ_GET_STATE: empty; reply the component's state (an empty block when it gives none).
struct Vst3GetStateRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_GET_STATE;
    using Reply = ByteBlock;
};

// REQ_SET_STATE: bytes, the component's state (the block must fit the payload).
struct Vst3SetStateRequest {
    static constexpr uint32_t kId = REQ_SET_STATE;
    using Reply = NoReply;
    std::vector<uint8_t> state;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.state); }
    bool operator==(const Vst3SetStateRequest&) const = default;
};

// REQ_GET_CONTROLLER_STATE: empty; reply the edit controller's state.
struct Vst3GetControllerStateRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_GET_CONTROLLER_STATE;
    using Reply = ByteBlock;
};

// REQ_SET_CONTROLLER_STATE: u8 which, bytes (at least 5 bytes and a block that fits). which
// kComponentStateForController: a component state handed to the controller; any other value:
// the controller's own state.
struct Vst3SetControllerStateRequest {
    static constexpr uint32_t kId = REQ_SET_CONTROLLER_STATE;
    using Reply = NoReply;
    static constexpr uint8_t kComponentStateForController = 1;
    uint8_t which = 0;
    std::vector<uint8_t> state;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.which, r.state); }
    bool operator==(const Vst3SetControllerStateRequest&) const = default;
};

// ---- Parameters ----

// REQ_PARAM_TO_PLAIN: u32 parameter id, f64 normalised value; reply the plain value (the
// value unchanged without a controller).
struct Vst3ParamToPlainRequest : ParamIdValue {
    static constexpr uint32_t kId = REQ_PARAM_TO_PLAIN;
    using Reply = ValueReply;
};

// REQ_PLAIN_TO_PARAM: u32 parameter id, f64 plain value; reply the normalised value.
struct Vst3PlainToParamRequest : ParamIdValue {
    static constexpr uint32_t kId = REQ_PLAIN_TO_PARAM;
    using Reply = ValueReply;
};

// ---- Editor ----

// i32 width, i32 height: the REQ_VIEW_SET_SIZE request and the size both size requests answer.
struct Vst3ViewSize {
    int32_t width = 0;
    int32_t height = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.width, r.height); }
    bool operator==(const Vst3ViewSize&) const = default;
};

// REQ_VIEW_SET_SIZE: the size wished; reply the size applied.
struct Vst3ViewSetSizeRequest : Vst3ViewSize {
    static constexpr uint32_t kId = REQ_VIEW_SET_SIZE;
    using Reply = Vst3ViewSize;
};

// REQ_VIEW_GET_SIZE: empty; reply the view's size (0 x 0 without a view).
struct Vst3ViewGetSizeRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_VIEW_GET_SIZE;
    using Reply = Vst3ViewSize;
};

// ---- Events ----

// EVT_RESTART_COMPONENT: i32 VST 3 restart flags.
struct RestartComponentEvent {
    static constexpr uint32_t kId = EVT_RESTART_COMPONENT;
    int32_t flags = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.flags); }
    bool operator==(const RestartComponentEvent&) const = default;
};

// EVT_RESTART_COMPONENT as a host sends it when the flags carry kLatencyChanged (8): the flags,
// then u32 the latency in samples the processor reported when the plug-in asked for the
// restart. A wrapper that reads only the flags reads the same event.
struct RestartComponentLatencyEvent {
    static constexpr uint32_t kId = EVT_RESTART_COMPONENT;
    int32_t flags = 0;
    uint32_t latencySamples = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.flags, r.latencySamples);
    }
    bool operator==(const RestartComponentLatencyEvent&) const = default;
};

} // namespace kelvarine
