// Runs every record codec over arbitrary bytes (every request the hosts answer, its reply,
// and every host event): reads must stay within the payload, never allocate by a peer's
// count, and whatever reads back must encode and decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/records/catalogue.h"

namespace {

using namespace kelvarine;

// Counts written as stored (the VST 2 parameter counts): only consistent ones round-trip.
bool consistentCount(int32_t count, size_t entries) {
    return count == int32_t(entries) || (count <= 0 && entries == 0);
}
bool selfConsistent(const Vst2InitReply& r) {
    return consistentCount(r.numParams, r.params.size());
}
bool selfConsistent(const Vst2ProgramValues& r) {
    return consistentCount(r.count, r.values.size());
}
bool selfConsistent(const Vst2StateReply& r) {
    return r.isChunk || selfConsistent(r.programValues);
}
template <class Record> bool selfConsistent(const Record&) {
    return true;
}

template <class Record> void exercise(const uint8_t* data, size_t size) {
    PayloadReader rd(data, size);
    Record record{};
    readRecord(rd, record);
    if (rd.pos > size) {
        std::abort();
    }
    if (!selfConsistent(record)) {
        return;
    }
    // Whatever was read re-encodes to bytes that decode to the same encoding.
    const std::vector<uint8_t> once = encodeRecord(record);
    Record again{};
    if (!decodeRecord(once, again)) {
        std::abort();
    }
    if (encodeRecord(again) != once) {
        std::abort();
    }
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
        if (rd.pos > size) {
            std::abort();
        }
    }
}

template <class... Requests>
void exerciseRequests(RecordList<Requests...>, const uint8_t* data, size_t size) {
    (exercise<Requests>(data, size), ...);
    (exercise<typename Requests::Reply>(data, size), ...);
}

template <class... Events>
void exerciseEvents(RecordList<Events...>, const uint8_t* data, size_t size) {
    (exercise<Events>(data, size), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    exercisePayloadReader(data, size);
    exerciseRequests(Vst3HostRequests{}, data, size);
    exerciseRequests(Vst2HostRequests{}, data, size);
    exerciseRequests(AuHostRequests{}, data, size);
    exerciseEvents(HostEvents{}, data, size);
    // The records carried inside a request's byte block.
    exercise<Vst2ProgramValues>(data, size);
    return 0;
}
