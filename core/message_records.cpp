/*
 * Turns message structs into payload bytes and back, field by field, through one
 * writeRecord/readRecord pair per record type. The bytes carry no field names or tags, so the two
 * halves of a pair agree only by order and width: change one and the other must change with it.
 * Records that contain other records call the inner pair, and list readers go through readList,
 * which limits what a received count can cause. The state shared during a read is the
 * PayloadReader's position and its ok flag; nested results are ignored because the outermost call
 * returns that same flag.
 */
#include "core/message_records.h"

#include <algorithm>

namespace kelvarine {
namespace {

// Smallest wire size of each list entry: what the bytes left can hold at most.
constexpr uint64_t kVst3AudioBusMinBytes = 4 * 3 + 4 + 4 + 4 + 8;
// Same fields as an audio bus without the trailing u64 arrangement, so 24 bytes instead of 32.
// Update these sums when a record's layout changes: a sum that is too large makes readList reserve
// too little and reallocate, one that is too small makes it reserve more than the payload could
// fill.
constexpr uint64_t kVst3EventBusMinBytes = 4 * 3 + 4 + 4 + 4;
// 44 bytes: the id, three empty strings at 4 bytes each, two i32 and two f64 around the unit id
// and flags. Longer texts only lower the number of entries that fit.
constexpr uint64_t kVst3ParamMinBytes = 4 + 4 * 3 + 4 + 8 + 4 + 4 + 8;
constexpr uint64_t kVst2ParamMinBytes = 4 + 8 + 1;
// 56 bytes: five 4-byte items (two of them empty strings), three f64 limits, the flags and the
// current value.
constexpr uint64_t kAuParamMinBytes = 4 + 4 + 4 + 4 + 4 + 8 * 3 + 4 + 8;
constexpr uint64_t kAuElementBytes = 8 + 4;
constexpr uint64_t kAuChannelConfigBytes = 4 + 4;
constexpr uint64_t kArrangementBytes = 8;
constexpr uint64_t kBusArrangementBytes = 4 + 8;
// An empty string is counted as 4 bytes, so even a list of empty texts has a limit set by the
// bytes left.
constexpr uint64_t kStringMinBytes = 4;
constexpr uint64_t kPresetMinBytes = 4 + 4;

// Reads count entries as the header describes: stops when the payload runs short (keeping
// the entry that ran short) or at maxEntries (ok false beyond it); reserves no more than the
// bytes left can hold.
template <class Entry, class ReadEntry>
void readList(PayloadReader& rd, int64_t count, uint64_t minEntryBytes, int64_t maxEntries,
              std::vector<Entry>& out, ReadEntry readEntry) {
    out.clear();
    // A reader that has already failed gives an empty list here, not one zeroed entry, so lists
    // after the point of failure stay empty.
    if (count <= 0 || !rd.ok)
        return;
    // Division, not count * minEntryBytes, so a huge count cannot overflow the estimate.
    const uint64_t fits = rd.remaining() / minEntryBytes;
    // The extra 1 leaves room for the entry that runs short. With 100 bytes left, 24-byte entries
    // and a count of 1000, fits is 4 and 5 slots are reserved: at most four whole entries plus one
    // partial.
    out.reserve(size_t(std::min<uint64_t>({uint64_t(count), uint64_t(maxEntries), fits + 1})));
    for (int64_t i = 0; i < count; ++i) {
        // Tested before reading, so the list ends with exactly maxEntries entries and the surplus
        // stays unread. For parameter lists a count of 262144 passes, while 262145 reads 262144
        // entries and then fails the reader, which also leaves the fields after the list at their
        // defaults.
        if (i >= maxEntries) {
            rd.fail();
            return;
        }
        // Value-initialised so that plain numbers such as the uint64_t arrangements also start at
        // 0.
        Entry entry{};
        readEntry(entry);
        // Stored before ok is tested; swapping the two steps would drop the partial entry that
        // callers are promised.
        out.push_back(std::move(entry));
        if (!rd.ok)
            return;
    }
}

// Higher than any 32-bit count, so for these lists only the count and the bytes left end the loop.
constexpr int64_t kUnbounded = INT64_MAX;

} // namespace

// ---- VST 3 ----

void writeRecord(PayloadWriter& w, const Vst3BusRecord& r, bool withArrangement) {
    w.writeI32(r.mediaType);
    w.writeI32(r.direction);
    w.writeI32(r.channelCount);
    w.writeString(r.name);
    w.writeI32(r.busType);
    w.writeU32(r.flags);
    // The payload does not record whether the arrangement is present. Writer and reader must be
    // given the same flag, or everything after this bus shifts by 8 bytes.
    if (withArrangement)
        w.writeU64(r.arrangement);
}

bool readRecord(PayloadReader& rd, Vst3BusRecord& r, bool withArrangement) {
    // Clears what the caller's object held, as each reader here does first, so a reused struct
    // keeps no old list entries or arrangement.
    r = {};
    r.mediaType = rd.readI32();
    r.direction = rd.readI32();
    r.channelCount = rd.readI32();
    r.name = rd.readString();
    r.busType = rd.readI32();
    r.flags = rd.readU32();
    if (withArrangement)
        r.arrangement = rd.readU64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const Vst3BusList& r) {
    w.writeI32(int32_t(r.audio.size()));
    for (const auto& bus : r.audio)
        writeRecord(w, bus, true);
    // The event count follows the last audio record, so its position is known only once the audio
    // list has been read in full.
    w.writeI32(int32_t(r.event.size()));
    for (const auto& bus : r.event)
        writeRecord(w, bus, false);
}

bool readRecord(PayloadReader& rd, Vst3BusList& r) {
    r = {};
    int32_t audioCount = rd.readI32();
    // The lambda can drop readRecord's result because readList looks at the reader's ok flag after
    // each entry.
    readList(rd, audioCount, kVst3AudioBusMinBytes, kUnbounded, r.audio,
             [&](Vst3BusRecord& bus) { readRecord(rd, bus, true); });
    int32_t eventCount = rd.readI32();
    // If the audio list ran short, eventCount reads as 0 and the event list stays empty.
    readList(rd, eventCount, kVst3EventBusMinBytes, kUnbounded, r.event,
             [&](Vst3BusRecord& bus) { readRecord(rd, bus, false); });
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const Vst3ParamRecord& r) {
    w.writeU32(r.id);
    w.writeString(r.title);
    w.writeString(r.shortTitle);
    w.writeString(r.units);
    w.writeI32(r.stepCount);
    w.writeF64(r.defaultNormalizedValue);
    w.writeI32(r.unitId);
    w.writeI32(r.flags);
    w.writeF64(r.value);
}

bool readRecord(PayloadReader& rd, Vst3ParamRecord& r) {
    r = {};
    r.id = rd.readU32();
    r.title = rd.readString();
    r.shortTitle = rd.readString();
    r.units = rd.readString();
    r.stepCount = rd.readI32();
    r.defaultNormalizedValue = rd.readF64();
    r.unitId = rd.readI32();
    r.flags = rd.readI32();
    r.value = rd.readF64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const Vst3ParamList& r) {
    // The count is written without a cap, but the reader stops at kMaxParamListEntries, so a
    // longer list does not survive a round trip.
    w.writeI32(int32_t(r.params.size()));
    for (const auto& p : r.params)
        writeRecord(w, p);
}

bool readRecord(PayloadReader& rd, Vst3ParamList& r) {
    r = {};
    int32_t count = rd.readI32();
    readList(rd, count, kVst3ParamMinBytes, kMaxParamListEntries, r.params,
             [&](Vst3ParamRecord& p) { readRecord(rd, p); });
    return rd.ok;
}

// Both bus lists come before the fixed fields, so those have no constant offset. A reply with no
// buses and no parameters takes 34 bytes: 16 for four bus counts, 2 for the flags, 12 for the
// three u32 and 4 for the parameter count.
void writeRecord(PayloadWriter& w, const Vst3InitReply& r) {
    writeRecord(w, r.inputs);
    writeRecord(w, r.outputs);
    w.writeBool(r.canProcess32);
    w.writeBool(r.canProcess64);
    w.writeU32(r.latencySamples);
    w.writeU32(r.tailSamples);
    w.writeU32(r.processContextRequirements);
    writeRecord(w, r.paramList);
}

bool readRecord(PayloadReader& rd, Vst3InitReply& r) {
    r = {};
    // Results of the nested reads are not tested one by one: after a short bus list the remaining
    // reads yield defaults, and the final rd.ok reports the failure.
    readRecord(rd, r.inputs);
    readRecord(rd, r.outputs);
    r.canProcess32 = rd.readBool();
    r.canProcess64 = rd.readBool();
    r.latencySamples = rd.readU32();
    r.tailSamples = rd.readU32();
    r.processContextRequirements = rd.readU32();
    readRecord(rd, r.paramList);
    return rd.ok;
}

// ---- VST 2 ----

void writeRecord(PayloadWriter& w, const Vst2ParamRecord& r) {
    w.writeString(r.name);
    w.writeF64(r.value);
    w.writeBool(r.automatable);
}

bool readRecord(PayloadReader& rd, Vst2ParamRecord& r) {
    r = {};
    r.name = rd.readString();
    r.value = rd.readF64();
    r.automatable = rd.readBool();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const Vst2InitReply& r) {
    w.writeI32(r.numPrograms);
    w.writeI32(r.numParams);
    w.writeI32(r.numInputs);
    w.writeI32(r.numOutputs);
    w.writeI32(r.flags);
    w.writeI32(r.initialDelay);
    w.writeI32(r.uniqueId);
    w.writeI32(r.version);
    w.writeI32(r.category);
    // No separate count precedes the records; the reader relies on numParams, so keep it equal to
    // params.size(). With numParams 3 and two records, a payload ending here reads back a zeroed
    // third entry and false; with numParams 1 the second record is left unread.
    for (const auto& p : r.params)
        writeRecord(w, p);
}

// The fixed part is 36 bytes. A 35-byte payload still fills the first eight numbers, leaves
// category at 0 and returns false with params empty.
bool readRecord(PayloadReader& rd, Vst2InitReply& r) {
    r = {};
    r.numPrograms = rd.readI32();
    r.numParams = rd.readI32();
    r.numInputs = rd.readI32();
    r.numOutputs = rd.readI32();
    r.flags = rd.readI32();
    r.initialDelay = rd.readI32();
    r.uniqueId = rd.readI32();
    r.version = rd.readI32();
    r.category = rd.readI32();
    if (!rd.ok)
        return false; // shorter than the nine numbers: no record is read
    // numParams keeps the received value whatever is read here, so use params.size() to index the
    // records. A negative numParams gives an empty list and does not by itself make the read fail.
    readList(rd, r.numParams, kVst2ParamMinBytes, kMaxParamListEntries, r.params,
             [&](Vst2ParamRecord& p) { readRecord(rd, p); });
    return rd.ok;
}

// ---- Audio Unit ----

void writeRecord(PayloadWriter& w, const AuParamRecord& r) {
    w.writeU32(r.id);
    w.writeString(r.name);
    w.writeString(r.unitName);
    w.writeU32(r.clumpId);
    w.writeU32(r.unit);
    w.writeF64(r.minValue);
    w.writeF64(r.maxValue);
    w.writeF64(r.defaultValue);
    w.writeU32(r.flags);
    w.writeF64(r.value);
}

bool readRecord(PayloadReader& rd, AuParamRecord& r) {
    r = {};
    r.id = rd.readU32();
    r.name = rd.readString();
    r.unitName = rd.readString();
    r.clumpId = rd.readU32();
    r.unit = rd.readU32();
    r.minValue = rd.readF64();
    r.maxValue = rd.readF64();
    r.defaultValue = rd.readF64();
    r.flags = rd.readU32();
    r.value = rd.readF64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuParamList& r) {
    w.writeI32(int32_t(r.params.size()));
    for (const auto& p : r.params)
        writeRecord(w, p);
}

// The same layout serves as the tail of AuInitReply, so a change here alters that reply too.
bool readRecord(PayloadReader& rd, AuParamList& r) {
    r = {};
    int32_t count = rd.readI32();
    readList(rd, count, kAuParamMinBytes, kMaxParamListEntries, r.params,
             [&](AuParamRecord& p) { readRecord(rd, p); });
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuInitReply& r) {
    // Unlike the other paired lists, both counts come first and both sets of formats follow. The
    // struct's own count fields are not written: a reply with two inputs and inputElementCount 0
    // reads back with 2 and so compares unequal to the one written.
    w.writeU32(uint32_t(r.inputs.size()));
    w.writeU32(uint32_t(r.outputs.size()));
    for (const auto& e : r.inputs) {
        w.writeF64(e.sampleRate);
        w.writeU32(e.channels);
    }
    for (const auto& e : r.outputs) {
        w.writeF64(e.sampleRate);
        w.writeU32(e.channels);
    }
    w.writeI32(int32_t(r.channelConfigs.size()));
    for (const auto& c : r.channelConfigs) {
        w.writeI32(c.inputs);
        w.writeI32(c.outputs);
    }
    w.writeF64(r.latencySeconds);
    w.writeF64(r.tailSeconds);
    w.writeU32(r.maxFramesPerSlice);
    w.writeBool(r.hasCocoaView);
    writeRecord(w, r.paramList);
}

bool readRecord(PayloadReader& rd, AuInitReply& r) {
    r = {};
    r.inputElementCount = rd.readU32();
    r.outputElementCount = rd.readU32();
    // Shared by the two element lists so that they cannot drift apart; the order matches the f64,
    // u32 pairs that the writer emits.
    auto readFormat = [&](AuElementFormat& e) {
        e.sampleRate = rd.readF64();
        e.channels = rd.readU32();
    };
    // The u32 count widens to int64_t, so 4294967295 stays a large positive count and does not
    // become -1. With 30 bytes left, fits is 2: two whole formats are read, then a zeroed third is
    // kept and the reader has failed.
    readList(rd, r.inputElementCount, kAuElementBytes, kUnbounded, r.inputs, readFormat);
    readList(rd, r.outputElementCount, kAuElementBytes, kUnbounded, r.outputs, readFormat);
    int32_t configCount = rd.readI32();
    // Only the count is checked for being negative; the values of each pair pass through
    // unchanged, which keeps -1 and -2 intact.
    readList(rd, configCount, kAuChannelConfigBytes, kUnbounded, r.channelConfigs,
             [&](AuChannelConfig& c) {
                 c.inputs = rd.readI32();
                 c.outputs = rd.readI32();
             });
    r.latencySeconds = rd.readF64();
    r.tailSeconds = rd.readF64();
    r.maxFramesPerSlice = rd.readU32();
    r.hasCocoaView = rd.readBool();
    // Read last because its length varies; when an earlier field ran short it comes out empty.
    readRecord(rd, r.paramList);
    return rd.ok;
}

// ---- Requests with fixed fields ----

void writeRecord(PayloadWriter& w, const SetupProcessingRequest& r) {
    w.writeI32(r.processMode);
    w.writeI32(r.symbolicSampleSize);
    w.writeI32(r.maxSamplesPerBlock);
    w.writeF64(r.sampleRate);
}

// Values are taken as sent, with no range check on mode, block size or rate; the result says only
// whether all 20 bytes were there.
bool readRecord(PayloadReader& rd, SetupProcessingRequest& r) {
    r = {};
    r.processMode = rd.readI32();
    r.symbolicSampleSize = rd.readI32();
    r.maxSamplesPerBlock = rd.readI32();
    r.sampleRate = rd.readF64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const ParamValueRequest& r) {
    w.writeU32(r.paramId);
    w.writeF64(r.value);
}

// Check the result before using the value: a payload of just 4 bytes yields the id with value 0,
// which looks like a real request to set 0.
bool readRecord(PayloadReader& rd, ParamValueRequest& r) {
    r = {};
    r.paramId = rd.readU32();
    r.value = rd.readF64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const BusArrangementsRequest& r) {
    // Counts are u32 in this request but i32 in its reply, so the two layouts differ in more than
    // the channel counts.
    w.writeU32(uint32_t(r.inputs.size()));
    for (uint64_t a : r.inputs)
        w.writeU64(a);
    w.writeU32(uint32_t(r.outputs.size()));
    for (uint64_t a : r.outputs)
        w.writeU64(a);
}

bool readRecord(PayloadReader& rd, BusArrangementsRequest& r) {
    r = {};
    // Entries are bare u64 numbers with no record type of their own, so a lambda stands in for
    // readRecord.
    auto readArrangement = [&](uint64_t& a) { a = rd.readU64(); };
    const uint32_t inputCount = rd.readU32();
    readList(rd, inputCount, kArrangementBytes, kUnbounded, r.inputs, readArrangement);
    const uint32_t outputCount = rd.readU32();
    readList(rd, outputCount, kArrangementBytes, kUnbounded, r.outputs, readArrangement);
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const BusArrangementsReply& r) {
    // The order inside the braces is the wire order: inputs first, then outputs, each led by its
    // own count. Pointers are listed so that the vectors are not copied.
    for (const auto* list : {&r.inputs, &r.outputs}) {
        w.writeI32(int32_t(list->size()));
        for (const auto& bus : *list) {
            w.writeI32(bus.channelCount);
            w.writeU64(bus.arrangement);
        }
    }
}

bool readRecord(PayloadReader& rd, BusArrangementsReply& r) {
    r = {};
    // Each bus takes 12 bytes, matching kBusArrangementBytes; a field added here needs that
    // constant raised as well.
    auto readBus = [&](BusArrangement& bus) {
        bus.channelCount = rd.readI32();
        bus.arrangement = rd.readU64();
    };
    const int32_t inputCount = rd.readI32();
    readList(rd, inputCount, kBusArrangementBytes, kUnbounded, r.inputs, readBus);
    const int32_t outputCount = rd.readI32();
    readList(rd, outputCount, kBusArrangementBytes, kUnbounded, r.outputs, readBus);
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuInitializeRequest& r) {
    w.writeI32(r.maxFramesPerSlice);
    w.writeF64(r.sampleRate);
}

// The frame limit is a signed i32 here but a u32 in AuInitReply, so convert with care when moving
// it between the two.
bool readRecord(PayloadReader& rd, AuInitializeRequest& r) {
    r = {};
    r.maxFramesPerSlice = rd.readI32();
    r.sampleRate = rd.readF64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuInitializeReply& r) {
    w.writeF64(r.latencySeconds);
    w.writeF64(r.tailSeconds);
}

bool readRecord(PayloadReader& rd, AuInitializeReply& r) {
    r = {};
    r.latencySeconds = rd.readF64();
    r.tailSeconds = rd.readF64();
    return rd.ok;
}

// Written field by field, never as a memory block, so padding in the struct does not reach the
// wire and the size stays 4 + 4 + 8 + 4 = 20 bytes.
void writeRecord(PayloadWriter& w, const AuStreamFormatRequest& r) {
    w.writeI32(r.scope);
    w.writeI32(r.element);
    w.writeF64(r.sampleRate);
    w.writeI32(r.channels);
}

bool readRecord(PayloadReader& rd, AuStreamFormatRequest& r) {
    r = {};
    r.scope = rd.readI32();
    r.element = rd.readI32();
    r.sampleRate = rd.readF64();
    r.channels = rd.readI32();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuValueStrings& r) {
    w.writeI32(int32_t(r.values.size()));
    for (const auto& v : r.values)
        w.writeString(v);
}

bool readRecord(PayloadReader& rd, AuValueStrings& r) {
    r = {};
    const int32_t count = rd.readI32();
    // With a count of 10 and 9 bytes left, fits is 2 and 3 slots are reserved, however many texts
    // were announced.
    readList(rd, count, kStringMinBytes, kUnbounded, r.values,
             [&](std::string& v) { v = rd.readString(); });
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuPreset& r) {
    w.writeI32(r.number);
    w.writeString(r.name);
}

// Used both for a single preset and for each entry of AuFactoryPresets, so the two layouts change
// together.
bool readRecord(PayloadReader& rd, AuPreset& r) {
    r = {};
    r.number = rd.readI32();
    r.name = rd.readString();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const AuFactoryPresets& r) {
    w.writeI32(int32_t(r.presets.size()));
    for (const auto& p : r.presets)
        writeRecord(w, p);
}

bool readRecord(PayloadReader& rd, AuFactoryPresets& r) {
    r = {};
    const int32_t count = rd.readI32();
    // A preset needs at least 8 bytes: its number and an empty name.
    readList(rd, count, kPresetMinBytes, kUnbounded, r.presets,
             [&](AuPreset& p) { readRecord(rd, p); });
    return rd.ok;
}

// ---- Editor ----

void writeRecord(PayloadWriter& w, const ViewSyncRect& r) {
    w.writeF64(r.x);
    w.writeF64(r.y);
    w.writeF64(r.width);
    w.writeF64(r.height);
    w.writeBool(r.show);
    w.writeBool(r.raise);
    w.writeI32(r.windowLevel);
}

// The flags take one byte each, giving 4 * 8 + 1 + 1 + 4 = 38. A 34-byte payload fills the
// rectangle and both flags, leaves windowLevel at 0 and returns false.
bool readRecord(PayloadReader& rd, ViewSyncRect& r) {
    r = {};
    r.x = rd.readF64();
    r.y = rd.readF64();
    r.width = rd.readF64();
    r.height = rd.readF64();
    r.show = rd.readBool();
    r.raise = rd.readBool();
    r.windowLevel = rd.readI32();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const ViewSizeReply& r) {
    w.writeI32(r.width);
    w.writeI32(r.height);
    w.writeBool(r.resizable);
}

// False with resizable false can mean that only the last of the 9 bytes was absent; width and
// height are then still filled in.
bool readRecord(PayloadReader& rd, ViewSizeReply& r) {
    r = {};
    r.width = rd.readI32();
    r.height = rd.readI32();
    r.resizable = rd.readBool();
    return rd.ok;
}

// ---- Events ----

void writeRecord(PayloadWriter& w, const EditGestureEvent& r) {
    w.writeU32(r.paramId);
}

bool readRecord(PayloadReader& rd, EditGestureEvent& r) {
    r = {};
    r.paramId = rd.readU32();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const PerformEditEvent& r) {
    w.writeU32(r.paramId);
    w.writeF64(r.value);
}

// Same 12-byte layout as ParamValueRequest, but a separate pair, so changing one does not change
// the other.
bool readRecord(PayloadReader& rd, PerformEditEvent& r) {
    r = {};
    r.paramId = rd.readU32();
    r.value = rd.readF64();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const RestartComponentEvent& r) {
    w.writeI32(r.flags);
}

bool readRecord(PayloadReader& rd, RestartComponentEvent& r) {
    r = {};
    r.flags = rd.readI32();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const ViewResizedEvent& r) {
    w.writeI32(r.width);
    w.writeI32(r.height);
}

// Matches the first 8 bytes of ViewSizeReply but has no resizable flag, so reading this event as
// that reply returns false.
bool readRecord(PayloadReader& rd, ViewResizedEvent& r) {
    r = {};
    r.width = rd.readI32();
    r.height = rd.readI32();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const IoChangedEvent& r) {
    w.writeI32(r.initialDelay);
}

bool readRecord(PayloadReader& rd, IoChangedEvent& r) {
    r = {};
    r.initialDelay = rd.readI32();
    return rd.ok;
}

void writeRecord(PayloadWriter& w, const PropertyChangedEvent& r) {
    w.writeU32(r.propertyId);
    w.writeU32(r.scope);
    w.writeU32(r.element);
}

// Scope and element are unsigned here, while AuStreamFormatRequest carries them as i32; the widths
// match but comparisons between the two mix signedness.
bool readRecord(PayloadReader& rd, PropertyChangedEvent& r) {
    r = {};
    r.propertyId = rd.readU32();
    r.scope = rd.readU32();
    r.element = rd.readU32();
    return rd.ok;
}

} // namespace kelvarine
