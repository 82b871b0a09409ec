// The records of the Audio Unit host's requests and events: REQ_INIT with its element formats,
// channel configurations and parameter list, the Audio Unit requests 40 to 53, and
// EVT_PROPERTY_CHANGED. The requests it shares with other hosts are in common_records.h.
#pragma once

#include "core/records/common_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kelvarine {

// ---- REQ_INIT and the parameter list ----

// u32 id, str name, str unit name, u32 clump id, u32 unit, f64 minimum, f64 maximum,
// f64 default, u32 flags, f64 current value.
struct AuParamRecord {
    uint32_t id = 0;
    std::string name;
    std::string unitName;
    uint32_t clumpId = 0;
    uint32_t unit = 0;
    double minValue = 0;
    double maxValue = 0;
    double defaultValue = 0;
    uint32_t flags = 0;
    double value = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.id, r.name, r.unitName, r.clumpId, r.unit, r.minValue, r.maxValue, r.defaultValue,
           r.flags, r.value);
    }
    bool operator==(const AuParamRecord&) const = default;
};

// i32 count, then the records; an empty list is the single i32 0.
struct AuParamList {
    std::vector<AuParamRecord> params;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.params, kMaxParamListEntries);
    }
    bool operator==(const AuParamList&) const = default;
};

// f64 sample rate, u32 channels per frame of one element's stream format.
struct AuElementFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.sampleRate, r.channels);
    }
    bool operator==(const AuElementFormat&) const = default;
};

// One supported channel configuration: i32 inputs, i32 outputs; -1 and -2 keep their meaning
// of "any".
struct AuChannelConfig {
    int32_t inputs = 0;
    int32_t outputs = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.inputs, r.outputs); }
    bool operator==(const AuChannelConfig&) const = default;
};

// The Audio Unit host's REQ_INIT reply: u32 input and u32 output element count, the formats
// of the input elements, then of the output elements, i32 channel configuration count and the
// configurations, f64 latency and f64 tail in seconds, u32 largest frames per render call,
// u8 has a Cocoa view, the parameter list. The element counts are kept as sent; inputs and
// outputs hold the formats present (at most that many, at most kMaxBusListEntries). Written, the
// counts are the vectors'.
struct AuInitReply {
    uint32_t inputElementCount = 0;
    uint32_t outputElementCount = 0;
    std::vector<AuElementFormat> inputs;
    std::vector<AuElementFormat> outputs;
    std::vector<AuChannelConfig> channelConfigs;
    double latencySeconds = 0;
    double tailSeconds = 0;
    uint32_t maxFramesPerSlice = 0;
    bool hasCocoaView = false;
    AuParamList paramList;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.countOf(r.inputElementCount, r.inputs);
        io.countOf(r.outputElementCount, r.outputs);
        io.entries(r.inputElementCount, r.inputs, kMaxBusListEntries);
        io.entries(r.outputElementCount, r.outputs, kMaxBusListEntries);
        io.template list<int32_t>(r.channelConfigs, kMaxBusListEntries);
        io(r.latencySeconds, r.tailSeconds, r.maxFramesPerSlice, r.hasCocoaView, r.paramList);
    }
    bool operator==(const AuInitReply&) const = default;
};

// REQ_INIT: empty; status -1 with an empty reply without a plug-in.
struct AuInitRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_INIT;
    using Reply = AuInitReply;
};

// REQ_GET_PARAM_LIST: empty; the parameter list again after the plug-in changed it.
struct AuGetParamListRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_GET_PARAM_LIST;
    using Reply = AuParamList;
};

// ---- Life cycle ----

// REQ_AU_INITIALIZE reply: f64 latency seconds, f64 tail seconds (read after initialising).
struct AuInitializeReply {
    double latencySeconds = 0;
    double tailSeconds = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.latencySeconds, r.tailSeconds);
    }
    bool operator==(const AuInitializeReply&) const = default;
};

// REQ_AU_INITIALIZE: i32 largest frames per render call (0 leaves it), f64 sample rate (a
// positive one becomes the host's own).
struct AuInitializeRequest {
    static constexpr uint32_t kId = REQ_AU_INITIALIZE;
    using Reply = AuInitializeReply;
    int32_t maxFramesPerSlice = 0;
    double sampleRate = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.maxFramesPerSlice, r.sampleRate);
    }
    bool operator==(const AuInitializeRequest&) const = default;
};

// REQ_AU_UNINITIALIZE: empty.
struct AuUninitializeRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_AU_UNINITIALIZE;
    using Reply = NoReply;
};

// REQ_AU_RESET: i32 scope, i32 element.
struct AuResetRequest {
    static constexpr uint32_t kId = REQ_AU_RESET;
    using Reply = NoReply;
    int32_t scope = 0;
    int32_t element = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.scope, r.element); }
    bool operator==(const AuResetRequest&) const = default;
};

// REQ_AU_SET_STREAM_FORMAT: i32 scope, i32 element, f64 sample rate, i32 channels (20 bytes
// needed, else -50).
struct AuSetStreamFormatRequest {
    static constexpr uint32_t kId = REQ_AU_SET_STREAM_FORMAT;
    using Reply = NoReply;
    int32_t scope = 0;
    int32_t element = 0;
    double sampleRate = 0;
    int32_t channels = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.scope, r.element, r.sampleRate, r.channels);
    }
    bool operator==(const AuSetStreamFormatRequest&) const = default;
};

// REQ_AU_SET_ELEMENT_COUNT: i32 scope, u32 count.
struct AuSetElementCountRequest {
    static constexpr uint32_t kId = REQ_AU_SET_ELEMENT_COUNT;
    using Reply = NoReply;
    int32_t scope = 0;
    uint32_t count = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.scope, r.count); }
    bool operator==(const AuSetElementCountRequest&) const = default;
};

// ---- Class info, presets and properties ----

// REQ_AU_GET_CLASS_INFO: empty; reply bytes, the class-info dictionary as a binary property
// list.
struct AuGetClassInfoRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_AU_GET_CLASS_INFO;
    using Reply = ByteBlock;
};

// REQ_AU_SET_CLASS_INFO: bytes, a property list of any format (at least one byte, within the
// payload; else -50).
struct AuSetClassInfoRequest {
    static constexpr uint32_t kId = REQ_AU_SET_CLASS_INFO;
    using Reply = NoReply;
    std::vector<uint8_t> classInfo;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.classInfo); }
    bool operator==(const AuSetClassInfoRequest&) const = default;
};

// REQ_AU_GET_VALUE_STRINGS reply: i32 count, then the texts.
struct AuValueStrings {
    std::vector<std::string> values;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.values, kMaxNameListEntries);
    }
    bool operator==(const AuValueStrings&) const = default;
};

// REQ_AU_GET_VALUE_STRINGS: u32 parameter id.
struct AuGetValueStringsRequest {
    static constexpr uint32_t kId = REQ_AU_GET_VALUE_STRINGS;
    using Reply = AuValueStrings;
    uint32_t paramId = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.paramId); }
    bool operator==(const AuGetValueStringsRequest&) const = default;
};

// One factory preset: i32 preset number, str name.
struct AuPreset {
    int32_t number = 0;
    std::string name;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.number, r.name); }
    bool operator==(const AuPreset&) const = default;
};

// REQ_AU_GET_FACTORY_PRESETS reply: i32 count, then the presets.
struct AuFactoryPresets {
    std::vector<AuPreset> presets;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io.template list<int32_t>(r.presets, kMaxNameListEntries);
    }
    bool operator==(const AuFactoryPresets&) const = default;
};

// REQ_AU_GET_FACTORY_PRESETS: empty.
struct AuGetFactoryPresetsRequest : EmptyRecord {
    static constexpr uint32_t kId = REQ_AU_GET_FACTORY_PRESETS;
    using Reply = AuFactoryPresets;
};

// REQ_AU_SET_PRESENT_PRESET: i32 preset number, str preset name.
struct AuSetPresentPresetRequest : AuPreset {
    static constexpr uint32_t kId = REQ_AU_SET_PRESENT_PRESET;
    using Reply = NoReply;
};

// REQ_AU_SET_BYPASS: u32 bypass (0 off, 1 on).
struct AuSetBypassRequest {
    static constexpr uint32_t kId = REQ_AU_SET_BYPASS;
    using Reply = NoReply;
    uint32_t bypass = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) { io(r.bypass); }
    bool operator==(const AuSetBypassRequest&) const = default;
};

// ---- Events ----

// The flags newer Audio Unit hosts append to EVT_PERFORM_EDIT and EVT_PROPERTY_CHANGED (an
// older host's events end before them: they read as 0). kAuEventEchoesLoad: the unit reported
// it while it loaded a class info or a preset that the plug-in side sent
// (REQ_AU_SET_CLASS_INFO, REQ_AU_SET_PRESENT_PRESET): the load's own doing, which the plug-in
// side took in with the load's answer, not a change the unit made after it.
inline constexpr uint32_t kAuEventEchoesLoad = 1;

// EVT_PERFORM_EDIT as the Audio Unit host sends it: u32 parameter id, f64 value, u32 flags.
struct AuPerformEditEvent {
    static constexpr uint32_t kId = EVT_PERFORM_EDIT;
    uint32_t paramId = 0;
    double value = 0;
    uint32_t flags = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.paramId, r.value, r.flags);
    }
    bool operator==(const AuPerformEditEvent&) const = default;
};

// EVT_PROPERTY_CHANGED: u32 property id, u32 scope, u32 element.
struct PropertyChangedEvent {
    static constexpr uint32_t kId = EVT_PROPERTY_CHANGED;
    uint32_t propertyId = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.propertyId, r.scope, r.element);
    }
    bool operator==(const PropertyChangedEvent&) const = default;
};

// EVT_PROPERTY_CHANGED as the Audio Unit host sends it: u32 property id, u32 scope, u32
// element, u32 flags.
struct AuPropertyChangedEvent {
    static constexpr uint32_t kId = EVT_PROPERTY_CHANGED;
    uint32_t propertyId = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    uint32_t flags = 0;
    template <class Io, class Self> static void fields(Io& io, Self& r) {
        io(r.propertyId, r.scope, r.element, r.flags);
    }
    bool operator==(const AuPropertyChangedEvent&) const = default;
};

} // namespace kelvarine
