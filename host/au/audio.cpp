// The Audio Unit hosting session's audio path: the real-time audio thread that renders each
// block handed over through the shared memory, and the input render callback that feeds the
// unit its input channels from the region.
#include "core/messages.h"
#include "core/shm_layout.h"
#include "host/au/properties.h"
#include "host/au/session.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace kelvarine {
namespace {

constexpr int kMaxInputSilenceBit = 63;
constexpr size_t kSampleBytes = sizeof(float);

// A buffer list with room for one buffer per slot, built in place for every render call.
struct SlotBufferList {
    alignas(AudioBufferList) unsigned char bytes[offsetof(AudioBufferList, mBuffers) +
                                                 kMaxChannels * sizeof(AudioBuffer)];
    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(bytes); }
};

// Seconds times rate, truncated, within the range of i32 (NaN gives 0).
int32_t latencyFrames(double seconds, double rate) {
    const double frames = seconds * rate;
    if (std::isnan(frames)) {
        return 0;
    }
    if (frames >= double(INT32_MAX)) {
        return INT32_MAX;
    }
    if (frames <= double(INT32_MIN)) {
        return INT32_MIN;
    }
    return int32_t(frames);
}

} // namespace

void AuSession::processBlock() {
    BridgeShmHeader* h = header();
    if (h == nullptr) {
        return;
    }
    const int32_t frames = clampFrames(loadOnce(h->numSamples));
    const int32_t buses = clampBusCount(loadOnce(h->numOutputBuses));
    const size_t bytes = size_t(frames) * kSampleBytes;

    if (unit == nullptr || !initialized.load()) {
        clearOutputSlots(bytes);
        h->outputSilenceFlags = ~uint64_t(0);
        h->numOutputParamChanges = 0;
        return;
    }

    // MIDI: data events as system exclusive, raw MIDI as MIDI events; other kinds ignored.
    const int32_t numEvents = clampEventCount(loadOnce(h->numInputEvents));
    for (int32_t i = 0; i < numEvents; ++i) {
        const BridgeEvent& e = h->inputEvents[i];
        const int32_t kind = loadOnce(e.kind);
        if (kind == kEventData) {
            // Never past the record's 64 bytes, whatever size the peer wrote.
            const uint32_t size = clampEventDataSize(loadOnce(e.dataSize));
            if (size != 0) {
                UInt8 data[kMaxEventData];
                std::memcpy(data, e.data, size);
                MusicDeviceSysEx(unit, data, size);
            }
        } else if (kind == kEventRawMidi) {
            const int32_t offset = loadOnce(e.sampleOffset);
            MusicDeviceMIDIEvent(unit, loadOnce(e.midi0), loadOnce(e.midi1), loadOnce(e.midi2),
                                 UInt32(offset > 0 ? offset : 0));
        }
    }

    // Parameter points land inside the block at their offsets; the host's own listener is
    // the sender, so they do not come back as edit events. Each comes back with the answer,
    // after the render, as the value the unit then holds (which may be snapped to its steps).
    const int32_t numChanges = clampParamChangeCount(loadOnce(h->numInputParamChanges));
    for (int32_t i = 0; i < numChanges; ++i) {
        const BridgeParamChange& p = h->inputParamChanges[i];
        const uint32_t id = loadOnce(p.paramId);
        const AudioUnitParameter parameter{unit, id, kAudioUnitScope_Global, 0};
        const int32_t offset = loadOnce(p.sampleOffset);
        const AudioUnitParameterValue value = toParameterValue(loadOnce(p.value));
        AUParameterSet(eventListener, nullptr, &parameter, value, UInt32(offset > 0 ? offset : 0));
        h->outputParamChanges[i] = BridgeParamChange{id, 0, double(value)};
    }

    AudioTimeStamp ts{};
    ts.mFlags = kAudioTimeStampSampleTimeValid;
    ts.mSampleTime = loadOnce(h->hasContext) != 0 ? Float64(loadOnce(h->context.projectTimeSamples))
                                                  : Float64(sampleCounter);
    sampleCounter += uint64_t(frames);

    // Output bus b renders into the next slots, one mono buffer per channel; channels beyond
    // the 32 slots go to the scratch buffer.
    SlotBufferList storage;
    AudioBufferList* list = storage.list();
    float* targets[kMaxChannels];
    uint64_t silentBuses = 0;
    int slot = 0;
    for (int32_t b = 0; b < buses; ++b) {
        const int32_t channels =
            clampSlotCount(clampChannelCount(loadOnce(h->outputBusChannels[b])));
        if (channels == 0) {
            continue;
        }
        list->mNumberBuffers = UInt32(channels);
        for (int32_t c = 0; c < channels; ++c) {
            targets[c] = slot < kMaxChannels ? region.outputSlot(slot)
                                             : reinterpret_cast<float*>(scratchOutput.data());
            if (slot < kMaxChannels) {
                ++slot;
            }
            list->mBuffers[c].mNumberChannels = 1;
            list->mBuffers[c].mDataByteSize = UInt32(bytes);
            list->mBuffers[c].mData = targets[c];
        }
        AudioUnitRenderActionFlags flags = AudioUnitRenderActionFlags(loadOnce(h->processMode));
        const OSStatus status = AudioUnitRender(unit, &flags, &ts, UInt32(b), UInt32(frames), list);
        if (status != noErr) {
            if (frames > 0) {
                for (int32_t c = 0; c < channels; ++c) {
                    std::memset(targets[c], 0, bytes);
                }
            }
            silentBuses |= uint64_t(1) << b;
        } else if ((flags & kAudioUnitRenderAction_OutputIsSilence) != 0) {
            silentBuses |= uint64_t(1) << b;
        }
    }
    h->outputSilenceFlags = silentBuses;
    for (int32_t i = 0; i < numChanges; ++i) {
        BridgeParamChange& held = h->outputParamChanges[i];
        AudioUnitParameterValue value = 0;
        if (AudioUnitGetParameter(unit, held.paramId, kAudioUnitScope_Global, 0, &value) == noErr) {
            held.value = double(value);
        }
    }
    h->numOutputParamChanges = numChanges;

    Float64 latency = 0;
    if (getAuProperty(unit, kAudioUnitProperty_Latency, kAudioUnitScope_Global, 0, latency) ==
        noErr) {
        const double blockRate = loadOnce(h->sampleRate);
        h->latencySamples = latencyFrames(latency, blockRate > 0 ? blockRate : sampleRate);
    }
    Float64 tail = 0;
    if (getAuProperty(unit, kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail) ==
        noErr) {
        h->tailSeconds = tail;
    }
}

OSStatus AuSession::inputRenderCb(void* refCon, AudioUnitRenderActionFlags* ioActionFlags,
                                  const AudioTimeStamp*, UInt32 inBusNumber, UInt32 inNumberFrames,
                                  AudioBufferList* ioData) {
    auto* state = static_cast<AuSession*>(refCon);
    BridgeShmHeader* h = state != nullptr ? state->header() : nullptr;
    if (h == nullptr || ioData == nullptr) {
        return noErr;
    }
    bool silent = false;
    if (inBusNumber <= UInt32(kMaxInputSilenceBit)) {
        silent = ((loadOnce(h->inputSilenceFlags) >> inBusNumber) & 1u) != 0;
        if (silent && ioActionFlags != nullptr) {
            *ioActionFlags |= kAudioUnitRenderAction_OutputIsSilence;
        }
    }
    // The element's first slot: the channels of the (at most 16) elements before it.
    int64_t first = 0;
    const UInt32 before = std::min<UInt32>(inBusNumber, UInt32(kMaxBuses));
    for (UInt32 b = 0; b < before && first < kMaxChannels; ++b) {
        first += clampChannelCount(loadOnce(h->inputBusChannels[b]));
    }
    // Never more than the block's largest size, nor more than the buffer's own size when the
    // unit gave one.
    const size_t len =
        size_t(std::min<UInt32>(inNumberFrames, UInt32(kMaxBlockFrames))) * kSampleBytes;
    for (UInt32 i = 0; i < ioData->mNumberBuffers; ++i) {
        AudioBuffer& buffer = ioData->mBuffers[i];
        if (buffer.mData == nullptr) {
            continue;
        }
        const size_t n =
            buffer.mDataByteSize != 0 ? std::min<size_t>(len, buffer.mDataByteSize) : len;
        const int64_t slot = first + int64_t(i);
        if (silent || slot >= kMaxChannels) {
            std::memset(buffer.mData, 0, n);
        } else {
            std::memcpy(buffer.mData, state->region.inputSlot(int(slot)), n);
        }
        buffer.mDataByteSize = UInt32(n);
    }
    return noErr;
}

} // namespace kelvarine
