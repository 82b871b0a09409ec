// The block layout of the shared-memory audio region between a plug-in and its host: header,
// transport context, events, parameter changes and channel slots, plus the clamps that every
// reader applies to the counts the other side wrote.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kelvarine {

inline constexpr uint32_t kShmMagic = 0x4B4C5348; // bytes 48 53 4C 4B
inline constexpr uint32_t kShmVersion = 1;

inline constexpr int kMaxChannels = 32;       // slots per direction
inline constexpr int kMaxBlockFrames = 8192;  // frames per block
inline constexpr int kMaxEvents = 1024;       // events per direction
inline constexpr int kMaxParamChanges = 4096; // parameter points per direction
inline constexpr int kMaxBuses = 16;          // buses described per direction
inline constexpr uint32_t kMaxEventData = 64; // bytes in a data event

inline constexpr size_t kShmSlotBytes = 65536; // one channel: 8,192 64-bit samples
inline constexpr size_t kShmHeaderBytes = 352592;
inline constexpr size_t kShmInputSlotsOffset = kShmHeaderBytes;
inline constexpr size_t kShmOutputSlotsOffset = kShmInputSlotsOffset + kMaxChannels * kShmSlotBytes;
inline constexpr size_t kShmRegionBytes = kShmOutputSlotsOffset + kMaxChannels * kShmSlotBytes;

// symbolicSampleSize
inline constexpr int32_t kSampleSize32 = 0;
inline constexpr int32_t kSampleSize64 = 1;

// BridgeProcessContext::state (bits 0 to 15 are also the VST 2 time-information flags).
inline constexpr uint32_t kTransportChanged = 1u << 0;
inline constexpr uint32_t kTransportPlaying = 1u << 1;
inline constexpr uint32_t kTransportCycleActive = 1u << 2;
inline constexpr uint32_t kTransportRecording = 1u << 3;
inline constexpr uint32_t kTransportAutomationWriting = 1u << 6;
inline constexpr uint32_t kTransportAutomationReading = 1u << 7;
inline constexpr uint32_t kTransportSystemTimeValid = 1u << 8;
inline constexpr uint32_t kTransportProjectTimeMusicValid = 1u << 9;
inline constexpr uint32_t kTransportTempoValid = 1u << 10;
inline constexpr uint32_t kTransportBarPositionValid = 1u << 11;
inline constexpr uint32_t kTransportCycleValid = 1u << 12;
inline constexpr uint32_t kTransportTimeSigValid = 1u << 13;
inline constexpr uint32_t kTransportSmpteValid = 1u << 14;
inline constexpr uint32_t kTransportClockValid = 1u << 15;
inline constexpr uint32_t kTransportContTimeValid = 1u << 17;
inline constexpr uint32_t kTransportChordValid = 1u << 18;

// BridgeEvent::kind
inline constexpr int32_t kEventNoteOn = 0;
inline constexpr int32_t kEventNoteOff = 1;
inline constexpr int32_t kEventPolyPressure = 2;
inline constexpr int32_t kEventData = 3; // system exclusive
inline constexpr int32_t kEventLegacyMidiCC = 4;
inline constexpr int32_t kEventRawMidi = 5;

// Transport and timing of one block (104 bytes).
struct BridgeProcessContext {
    uint32_t state;
    uint32_t reserved0;
    double sampleRate;
    int64_t projectTimeSamples; // song position in frames
    int64_t systemTime;         // nanoseconds
    int64_t continuousTimeSamples;
    double projectTimeMusic; // quarter notes
    double barPositionMusic; // start of the current bar in quarter notes
    double cycleStartMusic;
    double cycleEndMusic;
    double tempo; // beats per minute
    int32_t timeSigNumerator;
    int32_t timeSigDenominator;
    int32_t smpteOffsetSubframes;
    uint32_t frameRateFlags;
    int32_t samplesToNextClock;
    uint32_t reserved1;
};

// One note, data or MIDI event (108 bytes). Writers zero a record before filling it.
struct BridgeEvent {
    int32_t kind;
    int32_t bus;
    int32_t sampleOffset;
    float ppqPosition;
    uint16_t flags;
    int16_t channel;
    int32_t pitch; // kEventData: the data type
    int32_t noteId;
    float velocity; // kEventPolyPressure: the pressure
    float tuning;
    uint8_t midi0;
    uint8_t midi1;
    uint8_t midi2;
    uint8_t midi3;
    uint32_t dataSize; // kEventData: bytes in data, at most kMaxEventData
    uint8_t data[kMaxEventData];
};

// One parameter point (16 bytes).
struct BridgeParamChange {
    uint32_t paramId;
    int32_t sampleOffset;
    double value;
};

// The first 352,592 bytes of the region. Fields marked (host) are written by the host.
struct BridgeShmHeader {
    uint32_t magic;
    uint32_t version;
    int32_t numInputBuses;  // at most kMaxBuses
    int32_t numOutputBuses; // at most kMaxBuses
    int32_t inputBusChannels[kMaxBuses];
    int32_t outputBusChannels[kMaxBuses];
    uint64_t inputSilenceFlags;  // bit b: input bus b is silent
    uint64_t outputSilenceFlags; // bit b: output bus b is silent (host)
    int32_t numSamples;          // 0 to kMaxBlockFrames
    int32_t symbolicSampleSize;  // kSampleSize32 or kSampleSize64
    double sampleRate;
    int32_t processMode; // VST 3 process mode; Audio Unit render action flags
    int32_t hasContext;
    BridgeProcessContext context;
    int32_t latencySamples; // (host)
    uint32_t reserved0;
    double tailSeconds; // (host), negative for an infinite tail
    uint32_t reserved1;
    int32_t numInputEvents;
    int32_t numOutputEvents; // (host)
    BridgeEvent inputEvents[kMaxEvents];
    BridgeEvent outputEvents[kMaxEvents]; // (host)
    int32_t numInputParamChanges;
    int32_t numOutputParamChanges; // (host)
    uint32_t reserved2;
    BridgeParamChange inputParamChanges[kMaxParamChanges];
    BridgeParamChange outputParamChanges[kMaxParamChanges]; // (host)
    uint8_t reserved3[8];
};

// Every field sits at its fixed offset: both processes must agree byte for byte.
static_assert(std::endian::native == std::endian::little);
static_assert(std::is_standard_layout_v<BridgeShmHeader> &&
              std::is_trivially_copyable_v<BridgeShmHeader>);

static_assert(sizeof(BridgeProcessContext) == 104);
static_assert(offsetof(BridgeProcessContext, state) == 0);
static_assert(offsetof(BridgeProcessContext, reserved0) == 4);
static_assert(offsetof(BridgeProcessContext, sampleRate) == 8);
static_assert(offsetof(BridgeProcessContext, projectTimeSamples) == 16);
static_assert(offsetof(BridgeProcessContext, systemTime) == 24);
static_assert(offsetof(BridgeProcessContext, continuousTimeSamples) == 32);
static_assert(offsetof(BridgeProcessContext, projectTimeMusic) == 40);
static_assert(offsetof(BridgeProcessContext, barPositionMusic) == 48);
static_assert(offsetof(BridgeProcessContext, cycleStartMusic) == 56);
static_assert(offsetof(BridgeProcessContext, cycleEndMusic) == 64);
static_assert(offsetof(BridgeProcessContext, tempo) == 72);
static_assert(offsetof(BridgeProcessContext, timeSigNumerator) == 80);
static_assert(offsetof(BridgeProcessContext, timeSigDenominator) == 84);
static_assert(offsetof(BridgeProcessContext, smpteOffsetSubframes) == 88);
static_assert(offsetof(BridgeProcessContext, frameRateFlags) == 92);
static_assert(offsetof(BridgeProcessContext, samplesToNextClock) == 96);
static_assert(offsetof(BridgeProcessContext, reserved1) == 100);

static_assert(sizeof(BridgeEvent) == 108);
static_assert(offsetof(BridgeEvent, kind) == 0);
static_assert(offsetof(BridgeEvent, bus) == 4);
static_assert(offsetof(BridgeEvent, sampleOffset) == 8);
static_assert(offsetof(BridgeEvent, ppqPosition) == 12);
static_assert(offsetof(BridgeEvent, flags) == 16);
static_assert(offsetof(BridgeEvent, channel) == 18);
static_assert(offsetof(BridgeEvent, pitch) == 20);
static_assert(offsetof(BridgeEvent, noteId) == 24);
static_assert(offsetof(BridgeEvent, velocity) == 28);
static_assert(offsetof(BridgeEvent, tuning) == 32);
static_assert(offsetof(BridgeEvent, midi0) == 36);
static_assert(offsetof(BridgeEvent, midi1) == 37);
static_assert(offsetof(BridgeEvent, midi2) == 38);
static_assert(offsetof(BridgeEvent, midi3) == 39);
static_assert(offsetof(BridgeEvent, dataSize) == 40);
static_assert(offsetof(BridgeEvent, data) == 44);

static_assert(sizeof(BridgeParamChange) == 16);
static_assert(offsetof(BridgeParamChange, paramId) == 0);
static_assert(offsetof(BridgeParamChange, sampleOffset) == 4);
static_assert(offsetof(BridgeParamChange, value) == 8);

static_assert(sizeof(BridgeShmHeader) == kShmHeaderBytes && kShmHeaderBytes == 0x56150);
static_assert(offsetof(BridgeShmHeader, magic) == 0);
static_assert(offsetof(BridgeShmHeader, version) == 4);
static_assert(offsetof(BridgeShmHeader, numInputBuses) == 8);
static_assert(offsetof(BridgeShmHeader, numOutputBuses) == 12);
static_assert(offsetof(BridgeShmHeader, inputBusChannels) == 16);
static_assert(offsetof(BridgeShmHeader, outputBusChannels) == 80);
static_assert(offsetof(BridgeShmHeader, inputSilenceFlags) == 144);
static_assert(offsetof(BridgeShmHeader, outputSilenceFlags) == 152);
static_assert(offsetof(BridgeShmHeader, numSamples) == 160);
static_assert(offsetof(BridgeShmHeader, symbolicSampleSize) == 164);
static_assert(offsetof(BridgeShmHeader, sampleRate) == 168);
static_assert(offsetof(BridgeShmHeader, processMode) == 176);
static_assert(offsetof(BridgeShmHeader, hasContext) == 180);
static_assert(offsetof(BridgeShmHeader, context) == 184);
static_assert(offsetof(BridgeShmHeader, latencySamples) == 288);
static_assert(offsetof(BridgeShmHeader, reserved0) == 292);
static_assert(offsetof(BridgeShmHeader, tailSeconds) == 296);
static_assert(offsetof(BridgeShmHeader, reserved1) == 304);
static_assert(offsetof(BridgeShmHeader, numInputEvents) == 308);
static_assert(offsetof(BridgeShmHeader, numOutputEvents) == 312);
static_assert(offsetof(BridgeShmHeader, inputEvents) == 316);
static_assert(offsetof(BridgeShmHeader, outputEvents) == 110908);
static_assert(offsetof(BridgeShmHeader, numInputParamChanges) == 221500);
static_assert(offsetof(BridgeShmHeader, numOutputParamChanges) == 221504);
static_assert(offsetof(BridgeShmHeader, reserved2) == 221508);
static_assert(offsetof(BridgeShmHeader, inputParamChanges) == 221512);
static_assert(offsetof(BridgeShmHeader, outputParamChanges) == 287048);
static_assert(offsetof(BridgeShmHeader, reserved3) == 352584);
static_assert(kShmOutputSlotsOffset == 2449744);
static_assert(kShmRegionBytes == 4546896 && kShmRegionBytes == 0x456150);
static_assert(kShmSlotBytes == kMaxBlockFrames * sizeof(double));

// Channel slot i of each direction (Sample is float or double, as symbolicSampleSize says);
// null for a slot outside 0 ... kMaxChannels - 1 or a null base.
template <typename Sample = float> Sample* inputSlot(void* base, int slot) {
    if (!base || slot < 0 || slot >= kMaxChannels) {
        return nullptr;
    }
    return reinterpret_cast<Sample*>(static_cast<uint8_t*>(base) + kShmInputSlotsOffset +
                                     size_t(slot) * kShmSlotBytes);
}
template <typename Sample = float> Sample* outputSlot(void* base, int slot) {
    if (!base || slot < 0 || slot >= kMaxChannels) {
        return nullptr;
    }
    return reinterpret_cast<Sample*>(static_cast<uint8_t*>(base) + kShmOutputSlotsOffset +
                                     size_t(slot) * kShmSlotBytes);
}

// A value the other process may change at any time, read exactly once. Read a peer's count
// through this into a local, clamp the local, and use only the local.
template <typename T> T loadOnce(const T& field) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    return *static_cast<const volatile T*>(&field);
}

inline constexpr int32_t clampToRange(int64_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : int32_t(v));
}
// Frames of a block: 0 ... 8,192.
inline constexpr int32_t clampFrames(int64_t v) {
    return clampToRange(v, 0, kMaxBlockFrames);
}
// Events per direction: 0 ... 1,024.
inline constexpr int32_t clampEventCount(int64_t v) {
    return clampToRange(v, 0, kMaxEvents);
}
// Parameter points per direction: 0 ... 4,096.
inline constexpr int32_t clampParamChangeCount(int64_t v) {
    return clampToRange(v, 0, kMaxParamChanges);
}
// Buses described per direction: 0 ... 16.
inline constexpr int32_t clampBusCount(int64_t v) {
    return clampToRange(v, 0, kMaxBuses);
}
// Channels of one bus: 0 or more (a bus never has a negative count).
inline constexpr int32_t clampChannelCount(int64_t v) {
    return clampToRange(v, 0, INT32_MAX);
}
// Slots per direction: 0 ... 32.
inline constexpr int32_t clampSlotCount(int64_t v) {
    return clampToRange(v, 0, kMaxChannels);
}
// A sample offset inside a block of frames frames: 0 ... frames - 1 (0 for an empty block).
inline constexpr int32_t clampSampleOffset(int64_t v, int32_t frames) {
    return clampToRange(v, 0, frames > 1 ? frames - 1 : 0);
}
// Bytes of a data event: 0 ... 64.
inline constexpr uint32_t clampEventDataSize(uint32_t v) {
    return v > kMaxEventData ? kMaxEventData : v;
}

} // namespace kelvarine
