// Runs every record codec over arbitrary bytes: reads must stay within the payload, never
// allocate by a peer's count, and whatever reads back must encode and decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/message_records.h"

namespace {

using namespace kelvarine;

// The VST 2 reply writes its parameter count as stored; only a consistent one round-trips.
bool selfConsistent(const Vst2InitReply& r) {
    return r.numParams == int32_t(r.params.size()) || (r.numParams <= 0 && r.params.empty());
}
template <class Record> bool selfConsistent(const Record&) {
    return true;
}

template <class Record> void exercise(const uint8_t* data, size_t size) {
    PayloadReader rd(data, size);
    Record record{};
    readRecord(rd, record);
    if (rd.pos > size)
        std::abort();
    if (!selfConsistent(record))
        return;
    // Whatever was read re-encodes to bytes that decode to the same encoding.
    const std::vector<uint8_t> once = encodeRecord(record);
    Record again{};
    if (!decodeRecord(once, again))
        std::abort();
    if (encodeRecord(again) != once)
        std::abort();
}

void exercisePayloadReader(const uint8_t* data, size_t size) {
    PayloadReader rd(data, size);
    while (rd.ok) {
        const uint8_t kind = rd.readU8() % 7;
        switch (kind) {
        case 0:
            rd.readU32();
            break;
        case 1:
            rd.readI32();
            break;
        case 2:
            rd.readU64();
            break;
        case 3:
            rd.readF64();
            break;
        case 4:
            rd.readString();
            break;
        case 5:
            rd.readBytes();
            break;
        default:
            rd.readBool();
            break;
        }
        if (rd.pos > size)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exercisePayloadReader(data, size);
    exercise<Vst3BusList>(data, size);
    exercise<Vst3ParamList>(data, size);
    exercise<Vst3InitReply>(data, size);
    exercise<Vst2ParamRecord>(data, size);
    exercise<Vst2InitReply>(data, size);
    exercise<AuParamList>(data, size);
    exercise<AuInitReply>(data, size);
    exercise<SetupProcessingRequest>(data, size);
    exercise<ParamValueRequest>(data, size);
    exercise<BusArrangementsRequest>(data, size);
    exercise<BusArrangementsReply>(data, size);
    exercise<AuInitializeRequest>(data, size);
    exercise<AuInitializeReply>(data, size);
    exercise<AuStreamFormatRequest>(data, size);
    exercise<AuValueStrings>(data, size);
    exercise<AuFactoryPresets>(data, size);
    exercise<ViewSyncRect>(data, size);
    exercise<ViewSizeReply>(data, size);
    exercise<EditGestureEvent>(data, size);
    exercise<PerformEditEvent>(data, size);
    exercise<RestartComponentEvent>(data, size);
    exercise<ViewResizedEvent>(data, size);
    exercise<IoChangedEvent>(data, size);
    exercise<PropertyChangedEvent>(data, size);
    return 0;
}
