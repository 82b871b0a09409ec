// The block layout as two processes see it: every field written through its raw byte offset in
// one process is read through the structs in the other, and back; plus the readers' clamps.
#include "core/shm_layout.h"
#include "core/shm_region.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace kelvarine {
namespace {

// One field: where it lies in the region, a distinctive value, and how the structs reach it.
struct FieldCase {
    // Printed with the offset when a check fails, so a mismatch reads like "context.tempo at 256".
    std::string name;
    // Bytes from the start of the mapping, written as a literal in the tables rather than taken
    // from offsetof. That keeps the expectation independent of the structs it is compared with.
    size_t offset;
    std::vector<uint8_t> bytes; // the value as stored
    // Compares by value with ==, so a NaN could not serve as a case value: it would fail even when
    // stored correctly.
    std::function<bool(BridgeShmHeader&)> structHolds;
    std::function<void(BridgeShmHeader&)> structWrite;
};

// Ties one value to two routes into the region: its raw bytes for the offset side, and two
// closures over the accessor for the struct side. The accessor must return a non-const reference,
// since the same callable is used both to read and to assign.
template <typename T, typename Get>
FieldCase makeField(std::string name, size_t offset, Get get, T value) {
    // The accessor's type must match T exactly. A convertible type would compile, but sizeof(T)
    // bytes would then no longer be the width of the field.
    static_assert(
        std::is_same_v<std::remove_reference_t<decltype(get(std::declval<BridgeShmHeader&>()))>,
                       T>);
    FieldCase f{std::move(name), offset, std::vector<uint8_t>(sizeof(T)), {}, {}};
    std::memcpy(f.bytes.data(), &value, sizeof(T));
    // Captured by value because the case outlives this call; the tests run these closures long
    // after the arguments are gone.
    f.structHolds = [get, value](BridgeShmHeader& h) { return get(h) == value; };
    f.structWrite = [get, value](BridgeShmHeader& h) { get(h) = value; };
    return f;
}

// The expression is stringised for the name and also used to reach the field. The lambda returns
// auto&, as plain auto would yield a copy and lose the write. The cast gives a literal such as 16
// the field's own type, which makeField insists on; remove_reference is needed because a subscript
// like inputBusChannels[0] has a reference type.
#define KL_FIELD(offset, expr, value)                                                              \
    makeField(                                                                                     \
        #expr, offset, [](BridgeShmHeader & h) -> auto& { return h.expr; },                        \
        static_cast<std::remove_reference_t<decltype(std::declval<BridgeShmHeader&>().expr)>>(     \
            value))

// Adds each member of one event, with data covered at its two ends. The seed shifts the values so
// that the elements tested differ, and one read in place of another shows up. Seeds 0 to 3 are
// used, which keeps the byte-sized values in range: 0xF7 - 3 is 0xF4.
void addEventFields(std::vector<FieldCase>& cases, bool output, int index, int seed) {
    // An event takes 108 bytes. Input event 1023 starts at 316 + 1023 * 108 = 110800 and ends at
    // 110908, exactly where the output events begin; those end at 221500, the offset of
    // numInputParamChanges.
    const size_t base = (output ? 110908 : 316) + size_t(index) * 108;
    const std::string prefix =
        std::string(output ? "outputEvents[" : "inputEvents[") + std::to_string(index) + "].";
    // Holds output and index by value, since copies of it live on inside the stored cases.
    auto ev = [output, index](BridgeShmHeader& h) -> BridgeEvent& {
        return output ? h.outputEvents[index] : h.inputEvents[index];
    };
    auto add = [&](const char* name, size_t offset, auto member, auto value) {
        using T = std::remove_reference_t<decltype(ev(std::declval<BridgeShmHeader&>()).*member)>;
        // T(value) converts the int or float expression to the member's type, without which
        // makeField's type check would reject the narrower members.
        cases.push_back(makeField(
            prefix + name, base + offset,
            [ev, member](BridgeShmHeader& h) -> T& { return ev(h).*member; }, T(value)));
    };
    add("kind", 0, &BridgeEvent::kind, 5 + seed);
    add("bus", 4, &BridgeEvent::bus, -3 - seed);
    add("sampleOffset", 8, &BridgeEvent::sampleOffset, 8191 - seed);
    add("ppqPosition", 12, &BridgeEvent::ppqPosition, 12.25f + seed);
    add("flags", 16, &BridgeEvent::flags, 0xBEEF - seed);
    add("channel", 18, &BridgeEvent::channel, -15 + seed);
    add("pitch", 20, &BridgeEvent::pitch, 60 + seed);
    add("noteId", 24, &BridgeEvent::noteId, -77777 - seed);
    add("velocity", 28, &BridgeEvent::velocity, 0.5f + seed);
    add("tuning", 32, &BridgeEvent::tuning, -0.25f - seed);
    add("midi0", 36, &BridgeEvent::midi0, 0x90 + seed);
    add("midi1", 37, &BridgeEvent::midi1, 0x41 + seed);
    add("midi2", 38, &BridgeEvent::midi2, 0x7F - seed);
    add("midi3", 39, &BridgeEvent::midi3, 0xA5 + seed);
    add("dataSize", 40, &BridgeEvent::dataSize, 64u - unsigned(seed));
    // A member pointer can name the data array but not one element of it, so these two cases spell
    // out their own accessors. Byte 63 lies at 44 + 63 = 107, the last byte of the event.
    cases.push_back(makeField(
        prefix + "data[0]", base + 44,
        [ev](BridgeShmHeader& h) -> uint8_t& { return ev(h).data[0]; }, uint8_t(0xF0 + seed)));
    cases.push_back(makeField(
        prefix + "data[63]", base + 107,
        [ev](BridgeShmHeader& h) -> uint8_t& { return ev(h).data[63]; }, uint8_t(0xF7 - seed)));
}

void addParamFields(std::vector<FieldCase>& cases, bool output, int index, int seed) {
    // A change takes 16 bytes. The last input one starts at 221512 + 4095 * 16 = 287032 and ends
    // at 287048, where the output array starts; that array ends at 352584, the offset of
    // reserved3.
    const size_t base = (output ? 287048 : 221512) + size_t(index) * 16;
    const std::string prefix = std::string(output ? "outputParamChanges[" : "inputParamChanges[") +
                               std::to_string(index) + "].";
    auto pc = [output, index](BridgeShmHeader& h) -> BridgeParamChange& {
        return output ? h.outputParamChanges[index] : h.inputParamChanges[index];
    };
    // The sum stays below the 32-bit limit with seed 3 (0xFFFFFFF3) and keeps the top bit set, so
    // a signed or narrowed id would be noticed.
    cases.push_back(makeField(
        prefix + "paramId", base + 0,
        [pc](BridgeShmHeader& h) -> uint32_t& { return pc(h).paramId; },
        uint32_t(0xFFFFFFF0u + unsigned(seed))));
    cases.push_back(makeField(
        prefix + "sampleOffset", base + 4,
        [pc](BridgeShmHeader& h) -> int32_t& { return pc(h).sampleOffset; }, int32_t(-9 - seed)));
    cases.push_back(makeField(
        prefix + "value", base + 8, [pc](BridgeShmHeader& h) -> double& { return pc(h).value; },
        0.125 + seed));
}

// The slot stride is 65536 bytes whatever the sample type, while the frame stride is
// sizeof(Sample). For doubles, input slot 31 frame 8191 lies at 352592 + 31 * 65536 + 8191 * 8 =
// 2449736, and its 8 bytes end where output slot 0 begins.
template <typename Sample>
void addSlotField(std::vector<FieldCase>& cases, bool output, int slot, int frame, Sample value) {
    const size_t offset =
        (output ? 2449744 : 352592) + size_t(slot) * 65536 + size_t(frame) * sizeof(Sample);
    cases.push_back(makeField(
        std::string(output ? "output" : "input") + " slot " + std::to_string(slot) + " frame " +
            std::to_string(frame),
        offset,
        [output, slot, frame](BridgeShmHeader& h) -> Sample& {
            return output ? outputSlot<Sample>(&h, slot)[frame]
                          : inputSlot<Sample>(&h, slot)[frame];
        },
        value));
}

// Every field of the header (arrays at their first and last element) and the slot edges.
std::vector<FieldCase> allFields() {
    // Several counts are out of range on purpose, such as -2 buses, 9000 samples and 5000 events.
    // The region has to carry them unchanged; limiting them is left to the clamp functions, tested
    // separately below.
    std::vector<FieldCase> c = {
        KL_FIELD(0, magic, kShmMagic),
        KL_FIELD(4, version, kShmVersion),
        KL_FIELD(8, numInputBuses, 16),
        KL_FIELD(12, numOutputBuses, -2),
        KL_FIELD(16, inputBusChannels[0], 2),
        KL_FIELD(76, inputBusChannels[15], 40),
        KL_FIELD(80, outputBusChannels[0], 6),
        KL_FIELD(140, outputBusChannels[15], -1),
        KL_FIELD(144, inputSilenceFlags, 0x8000000000000001ull),
        KL_FIELD(152, outputSilenceFlags, 0x0123456789ABCDEFull),
        KL_FIELD(160, numSamples, 9000),
        KL_FIELD(164, symbolicSampleSize, kSampleSize64),
        KL_FIELD(168, sampleRate, 48000.0),
        KL_FIELD(176, processMode, 2),
        KL_FIELD(180, hasContext, 1),
        KL_FIELD(184, context.state,
                 kTransportPlaying | kTransportTempoValid | kTransportChordValid),
        KL_FIELD(188, context.reserved0, 0u),
        KL_FIELD(192, context.sampleRate, 96000.0),
        KL_FIELD(200, context.projectTimeSamples, -123456789012ll),
        KL_FIELD(208, context.systemTime, 987654321098765ll),
        KL_FIELD(216, context.continuousTimeSamples, 4444444444ll),
        KL_FIELD(224, context.projectTimeMusic, 17.5),
        KL_FIELD(232, context.barPositionMusic, 16.0),
        KL_FIELD(240, context.cycleStartMusic, 8.0),
        KL_FIELD(248, context.cycleEndMusic, 24.0),
        KL_FIELD(256, context.tempo, 133.25),
        KL_FIELD(264, context.timeSigNumerator, 7),
        KL_FIELD(268, context.timeSigDenominator, 8),
        KL_FIELD(272, context.smpteOffsetSubframes, -80),
        KL_FIELD(276, context.frameRateFlags, 0x3u),
        KL_FIELD(280, context.samplesToNextClock, 441),
        KL_FIELD(284, context.reserved1, 0u),
        KL_FIELD(288, latencySamples, 512),
        KL_FIELD(292, reserved0, 0u),
        KL_FIELD(296, tailSeconds, -1.0),
        KL_FIELD(304, reserved1, 0u),
        KL_FIELD(308, numInputEvents, 5000),
        KL_FIELD(312, numOutputEvents, 1024),
        KL_FIELD(221500, numInputParamChanges, 4096),
        KL_FIELD(221504, numOutputParamChanges, -1),
        KL_FIELD(221508, reserved2, 0u),
        KL_FIELD(352584, reserved3[0], 0),
        KL_FIELD(352591, reserved3[7], 0),
    };
    // Each call gets its own seed, so the input and output arrays, and both ends of each, hold
    // different values.
    addEventFields(c, false, 0, 0);
    addEventFields(c, false, kMaxEvents - 1, 1);
    addEventFields(c, true, 0, 2);
    addEventFields(c, true, kMaxEvents - 1, 3);
    addParamFields(c, false, 0, 0);
    addParamFields(c, false, kMaxParamChanges - 1, 1);
    addParamFields(c, true, 0, 2);
    addParamFields(c, true, kMaxParamChanges - 1, 3);
    // The last slots are tested with double because 8192 doubles fill a slot completely; a float
    // at the same frame would sit only halfway through it.
    addSlotField<float>(c, false, 0, 0, 0.75f);
    addSlotField<double>(c, false, 31, kMaxBlockFrames - 1, -0.5);
    addSlotField<float>(c, true, 0, 0, -0.25f);
    addSlotField<double>(c, true, 31, kMaxBlockFrames - 1, 0.875);
    return c;
}

std::atomic<uint64_t> gTestCounter{1};

TEST(ShmLayout, RawOffsetsInOneProcessAreTheStructFieldsInTheOther) {
    ShmAudioRegion region;
    ASSERT_TRUE(region.createNext("/kltest_layout_", gTestCounter));
    // Built once before either child runs, so both processes work from the same values and
    // offsets.
    const std::vector<FieldCase> fields = allFields();

    // The peer writes raw bytes at each offset; this process reads through the structs.
    ASSERT_EQ(0, test::runInChild([&] {
                  // Opening by name gives the peer a mapping of its own instead of the one this
                  // process created. It is not the owner, so closing it on return leaves the name
                  // in place for the second child.
                  ShmAudioRegion peer;
                  if (!peer.open(region.name)) {
                      return 1;
                  }
                  for (const FieldCase& f : fields) {
                      std::memcpy(static_cast<uint8_t*>(peer.base) + f.offset, f.bytes.data(),
                                  f.bytes.size());
                  }
                  return 0;
              }));
    // The child has finished by now, so its writes are complete and no further synchronisation is
    // needed. EXPECT rather than ASSERT lets one run list each misplaced field.
    for (const FieldCase& f : fields) {
        EXPECT_TRUE(f.structHolds(*region.header())) << f.name << " at " << f.offset;
    }

    // And back: this process writes through the structs, the peer reads raw offsets.
    std::memset(region.base, 0, kShmHeaderBytes);
    // The header has just been zeroed, so a nonzero header value the peer finds must come from
    // these writes and not from the first pass.
    for (const FieldCase& f : fields) {
        f.structWrite(*region.header());
    }
    EXPECT_EQ(0, test::runInChild([&] {
                  ShmAudioRegion peer;
                  if (!peer.open(region.name)) {
                      // Kept apart from the mismatch codes, which run from 101 to 199.
                      return 250;
                  }
                  int wrong = 0;
                  for (const FieldCase& f : fields) {
                      if (std::memcmp(static_cast<uint8_t*>(peer.base) + f.offset, f.bytes.data(),
                                      f.bytes.size()) != 0) {
                          // A failed expectation in the child would not reach this process's test
                          // result, so the field is named on stderr and only the count travels
                          // back.
                          std::fprintf(stderr, "peer reads %s wrong\n", f.name.c_str());
                          ++wrong;
                      }
                  }
                  // An exit status carries 8 bits, so the count is capped: 3 wrong fields give
                  // 103, 150 give 199. Uncapped, a large count could wrap round to 0 and look like
                  // success.
                  return wrong > 0 ? 100 + (wrong > 99 ? 99 : wrong) : 0;
              }));
}

TEST(ShmLayout, SlotHelpersReachOnlyTheThirtyTwoSlotsOfEachDirection) {
    // Static because the region is over four megabytes, too much to put on the stack; aligned to 8
    // so that slots can be addressed as doubles. Only addresses are checked, so no shared memory
    // is needed.
    alignas(8) static uint8_t region[kShmRegionBytes];
    void* base = region;
    // Slot 1 checks the stride, 0 and 31 the ends. Input slot 31 must start at 352592 + 31 * 65536
    // = 2384208.
    for (int slot : {0, 1, 31}) {
        EXPECT_EQ(reinterpret_cast<uint8_t*>(inputSlot(base, slot)) - region,
                  ptrdiff_t(352592 + slot * 65536));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(outputSlot<double>(base, slot)) - region,
                  ptrdiff_t(2449744 + slot * 65536));
    }
    // The last sample of the last output slot is the region's last byte.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&outputSlot<double>(base, 31)[kMaxBlockFrames - 1]) +
                  sizeof(double),
              region + kShmRegionBytes);
    // -1 and 32 lie just outside the range. With the extreme values, an int offset computed before
    // the range check would overflow.
    for (int slot : {-1, 32, INT_MAX, INT_MIN}) {
        EXPECT_EQ(inputSlot(base, slot), nullptr) << slot;
        EXPECT_EQ(outputSlot(base, slot), nullptr) << slot;
    }
    // A null base must give null, not a small bogus address made of the slot offset alone.
    EXPECT_EQ(inputSlot(nullptr, 0), nullptr);
}

TEST(ShmLayout, ReadersClampEveryPeerCount) {
    struct Case {
        // 64 bits wide so that a row can exceed INT32_MAX. A clamp that narrowed its argument
        // first would turn INT32_MAX + 10 negative and return 0 instead of its ceiling.
        int64_t value;
        int32_t frames, events, params, buses, channels, slots;
    };
    // Negatives become 0 and each quantity has its own ceiling: 8192 frames, 1024 events, 4096
    // parameter changes, 16 buses, 32 slots. Channels are limited only by int32_t, so 40 gives 16
    // buses, 40 channels and 32 slots. A channel count therefore still needs clampSlotCount before
    // it can index slots.
    const Case cases[] = {
        {INT32_MIN, 0, 0, 0, 0, 0, 0},
        {-1, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0},
        {16, 16, 16, 16, 16, 16, 16},
        {17, 17, 17, 17, 16, 17, 17},
        {40, 40, 40, 40, 16, 40, 32},
        {1024, 1024, 1024, 1024, 16, 1024, 32},
        {5000, 5000, 1024, 4096, 16, 5000, 32},
        {8192, 8192, 1024, 4096, 16, 8192, 32},
        {9000, 8192, 1024, 4096, 16, 9000, 32},
        {INT32_MAX, 8192, 1024, 4096, 16, INT32_MAX, 32},
        {int64_t(INT32_MAX) + 10, 8192, 1024, 4096, 16, INT32_MAX, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(clampFrames(c.value), c.frames);
        EXPECT_EQ(clampEventCount(c.value), c.events);
        EXPECT_EQ(clampParamChangeCount(c.value), c.params);
        EXPECT_EQ(clampBusCount(c.value), c.buses);
        EXPECT_EQ(clampChannelCount(c.value), c.channels);
        EXPECT_EQ(clampSlotCount(c.value), c.slots);
    }
    // The size is unsigned, so only the upper end matters: 65 becomes 64, the length of an event's
    // data array, which keeps a reader from running into the next event.
    EXPECT_EQ(clampEventDataSize(0), 0u);
    EXPECT_EQ(clampEventDataSize(64), 64u);
    EXPECT_EQ(clampEventDataSize(65), 64u);
    EXPECT_EQ(clampEventDataSize(UINT32_MAX), 64u);
}

} // namespace
} // namespace kelvarine
