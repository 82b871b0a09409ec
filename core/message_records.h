// Payload records that more than one side writes or reads: REQ_INIT replies, bus and
// parameter lists, view rectangles and sizes, and the host events, with their codecs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/payload.h"

namespace kelvarine {

// Reading rules shared by every record below:
// - A record that runs short reads its missing fields as 0, false or empty; readRecord()
//   returns the reader's ok flag, which tells a complete record from a short one.
// - Lists: a count of 0 or below reads as an empty list. Entries are read while the payload
//   lasts: the entry that runs short is kept with its missing fields zero and reading stops
//   there (ok false), so a list never holds more entries than its bytes can carry, whatever
//   count the peer sent. Nothing is reserved beyond what the bytes left can hold.
// - Parameter lists also stop at kMaxParamListEntries (ok false beyond it).
// - Counts that a record keeps as sent (Vst2InitReply::numParams, the Audio Unit element
//   counts) are the peer's numbers: clamp them before sizing anything by them.

inline constexpr int32_t kMaxParamListEntries = 1 << 18;

// ---- VST 3 ----

// One bus of a VST 3 bus list. Event buses carry no arrangement on the wire (read as 0).
struct Vst3BusRecord {
    int32_t mediaType = 0;
    int32_t direction = 0;
    int32_t channelCount = 0;
    std::string name; // UTF-8
    int32_t busType = 0;
    uint32_t flags = 0;
    uint64_t arrangement = 0; // speaker arrangement (audio buses only)
    bool operator==(const Vst3BusRecord&) const = default;
};

// Bus list of one direction: i32 audio count, audio records (with arrangement), i32 event
// count, event records (without).
struct Vst3BusList {
    std::vector<Vst3BusRecord> audio;
    std::vector<Vst3BusRecord> event;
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
    bool operator==(const Vst3ParamRecord&) const = default;
};

// i32 count, then the records (REQ_INIT tail and the REQ_GET_PARAM_LIST reply).
struct Vst3ParamList {
    std::vector<Vst3ParamRecord> params;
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
    bool operator==(const Vst3InitReply&) const = default;
};

// ---- VST 2 ----

// str name, f64 current value, u8 automatable.
struct Vst2ParamRecord {
    std::string name;
    double value = 0;
    bool automatable = false;
    bool operator==(const Vst2ParamRecord&) const = default;
};

// The VST 2 host's REQ_INIT reply: nine i32 numbers, then one parameter record per
// parameter. When the nine numbers do not all fit, no record is read. params holds the
// records present (at most numParams, at most kMaxParamListEntries).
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
    bool operator==(const Vst2InitReply&) const = default;
};

// ---- Audio Unit ----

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
    bool operator==(const AuParamRecord&) const = default;
};

// i32 count, then the records; an empty list is the single i32 0.
struct AuParamList {
    std::vector<AuParamRecord> params;
    bool operator==(const AuParamList&) const = default;
};

// f64 sample rate, u32 channels per frame of one element's stream format.
struct AuElementFormat {
    double sampleRate = 0;
    uint32_t channels = 0;
    bool operator==(const AuElementFormat&) const = default;
};

// One supported channel configuration; -1 and -2 keep their meaning of "any".
struct AuChannelConfig {
    int32_t inputs = 0;
    int32_t outputs = 0;
    bool operator==(const AuChannelConfig&) const = default;
};

// The Audio Unit host's REQ_INIT reply. The element counts are as sent; inputs and outputs
// hold the formats present (at most that many). When writing, the counts are taken from the
// vectors.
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
    bool operator==(const AuInitReply&) const = default;
};

// ---- Requests with fixed fields ----

// REQ_SETUP_PROCESSING: i32 process mode, i32 symbolic sample size (0 32-bit, 1 64-bit),
// i32 largest block in frames, f64 sample rate (20 bytes).
struct SetupProcessingRequest {
    int32_t processMode = 0;
    int32_t symbolicSampleSize = 0;
    int32_t maxSamplesPerBlock = 0;
    double sampleRate = 0;
    bool operator==(const SetupProcessingRequest&) const = default;
};

// REQ_SET_PARAM, REQ_PARAM_TO_STRING (VST 3, Audio Unit), REQ_PARAM_TO_PLAIN,
// REQ_PLAIN_TO_PARAM: u32 parameter id (VST 2: i32 index), f64 value (12 bytes).
struct ParamValueRequest {
    uint32_t paramId = 0;
    double value = 0;
    bool operator==(const ParamValueRequest&) const = default;
};

// REQ_SET_BUS_ARRANGEMENTS (VST 3): u32 input count, u64 arrangements, u32 output count,
// u64 arrangements.
struct BusArrangementsRequest {
    std::vector<uint64_t> inputs;
    std::vector<uint64_t> outputs;
    bool operator==(const BusArrangementsRequest&) const = default;
};

// One bus of the REQ_SET_BUS_ARRANGEMENTS reply: i32 channel count, u64 arrangement.
struct BusArrangement {
    int32_t channelCount = 0;
    uint64_t arrangement = 0;
    bool operator==(const BusArrangement&) const = default;
};

// The REQ_SET_BUS_ARRANGEMENTS reply: i32 input bus count, the buses, i32 output bus count,
// the buses (after the change).
struct BusArrangementsReply {
    std::vector<BusArrangement> inputs;
    std::vector<BusArrangement> outputs;
    bool operator==(const BusArrangementsReply&) const = default;
};

// REQ_AU_INITIALIZE: i32 largest frames per render call, f64 sample rate.
struct AuInitializeRequest {
    int32_t maxFramesPerSlice = 0;
    double sampleRate = 0;
    bool operator==(const AuInitializeRequest&) const = default;
};

// REQ_AU_INITIALIZE reply: f64 latency seconds, f64 tail seconds.
struct AuInitializeReply {
    double latencySeconds = 0;
    double tailSeconds = 0;
    bool operator==(const AuInitializeReply&) const = default;
};

// REQ_AU_SET_STREAM_FORMAT: i32 scope, i32 element, f64 sample rate, i32 channels (20 bytes).
struct AuStreamFormatRequest {
    int32_t scope = 0;
    int32_t element = 0;
    double sampleRate = 0;
    int32_t channels = 0;
    bool operator==(const AuStreamFormatRequest&) const = default;
};

// REQ_AU_GET_VALUE_STRINGS reply: i32 count, then the texts.
struct AuValueStrings {
    std::vector<std::string> values;
    bool operator==(const AuValueStrings&) const = default;
};

// One factory preset: i32 preset number, str name.
struct AuPreset {
    int32_t number = 0;
    std::string name;
    bool operator==(const AuPreset&) const = default;
};

// REQ_AU_GET_FACTORY_PRESETS reply: i32 count, then the presets. REQ_AU_SET_PRESENT_PRESET
// carries one AuPreset.
struct AuFactoryPresets {
    std::vector<AuPreset> presets;
    bool operator==(const AuFactoryPresets&) const = default;
};

// ---- Editor ----

// REQ_VIEW_SYNC_RECT: f64 x, y, width, height (screen coordinates, origin bottom-left),
// u8 show, u8 raise, i32 window level (38 bytes).
struct ViewSyncRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool show = false;
    bool raise = false;
    int32_t windowLevel = 0;
    bool operator==(const ViewSyncRect&) const = default;
};

// Reply of REQ_VIEW_CREATE and REQ_VIEW_ATTACH: i32 width, i32 height, u8 resizable.
struct ViewSizeReply {
    int32_t width = 0;
    int32_t height = 0;
    bool resizable = false;
    bool operator==(const ViewSizeReply&) const = default;
};

// ---- Events ----

// EVT_BEGIN_EDIT and EVT_END_EDIT: u32 parameter id (VST 2: index).
struct EditGestureEvent {
    uint32_t paramId = 0;
    bool operator==(const EditGestureEvent&) const = default;
};

// EVT_PERFORM_EDIT: u32 parameter id (VST 2: index), f64 value.
struct PerformEditEvent {
    uint32_t paramId = 0;
    double value = 0;
    bool operator==(const PerformEditEvent&) const = default;
};

// EVT_RESTART_COMPONENT: i32 VST 3 restart flags.
struct RestartComponentEvent {
    int32_t flags = 0;
    bool operator==(const RestartComponentEvent&) const = default;
};

// EVT_VIEW_RESIZED: i32 width, i32 height.
struct ViewResizedEvent {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ViewResizedEvent&) const = default;
};

// EVT_IO_CHANGED: i32 initial delay.
struct IoChangedEvent {
    int32_t initialDelay = 0;
    bool operator==(const IoChangedEvent&) const = default;
};

// EVT_PROPERTY_CHANGED: u32 property id, u32 scope, u32 element.
struct PropertyChangedEvent {
    uint32_t propertyId = 0;
    uint32_t scope = 0;
    uint32_t element = 0;
    bool operator==(const PropertyChangedEvent&) const = default;
};

// ---- Codecs ----
// writeRecord appends the record; readRecord reads it from the reader's position (see the
// rules above) and returns the reader's ok flag.

void writeRecord(PayloadWriter& w, const Vst3BusRecord& r, bool withArrangement);
bool readRecord(PayloadReader& rd, Vst3BusRecord& r, bool withArrangement);
void writeRecord(PayloadWriter& w, const Vst3BusList& r);
bool readRecord(PayloadReader& rd, Vst3BusList& r);
void writeRecord(PayloadWriter& w, const Vst3ParamRecord& r);
bool readRecord(PayloadReader& rd, Vst3ParamRecord& r);
void writeRecord(PayloadWriter& w, const Vst3ParamList& r);
bool readRecord(PayloadReader& rd, Vst3ParamList& r);
void writeRecord(PayloadWriter& w, const Vst3InitReply& r);
bool readRecord(PayloadReader& rd, Vst3InitReply& r);

void writeRecord(PayloadWriter& w, const Vst2ParamRecord& r);
bool readRecord(PayloadReader& rd, Vst2ParamRecord& r);
// Writes the nine numbers as stored (numParams included) and then every record in params.
void writeRecord(PayloadWriter& w, const Vst2InitReply& r);
bool readRecord(PayloadReader& rd, Vst2InitReply& r);

void writeRecord(PayloadWriter& w, const AuParamRecord& r);
bool readRecord(PayloadReader& rd, AuParamRecord& r);
void writeRecord(PayloadWriter& w, const AuParamList& r);
bool readRecord(PayloadReader& rd, AuParamList& r);
void writeRecord(PayloadWriter& w, const AuInitReply& r);
bool readRecord(PayloadReader& rd, AuInitReply& r);

void writeRecord(PayloadWriter& w, const SetupProcessingRequest& r);
bool readRecord(PayloadReader& rd, SetupProcessingRequest& r);
void writeRecord(PayloadWriter& w, const ParamValueRequest& r);
bool readRecord(PayloadReader& rd, ParamValueRequest& r);
void writeRecord(PayloadWriter& w, const BusArrangementsRequest& r);
bool readRecord(PayloadReader& rd, BusArrangementsRequest& r);
void writeRecord(PayloadWriter& w, const BusArrangementsReply& r);
bool readRecord(PayloadReader& rd, BusArrangementsReply& r);
void writeRecord(PayloadWriter& w, const AuInitializeRequest& r);
bool readRecord(PayloadReader& rd, AuInitializeRequest& r);
void writeRecord(PayloadWriter& w, const AuInitializeReply& r);
bool readRecord(PayloadReader& rd, AuInitializeReply& r);
void writeRecord(PayloadWriter& w, const AuStreamFormatRequest& r);
bool readRecord(PayloadReader& rd, AuStreamFormatRequest& r);
void writeRecord(PayloadWriter& w, const AuValueStrings& r);
bool readRecord(PayloadReader& rd, AuValueStrings& r);
void writeRecord(PayloadWriter& w, const AuPreset& r);
bool readRecord(PayloadReader& rd, AuPreset& r);
void writeRecord(PayloadWriter& w, const AuFactoryPresets& r);
bool readRecord(PayloadReader& rd, AuFactoryPresets& r);

void writeRecord(PayloadWriter& w, const ViewSyncRect& r);
bool readRecord(PayloadReader& rd, ViewSyncRect& r);
void writeRecord(PayloadWriter& w, const ViewSizeReply& r);
bool readRecord(PayloadReader& rd, ViewSizeReply& r);

void writeRecord(PayloadWriter& w, const EditGestureEvent& r);
bool readRecord(PayloadReader& rd, EditGestureEvent& r);
void writeRecord(PayloadWriter& w, const PerformEditEvent& r);
bool readRecord(PayloadReader& rd, PerformEditEvent& r);
void writeRecord(PayloadWriter& w, const RestartComponentEvent& r);
bool readRecord(PayloadReader& rd, RestartComponentEvent& r);
void writeRecord(PayloadWriter& w, const ViewResizedEvent& r);
bool readRecord(PayloadReader& rd, ViewResizedEvent& r);
void writeRecord(PayloadWriter& w, const IoChangedEvent& r);
bool readRecord(PayloadReader& rd, IoChangedEvent& r);
void writeRecord(PayloadWriter& w, const PropertyChangedEvent& r);
bool readRecord(PayloadReader& rd, PropertyChangedEvent& r);

// A whole payload holding one record.
template <class Record> std::vector<uint8_t> encodeRecord(const Record& record) {
    PayloadWriter w;
    writeRecord(w, record);
    return w.take();
}

// Reads one record from a whole payload; the reader's ok flag (trailing bytes are allowed).
template <class Record> bool decodeRecord(const std::vector<uint8_t>& payload, Record& record) {
    PayloadReader rd(payload);
    return readRecord(rd, record);
}

} // namespace kelvarine
